// The real window, offscreen: start-up with its agreement, binding of widgets and slots by
// name, filling and collecting the parameter widgets, units, the mode rules, closing with its
// questions, and Apply against a virtual drive on a pseudo-terminal.
//
// Every page, before and after connecting, is also written as a PNG under
// <build>/window-screenshots for a person to look at.

#include "mw.h"
#include "virtualbus.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QErrorMessage>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTextEdit>

#include "helpview.h"

namespace {

// The text every identity label shows until a drive has supplied its value.
const QString notIdentified = QStringLiteral("This info updated only after Connect");
// Milliseconds allowed for each wait on the virtual drive. A drive round trip takes far longer
// than QTRY's default.
const int driveTimeout = 15000;

// Overwrites one catalogue record by name. An unknown name comes back named "NULL". QVERIFY2 then
// records the failure with the name as message, but it only returns from this helper, so the
// caller carries on.
void setRecord(Parameters &set, const char *name, double value, double min = -100000, double max = 100000)
{
    Parameter p = set.get(QString::fromLatin1(name));
    QVERIFY2(p.name != QLatin1String("NULL"), name);
    p.value = value;
    p.min = min;
    p.max = max;
    set.set(p);
}

// The catalogue with room in every range and every value 0, as a drive might send it.
Parameters openSet(const MW &w)
{
    // Starts from the window's own catalogue, so every parameter it binds is present, with a range
    // wide enough that no widget clamps a value.
    Parameters set = w.currentParameters();
    for (int i = 0; i < set.count(); ++i) {
        Parameter p = set.at(i);
        p.value = 0;
        p.min = -100000;
        p.max = 100000;
        set.setAt(i, p);
    }
    return set;
}

// The axis of the unit tests: 400 counts per machine unit, setpoint scaling 2/4, 2500 Hz.
Parameters axisSet(const MW &w)
{
    // CVL 8 and CAL 1 are added so the velocity and acceleration labels give the texts worked out
    // in the unit tests: 12.5 mm/s and 3906.25 mm/s².
    Parameters set = openSet(w);
    setRecord(set, "FBR", 1000);
    setRecord(set, "AXS", 10);
    setRecord(set, "MUL", 2);
    setRecord(set, "DIV", 4);
    setRecord(set, "PIF", 2500);
    setRecord(set, "CVL", 8);
    setRecord(set, "CAL", 1);
    return set;
}

std::unique_ptr<QSettings> windowSettings()
{
    // A new object on each call reads the store the window writes on close. Its location comes
    // from the paths that initTestCase redirects.
    return std::make_unique<QSettings>(QStringLiteral("Quarnel Devices"), QStringLiteral("Korvala"));
}

// setValue alone does not emit editingFinished. The couplings between widgets react only to that
// signal, so the test emits it as an operator's Enter or focus change would.
void editAndFinish(QSpinBox *box, int value)
{
    box->setValue(value);
    emit box->editingFinished();
}

void editAndFinish(QDoubleSpinBox *box, double value)
{
    box->setValue(value);
    emit box->editingFinished();
}

// Box buttons are compared as a set, since their order is not part of what is tested.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir settingsDir;
    // Made once, after the settings paths have been redirected, and kept for every test function.
    std::unique_ptr<WindowWorld> world;

    // Connects the window's worker to the first drive of `bus` as the node dialog does, and waits
    // until the window shows the drive's parameters.
    bool connectWindow(MW &w, VirtualBus &bus)
    {
        std::string why;
        // A bus that cannot start fails the connection with its reason in the log, instead of
        // waiting out the timeout.
        if (!bus.start(&why)) {
            qWarning("virtual bus: %s", why.c_str());
            return false;
        }
        // Node 1 on the bus's device path. The download and device-error requests follow the
        // connect, so the worker takes them after the node is open.
        w.worker().connectToNode(QString::fromStdString(bus.devicePath()), 1);
        w.worker().requestDownload();
        w.worker().requestDeviceErrors();
        return waitWindowConnected(&w, driveTimeout);
    }

private slots:
    void initTestCase()
    {
        // After QTest's own handler, so that warnings still reach the test log.
        MessageLog::install();
        QVERIFY(settingsDir.isValid());
        // Both formats point into the temporary folder before any window exists, so stored
        // geometry never reaches the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        world = std::make_unique<WindowWorld>();
    }

    void init()
    {
        // Each test starts with an empty log, the agreement accepted without a box, and no stored
        // geometry. That is why a new window opens at 1300 x 730.
        MessageLog::clear();
        MW::setAgreementAnswer(MW::AgreementAnswer::Agree);
        windowSettings()->clear();
    }

    void cleanup()
    {
        // connectSlotsByName warns "No matching signal" for a slot whose name points at no widget
        // signal. Any such warning fails the test that caused it.
        const QStringList unbound = MessageLog::matching(QStringLiteral("No matching signal"));
        QVERIFY2(unbound.isEmpty(), qPrintable(unbound.join(QLatin1Char('\n'))));
    }

    // ---- Start-up and close ----

