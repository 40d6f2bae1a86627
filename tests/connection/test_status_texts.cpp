// Decoding of the polled status registers into the texts the window shows.
#include <QtTest>

#include "connection.h"
#include "statussnapshot.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// This is the red mark appended to a bullet that is a reason for inactivity; marks() counts how
// many a text holds.
const QString mark = "<b><font style=\"color:#e00\"> !</font></b>";
const QString legend = "<br><font style=\"color:#e00\"><b>!</b> = reason for inactivity</font>";
// Filled and hollow circle entities start the bullets of on and off flags.
const QString on = "&#9679;&nbsp;&nbsp;";
const QString off = "&#9675;&nbsp;&nbsp;";

int marks(const QString &text) { return int(text.count(mark)); }
} // namespace

class TestStatusTexts : public QObject
{
    Q_OBJECT

private slots:
    // Faults are shown on, yet none is marked and no legend is added, because nothing counts as a
    // reason here.
    void runningDriveMarksNothing()
    {
        StatusSnapshot s;
        s.statusRegister = 0x0008;
        s.faultRegister = 0x2 | 0x40;
        const QString status = s.statusText();
        const QString faults = s.faultText();
        QVERIFY(faults.contains(on + "Tracking error<br>"));
        QVERIFY(faults.contains(on + "Under voltage<br>"));
        QVERIFY(faults.contains(off + "Over velocity<br>"));
        QCOMPARE(marks(status) + marks(faults), 0);
        QVERIFY(!faults.contains(legend));
    }

    // Enabled off and STO active each get a mark. The legend still ends the fault text, which has
    // no marks of its own, so the legend follows marks anywhere in the snapshot.
    void stoppedDriveMarksTheReasons()
    {
        StatusSnapshot s;
        s.statusRegister = 0x1000 | 0x2000 | 0x80; // initialized, voltages good, STO active
        s.softEnable = 1;
        s.enableInputs = 1;
        const QString inputs = s.inputsText();
        const QString status = s.statusText();
        const QString faults = s.faultText();
        QCOMPARE(marks(inputs), 0);
        QCOMPARE(marks(status), 2);
        QVERIFY(status.contains(off + "Enabled" + mark + "<br>"));
        QVERIFY(status.contains(on + "STO active" + mark + "<br>"));
        QCOMPARE(marks(faults), 0);
        QVERIFY(faults.endsWith(legend));
    }

    // Feed enable inputs are marked only when limitSwitchMarking is set. Then both Pos and Neg are
    // marked, giving 2.
    void feedEnableInputsAreNotMarkedWithoutLfs()
    {
        StatusSnapshot s;
        s.softEnable = 1;
        s.enableInputs = 1; // phys enable on, both feed enables low
        QString inputs = s.inputsText();
        QVERIFY(inputs.contains(off + "Pos feed enable<br>"));
        QVERIFY(inputs.contains(off + "Neg feed enable<br>"));
        QCOMPARE(marks(inputs), 0);
        s.limitSwitchMarking = 1;
        inputs = s.inputsText();
        QVERIFY(inputs.contains(off + "Pos feed enable" + mark + "<br>"));
        QCOMPARE(marks(inputs), 2);
    }

    // Bit 0x100000 shows as GPI 6 and bit 0x20 as HSIN 1; the list opens with GPI 1 and GPI 2,
    // off.
    void gpi6IsBit20()
    {
        StatusSnapshot s;
        s.physInputs = 0x100000 | 0x20;
        const QString inputs = s.inputsText();
        QVERIFY(inputs.contains(on + "GPI 6<br>"));
        QVERIFY(inputs.contains(on + "HSIN 1<br>"));
        QVERIFY(inputs.contains(off + "GPI 5<br>"));
        QVERIFY(inputs.startsWith(off + "GPI 1<br>" + off + "GPI 2<br>"));
    }

    // busVolts keeps only the low 16 bits in hundredths: 0x7A2345 gives 9029, shown as 90.3.
    // amperes reads 0xFFF0 as -16, and -16 / 560 shows as -0.03. 41.5 °C shows as 42.
    void measuredValues()
    {
        StatusSnapshot s;
        s.busVoltage = StatusSnapshot::busVolts(0x7A0000 | 9029);
        s.outputCurrent = StatusSnapshot::amperes(0x3FFF0 | 0xFFF0, 560.0f);
        s.limitReason = StatusSnapshot::limitReasonText(7);
        s.deviceTemperature = 4150 / 100.0f;
        s.currentLimit = 12500 / 1000.0f;
        s.velocityFeedbackRaw = 400;
        s.feedbackResolution = 0; // counts become 1, no division by zero
        const QString status = s.statusText();
        QVERIFY2(status.contains("HV bus voltage&nbsp;&nbsp;90.3 VDC<br>"), qPrintable(status));
        QVERIFY(status.contains("Output current&nbsp;&nbsp;-0.03 A<br>"));
        QVERIFY(status.contains("Last limit reason&nbsp;&nbsp;Unknown<br>"));
        QVERIFY(status.contains("Device temperature&nbsp;&nbsp;42 &deg;C<br>"));
        QVERIFY(status.contains("Actual current limit&nbsp;&nbsp;&plusmn;12.5 A<br>"));
        // With the resolution at 0, the raw 400 shows as 1e+06 r/s; with 1000 it shows as 250.
        QVERIFY(status.contains("Velocity feedback&nbsp;&nbsp;1e+06 r/s<br>"));
        s.feedbackResolution = 1000;
        QVERIFY(s.statusText().contains("Velocity feedback&nbsp;&nbsp;250 r/s<br>"));
    }

