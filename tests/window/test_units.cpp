// The unit conversions and derived texts of the parameter pages, without a window. Expected
// values are worked by hand from the axis below: 1000 pulses per revolution (4000 counts) and
// 10 mm per revolution give 400 counts per mm; setpoint scaling 2/4; 2500 Hz control rate.

#include "units.h"

#include <QtTest>

namespace {

// Returns a fresh MachineUnits on each call, so no test case can change the axis another one uses.
// Every expected text in this file is worked from these values.
MachineUnits axis()
{
    MachineUnits u;
    u.fbr = 1000;
    u.axs = 10;
    u.mul = 2;
    u.div = 4;
    u.pif = 2500;
    u.unitName = QStringLiteral("mm");
    return u;
}

} // namespace

class UnitsTest : public QObject
{
    Q_OBJECT

private slots:
    // The last letters of a label pick its conversion. Each row is checked against both
    // unitLabelText and isUnitLabelName, so a label that converts and a label the window treats as
    // a unit label must be the same set of names.
    void labelBySuffix_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("expected");
        // 800 counts * 2/4 / 400
        QTest::newRow("rpos") << "HMFrpos" << 800.0 << "= 1 mm";
        // 800 counts / 400, no setpoint scaling
        QTest::newRow("hpos") << "FPThpos" << 800.0 << "= 2 mm";
        // 8 counts/period * 2500 Hz / DIV 4 / 400
        QTest::newRow("rvel") << "CVLrvel" << 8.0 << "= 12.5 mm/s";
        // 8 * 2500 / 400
        QTest::newRow("hvel") << "FEVhvel" << 8.0 << "= 50 mm/s";
        // 1 * 2500 * 2500 / 4 / 400
        QTest::newRow("racc") << "CALracc" << 1.0 << "= 3906.25 mm/s\u00B2";
        QTest::newRow("negative") << "HLLrpos" << -800.0 << "= -1 mm";
        // A negative zero, as an inverted axis gives for 0, must print without its sign.
        QTest::newRow("zero on an inverted axis") << "HLLrpos" << -0.0 << "= 0 mm";
        // 6 significant digits, general form
        QTest::newRow("large") << "FPThpos" << 493826800.0 << "= 1.23457e+06 mm";
        // 0.004 counts / 400 = 0.00001. In general form this drops to exponent notation, as the
        // large row does above 1e+06 (493826800 / 400 = 1234567).
        QTest::newRow("small") << "FPThpos" << 0.004 << "= 1e-05 mm";
        QTest::newRow("unknown suffix") << "CVLrvelx" << 8.0 << "ERROR";
        // Only the suffixes of the rows above convert. A longer name or "hacc" gives ERROR, not a
        // number.
        QTest::newRow("hacc is no unit label") << "XYZhacc" << 8.0 << "ERROR";
    }

    void labelBySuffix()
    {
        QFETCH(QString, label);
        QFETCH(double, x);
        QFETCH(QString, expected);
        QCOMPARE(unitLabelText(axis(), x, label), expected);
        // Every row whose text is not ERROR must also be accepted as a unit label name.
        QCOMPARE(isUnitLabelName(label), expected != QLatin1String("ERROR"));
    }

    // The last two arguments select the setpoint path and its raw variant. The two calls differ
    // only in the last one, and the result changes by a factor of 16.
    void setpointVelocityDividesByTheDividerTwice()
    {
        // d = DIV 4, m = MUL/d = 0.5: 8 * 2500 / 4 / 400 * 0.5
        QCOMPARE(velocityLabel(axis(), 8, true, false), QStringLiteral("= 6.25 mm/s"));
        // raw: d = 1, m = MUL = 2: 8 * 2500 / 400 * 2
        QCOMPARE(velocityLabel(axis(), 8, true, true), QStringLiteral("= 100 mm/s"));
    }

    // Before a drive has been read every value is 0: nothing can be computed, the unit stays.
    void undefinedScaleShowsTheUnitAlone()
    {
        // Every scale value is zero and only the rate is set. A conversion would divide by zero,
        // so each text below must fall back to its unit alone.
        const MachineUnits none{0, 0, 0, 0, 2500, QStringLiteral("mm")};
        QCOMPARE(unitLabelText(none, 0, QStringLiteral("CVLrvel")), QStringLiteral("mm/s"));
        QCOMPARE(unitLabelText(none, 5, QStringLiteral("HMFrpos")), QStringLiteral("mm"));
        QCOMPARE(unitLabelText(none, 5, QStringLiteral("CALracc")), QStringLiteral("mm/s\u00B2"));
        // In mode 2 the unit is amperes, not the axis unit.
        QCOMPARE(setpointLabel(none, 2, 100, 0, 0), QStringLiteral("A"));
        // With a 0/0 factor the percentage is left off rather than computed.
        QCOMPARE(scalingLabel(0, 0), QStringLiteral("Setpoint scaling factor:\n0/0"));
    }

    void setpointByControlMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("position") << 0 << "= 1 mm";
        // 800 * CVL 8 * 2^-14 = 0.390625 counts/period as a setpoint: * 2500 / 4 / 400 * 0.5
        QTest::newRow("velocity") << 1 << "= 0.305176 mm/s";
        // MMC 3 A * 800 * 2^-14 * 2/4
        QTest::newRow("torque") << 2 << "= 0.0732422 A";
        // Modes 3 and -1 both give "no mode", so anything outside 0 to 2 has no conversion.
        QTest::newRow("beyond the list") << 3 << "no mode";
        QTest::newRow("no mode read") << -1 << "no mode";
    }

    void setpointByControlMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, expected);
        // The arguments are the axis, the mode, the setpoint of 800, CVL 8 and MMC 3, as used in
        // the worked rows of the data function.
        QCOMPARE(setpointLabel(axis(), mode, 800, 8, 3), expected);
    }

    void texts()
    {
        QCOMPARE(scalingLabel(2, 4), QStringLiteral("Setpoint scaling factor:\n2/4=50%"));
        // The percentage uses six significant digits: 1/3 gives 33.3333.
        QCOMPARE(scalingLabel(1, 3), QStringLiteral("Setpoint scaling factor:\n1/3=33.3333%"));
        QCOMPARE(setpointNowText(-1234.5), QStringLiteral("Setpoint now: -1234.5"));
        QCOMPARE(axisScaleLabel(QStringLiteral("inches")), QStringLiteral("inches per motor revolution"));
        // Both rows drop what lies below the thousands: 11001 gives 11000 and 4009 gives 4000.
        QCOMPARE(deviceVersionText(11001), QStringLiteral("11000"));
        QCOMPARE(deviceVersionText(4009), QStringLiteral("4000"));
        QCOMPARE(underVoltageWarning(QStringLiteral("Brisk"), 70),
                 QStringLiteral("<html><head/><body><p><b>Warning:</b> operating Brisk under 70 VDC may reduce "
                                "it's short circuit protection sensitivity making it vulnerable to permanent "
                                "hardware damage in the case of short circuit.</p></body></html>"));
    }

    void unitNames()
    {
        // Axis types 0 to 4 index this list in order. Any other type, above or below, gives
        // "error".
        const QStringList expected = {"mm", "\u00B5m", "inches", "revolutions", "degrees"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(unitNameForAxisType(i), expected[i]);
        QCOMPARE(unitNameForAxisType(5), QStringLiteral("error"));
        QCOMPARE(unitNameForAxisType(-1), QStringLiteral("error"));
    }

    void identityLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        const QString unknown = QStringLiteral("This info updated only after Connect");
        // 3054 is 0xBEE, so the revision prints in upper-case hexadecimal without a prefix.
        QTest::newRow("revision in hex") << "BUILDREVISION" << 3054.0 << "BEE";
        // A value of 0, like -1 for FWVER, means the drive has not given the value, so the connect
        // notice shows instead.
        QTest::newRow("revision unknown") << "BUILDREVISION" << 0.0 << unknown;
        QTest::newRow("serial 0") << "HWSERIAL" << 0.0 << unknown;
        // Fractions are cut toward zero, not rounded: 4711.9 gives 4711 and -3.7 gives -3.
        QTest::newRow("serial truncated") << "HWSERIAL" << 4711.9 << "4711";
        QTest::newRow("I/O firmware not on this model") << "FWVER" << -1.0 << unknown;
        QTest::newRow("core firmware") << "QCFWVER" << 1064.0 << "1064";
        QTest::newRow("other label, negative") << "XYZ" << -3.7 << "-3";
    }

    void identityLabels()
    {
        QFETCH(QString, name);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(identityLabelText(name, value), expected);
    }
};

// Runs the tests under a QCoreApplication, because none of these functions needs a window.
QTEST_GUILESS_MAIN(UnitsTest)
#include "test_units.moc"