    void startUpWithTheAgreement()
    {
        // Ask makes the window show the agreement box. BoxAnswerer answers each box with the next
        // given button and keeps what it saw.
        MW::setAgreementAnswer(MW::AgreementAnswer::Ask);
        BoxAnswerer operatorAt({QStringLiteral("I Agree")});
        // The box appears while the window is being constructed, so it has been answered by the
        // time the constructor returns.
        MW w;
        QCOMPARE(operatorAt.seen.size(), 1);
        const SeenBox &box = operatorAt.seen.first();
        QCOMPARE(box.title, QStringLiteral("Korvala starting up"));
        QVERIFY(box.text.startsWith(QStringLiteral(
            "Welcome to Korvala servo drive configuration software!<h3>Important safety information</h3>The most "
            "important thing while operating a servo drive")));
        QVERIFY(box.text.contains(QStringLiteral(
            "Quarnel Devices Oy or its personnell (later Producers) are not responsible of damages caused by "
            "inproper usage.<br><h3>Limited warranty and liability</h3>")));
        QVERIFY(box.text.endsWith(QStringLiteral("even in the case of severe Product malfunctioning or defects.<br><br>")));
        QCOMPARE(box.informativeText,
                 QStringLiteral("By clicking <i>I Agree</i> you are agreeing these terms and conditions."));
        QCOMPARE(sorted(box.buttons), sorted({QStringLiteral("Disagree"), QStringLiteral("I Agree")}));
        // Disagree is the default button, so a plain Enter does not accept the terms.
        QCOMPARE(box.defaultButton, QStringLiteral("Disagree"));
        QVERIFY(box.hasIcon);

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        QVERIFY(w.isVisible());
        // Agreeing logs no disagreement, so the window stays.
        QVERIFY(MessageLog::matching(QStringLiteral("disagree")).isEmpty());

        // What a new operator sees first.
        QCOMPARE(w.size(), QSize(1300, 730));
        auto *welcome = widget<QLabel>(&w, "wellcomeText");
        QVERIFY(welcome->text().contains(QStringLiteral("Korvala version 1.6.0")));
        // The version placeholder must have been replaced in the welcome text.
        QVERIFY(!welcome->text().contains(QStringLiteral("%KORVALA_VERSION")));
        QCOMPARE(widget<QLabel>(&w, "statusLabel")->text(), QStringLiteral("Not connected"));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Program started"));
        QCOMPARE(widget<QStackedWidget>(&w, "pages")->currentIndex(), 0);
        QVERIFY(widget<QPushButton>(&w, "apply_button")->isHidden());
        QVERIFY(!widget<QPushButton>(&w, "apply_button")->isEnabled());
        QVERIFY(widget<QPushButton>(&w, "connect_button")->isEnabled());
        QVERIFY(!widget<QWidget>(&w, "driveControlsGroup")->isEnabled());
        // Each of these widgets starts hidden. QVERIFY2 names the one that is not.
        for (const char *hidden : {"offlineHelpNotification", "stimuluspresets", "CSD", "CSDl", "CSDracc", "AD", "ADl",
                                   "FUVwarning", "dualfbgroup", "hiddenlabel1", "hiddenlabel2", "ScopeDebug",
                                   "scopePWM3", "menuBar", "mainToolBar", "homingSettingsGroup",
                                   "absInSettingGroup", "FB2R", "MPC"})
            QVERIFY2(widget(&w, hidden)->isHidden(), hidden);
        auto *help = w.findChild<HelpView *>(QStringLiteral("helpView"));
        QVERIFY(help);
        // The help view must sit inside its host widget, not just exist somewhere in the window.
        QVERIFY(widget(&w, "helpViewHost")->isAncestorOf(help));
        // Before any drive is read the unit labels show their unit alone.
        QCOMPARE(widget<QLabel>(&w, "CVLrvel")->text(), QStringLiteral("mm/s"));
        QCOMPARE(widget<QLabel>(&w, "AXSr")->text(), QStringLiteral("mm per motor revolution"));
    }

    void disagreeCloses_data()
    {
        QTest::addColumn<bool>("ask");
        QTest::addColumn<QStringList>("answers");
        // Disagree, then Quit on the box that follows. Esc on both boxes must count as disagreeing
        // too. Unattended mode disagrees with no box at all.
        QTest::newRow("Disagree button") << true << QStringList{"Disagree", "Quit"};
        QTest::newRow("Esc") << true << QStringList{"Esc", "Esc"};
        QTest::newRow("unattended") << false << QStringList{};
    }

    void disagreeCloses()
    {
        QFETCH(bool, ask);
        QFETCH(QStringList, answers);
        MW::setAgreementAnswer(ask ? MW::AgreementAnswer::Ask : MW::AgreementAnswer::Disagree);
        BoxAnswerer operatorAt(answers);
        MW w;
        // Whichever way the terms were refused, the refusal is logged exactly once.
        QCOMPARE(MessageLog::matching(QStringLiteral("disagree")).size(), 1);
        if (ask) {
            QCOMPARE(operatorAt.seen.size(), 2);
            // The second box tells the operator the program will exit. Its only button is Quit.
            const SeenBox &exit = operatorAt.seen.at(1);
            QCOMPARE(exit.title, QStringLiteral("Korvala"));
            QCOMPARE(exit.text, QStringLiteral("This software will exit as Disagree button was clicked. You may "
                                               "contact Quarnel Devices Oy to obtain customized agreement."));
            QCOMPARE(exit.informativeText, QString());
            QCOMPARE(exit.buttons, QStringList{QStringLiteral("Quit")});
        }
        // The entry point shows the window; the event loop then closes it the ordinary way.
        w.show();
        // The close arrives through the event loop after show, so the test polls for it.
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(MessageLog::matching(QStringLiteral("Close")).size(), 1);
        // A close after disagreeing still stores the geometry.
        QVERIFY(windowSettings()->contains(QStringLiteral("geometry")));
    }

    void geometryIsStoredOnClose()
    {
        QSize closedAt;
        {
            MW w;
            QCOMPARE(w.size(), QSize(1300, 730));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // A size just above the minimum size hint is accepted by the window and differs from
            // the default, so the restore below proves the stored value was used.
            w.resize(w.minimumSizeHint() + QSize(40, 30));
            closedAt = w.size();
            QVERIFY(closedAt != QSize(1300, 730));
            // close returns true because nothing was edited, so no question box stops it.
            QVERIFY(w.close());
        }
        QVERIFY(windowSettings()->contains(QStringLiteral("geometry")));
        QVERIFY(windowSettings()->contains(QStringLiteral("windowState")));
        // A new window in the same settings store opens at the size the last one closed at.
        MW again;
        QCOMPARE(again.size(), closedAt);

        // Bad stored data counts as none.
        windowSettings()->setValue(QStringLiteral("geometry"), QByteArray("not a geometry"));
        windowSettings()->setValue(QStringLiteral("windowState"), QByteArray("\x01\x02"));
        MW third;
        QCOMPARE(third.size(), QSize(1300, 730));
    }

    // ---- Binding by name ----

    void everyParameterFindsItsWidget()
    {
        MW w;
        // Only UID has no widget although the catalogue says it has one.
        const QStringList missing = MessageLog::matching(QStringLiteral(" NOT FOUND"));
        QVERIFY(!missing.isEmpty());
        // UID is the only accepted miss. Any other name fails here.
        for (const QString &line : missing)
            QCOMPARE(line, QStringLiteral("UID NOT FOUND"));
        QVERIFY(MessageLog::matching(QStringLiteral("not found!")).isEmpty());
        // cleanup() fails on any slot left without its signal.
    }

