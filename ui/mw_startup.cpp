// Construction of the window, the safety agreement, the busy indicator, closing and the stored
// window geometry.
#include "mw.h"

#include "doclinks.h"
#include "helpview.h"
#include "metatypes.h"
#include "uilog.h"
#include "virtualbus.h"
#include "windowtexts.h"

#include "ui_busydialog.h"
#include "ui_firmwareupgradedlg.h"
#include "ui_mw.h"
#include "ui_overrideparams.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QErrorMessage>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineLoadingInfo>

// The category every qCDebug in this file writes to; Qt's logging rules can switch its debug
// output on or off by the name "korvala.ui".
Q_LOGGING_CATEGORY(lcUi, "korvala.ui")

MW::AgreementAnswer MW::agreementAnswer = MW::AgreementAnswer::Ask;
// Both statics are shared by every MW. The constructor reads agreementAnswer through askAgreement,
// so it has to be set before a window is built.
MW::PortEnumerator MW::portEnumerator;

namespace {

// The per-user settings store of the window's geometry and state.
const char *const settingsOrganisation = "Quarnel Devices";
const char *const settingsApplication = "Korvala";
// Used only when no stored geometry can be restored, for example on a first start with nothing
// under "geometry" yet.
const QSize firstStartSize(1300, 730);

// The glass look of the page pane: light panels over the glass, transparent where the glass
// should show through.
const char *const glassPaneStyle =
    "QMenuBar { background: transparent; }"
    "QMenuBar::item { background: transparent; }"
    "QMenuBar::item:selected { background: rgba(255, 255, 255, 100); }"
    "QMenuBar::item:pressed { background: rgba(0,0,0, 100); color: white; }"
    "QListWidget { background: rgba(255, 255, 255, 192); border: 1px solid rgba(0,0,0,70);"
    " border-radius: 3px; padding: 1px; margin-right: 5px; }"
    "QGroupBox { background: rgba(255,255,255,192); border: 1px solid rgba(0,0,0,70);"
    " border-radius: 3px; margin-top: 14px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 0px; top: -2px; padding: 0 6px; }"
    "QScrollArea, *[acceptDrops=\"true\"] { background: transparent; }"
    "QSplitter::handle { background: transparent; }";
// Applied to the welcome label by applyGlassLook, together with the pane style above.
const char *const glassWelcomeStyle =
    "QLabel { background: rgba(255,255,255,192); border: 1px solid rgba(0,0,0,70);"
    " border-radius: 3px; padding: 10px; }";

} // namespace

