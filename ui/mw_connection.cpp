// The connection as the window sees it: controls enabled by the worker's state, the two
// questions that guard un-applied and unsaved settings, and the drive commands.
#include "mw.h"

#include "uilog.h"
#include "windowtexts.h"

#include "ui_mw.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

void MW::connectionStatusChanged(bool connected, QString text)
{
    driveConnected = connected;
    statusLabel->setText(text);

    for (QWidget *w : std::initializer_list<QWidget *>{ui->driveControlsGroup, ui->disconnect_button,
                       ui->apply_button, ui->start_homing,
                       ui->abort_homing, ui->ScopeCaptureNow,
                       ui->setAbs1, ui->setAbs2,
                       ui->setInc1, ui->setInc2,
                       ui->clear_faults_2, ui->measureRLbutton})
        w->setEnabled(connected);
    ui->connect_button->setEnabled(!connected);
    ui->communicationInterface->setEnabled(!connected);

    if (!connected)
        for (QLabel *l : {ui->HWMODEL, ui->HWVER, ui->HWSERIAL, ui->QCFWVER, ui->FWVER, ui->BUILDREVISION})
            l->setText(QString());
}

bool MW::askApply(bool withAbort)
{
    collectWidgets();
    if (!paramsChangedSinceApply || !driveConnected)
        return false;

    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(WindowTexts::applyQuestion());
    if (!withAbort) {
        box.setInformativeText(WindowTexts::applyQuestionYesNo());
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        if (box.exec() == QMessageBox::Yes)
            on_apply_button_clicked();
        return false;
    }

    box.setInformativeText(WindowTexts::applyQuestionWithAbort());
    QPushButton *abort = box.addButton(QMessageBox::Abort);
    QPushButton *skip = box.addButton(WindowTexts::continueWithoutApplying(), QMessageBox::DestructiveRole);
    QPushButton *apply = box.addButton(WindowTexts::applySettings(), QMessageBox::YesRole);
    box.setDefaultButton(apply);
    box.setEscapeButton(abort);
    box.exec();
    if (box.clickedButton() == skip) {
        qCDebug(lcUi).noquote() << "dont apply";
        paramsChangedSinceApply = false;
        return false;
    }
    if (box.clickedButton() == apply) {
        qCDebug(lcUi).noquote() << "apply";
        on_apply_button_clicked();
        return false;
    }
    qCDebug(lcUi).noquote() << "abort";
    return true;
}

bool MW::askSaveToDrive()
{
    collectWidgets();
    if (savedToDrive || !driveConnected)
        return false;

    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(WindowTexts::saveQuestion());
    box.setInformativeText(WindowTexts::saveQuestionInformative());
    QPushButton *discard = box.addButton(WindowTexts::discardChanges(), QMessageBox::DestructiveRole);
    QPushButton *save = box.addButton(WindowTexts::saveToDriveNow(), QMessageBox::YesRole);
    QPushButton *abort = box.addButton(QMessageBox::Abort);
    box.setDefaultButton(save);
    box.setEscapeButton(abort);
    const int result = box.exec();
    qCDebug(lcUi).noquote() << "choice" << result;
    if (box.clickedButton() == discard) {
        paramsChangedSinceApply = false;
        qCDebug(lcUi).noquote() << "dontsave";
        return false;
    }
    if (box.clickedButton() == save) {
        on_saveToFlash_clicked();
        qCDebug(lcUi).noquote() << "save";
        return false;
    }
    qCDebug(lcUi).noquote() << "abort";
    return true;
}

void MW::on_saveToFlash_clicked()
{
    if (askApply(true))
        return;
    connection.postTask(Connection::TaskSaveToDrive);
    savedToDrive = true;
}