    // ---- Filling and collecting ----

    void fillAndCollect()
    {
        MW w;
        Parameters set = openSet(w);
        // KVP 500 over a range of 0 to 300, and MMC 25.5 over a range of 0.1 to 20. The widgets
        // take the drive's range and clamp the value to it.
        setRecord(set, "KVP", 500, 0, 300);
        setRecord(set, "MMC", 25.5, 0.1, 20);
        setRecord(set, "TBW", 3);
        setRecord(set, "BUILDREVISION", 3054);
        setRecord(set, "HWSERIAL", 0);
        setRecord(set, "QCFWVER", 1064);
        setRecord(set, "FWVER", -1);
        // Type 11001 must show the model row and the version 11000, with the last three digits
        // dropped as in deviceVersionText.
        setRecord(set, "HWTYPE", 11001);
        w.paramsRetreived(set, false);

        auto *kvp = widget<QSpinBox>(&w, "KVP");
        QCOMPARE(kvp->maximum(), 300);
        QCOMPARE(kvp->minimum(), 0);
        QCOMPARE(kvp->value(), 300);
        QCOMPARE(widget<QDoubleSpinBox>(&w, "MMC")->value(), 20.0);
        QCOMPARE(widget<QComboBox>(&w, "TBW")->currentIndex(), 3);
        // Clamped values reach the set at once, not with the next collection.
        QCOMPARE(w.currentParameters().get(QStringLiteral("KVP")).value, 300.0);
        QCOMPARE(w.currentParameters().get(QStringLiteral("MMC")).value, 20.0);

        // Identity labels use the same texts as identityLabelText: hex for the revision, and the
        // notice for a serial of 0.
        QCOMPARE(widget<QLabel>(&w, "BUILDREVISION")->text(), QStringLiteral("BEE"));
        QCOMPARE(widget<QLabel>(&w, "HWSERIAL")->text(), notIdentified);
        QCOMPARE(widget<QLabel>(&w, "QCFWVER")->text(), QStringLiteral("1064"));
        QCOMPARE(widget<QLabel>(&w, "HWMODEL")->text(), QStringLiteral("Quarnel Devices Lumo Pro"));
        QCOMPARE(widget<QLabel>(&w, "HWVER")->text(), QStringLiteral("11000"));
        // Rows of parameters this model lacks are hidden.
        QVERIFY(widget(&w, "IOFWVERGROUP")->isHidden());
        QVERIFY(!widget(&w, "BUILDREVGROUP")->isHidden());
        QVERIFY(!widget(&w, "ELMODE")->isHidden());

        // Another type changes which rows are hidden. The group shown for the first type is hidden
        // for this one, and the other way round.
        setRecord(set, "HWTYPE", 4000);
        w.paramsRetreived(set, false);
        QCOMPARE(widget<QLabel>(&w, "HWMODEL")->text(), QStringLiteral("Quarnel Devices Brisk"));
        QVERIFY(!widget(&w, "IOFWVERGROUP")->isHidden());
        QVERIFY(widget(&w, "BUILDREVGROUP")->isHidden());
        QVERIFY(widget(&w, "ELMODE")->isHidden());

        // Type 0 is no known model, so the model and version both show the notice.
        setRecord(set, "HWTYPE", 0);
        w.paramsRetreived(set, false);
        QCOMPARE(widget<QLabel>(&w, "HWMODEL")->text(), notIdentified);
        QCOMPARE(widget<QLabel>(&w, "HWVER")->text(), notIdentified);
    }

    // A drive value that no item of a parameter's list stands for is shown as an item of its
    // own, and collected as exactly that value; the next listed value takes the item away.
    void unlistedListValues_data()
    {
        QTest::addColumn<QString>("name");
        // The data turns this raw drive value into the parameter's value with fromRaw. The test
        // then checks that toRaw gives the same number back.
        QTest::addColumn<int>("raw"); // as the drive holds it
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("unlisted");

        QTest::newRow("control mode beyond the list") << "CM" << 7 << "Value 7 (not listed)" << true;
        QTest::newRow("no control mode") << "CM" << 0 << "Value 0 (not listed)" << true;
        QTest::newRow("between two steps") << "FOC" << 40 << "Value 40 (not listed)" << true;
        QTest::newRow("below the list") << "LSF" << -2 << "Value -2 (not listed)" << true;
        // 33 is a step of FOC's scaled list, so it selects a listed item and adds no extra one. 40
        // lies between steps and does add one.
        QTest::newRow("a step of a scaled list") << "FOC" << 33 << "Low" << false;
        QTest::newRow("last item") << "TBW" << 11 << "Unlimited" << false;
        QTest::newRow("control mode listed") << "CM" << 3 << "Torque control" << false;
    }

    void unlistedListValues()
    {
        QFETCH(QString, name);
        QFETCH(int, raw);
        QFETCH(QString, shown);
        QFETCH(bool, unlisted);

        MW w;
        auto *list = widget<QComboBox>(&w, qPrintable(name));
        // Counted before any drive value, so the extra item shows up as exactly one more.
        const int listed = list->count();
        Parameters set = openSet(w);
        Parameter p = set.get(name);
        p.value = p.fromRaw(raw);
        set.set(p);
        // Twice: a value shown again does not add a second item.
        w.paramsRetreived(set, false);
        w.paramsRetreived(set, false);
        QCOMPARE(list->currentText(), shown);
        QCOMPARE(list->count(), listed + (unlisted ? 1 : 0));

        // Apply would write back what the drive holds, and nothing counts as edited.
        w.updateApplyButtonState();
        QVERIFY(!w.hasUnappliedChanges());
        const Parameter collected = w.currentParameters().get(name);
        // What Apply would write is the drive's own integer, not the nearest listed item.
        QCOMPARE(collected.toRaw(collected.value), raw);

        // The operator may pick a listed item and go back to the drive's value.
        list->setCurrentIndex(1);
        w.updateApplyButtonState();
        QCOMPARE(w.currentParameters().get(name).value, 1.0);
        // The unlisted item, when there is one, is the last. Picking it again collects the drive's
        // value.
        list->setCurrentIndex(list->count() - 1);
        w.updateApplyButtonState();
        QCOMPARE(w.currentParameters().get(name).value, unlisted ? p.value : double(listed - 1));

        // A listed value removes the extra item. The count returns to what it was and index 1 is
        // selected.
        p.value = 1;
        set.set(p);
        w.paramsRetreived(set, false);
        QCOMPARE(list->count(), listed);
        QCOMPARE(list->currentIndex(), 1);
    }