    // The flags are what the bullets show: the same names, states and marks, in order, and the
    // plain texts say the same as the HTML.
    void flagsAndPlainTextsFollowTheHtml()
    {
        StatusSnapshot s;
        s.statusRegister = 0x1000 | 0x80 | 0x2; // initialized, STO active, target reached
        s.faultRegister = 0x4 | 0x8000;         // over current, internal comm error
        s.physInputs = 0x100000;                // GPI 6
        s.enableInputs = 0x8;                   // home switch
        s.limitReason = StatusSnapshot::limitReasonText(3);
        s.deviceTemperature = 40;
        s.currentLimit = 2;

        const QList<StatusFlag> status = s.statusFlags();
        // The three lists hold 13 status, 15 fault and 23 input flags.
        QCOMPARE(status.size(), 13);
        QCOMPARE(status[0].name, QString("Initialized"));
        QVERIFY(status[0].on && !status[0].reason);
        QCOMPARE(status[4].name, QString("Enabled"));
        QVERIFY(!status[4].on && status[4].reason);
        QCOMPARE(status[12].name, QString("STO active"));
        QVERIFY(status[12].on && status[12].reason);
        const QList<StatusFlag> faults = s.faultFlags();
        QCOMPARE(faults.size(), 15);
        QCOMPARE(faults[5].name, QString("Over current"));
        QVERIFY(faults[5].on && faults[5].reason);
        QCOMPARE(faults[6].name, QString("Internal comm error"));
        QVERIFY(faults[6].on);
        const QList<StatusFlag> inputs = s.inputFlags();
        QCOMPARE(inputs.size(), 23);
        QCOMPARE(inputs[5].name, QString("GPI 6"));
        QVERIFY(inputs[5].on);
        QCOMPARE(inputs[17].name, QString("Soft enable"));
        QVERIFY(!inputs[17].on && inputs[17].reason);
        QCOMPARE(inputs[21].name, QString("Home switch"));
        QVERIFY(inputs[21].on && !inputs[21].reason);

        // Every flag is one bullet line of its text, marked exactly when it is a reason.
        StatusSnapshot html = s;
        const QString htmlTexts[] = {html.inputsText(), html.statusText(), html.faultText()};
        const QList<StatusFlag> groups[] = {inputs, status, faults};
        for (int g = 0; g < 3; ++g) {
            for (const StatusFlag &f : groups[g]) {
                // The expected HTML line is built from the flag alone: circle, name, mark if it is
                // a reason, then <br>.
                const QString line = (f.on ? on : off) + f.name + (f.reason ? mark : QString()) + "<br>";
                QVERIFY2(htmlTexts[g].contains(line), qPrintable(line));
            }
        }

        StatusSnapshot plain = s;
        const QString inputsPlain = plain.inputsText(StatusSnapshot::Form::Plain);
        const QString statusPlain = plain.statusText(StatusSnapshot::Form::Plain);
        const QString faultsPlain = plain.faultText(StatusSnapshot::Form::Plain);
        // The plain form uses U+25CB and U+25CF circles, two spaces, " !" for a mark and newlines,
        // with no tags or entities.
        QVERIFY(inputsPlain.startsWith(QString("\u25CB  GPI 1\n")));
        QVERIFY(inputsPlain.contains(QString("\n\u25CB  Soft enable !\n")));
        QVERIFY(inputsPlain.endsWith("Analog Enc B  0.00 V"));
        QVERIFY(statusPlain.contains(QString("\u25CF  STO active !\n")));
        QVERIFY(statusPlain.contains(QString("Device temperature  40 \u00B0C\n")));
        QVERIFY(statusPlain.contains(QString("Actual current limit  \u00B12.0 A\n")));
        QVERIFY(statusPlain.contains(QString("Last limit reason  I\u00B2t\n")));
        QVERIFY(!statusPlain.contains('<') && !statusPlain.contains('&'));
        QVERIFY(faultsPlain.contains(QString("\u25CF  Over current !\n")));
        QVERIFY(faultsPlain.endsWith("\n! = reason for inactivity"));
        QCOMPARE(plain.inactivityMarked, html.inactivityMarked);
    }