// The order of the body matters: ui must be set up before anything reaches a widget, and the help
// view must exist before the button and connections that use it. The agreement is asked last, when
// every widget is ready.
MW::MW(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MW)
    , overrideUi(new Ui::overrideParams)
    , busyUi(new Ui::busyDialog)
    , firmwareUi(new Ui::firmwareUpgradeDlg)
{
    ui->setupUi(this);
    // Made this early because saveAsPdfButton is parented to helpView, and the loading and link
    // connections further down need its page.
    createHelpView();

    for (QWidget *w : std::initializer_list<QWidget *>{ui->offlineHelpNotification, ui->stimuluspresets,
                       ui->CSDracc, ui->CSDl,
                       ui->CSD, ui->AD,
                       ui->ADl, ui->FUVwarning})
        w->hide();

    // Puts the program's version where the welcome text holds the %KORVALA_VERSION placeholder. A
    // text without the placeholder stays as it is.
    ui->wellcomeText->setText(
        ui->wellcomeText->text().replace(QStringLiteral("%KORVALA_VERSION"), WindowTexts::version()));

    // The three dialogs are children of the window and go with it. Their Ui structures are not
    // QObjects, so the destructor deletes those itself.
    overrideParams = new QDialog(this);
    overrideUi->setupUi(overrideParams);
    busyDialog = new QDialog(this);
    busyUi->setupUi(busyDialog);
    firmwareUpgradeDlg = new QDialog(this);
    firmwareUi->setupUi(firmwareUpgradeDlg);
    connect(firmwareUi->openFile, &QPushButton::clicked, this, &MW::FWUpgrade_openFile_clicked);
    connect(firmwareUi->close, &QPushButton::clicked, this, &MW::FWUpgrade_close_clicked);
    guardFirmwareDialog();

    registerParamsMetaTypes();

    // Single-shot, so a help page that never answers gives one time-out. helpLoadingTimeouted then
    // switches to the offline guide.
    helpLoadTimer = new QTimer(this);
    helpLoadTimer->setSingleShot(true);
    helpLoadTimer->setInterval(60000);
    connect(helpLoadTimer, &QTimer::timeout, this, &MW::helpLoadingTimeouted);

    // The notice of the offline guide points at the guide's configured address.
    ui->offlineHelpNotification->setText(ui->offlineHelpNotification->text().replace(
        QStringLiteral("https://www.quarneldevices.com/wiki"), docUrl(QStringLiteral("/wiki"))));

    // Connected before row 0 is selected, so the first selection goes through pageChanged. That
    // hides the apply button on the Welcome page.
    connect(ui->pageSelector, &QListWidget::itemSelectionChanged, this, &MW::pageChanged);
    ui->pageSelector->setCurrentRow(0);
    // Every entry of the page selector gets the same fixed 79×96 cell.
    for (int i = 0; i < ui->pageSelector->count(); ++i)
        ui->pageSelector->item(i)->setSizeHint(QSize(79, 96));

    // When the window is resized, only the right-hand pane (index 1) grows or shrinks. The page
    // selector side keeps its width.
    ui->splitter->setStretchFactor(0, 0);
    ui->splitter->setStretchFactor(1, 1);

    // Lives inside the help view and starts hidden. A click saves the graphs as an image through
    // the same path as the page's own export link.
    saveAsPdfButton = new QPushButton(WindowTexts::saveAsPdfButton(), helpView);
    saveAsPdfButton->setObjectName(QStringLiteral("saveAsPdfButton"));
    connect(saveAsPdfButton, &QPushButton::clicked, this, &MW::saveTestResults_clicked);
    saveAsPdfButton->hide();

    errorDialog = new QErrorMessage(this);
    errorDialog->setObjectName(QStringLiteral("errorDialog"));

    // A permanent status-bar widget, so passing messages such as "program started" never cover the
    // connection state.
    statusLabel = new QLabel(WindowTexts::notConnected(), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setMargin(2);
    statusBar()->addPermanentWidget(statusLabel, 0);
    statusBar()->showMessage(WindowTexts::programStarted());

    // Repeats every second for as long as the window lives, whichever page is showing.
    applyStateTimer = new QTimer(this);
    applyStateTimer->setInterval(1000);
    connect(applyStateTimer, &QTimer::timeout, this, &MW::updateApplyButtonState);
    applyStateTimer->start();

    connect(&connection, &Connection::statusChanged, this, &MW::connectionStatusChanged);
    // qOverload picks the single-text showMessage, because QErrorMessage also has an overload that
    // takes a type.
    connect(&connection, &Connection::error, errorDialog, qOverload<const QString &>(&QErrorMessage::showMessage));
    connect(&connection, &Connection::parametersRetreived, this, &MW::paramsRetreived);
    connect(&connection, &Connection::plotReady, this, &MW::plotCapture);
    connect(&connection, &Connection::updateCaptureButtonText, this, &MW::changeScopeButtonText);
    connect(&connection, &Connection::physInputsUpdated, ui->physInputStatus, &QLabel::setText);
    connect(&connection, &Connection::statusRegisterUpdated, ui->statusRegister, &QLabel::setText);
    connect(&connection, &Connection::faultRegisterUpdated, ui->faultRegister, &QLabel::setText);
    connect(&connection, &Connection::availableBusNodes, this, &MW::availableBusNodesListReceived);
    connect(&connection, &Connection::firmwareUpgradeMsg, this, &MW::firmwareUpgradeMsg);
    connect(&connection, &Connection::suggestDeviceRestart, this, &MW::suggestDeviceRestart);
    connect(&connection, &Connection::setpointChanged, this, &MW::setpointChanged);
    connect(&connection, &Connection::busy, this, &MW::setBusy);
    // Of the finished tasks, only saving to the drive gets an answer here. Every other task's
    // completion is dropped.
    connect(&connection, &Connection::taskFinished, this, [this](Connection::Task task, bool ok) {
        if (task == Connection::TaskSaveToDrive)
            driveSaveFinished(ok);
    });
    connect(&checker, &UpdateChecker::showMessage, this, &MW::handleUpdateCheckerMessage);

    // The mode-dependent widgets start as their lists' first items want them.
    on_FB2D_currentIndexChanged(0);
    on_MT_currentIndexChanged(0);
    on_CRI_currentIndexChanged(0);
    on_HME_currentIndexChanged(0);
    on_AXT_currentIndexChanged(0);

    createShortcuts();

    // The menu bar and tool bar stay hidden. Their commands remain reachable through the
    // window-wide shortcuts made just above.
    menuBar()->hide();
    ui->mainToolBar->hide();

    connect(helpView, &HelpView::linkClicked, this, &MW::browserLinkClicked);
    // A load ends in success or failure; one stopped or overtaken by the next is no answer
    // about the documentation host.
    connect(helpView->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            helpViewLoadFinished(true);
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            helpViewLoadFinished(false);
    });

    // Only hidden: on_ScopeCaptureNow_clicked still reads these check boxes, so their checked
    // state still goes into the capture's channel selection.
    for (QWidget *w : {ui->ScopeDebug, ui->ScopeDebug2, ui->scopeFluxCurrent, ui->scopeFluxVoltage, ui->scopePWM1,
                       ui->scopePWM2, ui->scopePWM3})
        w->hide();

    // Run once so the unit labels are right before any edit. After that, a change of DIV, MUL, AXS
    // or AXT refreshes them.
    updateUnitLabels();
    connect(ui->DIV, &QSpinBox::valueChanged, this, &MW::updateUnitLabels);
    connect(ui->MUL, &QSpinBox::valueChanged, this, &MW::updateUnitLabels);
    connect(ui->AXS, &QDoubleSpinBox::valueChanged, this, &MW::updateUnitLabels);
    connect(ui->AXT, &QComboBox::currentIndexChanged, this, &MW::updateUnitLabels);
    connectUnitLabelSources();
    startDemoDrive();
    fillPortList();

    restoreWindowGeometry();
    // The starting folder of the file dialogs.
    lastDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A documents folder that does not exist would show up in the file dialogs as a file name.
    if (!QFileInfo(lastDirectory).isDir())
        lastDirectory = QDir::homePath();

    firmwareUpgradeDone = false;
    connection.emitParameters();
    // Puts the widgets in their not-connected state before the window is first shown.
    connectionStatusChanged(false, WindowTexts::notConnected());

    ui->dualfbgroup->hide();
    // Every label whose object name begins with "hiddenlabel" is hidden, whichever page it is on.
    const auto labels = findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->objectName().startsWith(QLatin1String("hiddenlabel")))
            label->hide();

    // Declining the agreement still shows a final notice. Then the window closes.
    if (!askAgreement()) {
        QMessageBox exit;
        exit.setWindowTitle(WindowTexts::exitTitle());
        exit.setText(WindowTexts::exitText());
        exit.setInformativeText(QString());
        QPushButton *quit = exit.addButton(WindowTexts::quitButton(), QMessageBox::RejectRole);
        exit.setDefaultButton(quit);
        exit.setEscapeButton(quit);
        // With a preset answer the notice is never shown; the quit button is clicked in code, so
        // nothing waits for an operator.
        if (agreementAnswer == AgreementAnswer::Ask)
            exit.exec();
        else
            quit->click();
        // Through the ordinary close path once the event loop runs: the program ends there.
        QTimer::singleShot(0, this, &QWidget::close);
        qCDebug(lcUi).noquote() << "disagree";
    }
}

