// The connection as the window sees it: the port list with the demo drive, searching the bus and
// picking a drive, controls enabled by the worker's state, the two questions that guard
// un-applied and unsaved settings, the drive commands, settings files, firmware installation and
// the online message.
#include "mw.h"

#include "numberforms.h"
#include "savedialog.h"
#include "uilog.h"
#include "virtualbus.h"
#include "windowtexts.h"

#include "ui_firmwareupgradedlg.h"
#include "ui_mw.h"
#include "ui_overrideparams.h"
#include "ui_selectbusnode.h"

#include <QClipboard>
#include <QDir>
#include <QErrorMessage>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>

namespace {

// The folder of a chosen file, as the settings dialogs remember it.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

// Keeps the firmware dialog open while an upgrade runs (its Close button is disabled then), and
// otherwise routes Esc and the frame's close to the Close button's slot.
class FirmwareDialogGuard : public QObject
{
public:
    FirmwareDialogGuard(QPushButton *button, std::function<void()> onClose, QObject *parent)
        : QObject(parent)
        , closeButton(button)
        , close(std::move(onClose))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
        if (!escape && event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        event->ignore();
        if (closeButton->isEnabled())
            close();
        return true;
    }

private:
    QPushButton *closeButton;
    std::function<void()> close;
};

} // namespace

// ---- Ports and the demo drive ----

void MW::startDemoDrive()
{
    VirtualBusConfig config; // one Lumo Pro at bus address 1
    // What the operator saves to the demo drive is there again at the next start.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!dataDir.isEmpty() && QDir().mkpath(dataDir))
        config.statePath = QDir(dataDir).filePath(QStringLiteral("virtual-drive.state")).toStdString();
    demoBus = std::make_unique<VirtualBus>(config);
    std::string why;
    if (!demoBus->start(&why)) {
        qCDebug(lcUi).noquote() << "no demo drive:" << QString::fromStdString(why);
        demoBus.reset();
    }
}

void MW::fillPortList()
{
    ui->communicationInterface->clear();
    const PortList list = buildPortList(portEnumerator ? portEnumerator() : availableSerialPorts());
    for (const PortListItem &item : list.items)
        ui->communicationInterface->addItem(item.text);
    int current = list.current;
    if (demoBus) {
        ui->communicationInterface->addItem(
            WindowTexts::virtualDriveItem(QString::fromStdString(demoBus->devicePath())));
        // The demo is the first choice only where no adapter was recognised.
        if (current < 0)
            current = ui->communicationInterface->count() - 1;
    }
    if (current >= 0)
        ui->communicationInterface->setCurrentIndex(current);
}

QString MW::selectedPort() const
{
    return portOfListText(ui->communicationInterface->currentText());
}

// ---- Searching, connecting, disconnecting ----

void MW::on_connect_button_clicked()
{
    // Alt+O reaches here while connected, too.
    if (!ui->connect_button->isEnabled())
        return;
    qCDebug(lcUi).noquote() << "attempt connecting";
    stopStimulus();
    // A connection the window knows of goes first. With none, the worker would only answer the
    // disconnect with "Last command failed because not connected", a failure the operator never
    // caused; a restart has posted its own disconnect already.
    if (driveConnected)
        connection.postTask(Connection::TaskDisconnect);
    connection.scanBus(selectedPort());
    ui->connect_button->setText(WindowTexts::searchingDevices());
}

void MW::availableBusNodesListReceived(QList<NodeType> list)
{
    QDialog dialog;
    Ui::selectBusNode nodeUi;
    nodeUi.setupUi(&dialog);
    ui->connect_button->setText(WindowTexts::connectButton());
    for (const NodeType &node : std::as_const(list))
        nodeUi.nodeList->addItem(busNodeText(node));
    // Open takes the first drive unless the operator picks another: with one drive on the bus,
    // Open alone connects.
    if (!list.isEmpty())
        nodeUi.nodeList->setCurrentRow(0);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto chosen = nodeUi.nodeList->selectedItems();
    const int row = chosen.isEmpty() ? -1 : nodeUi.nodeList->row(chosen.first());
    if (row < 0 || row >= list.size())
        return;
    connection.connectToNode(selectedPort(), list.at(row).address);
    connection.requestDownload();
    collectWidgets();
    paramsChangedSinceApply = false;
    connection.requestDeviceErrors();
    updateUnitLabels();
}

