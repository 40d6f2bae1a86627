// MW, the program's one window: the page selector and its pages of drive parameters, the help
// and plot pane, and the dialogs. It owns the Connection worker and talks to it only through
// postTask and the worker's window-side operations; results come back as queued signals.
//
// Window thread only. The slots are spread over one source file per concern:
//   mw_startup.cpp     construction, the safety agreement, busy indicator, close and geometry
//   mw_params.cpp      filling and collecting the parameter widgets, units, Apply, mode rules
//   mw_connection.cpp  the port list with its demo drive, search and connect, connection state,
//                      the apply and save-to-drive questions, drive commands, settings files,
//                      firmware installation, the online message
//   mw_testing.cpp     page switching, the help and plot pane with the scope report and its
//                      picture, the testing page
// Conversions and texts that need no widget live in units.h and windowtexts.h.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

#include "capturedata.h"
#include "connection.h"
#include "nodetype.h"
#include "parameters.h"
#include "portlist.h"
#include "units.h"
#include "updatechecker.h"

namespace Ui {
class MW;
class overrideParams;
class busyDialog;
class firmwareUpgradeDlg;
} // namespace Ui

class HelpView;
class VirtualBus;
class QDialog;
class QErrorMessage;
class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;

class MW : public QMainWindow
{
    Q_OBJECT

public:
    explicit MW(QWidget *parent = nullptr);
    ~MW() override;

    // How the start-up agreement is answered. Ask (the default) shows it and waits for the
    // operator. Agree and Disagree build the same message boxes and click the named button
    // without waiting, for tests and benchmarks that start the window unattended; the program
    // itself never sets them.
    enum class AgreementAnswer { Ask, Agree, Disagree };
    static void setAgreementAnswer(AgreementAnswer answer);

    // The glass look of the start-up: no contents margins and partly transparent panes.
    void applyGlassLook();

    // Loads a settings file (.zev) into the parameters, as "Load settings from file" does once
    // its dialog is answered: the worker reads it and the set waits for Apply. korvala FILE
    // starts the window with this.
    void loadSettingsFile(const QString &fileName);

    // Where the port list comes from: the machine's serial ports unless a test feeds its own.
    // Takes effect for windows constructed afterwards; an empty function restores the default.
    using PortEnumerator = std::function<QList<SerialPortDescription>()>;
    static void setPortEnumerator(PortEnumerator enumerator);

    // The worker, for code that drives the window from outside (tests, benchmarks).
    Connection &worker() { return connection; }
    // The virtual drive of the port list's demo entry; null when it could not be started.
    VirtualBus *demoDrive() const { return demoBus.get(); }
    // The set last shown in, or collected from, the widgets.
    const Parameters &currentParameters() const { return params; }
    bool hasUnappliedChanges() const { return paramsChangedSinceApply; }
    // Applied values the drive has not confirmed saving into its non-volatile memory.
    bool hasUnsavedChanges() const { return !savedToDrive; }

signals:
    // A save of the graphs as an image has ended (saveTestResults_clicked): `ok` false when the
    // page could not be rendered or the file not written; the operator has been told.
    void testResultsSaved(QString fileName, bool ok);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Shows a notice held back while the window was not on screen yet.
    void showEvent(QShowEvent *event) override;

public slots:
    // The drive's answer to a save to its non-volatile memory.
    void driveSaveFinished(bool ok);
    void setBusy(bool busy);

    // ---- Parameter widgets (mw_params.cpp) ----
    void paramsRetreived(Parameters params, bool loadedFromFile);
    void updateApplyButtonState();
    void on_apply_button_clicked();
    void updateUnitLabels();
    QString convertHWtoMachinePositionUnitsLabel(double hwunits, bool rawHWscale = false);
    QString convertHWtoMachineVelocityUnitsLabel(double hwunits, bool isSetpoint = false, bool rawHWscale = false);
    QString convertHWtoMachineAccelerationUnitsLabel(double hwunits);
    QString convertHWtoMachineUnitsLabel(double hwunits, QString labelname);
    QString convertHWrefToUnitsLabel(double hwunits);
    QString giveDeviceVersion(int hwtypeid);
    void setpointChanged(double setpoint);
    void on_stimulusTarget1_valueChanged(int value);
    void on_stimulusTarget2_valueChanged(int value);
    void on_CM_currentIndexChanged(int index);
    void on_MT_currentIndexChanged(int index);
    void on_CRI_currentIndexChanged(int index);
    void on_AXT_currentIndexChanged(int index);
    void on_HME_currentIndexChanged(int index);
    void on_FB2D_currentIndexChanged(int index);
    void on_MPC_editingFinished();
    void on_MMC_editingFinished();
    void on_MCC_editingFinished();
    void on_HLL_editingFinished();
    void on_HHL_editingFinished();
    void on_FUV_valueChanged(double volts);

    // ---- Connection state and drive commands (mw_connection.cpp) ----
    void on_connect_button_clicked();
    void availableBusNodesListReceived(QList<NodeType> list);
    void on_disconnect_button_clicked();
    void connectionStatusChanged(bool connected, QString text);
    void on_enable_drive_clicked();
    void on_force_enable_clicked();
    void on_disable_drive_clicked();
    void on_clear_faults_clicked();
    void on_saveToFlash_clicked();
    void on_restartDrive_clicked();
    void on_restartToDFUMode_clicked();
    void suggestDeviceRestart();
    void on_start_homing_clicked();
    void on_abort_homing_clicked();
    void on_measureRLbutton_clicked();
    void on_load_settings_from_file_clicked();
    void on_save_settings_to_file_clicked();
    void on_actionRaw_parameters_triggered();
    void FWUpgrade_openFile_clicked();
    void FWUpgrade_close_clicked();
    void firmwareUpgradeMsg(QString msg, bool done);
    void handleUpdateCheckerMessage(QString html, bool mustDisconnect);
    void on_copyDeviceStateToClipboard_clicked();