MW::~MW()
{
    // Nothing may reach the window's slots once its members start to go: not the worker's last
    // signals, and not the widgets the base class deletes after this body.
    connection.disconnect();
    checker.disconnect();
    const auto children = findChildren<QObject *>();
    for (QObject *child : children)
        child->disconnect(this);

    // Cleared after deletion, so ui holds no dangling pointer while the base class tears down the
    // widgets.
    delete ui;
    ui = nullptr;
    delete overrideUi;
    delete busyUi;
    delete firmwareUi;
}

void MW::setAgreementAnswer(AgreementAnswer answer)
{
    agreementAnswer = answer;
}

void MW::setPortEnumerator(PortEnumerator enumerator)
{
    portEnumerator = std::move(enumerator);
}

// Returns true only when the agree button was clicked. In Ask mode the box runs modally. With a
// preset answer, a button is clicked in code without the box being shown, so clickedButton() is
// still set.
bool MW::askAgreement()
{
    QMessageBox box;
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/resourceSource/qdIconLarge.png")));
    box.setWindowTitle(WindowTexts::agreementTitle());
    box.setTextFormat(Qt::RichText);
    box.setText(WindowTexts::agreementText());
    box.setInformativeText(WindowTexts::agreementInformativeText());
    QPushButton *disagree = box.addButton(WindowTexts::disagreeButton(), QMessageBox::RejectRole);
    QPushButton *agree = box.addButton(WindowTexts::agreeButton(), QMessageBox::AcceptRole);
    // Enter, Esc and closing the box all count as disagreeing, so agreement takes an explicit
    // click.
    box.setDefaultButton(disagree);
    box.setEscapeButton(disagree);
    switch (agreementAnswer) {
    case AgreementAnswer::Ask:
        box.exec();
        break;
    case AgreementAnswer::Agree:
        agree->click();
        break;
    case AgreementAnswer::Disagree:
        disagree->click();
        break;
    }
    return box.clickedButton() == agree;
}

