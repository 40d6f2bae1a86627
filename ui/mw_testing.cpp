// The page selector, the help and plot pane on the right, and the testing page.
#include "mw.h"

#include "helpview.h"

#include "ui_mw.h"

void MW::createHelpView()
{
    helpView = new HelpView(ui->helpViewHost);
    helpView->setObjectName(QStringLiteral("helpView"));
    helpView->setMinimumWidth(400);
    ui->helpViewLayout->addWidget(helpView);
    helpView->setUrl(QUrl(QStringLiteral("about:blank")));
}

void MW::pageChanged()
{
    const auto selected = ui->pageSelector->selectedItems();
    if (selected.isEmpty())
        return;
    const int page = ui->pageSelector->row(selected.first());
    ui->pages->setCurrentIndex(page);

    // Welcome, Connect and Testing edit no drive parameters.
    const bool editsParameters = page != 0 && page != 1 && page != 6;
    ui->apply_button->setVisible(editsParameters);
    if (editsParameters)
        updateApplyButtonState();
}