    void limitReasons_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0u << "None";
        QTest::newRow("1") << 1u << "Voltage limit";
        QTest::newRow("2") << 2u << "Settings";
        // HTML gets a superscript here, while the plain form writes I²t.
        QTest::newRow("3") << 3u << "I<sup>2</sup>t";
        QTest::newRow("4") << 4u << "Temperature";
        // The all-ones code is Unknown, as is 7 in measuredValues.
        QTest::newRow("negative") << 0xFFFFFFFFu << "Unknown";
    }

    void limitReasons()
    {
        QFETCH(uint, code);
        QFETCH(QString, text);
        QCOMPARE(StatusSnapshot::limitReasonText(code), text);
    }

    void faultTextTail()
    {
        // The link base is read from KORVALA_DOC_BASE, and setting it here lasts for the rest of
        // this process. Each fault location is followed by base + /wiki/Fault_location.
        qputenv("KORVALA_DOC_BASE", "http://127.0.0.1:9");
        StatusSnapshot s;
        s.statusRegister = 0x8;
        s.faultLocation1 = 12;
        s.faultLocation2 = -3;
        for (int i = 0; i < 6; ++i)
            s.debugValues[i] = i * 11;
        s.debugParamAddress = 559;
        s.debugParamValue = 2;
        const QString link = " <a href=http://127.0.0.1:9/wiki/Fault_location>?</a>";
        QVERIFY(s.faultText().endsWith("<br>Fault location ID 1 12" + link + "<br>Fault location ID 2 -3" + link +
                                       "<br><br>Debug 1&nbsp;&nbsp;0<br>Debug 2&nbsp;&nbsp;11<br>"
                                       "Debug 3&nbsp;&nbsp;22<br>Debug 4&nbsp;&nbsp;33<br>Debug 5&nbsp;&nbsp;44<br>"
                                       "Debug 6&nbsp;&nbsp;55<br>Param 559&nbsp;&nbsp;2<br>"));
    }

    void portOpenFailures_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("advice");
        // Each errno adds its own advice after the base text; error 0 adds nothing.
        QTest::newRow("permission") << int(EACCES) << "Permission denied on /dev/ttyUSB7: your user may not use this "
                                                      "serial device. Add it to the group \"dialout\"";
        QTest::newRow("missing") << int(ENOENT) << "/dev/ttyUSB7 does not exist: check that the adapter is plugged in";
        QTest::newRow("busy") << int(EBUSY) << "/dev/ttyUSB7 is in use by another program.";
        QTest::newRow("not a terminal") << int(ENOTTY) << "/dev/ttyUSB7 is not a serial device.";
        QTest::newRow("no reason") << 0 << "";
    }

    // The advice on a denied device depends on who may use it: joining its group helps only
    // where the group may read and write it, and never when the group is root's.
    void permissionAdviceFollowsTheDevice()
    {
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // With owner-only mode, joining a group cannot help, so the text names the mode and a udev
        // rule instead of usermod.
        QVERIFY(chmod(QFile::encodeName(device).constData(), 0600) == 0);
        QString text = Connection::openFailureText(device, EACCES);
        QVERIFY2(!text.contains(QStringLiteral("usermod")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("mode 0600")) && text.contains(QStringLiteral("udev rule")),
                 qPrintable(text));

        const group *dialout = getgrnam("dialout");
        // uid_t(-1) leaves the owner unchanged. The test skips where there is no dialout group or
        // this user cannot hand the file to it.
        if (!dialout || chown(QFile::encodeName(device).constData(), uid_t(-1), dialout->gr_gid) != 0)
            QSKIP("this user cannot give a file to the dialout group");
        QVERIFY(chmod(QFile::encodeName(device).constData(), 0660) == 0);
        text = Connection::openFailureText(device, EACCES);
        // With the group granted read and write, joining it is the advice given.
        QVERIFY2(text.contains(QStringLiteral("sudo usermod -aG dialout $USER")), qPrintable(text));
        // Back at 0600 with the file still in dialout, the text names group and mode but gives no
        // usermod advice.
        QVERIFY(chmod(QFile::encodeName(device).constData(), 0600) == 0);
        text = Connection::openFailureText(device, EACCES);
        QVERIFY2(!text.contains(QStringLiteral("usermod")) && text.contains(QStringLiteral("group \"dialout\", mode 0600")),
                 qPrintable(text));
    }

    void portOpenFailures()
    {
        QFETCH(int, error);
        QFETCH(QString, advice);
        const QString text = Connection::openFailureText("/dev/ttyUSB7", error);
        const QString base = "Unable to connect. Possibly incompatible COM adapter selected or device is already "
                             "used by another application";
        // Every text starts with the base sentence, whatever the errno.
        QVERIFY(text.startsWith(base));
        if (advice.isEmpty())
            QCOMPARE(text, base);
        else
            QVERIFY2(text.contains(advice), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestStatusTexts)
#include "test_status_texts.moc"