// setVisible rather than exec: the busy dialog does not block this call, and the next
// setBusy(false) hides it again.
void MW::setBusy(bool busy)
{
    busyDialog->setVisible(busy);
    qCDebug(lcUi).noquote() << QStringLiteral("BUSY ") + (busy ? QStringLiteral("true") : QStringLiteral("false"));
}

void MW::closeEvent(QCloseEvent *event)
{
    qCDebug(lcUi).noquote() << "Close";
    // A true answer from either question cancels the close. Because of the ||, the drive-save
    // question is not asked once askApply has cancelled.
    if (askApply(true) || askSaveToDrive()) {
        event->ignore();
        return;
    }
    // Stored only when the close goes ahead, so a cancelled close leaves the stored geometry as it
    // was.
    storeWindowGeometry();
    QMainWindow::closeEvent(event);
}

void MW::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // heldNotice is filled by helpLoadingTimeouted while the window is not yet visible. The lambda
    // takes its own copy, because the member is cleared on the next line.
    if (!heldNotice.isEmpty()) {
        // Once the window is on screen, so that the notice opens over it.
        QTimer::singleShot(0, this, [this, notice = heldNotice] { errorDialog->showMessage(notice); });
        heldNotice.clear();
    }
}

// An empty or unreadable "geometry" value makes restoreGeometry return false, and the window then
// opens at 1300×730.
void MW::restoreWindowGeometry()
{
    QSettings settings{QString::fromLatin1(settingsOrganisation), QString::fromLatin1(settingsApplication)};
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(firstStartSize);
    // Version 0 here matches saveState(0) in storeWindowGeometry. A stored state with another
    // version is not restored.
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
}

void MW::storeWindowGeometry()
{
    QSettings settings{QString::fromLatin1(settingsOrganisation), QString::fromLatin1(settingsApplication)};
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
}

void MW::createShortcuts()
{
    // Pairs a key text with the MW slot it fires, so the whole shortcut table below is static
    // data.
    struct Shortcut
    {
        const char *key;
        void (MW::*slot)();
    };
    // Every shortcut also fires while its button is disabled; the slots check that themselves.
    static const Shortcut shortcuts[] = {
        {"Esc", &MW::disableFromKeyboard},
        {"Ctrl+P", &MW::on_actionRaw_parameters_triggered},
        {"Alt+A", &MW::on_apply_button_clicked},
        {"Alt+1", &MW::on_setAbs1_clicked},
        {"Alt+2", &MW::on_setAbs2_clicked},
        {"Alt+3", &MW::on_setInc1_clicked},
        {"Alt+4", &MW::on_setInc2_clicked},
        {"Alt+0", &MW::on_setZero_clicked},
        {"Alt+R", &MW::on_clear_faults_clicked},
        {"Alt+S", &MW::on_ScopeCaptureNow_clicked},
        {"Ctrl+S", &MW::on_save_settings_to_file_clicked},
        {"Ctrl+O", &MW::on_load_settings_from_file_clicked},
        {"Alt+O", &MW::on_connect_button_clicked},
        {"Alt+D", &MW::on_disconnect_button_clicked},
    };
    // Each QShortcut is a child of the window. With Qt::WindowShortcut it fires while any widget
    // in the window has focus.
    for (const Shortcut &s : shortcuts) {
        auto *shortcut = new QShortcut(QKeySequence(QLatin1String(s.key)), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, s.slot);
        // Stopping the drive must not depend on Esc meaning nothing else at that moment.
        if (s.slot == &MW::disableFromKeyboard)
            connect(shortcut, &QShortcut::activatedAmbiguously, this, s.slot);
    }
}

// When a drive is connected, Esc runs the same path as the disable button. Otherwise it only
// clears the worker's enable and force-enable requests and stops the stimulus, sending nothing to
// a drive.
void MW::disableFromKeyboard()
{
    // A disable overtakes everything queued for the drive. Without a connection there is no
    // drive to stop, and the worker would only answer "Last command failed because not
    // connected", a failure the operator never caused.
    if (driveConnected) {
        on_disable_drive_clicked();
        return;
    }
    connection.setEnableRequest(false);
    connection.setForceEnable(false);
    stopStimulus();
}

// handle(1) is the splitter handle between the page pane (widget 0) and the help pane, so the
// glass also shows through the gap between them.
void MW::applyGlassLook()
{
    setContentsMargins(0, 0, 0, 0);
    ui->splitter->widget(0)->setStyleSheet(QLatin1String(glassPaneStyle));
    ui->splitter->handle(1)->setStyleSheet(QStringLiteral("background:transparent;"));
    ui->wellcomeText->setStyleSheet(QLatin1String(glassWelcomeStyle));
}
