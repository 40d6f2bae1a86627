#include "savedialog.h"

#include <QFileDialog>

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &proposed, const QString &filter,
                        const QString &suffix)
{
    QFileDialog dialog(parent, caption, proposed, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Appended before the dialog asks about replacing an existing file, so it asks about the
    // file that will be written.
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
