// The window's save-file dialogs: a name typed without an extension gets the file type's own,
// so that what was saved shows in the matching open dialog (whose filter lists only that type).
#pragma once

#include <QString>

class QWidget;

// The chosen path, or an empty text when the operator cancelled. `suffix` without the dot.
QString askSaveFileName(QWidget *parent, const QString &caption, const QString &proposed, const QString &filter,
                        const QString &suffix);