void MW::on_disconnect_button_clicked()
{
    // Alt+D reaches here while not connected, too.
    if (!ui->disconnect_button->isEnabled())
        return;
    if (askApply(true) || askSaveToDrive())
        return;
    stopStimulus();
    connection.postTask(Connection::TaskDisconnect);
}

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
    // Set-points by hand wait while the test stimulus runs.
    if (ui->stimulusEnabled->isChecked())
        for (QWidget *w : {ui->setAbs1, ui->setAbs2, ui->setInc1, ui->setInc2})
            w->setEnabled(false);

    if (connected) {
        const double maxRate = connection.captureClockHz();
        qCDebug(lcUi).noquote() << "max rate" << maxRate;
        const int last = ui->ScopeSampleRate->count() - 1;
        if (last >= 0)
            ui->ScopeSampleRate->setItemText(last, QString::number(maxRate, 'g', 6) + QStringLiteral(" Hz"));
    } else {
        for (QLabel *l : {ui->HWMODEL, ui->HWVER, ui->HWSERIAL, ui->QCFWVER, ui->FWVER, ui->BUILDREVISION})
            l->setText(QString());
        // A port that would not open ends the search without a node list.
        if (text == WindowTexts::connectFailed())
            ui->connect_button->setText(WindowTexts::connectButton());
    }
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

void MW::stopStimulus()
{
    ui->stimulusEnabled->setChecked(false);
    connection.setStimulus(0.0, 1.0, 0.0, 1.0, false);
}

// ---- Drive commands ----

void MW::on_enable_drive_clicked()
{
    connection.setEnableRequest(true);
    connection.postTask(Connection::TaskEnable);
}

void MW::on_force_enable_clicked()
{
    connection.setEnableRequest(true);
    connection.setForceEnable(true);
    connection.postTask(Connection::TaskEnable);
}

void MW::on_disable_drive_clicked()
{
    connection.setEnableRequest(false);
    connection.setForceEnable(false);
    stopStimulus();
    // Overtakes everything pending in the worker's queue.
    connection.postTask(Connection::TaskEnable);
}

void MW::on_clear_faults_clicked()
{
    // Alt+R reaches here while not connected, too.
    if (!ui->clear_faults->isEnabled())
        return;
    connection.requestClearFaults();
}

void MW::on_saveToFlash_clicked()
{
    if (askApply(true))
        return;
    connection.postTask(Connection::TaskSaveToDrive);
    ++savesPending;
    appliedSinceSavePosted = false;
}

void MW::driveSaveFinished(bool ok)
{
    savesPending = qMax(0, savesPending - 1);
    if (ok && savesPending == 0 && !appliedSinceSavePosted)
        savedToDrive = true;
}

void MW::restartWith(Connection::Task task)
{
    if (askApply(true) || askSaveToDrive())
        return;
    connectionStatusChanged(false, WindowTexts::restartingDevice());
    // The worker keeps the restart ahead of the disconnect.
    connection.postTask(task);
    connection.postTask(Connection::TaskDisconnect);
    on_connect_button_clicked();
}

void MW::on_restartDrive_clicked()
{
    restartWith(Connection::TaskRestart);
}

void MW::on_restartToDFUMode_clicked()
{
    restartWith(Connection::TaskRestartToLoader);
}

void MW::suggestDeviceRestart()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(WindowTexts::restartQuestion());
    box.setInformativeText(WindowTexts::restartQuestionInformative());
    box.addButton(WindowTexts::dontRestart(), QMessageBox::NoRole);
    QPushButton *restart = box.addButton(WindowTexts::restartDriveNow(), QMessageBox::YesRole);
    box.setDefaultButton(restart);
    box.exec();
    if (box.clickedButton() == restart) {
        qCDebug(lcUi).noquote() << "restart";
        on_restartDrive_clicked();
    }
}

void MW::on_start_homing_clicked()
{
    if (askApply(true))
        return;
    connection.postTask(Connection::TaskStartHoming);
}

void MW::on_abort_homing_clicked()
{
    connection.postTask(Connection::TaskAbortHoming);
}