    void changeTracking()
    {
        MW w;
        const Parameters set = openSet(w);
        auto *apply = widget<QPushButton>(&w, "apply_button");

        // A set read from the drive is no change.
        w.paramsRetreived(set, false);
        QVERIFY(!w.hasUnappliedChanges());
        w.updateApplyButtonState();
        // With nothing changed the button keeps its shortcut text and is not the default button.
        QCOMPARE(apply->text(), QStringLiteral("Apply settings [Alt+A]"));
        QVERIFY(!apply->isDefault());

        // An edit shows on the button within the second, with no help from the test.
        widget<QSpinBox>(&w, "KVI")->setValue(250);
        // No update call is made here. The label must change by itself, so QTRY waits for it.
        QTRY_COMPARE(apply->text(), QStringLiteral("Apply settings (parameters changed)"));
        QVERIFY(apply->isDefault());
        QCOMPARE(w.currentParameters().get(QStringLiteral("KVI")).value, 250.0);

        // A check box is part of a bit field.
        w.paramsRetreived(set, false);
        // Every value in the set is 0, so checking CEP alone leaves 0x0020 in FLAGS. That shows
        // which bit the box writes.
        widget<QCheckBox>(&w, "CEP")->setChecked(true);
        w.updateApplyButtonState();
        QVERIFY(w.hasUnappliedChanges());
        QCOMPARE(w.currentParameters().get(QStringLiteral("FLAGS")).value, double(0x0020));

        // A set read from a file counts as changed until applied.
        w.paramsRetreived(set, true);
        QVERIFY(w.hasUnappliedChanges());
    }

