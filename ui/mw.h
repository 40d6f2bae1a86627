// MW, the program's one window: the page selector and its pages of drive parameters, the help
// and plot pane, and the dialogs. It owns the Connection worker and talks to it only through
// postTask and the worker's window-side operations; results come back as queued signals.
//
// Window thread only. The slots are spread over one source file per concern:
//   mw_startup.cpp     construction, the safety agreement, busy indicator, close and geometry
//   mw_params.cpp      filling and collecting the parameter widgets, units, Apply, mode rules
//   mw_connection.cpp  connection state, the apply and save-to-drive questions, drive commands
//   mw_testing.cpp     page switching, the help and plot pane, the testing page
// Conversions and texts that need no widget live in units.h and windowtexts.h.
#pragma once

#include <QMainWindow>
#include <QString>

#include "connection.h"
#include "parameters.h"
#include "units.h"

namespace Ui {
class MW;
class overrideParams;
class busyDialog;
class firmwareUpgradeDlg;
} // namespace Ui

class HelpView;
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

    // The worker, for code that drives the window from outside (tests, benchmarks).
    Connection &worker() { return connection; }
    // The set last shown in, or collected from, the widgets.
    const Parameters &currentParameters() const { return params; }
    bool hasUnappliedChanges() const { return paramsChangedSinceApply; }

protected:
    void closeEvent(QCloseEvent *event) override;

public slots:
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
    void connectionStatusChanged(bool connected, QString text);
    void on_saveToFlash_clicked();

    // ---- Pages, help and plots (mw_testing.cpp) ----
    void pageChanged();

private:
    // mw_startup.cpp
    bool askAgreement();
    void restoreWindowGeometry();
    void storeWindowGeometry();
    void createShortcuts();

    // mw_params.cpp
    void collectWidgets();
    void connectUnitLabelSources();
    void showBitField(const QString &word, double value);
    int bitFieldFromWidgets(const QString &word);
    // The widget values the unit conversions work from.
    MachineUnits machineUnits() const;

    // mw_connection.cpp
    // The apply question: true if the operator chose Abort. Asked only while connected with
    // changes not yet applied. `withAbort` false asks Yes/No and never aborts.
    bool askApply(bool withAbort = true);
    // The save-to-drive question: true if the operator chose Abort. Asked only while connected
    // with applied settings not yet saved to the drive's non-volatile memory.
    bool askSaveToDrive();

    // mw_testing.cpp
    void createHelpView();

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

    Parameters params;
    bool paramsChangedSinceApply = false;
    bool savedToDrive = true;
    // Mirrors the worker's connection state as its statusChanged signal reports it.
    bool driveConnected = false;
    double pulseInputFrequency = 2500.0;
    QString unitName;
    QString lastDirectory;

    static AgreementAnswer agreementAnswer;
};