void MW::on_measureRLbutton_clicked()
{
    stopStimulus();
    connection.postTask(Connection::TaskMeasureMotor);
}

void MW::on_actionRaw_parameters_triggered()
{
    overrideParams->show();
    overrideParams->raise();
}

// ---- Settings files ----

void MW::on_load_settings_from_file_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, WindowTexts::openSettingsCaption(), lastDirectory,
                                                      WindowTexts::settingsFilter());
    if (path.isEmpty())
        return;
    loadSettingsFile(path);
}

void MW::loadSettingsFile(const QString &fileName)
{
    lastDirectory = folderOf(fileName);
    connection.setSettingsFileName(fileName);
    connection.postTask(Connection::TaskLoadFile);
}

void MW::on_save_settings_to_file_clicked()
{
    const QString path = askSaveFileName(this, WindowTexts::saveSettingsCaption(),
                                         lastDirectory + QLatin1Char('/') + WindowTexts::defaultSettingsFile(),
                                         WindowTexts::settingsFilter(), QStringLiteral("zev"));
    if (path.isEmpty())
        return;
    lastDirectory = folderOf(path);
    collectWidgets();
    connection.setParameters(params);
    connection.setSettingsFileName(path);
    connection.postTask(Connection::TaskSaveFile);
}

// ---- Firmware ----

void MW::guardFirmwareDialog()
{
    firmwareUpgradeDlg->installEventFilter(
        new FirmwareDialogGuard(firmwareUi->close, [this] { FWUpgrade_close_clicked(); }, firmwareUpgradeDlg));
}

void MW::FWUpgrade_openFile_clicked()
{
    qCDebug(lcUi).noquote() << "open FW";
    const QString path = QFileDialog::getOpenFileName(this, WindowTexts::openFirmwareCaption(), lastDirectory,
                                                      WindowTexts::firmwareFilter());
    if (path.isEmpty())
        return;
    connection.setFirmwareFileName(path);
    connection.postTask(Connection::TaskFirmwareUpgrade);
    firmwareUpgradeDone = false;
    firmwareUi->openFile->setEnabled(false);
    firmwareUi->close->setEnabled(false);
}

void MW::firmwareUpgradeMsg(QString msg, bool done)
{
    // A drive in its loader again after an attempt has ended (the search that follows every
    // attempt found it): the dialog offers a new attempt rather than leaving the operator with
    // no way to pick a file.
    if (!done && firmwareUpgradeDone) {
        firmwareUpgradeDone = false;
        firmwareUi->openFile->setEnabled(true);
        firmwareUi->close->setEnabled(true);
    }
    firmwareUpgradeDlg->setModal(true);
    firmwareUpgradeDlg->show();
    firmwareUi->log->appendHtml(msg);
    if (!done)
        return;
    firmwareUi->close->setEnabled(true);
    // The drive has started its new firmware (or was left as it was): look for it again.
    connection.postTask(Connection::TaskDisconnect);
    connection.scanBus(selectedPort());
    firmwareUpgradeDone = true;
}

void MW::FWUpgrade_close_clicked()
{
    firmwareUpgradeDlg->hide();
    firmwareUi->log->clear();
    firmwareUi->openFile->setEnabled(true);
    firmwareUi->close->setEnabled(true);
    // Leaving the loader without an upgrade lets go of the drive.
    if (!firmwareUpgradeDone)
        connection.postTask(Connection::TaskDisconnect);
}

// ---- The online message and the device state ----

void MW::handleUpdateCheckerMessage(QString html, bool mustDisconnect)
{
    // The service says "no message" with an empty text; a dialog with nothing in it says nothing.
    if (!html.trimmed().isEmpty())
        errorDialog->showMessage(html);
    qCDebug(lcUi).noquote() << "mustdisconnect" << (mustDisconnect ? "true" : "false");
    if (mustDisconnect)
        connection.postTask(Connection::TaskDisconnect);
}

void MW::on_copyDeviceStateToClipboard_clicked()
{
    const QString html = ui->physInputStatus->text() + QStringLiteral("<br><br>") + ui->statusRegister->text() +
                         QStringLiteral("<br><br>") + ui->faultRegister->text();
    QTextDocument document;
    document.setHtml(html);
    QGuiApplication::clipboard()->setText(document.toPlainText());
}