    // ---- Pages, help and plots (mw_testing.cpp) ----
    void pageChanged();
    void helpLoadingTimeouted();
    void helpViewLoadFinished(bool ok);
    void browserLinkClicked(QUrl url);
    void on_ScopeCaptureNow_clicked();
    void plotCapture(QList<CaptureData> capture);
    void changeScopeButtonText(QString text);
    void saveTestResults_clicked();
    void on_stimulusTarget1_editingFinished();
    void on_stimulusTarget2_editingFinished();
    void on_stimulusDelay1_editingFinished();
    void on_stimulusDelay2_editingFinished();
    void on_stimulusEnabled_stateChanged(int state);
    void on_setAbs1_clicked();
    void on_setAbs2_clicked();
    void on_setInc1_clicked();
    void on_setInc2_clicked();
    void on_setZero_clicked();

private:
    // mw_startup.cpp
    bool askAgreement();
    void restoreWindowGeometry();
    void storeWindowGeometry();
    void createShortcuts();
    // Esc: disables the drive while connected; without a connection clears the enable request
    // and the test stimulus and sends nothing.
    void disableFromKeyboard();

    // mw_params.cpp
    void collectWidgets();
    void connectUnitLabelSources();
    void showBitField(const QString &word, double value);
    int bitFieldFromWidgets(const QString &word);
    // The widget values the unit conversions work from.
    MachineUnits machineUnits() const;

    // mw_connection.cpp
    // Lists the serial ports, and the demo drive last.
    void fillPortList();
    // Starts the in-process virtual drive of the demo entry.
    void startDemoDrive();
    // The port of the current port list item: its text up to the first blank.
    QString selectedPort() const;
    // Unchecks the stimulus box and tells the worker the test stimulus is off.
    void stopStimulus();
    // Runs a restart or a restart into the firmware loader, then searches for the drive again.
    void restartWith(Connection::Task task);
    // Closing the firmware dialog by its frame or Esc does what its Close button does, and is
    // refused while an upgrade runs.
    void guardFirmwareDialog();
    // The apply question: true if the operator chose Abort. Asked only while connected with
    // changes not yet applied. `withAbort` false asks Yes/No and never aborts.
    bool askApply(bool withAbort = true);
    // The save-to-drive question: true if the operator chose Abort. Asked only while connected
    // with applied settings not yet saved to the drive's non-volatile memory.
    bool askSaveToDrive();

    // mw_testing.cpp
    void createHelpView();
    // Shows the scope report of `captures` in the help view.
    void showScopeReport();
    // Hands the stimulus widgets to the worker (the five stimulus slots).
    void updateStimulus();
    // Sets the worker's set-point to `value` and posts `task` (27 absolute, 28 incremental).
    void commandSetpoint(int value, Connection::Task task);
    // The steps of saving the graphs: size the view to the page, wait for the page to draw at
    // that size, grab it.
    void renderGraphsTo(const QString &fileName);
    void measureGraphs(const QString &fileName, const QSize &asked, int attempts);
    void fitGraphs(const QString &fileName, const QSize &asked, int attempts, const QVariantList &measured);
    void takeGraphsPicture(const QString &fileName, const QSize &size);

    // The demo entry's drive outlives the worker, which may still be talking to it.
    std::unique_ptr<VirtualBus> demoBus;
    // Constructed first and destroyed last but one: the worker outlives every widget's use of it.
    Connection connection;
    Ui::MW *ui = nullptr;
    Ui::overrideParams *overrideUi = nullptr;
    Ui::busyDialog *busyUi = nullptr;
    Ui::firmwareUpgradeDlg *firmwareUi = nullptr;

    QDialog *overrideParams = nullptr;
    QDialog *busyDialog = nullptr;
    QDialog *firmwareUpgradeDlg = nullptr;
    HelpView *helpView = nullptr;
    QLabel *statusLabel = nullptr;
    QErrorMessage *errorDialog = nullptr;
    QTimer *applyStateTimer = nullptr;
    QTimer *helpLoadTimer = nullptr;
    QPushButton *saveAsPdfButton = nullptr;

    Parameters params;
    bool paramsChangedSinceApply = false;
    // Marked saved only when the drive confirmed the save (driveSaveFinished), and only if no
    // apply was posted after that save.
    bool savedToDrive = true;
    int savesPending = 0;
    bool appliedSinceSavePosted = false;
    // Mirrors the worker's connection state as its statusChanged signal reports it.
    bool driveConnected = false;
    double pulseInputFrequency = 2500.0;
    QString unitName;
    QString lastDirectory;
    bool helpMode = true;
    bool offlineHelp = false;
    bool firmwareUpgradeDone = false;
    QList<CaptureData> captures;
    // A notice that came before the window was shown (the offline guide's, while the start-up
    // agreement waits): shown with the window rather than over the agreement.
    QString heldNotice;
    // A save of the graphs is in progress; the view's size to return to afterwards.
    bool renderingGraphs = false;
    QSize viewSizeBeforeRender;

    UpdateChecker checker;

    static AgreementAnswer agreementAnswer;
    static PortEnumerator portEnumerator;
};