    void bitFields_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<double>("value");
        // Each entry has the form name=state, where a check box gives 0 or 1 and a list gives its
        // index. "collected" is the word gathered back from the widgets.
        QTest::addColumn<QString>("states");  // widgets not named show 0 (unchecked, first item)
        QTest::addColumn<int>("collected");
        QTest::newRow("FLAGS 0x6801") << "FLAGS" << double(0x6801) << "CEN=1 CIS=1 FBH=2" << 0x6801;
        QTest::newRow("FLAGS every check box")
            << "FLAGS" << double(0x883D) << "CEN=1 CED=1 FBI=1 AXI=1 CEP=1 CIS=1 BAP=1" << 0x883D;
        QTest::newRow("FLAGS hall non-inverted") << "FLAGS" << double(0x4000) << "FBH=1" << 0x4000;
        // A bit with no full widget state of its own is dropped when the word is collected, so 0
        // comes back rather than the value given.
        QTest::newRow("FLAGS 0x2000 alone is no hall setting") << "FLAGS" << double(0x2000) << "" << 0;
        QTest::newRow("FLAGS bits no widget shows are dropped") << "FLAGS" << double(0x1102) << "" << 0;
        QTest::newRow("HOMING 0xFA") << "HOMING" << double(0xFA) << "HME=2 HMS=1 HMI=2 HFO=1" << 0xFA;
        QTest::newRow("HOMING external command") << "HOMING" << double(0x80) << "HME=1" << 0x80;
        QTest::newRow("HOMING 0x20 alone") << "HOMING" << double(0x20) << "" << 0;
        QTest::newRow("HOMING positive searches") << "HOMING" << double(0x0C | 0x12) << "HMS=2 HMI=2" << 0x1E;
        // 127.5 is rounded half up to 128, which is 0x80, before its bits are split.
        QTest::newRow("HOMING rounded, halves up") << "HOMING" << 127.5 << "HME=1" << 0x80;
    }

    void bitFields()
    {
        QFETCH(QString, word);
        QFETCH(double, value);
        QFETCH(QString, states);
        QFETCH(int, collected);
        MW w;
        Parameters set = openSet(w);
        setRecord(set, qPrintable(word), value);
        w.paramsRetreived(set, false);

        QHash<QString, int> expected;
        // SkipEmptyParts lets an empty states string mean that every widget shows 0.
        for (const QString &pair : states.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            expected.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1).toInt());
        const QStringList widgets = word == QLatin1String("FLAGS")
                                        ? QStringList{"CEN", "CED", "FBI", "AXI", "CEP", "CIS", "FBH", "BAP"}
                                        : QStringList{"HME", "HMS", "HMI", "HFO"};
        for (const QString &name : widgets) {
            int shown;
            // A widget is a check box or a list. Its state is compared as 0 or 1 for a box, and as
            // an index for a list.
            if (auto *box = w.findChild<QCheckBox *>(name))
                shown = box->isChecked() ? 1 : 0;
            else
                shown = w.findChild<QComboBox *>(name)->currentIndex();
            QVERIFY2(shown == expected.value(name), qPrintable(name));
        }
        // Collecting the word back proves the bits round-trip through the widgets.
        QCOMPARE(w.currentParameters().get(word).value, double(collected));
    }

    // ---- Units ----

    void unitsFollowTheAxis()
    {
        MW w;
        // The axis of the unit tests, so the labels show the same worked texts: 8 * 2500 / 4 / 400
        // = 12.5 mm/s.
        w.paramsRetreived(axisSet(w), false);
        QCOMPARE(widget<QLabel>(&w, "CVLrvel")->text(), QStringLiteral("= 12.5 mm/s"));
        QCOMPARE(widget<QLabel>(&w, "CALracc")->text(), QStringLiteral("= 3906.25 mm/s\u00B2"));
        QCOMPARE(widget<QLabel>(&w, "SCALINGr")->text(), QStringLiteral("Setpoint scaling factor:\n2/4=50%"));

        // Axis type 2 is inches, as in unitNameForAxisType. Every unit label must take the new
        // unit at once, with no new read from the drive.
        widget<QComboBox>(&w, "AXT")->setCurrentIndex(2);
        QCOMPARE(widget<QLabel>(&w, "AXSr")->text(), QStringLiteral("inches per motor revolution"));
        const QStringList labels = {"CVLrvel", "CALracc", "CSDracc", "CRVrvel", "HMHrpos", "HMVrvel", "HMAracc",
                                    "HMFrpos", "HLLrpos", "HHLrpos", "FVThvel", "FEVhvel", "FPThpos"};
        for (const QString &name : labels) {
            const QString text = w.findChild<QLabel *>(name)->text();
            // The label name's suffix fixes the unit: vel gives per second, acc gives per second
            // squared, and anything else gives a plain length.
            const QString unit = name.endsWith(QLatin1String("vel"))   ? QStringLiteral(" inches/s")
                                 : name.endsWith(QLatin1String("acc")) ? QStringLiteral(" inches/s\u00B2")
                                                                       : QStringLiteral(" inches");
            QVERIFY2(text.startsWith(QLatin1String("= ")) && text.endsWith(unit), qPrintable(name + ": " + text));
        }
        QCOMPARE(widget<QLabel>(&w, "CVLrvel")->text(), QStringLiteral("= 12.5 inches/s"));

        // Each label follows its own spin box and the feedback resolution.
        widget<QSpinBox>(&w, "CVL")->setValue(16);
        QCOMPARE(widget<QLabel>(&w, "CVLrvel")->text(), QStringLiteral("= 25 inches/s"));
        // FBR doubled to 2000 doubles the counts per unit to 800, which halves the velocity back
        // to 12.5.
        widget<QSpinBox>(&w, "FBR")->setValue(2000);
        QCOMPARE(widget<QLabel>(&w, "CVLrvel")->text(), QStringLiteral("= 12.5 inches/s"));
        // A suffix the conversions do not know gives ERROR, the same as unitLabelText.
        QCOMPARE(w.convertHWtoMachineUnitsLabel(8, QStringLiteral("CVLspeed")), QStringLiteral("ERROR"));
    }

    void setpointLabelByTheDrivesMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("position") << 0 << "= 1 mm";
        QTest::newRow("velocity") << 1 << "= 0.305176 mm/s";
        QTest::newRow("torque") << 2 << "= 0.0732422 A";
        QTest::newRow("unknown") << 3 << "no mode";
    }

    void setpointLabelByTheDrivesMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, expected);
        MW w;
        const Parameters set = axisSet(w);
        w.paramsRetreived(set, false);
        // The worker's set holds what the drive was last given; the list being edited differs.
        Parameters driveSide = set;
        setRecord(driveSide, "CM", mode);
        setRecord(driveSide, "CVL", 8);
        setRecord(driveSide, "MMC", 3);
        w.worker().setParameters(driveSide);
        widget<QComboBox>(&w, "CM")->setCurrentIndex((mode + 1) % 3);

        // Both stimulus targets get 800, so both labels must match setpointLabel(axis, mode, 800,
        // 8, 3) from the unit tests.
        widget<QSpinBox>(&w, "stimulusTarget1")->setValue(800);
        QCOMPARE(widget<QLabel>(&w, "TSR1r")->text(), expected);
        widget<QSpinBox>(&w, "stimulusTarget2")->setValue(800);
        QCOMPARE(widget<QLabel>(&w, "TSR2r")->text(), expected);
    }

    void setpointNow()
    {
        MW w;
        // The value is shown as given, sign and fraction included.
        w.setpointChanged(-1234.5);
        QCOMPARE(widget<QLabel>(&w, "setpointNow")->text(), QStringLiteral("Setpoint now: -1234.5"));
    }

    // ---- Mode rules ----

    void visibilityRules_data()
    {
        QTest::addColumn<QString>("list");
        // The index of the list that shows the widgets and the index that hides them. Every widget
        // in the row must follow the list.
        QTest::addColumn<int>("showing");
        QTest::addColumn<int>("hiding");
        QTest::addColumn<QStringList>("widgets");
        const QStringList dynamics = {"motionDynamicsGroup", "velgains", "FVTl", "FVT", "FVThvel"};
        const QStringList positionOnly = {"homingGroup", "errorrec_posonly", "posgains", "FPTl", "FPT", "FPThpos"};
        const QStringList motorPoles = {"MPC", "MPCl", "MPCu", "FBH", "FBHl"};
        const QStringList secondFeedback = {"FB2I", "FB2R", "FB2Il", "FB2Rl", "FB2Ru"};
        QTest::newRow("CM torque hides dynamics") << "CM" << 1 << 2 << dynamics;
        QTest::newRow("CM velocity hides position-only") << "CM" << 0 << 1 << positionOnly;
        QTest::newRow("CM torque hides position-only") << "CM" << 0 << 2 << positionOnly;
        QTest::newRow("MT brush DC has no poles") << "MT" << 3 << 1 << motorPoles;
        QTest::newRow("MT none has no poles") << "MT" << 2 << 0 << motorPoles;
        QTest::newRow("MT stepping motor has poles") << "MT" << 4 << 1 << motorPoles;
        QTest::newRow("HME external command") << "HME" << 1 << 0 << QStringList{"homingSettingsGroup"};
        QTest::newRow("HME power-on") << "HME" << 2 << 0 << QStringList{"homingSettingsGroup"};
        QTest::newRow("FB2D encoder") << "FB2D" << 1 << 0 << secondFeedback;
        QTest::newRow("FB2D BiSS") << "FB2D" << 5 << 0 << secondFeedback;
        QTest::newRow("CRI PWM") << "CRI" << 3 << 2 << QStringList{"absInSettingGroup"};
        QTest::newRow("CRI analog") << "CRI" << 4 << 0 << QStringList{"absInSettingGroup"};
    }

    void visibilityRules()
    {
        QFETCH(QString, list);
        QFETCH(int, showing);
        QFETCH(int, hiding);
        QFETCH(QStringList, widgets);
        MW w;
        auto *combo = w.findChild<QComboBox *>(list);
        // Two rounds check hiding after showing as well as after the start-up state, so a rule
        // that only ever hides or only ever shows fails.
        for (int round = 0; round < 2; ++round) {
            combo->setCurrentIndex(hiding);
            for (const QString &name : widgets)
                QVERIFY2(w.findChild<QWidget *>(name)->isHidden(), qPrintable(name + " not hidden"));
            combo->setCurrentIndex(showing);
            for (const QString &name : widgets)
                QVERIFY2(!w.findChild<QWidget *>(name)->isHidden(), qPrintable(name + " not shown"));
        }
    }

    void couplingsOnEditingFinished()
    {
        MW w;
        Parameters set = openSet(w);
        setRecord(set, "HLL", 100);
        setRecord(set, "HHL", 200);
        setRecord(set, "MMC", 10);
        setRecord(set, "MCC", 4);
        setRecord(set, "MPC", 4);
        setRecord(set, "CRI", 3);
        setRecord(set, "CAO", 5);
        w.paramsRetreived(set, false);
        auto *hll = widget<QSpinBox>(&w, "HLL");
        auto *hhl = widget<QSpinBox>(&w, "HHL");
        auto *mmc = widget<QDoubleSpinBox>(&w, "MMC");
        auto *mcc = widget<QDoubleSpinBox>(&w, "MCC");
        auto *mpc = widget<QSpinBox>(&w, "MPC");

        // Nothing moves while a value is still being typed.
        hhl->setValue(50);
        QCOMPARE(hll->value(), 100);
        emit hhl->editingFinished();
        // HHL lowered to 50, below HLL's 100, pulls HLL down to 50. HLL raised to 300 pushes HHL
        // up. HLL lowered to 10 leaves HHL where it was.
        QCOMPARE(hll->value(), 50);
        editAndFinish(hll, 300);
        QCOMPARE(hhl->value(), 300);
        editAndFinish(hll, 10);
        QCOMPARE(hhl->value(), 300);

        // MMC and MCC couple the same way: MMC at 3, below MCC's 4, brings MCC down to 3. MCC at 8
        // raises MMC. MCC at 2 leaves MMC at 8.
        editAndFinish(mmc, 3.0);
        QCOMPARE(mcc->value(), 3.0);
        editAndFinish(mcc, 8.0);
        QCOMPARE(mmc->value(), 8.0);
        editAndFinish(mcc, 2.0);
        QCOMPARE(mmc->value(), 8.0);

        // As these rows show, MPC takes odd values down to the even number below: 5 gives 4 and 1
        // gives 0. The even value 6 stays as it is.
        editAndFinish(mpc, 5);
        QCOMPARE(mpc->value(), 4);
        editAndFinish(mpc, 6);
        QCOMPARE(mpc->value(), 6);
        editAndFinish(mpc, 1);
        QCOMPARE(mpc->value(), 0);

        // The offset of an analogue setpoint is zeroed when the input no longer is one.
        auto *cao = widget<QDoubleSpinBox>(&w, "CAO");
        QCOMPARE(cao->value(), 5.0);
        // Index 4 is still an input that keeps the offset. Only index 1 zeroes it.
        widget<QComboBox>(&w, "CRI")->setCurrentIndex(4);
        QCOMPARE(cao->value(), 5.0);
        widget<QComboBox>(&w, "CRI")->setCurrentIndex(1);
        QCOMPARE(cao->value(), 0.0);
    }

    void underVoltageWarningByModel()
    {
        MW w;
        Parameters set = openSet(w);
        setRecord(set, "HWTYPE", 4000);
        setRecord(set, "FUV", 80);
        w.paramsRetreived(set, false);
        auto *fuv = widget<QDoubleSpinBox>(&w, "FUV");
        auto *warning = widget<QLabel>(&w, "FUVwarning");
        // For type 4000 the threshold is 70: 80 shows no warning, 65 shows it, and exactly 70
        // hides it again.
        QVERIFY(warning->isHidden());
        fuv->setValue(65);
        QVERIFY(!warning->isHidden());
        QVERIFY(warning->text().contains(QStringLiteral("operating Brisk under 70 VDC may reduce it's short circuit")));
        fuv->setValue(70);
        QVERIFY(warning->isHidden());

        // For type 11000 the threshold is 20, and the warning names that model.
        setRecord(set, "HWTYPE", 11000);
        w.paramsRetreived(set, false);
        fuv->setValue(19.5);
        QVERIFY(!warning->isHidden());
        QVERIFY(warning->text().contains(QStringLiteral("operating Lumo under 20 VDC")));
        fuv->setValue(65);
        QVERIFY(warning->isHidden());

        // A model that is neither leaves the warning as it was.
        fuv->setValue(10);
        setRecord(set, "HWTYPE", 0);
        setRecord(set, "FUV", 10);
        w.paramsRetreived(set, false);
        fuv->setValue(90);
        QVERIFY(!warning->isHidden());
    }

    // ---- With a drive ----

    void applyReachesTheDrive()
    {
        VirtualBus bus;
        MW w;
        w.show();
        // Alt+A while not connected sends nothing.
        widget<QSpinBox>(&w, "KVP")->setValue(0);
        // Without a connection the click must not queue an Apply task for the worker.
        w.on_apply_button_clicked();
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskApply));

        QVERIFY(connectWindow(w, bus));
        VirtualDrive *drive = bus.drive(0);
        QVERIFY(!w.hasUnappliedChanges());
        // The apply button is checked on page 4, where the test expects it visible.
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(4);
        auto *apply = widget<QPushButton>(&w, "apply_button");
        QVERIFY(apply->isVisible() && apply->isEnabled());

        auto *kvp = widget<QSpinBox>(&w, "KVP");
        const int gain = kvp->value() + 50;
        // The new gain must differ from what the drive holds, so the wait below can only pass once
        // Apply has written it. The test expects KVP at drive parameter 202.
        QVERIFY(gain != drive->parameter(202));
        kvp->setValue(gain);
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(drive->parameter(202), gain, driveTimeout);
        QVERIFY(!w.hasUnappliedChanges());

        // A value beyond the drive's limit gets past a widget only when its range is widened; the
        // drive refuses it and the error dialog says so.
        auto *mmc = widget<QDoubleSpinBox>(&w, "MMC");
        const int peakBefore = drive->parameter(411);
        // The widget's maximum times 1000 equals what the drive reports at this address, so the
        // widget's range came from the drive before the test widens it.
        QCOMPARE(drive->parameter(0x8000 | 411), int(std::lround(mmc->maximum() * 1000)));
        mmc->setMaximum(mmc->maximum() * 2);
        mmc->setValue(mmc->maximum());
        QTest::mouseClick(apply, Qt::LeftButton);
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        // The refusal arrives asynchronously from the worker, so the test polls for the error
        // dialog.
        QTRY_VERIFY_WITH_TIMEOUT(errors->isVisible(), driveTimeout);
        const QString shown = errors->findChild<QTextEdit *>()->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("Value too high")), qPrintable(shown));
        // The drive keeps its earlier value after refusing.
        QCOMPARE(drive->parameter(411), peakBefore);
    }

    // A value between the steps of a list stays on the drive through an Apply of other edits.
    void unlistedValueSurvivesApply()
    {
        VirtualBus bus;
        VirtualDrive *drive = bus.drive(0);
        // Set on the drive before connecting, so the window first meets the value through its
        // download. The test expects a result of 0.
        QCOMPARE(drive->setParameter(421, 40), 0);
        MW w;
        w.show();
        QVERIFY(connectWindow(w, bus));
        QCOMPARE(widget<QComboBox>(&w, "FOC")->currentText(), QStringLiteral("Value 40 (not listed)"));

        // The last entry Apply writes: once the drive has it, the list's value has been written too.
        auto *bdd = widget<QSpinBox>(&w, "BDD");
        // One step away from the current value, down when at the maximum, so the new value always
        // differs and stays in range.
        const int deceleration = bdd->value() == bdd->maximum() ? bdd->value() - 1 : bdd->value() + 1;
        bdd->setValue(deceleration);
        w.on_apply_button_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(drive->parameter(912), deceleration, driveTimeout);
        // If Apply had written the list's selected item instead, parameter 421 would no longer
        // hold 40.
        QCOMPARE(drive->parameter(421), 40);
    }

    void closeAsksBeforeLosingEdits()
    {
        VirtualBus bus;
        MW w;
        w.show();
        QVERIFY(connectWindow(w, bus));
        VirtualDrive *drive = bus.drive(0);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(4);
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        const int applied = kvp->value() + 50;
        // The value is applied first, so the edit that follows is the only unapplied change.
        kvp->setValue(applied);
        QTest::mouseClick(widget<QPushButton>(&w, "apply_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(drive->parameter(202), applied, driveTimeout);
        kvp->setValue(applied + 50);

        // Abort and Esc keep the window open and the drive connected.
        for (const char *answer : {"Abort", "Esc"}) {
            BoxAnswerer operatorAt({QString::fromLatin1(answer)});
            QVERIFY(!w.close());
            QVERIFY(w.isVisible());
            QCOMPARE(operatorAt.seen.size(), 1);
            const SeenBox &q = operatorAt.seen.first();
            QCOMPARE(q.text, QStringLiteral("Some paramets have been changed since last Apply. Changed settings "
                                            "won't take effect before Apply."));
            QCOMPARE(q.informativeText, QStringLiteral("Do you wish to apply changes to drive now? You may also "
                                                       "choose Abort to go back."));
            QCOMPARE(sorted(q.buttons), sorted({QStringLiteral("Abort"), QStringLiteral("Continue without applying"),
                                                QStringLiteral("Apply settings")}));
            QCOMPARE(q.defaultButton, QStringLiteral("Apply settings"));
        }
        QVERIFY(w.hasUnappliedChanges());
        // Refusing the close must not start a disconnect.
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskDisconnect));
        QCOMPARE(widget<QLabel>(&w, "statusLabel")->text(), QStringLiteral("Connected"));

        // Leaving without applying, then without saving, closes and writes nothing more.
        BoxAnswerer operatorAt({QStringLiteral("Continue without applying"), QStringLiteral("Discard changes")});
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QCOMPARE(operatorAt.seen.size(), 2);
        const SeenBox &save = operatorAt.seen.at(1);
        QCOMPARE(save.text, QStringLiteral("Some paramets have been changed since last Save to drive. Last changes "
                                           "will be lost on drive power-off if not saved."));
        QCOMPARE(save.informativeText, QStringLiteral("Do you wish to save active settings to drive now? You may "
                                                      "also choose Abort to go back."));
        QCOMPARE(sorted(save.buttons), sorted({QStringLiteral("Abort"), QStringLiteral("Discard changes"),
                                               QStringLiteral("Save to drive now")}));
        QCOMPARE(save.defaultButton, QStringLiteral("Save to drive now"));
        // Neither answer may queue an Apply, so the drive keeps the value applied earlier.
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskApply));
        QCOMPARE(drive->parameter(202), applied);
        QVERIFY(windowSettings()->contains(QStringLiteral("geometry")));
    }

    // ---- Drive commands by key ----

    // Without a drive, the keys and buttons of drive commands send the worker nothing: it would
    // only answer "Last command failed because not connected", a failure the operator never
    // caused.
    void driveCommandsWithoutADrive_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // When a button is named, key and modifiers are 0 and unused.
        QTest::addColumn<QString>("button"); // clicked instead of a key when named

        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << QString();
        QTest::newRow("Alt+0") << int(Qt::Key_0) << int(Qt::AltModifier) << QString();
        QTest::newRow("zero set-point button") << 0 << 0 << QStringLiteral("setZero");
        QTest::newRow("Alt+1") << int(Qt::Key_1) << int(Qt::AltModifier) << QString();
        QTest::newRow("Alt+4") << int(Qt::Key_4) << int(Qt::AltModifier) << QString();
        QTest::newRow("Alt+A") << int(Qt::Key_A) << int(Qt::AltModifier) << QString();
        QTest::newRow("Alt+R") << int(Qt::Key_R) << int(Qt::AltModifier) << QString();
        QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << QString();
        QTest::newRow("Alt+D") << int(Qt::Key_D) << int(Qt::AltModifier) << QString();
    }

    void driveCommandsWithoutADrive()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, button);

        // The folder exists only to give a file name that surely does not exist.
        QTemporaryDir folder;
        MW w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Key clicks reach the window's shortcuts only while it is the active window.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(6);
        // Collected on the test's thread: the worker emits on its own.
        QObject here;
        QStringList statuses, errors;
        connect(&w.worker(), &Connection::statusChanged, &here,
                [&statuses](bool, const QString &text) { statuses << text; });
        connect(&w.worker(), &Connection::error, &here, [&errors](const QString &text) { errors << text; });
        if (button.isEmpty())
            QTest::keyClick(&w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        else
            QTest::mouseClick(widget<QPushButton>(&w, qPrintable(button)), Qt::LeftButton);

        // The worker takes its tasks in turn: once a file load posted after the key has been
        // answered, anything the key posted has been answered too.
        w.worker().setSettingsFileName(folder.filePath(QStringLiteral("absent.zev")));
        // Loading an absent file gives exactly one error. Any other error, or the not-connected
        // status, came from the key.
        w.worker().postTask(Connection::TaskLoadFile);
        QTRY_COMPARE(errors.count(), 1);
        QVERIFY2(!statuses.contains(QLatin1String("Last command failed because not connected")),
                 "a command was sent without a drive");
        // The status label still reads as unconnected.
        QCOMPARE(widget<QLabel>(&w, "statusLabel")->text(), QStringLiteral("Not connected"));
    }

    // korvala FILE.zev: the window loads the named settings file into its parameters without a
    // drive, and the values wait for Apply; a file that is not a settings file is reported and
    // changes nothing.
    void settingsFileNamedAtStart()
    {
        QTemporaryDir folder;
        const QString good = folder.filePath(QStringLiteral("axis.zev"));
        const QString bad = folder.filePath(QStringLiteral("firmware.zev"));
        {
            // A separate window only supplies the catalogue for the saved set and is gone before
            // the window under test is built.
            MW source;
            // As a drive's set is saved: with its ranges.
            Parameters set = openSet(source);
            setRecord(set, "KVP", 77, 0, 300);
            // saveToFile returns an empty string when it succeeds.
            QCOMPARE(set.saveToFile(good), QString());
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Eight bytes that do not form a settings file.
            QVERIFY(file.write(QByteArray("QDFW\x01\x00\x00\x00", 8)) == 8);
        }

        MW w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        // The widget must start from another value, or the wait below would pass without a load.
        QVERIFY(kvp->value() != 77);
        w.loadSettingsFile(good);
        // The load goes through the worker, so the value arrives later and is polled for.
        QTRY_COMPARE(kvp->value(), 77);
        QCOMPARE(w.currentParameters().get(QStringLiteral("KVP")).value, 77.0);
        // Loaded values count as unapplied, as a set read from a file did in changeTracking.
        QVERIFY(w.hasUnappliedChanges());

        w.loadSettingsFile(bad);
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        QTRY_VERIFY(errors->isVisible());
        // The rejected file leaves the earlier values in place.
        QCOMPARE(kvp->value(), 77);
    }

    // Esc stops a connected drive, whatever page is shown.
    void escapeDisablesAConnectedDrive()
    {
        VirtualBus bus;
        MW w;
        w.show();
        QVERIFY(connectWindow(w, bus));
        VirtualDrive *drive = bus.drive(0);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(1);
        // The drive is enabled from page 1. The page is then switched to 6 so the key is pressed
        // away from the controls that enabled it.
        QTest::mouseClick(widget<QPushButton>(&w, "enable_drive"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(drive->isEnabled(), driveTimeout);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(6);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!drive->isEnabled(), driveTimeout);
    }

    // Every page before and after connecting, as the operator sees it: before, the unit labels
    // show their unit alone; after, they carry numbers. Each page is saved for a person to look at.
    void pagesBeforeAndAfterConnecting()
    {
        VirtualBus bus;
        MW w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Next to the test binary's folder, one level up. mkpath succeeds when the folder already
        // exists.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../window-screenshots");
        QVERIFY(QDir().mkpath(dir));
        auto *selector = widget<QListWidget>(&w, "pageSelector");
        auto *pages = widget<QStackedWidget>(&w, "pages");
        // The first pass covers every page unconnected, the second covers them connected to the
        // virtual drive.
        for (const bool connected : {false, true}) {
            if (connected)
                QVERIFY(connectWindow(w, bus));
            for (int i = 0; i < selector->count(); ++i) {
                selector->setCurrentRow(i);
                QCOMPARE(pages->currentIndex(), i);
                QWidget *page = pages->currentWidget();
                const auto labels = page->findChildren<QLabel *>();
                for (QLabel *l : labels) {
                    // Only unit labels the page would show are checked. Hidden ones may keep any
                    // text.
                    if (!isUnitLabelName(l->objectName()) || !l->isVisibleTo(page))
                        continue;
                    // A value sign means a number was computed, which must happen exactly when
                    // connected.
                    QVERIFY2(l->text().startsWith(QLatin1String("= ")) == connected,
                             qPrintable(l->objectName() + ": " + l->text()));
                    // A zero scale from the drive must not show as nan or inf.
                    QVERIFY2(!l->text().contains(QLatin1String("nan")) && !l->text().contains(QLatin1String("inf")),
                             qPrintable(l->objectName() + ": " + l->text()));
                }
                // Files are named by state, page index and page name, so both passes of a page
                // sort side by side.
                const QString stem = dir + QStringLiteral("/%1-%2-%3")
                                               .arg(connected ? "connected" : "default")
                                               .arg(i)
                                               .arg(page->objectName());
                QVERIFY(w.grab().save(stem + QStringLiteral(".png")));
                // A scroll area's content is saved on its own as well, because the window image
                // shows only the scrolled part.
                if (auto *area = page->findChild<QScrollArea *>())
                    QVERIFY(area->widget()->grab().save(stem + QStringLiteral("-content.png")));
            }
        }
    }
};

int main(int argc, char *argv[])
{
    // Runs before the QApplication exists, which this main function allows and QTEST_MAIN,
    // building its own application, would not.
    prepareWebEngine();
    QApplication app(argc, argv);
    // Closing the last window in a test must not end the application's event loops.
    app.setQuitOnLastWindowClosed(false);
    WindowTest test;
    // Arguments go to QTest, so test functions and rows can be selected on the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
