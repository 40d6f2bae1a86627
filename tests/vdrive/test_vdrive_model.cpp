// The drive's servo model in simulated time (no line): step responses under the default and
// far too high gains, enable gating by inputs, faults that trip and clear, the measurement.
#include <QtTest>

#include <cmath>

#include "virtualdrive.h"

namespace {

struct Trace {
    QVector<double> pos;
    QVector<double> vel;
};

// Runs `seconds` of simulation in 1 ms slices, recording position and velocity.
Trace record(VirtualDrive &d, double seconds)
{
    Trace t;
    for (int i = 0; i < int(seconds * 1000); ++i) {
        d.run(0.001);
        t.pos << d.position();
        t.vel << d.velocity();
    }
    return t;
}

int signChanges(const QVector<double> &v, double threshold)
{
    int changes = 0;
    int last = 0;
    for (double x : v) {
        const int s = x > threshold ? 1 : (x < -threshold ? -1 : 0);
        if (s != 0 && last != 0 && s != last)
            ++changes;
        if (s != 0)
            last = s;
    }
    return changes;
}

void enable(VirtualDrive &d)
{
    QCOMPARE(d.setParameter(2533, 1), 0);
    d.run(0.2); // start-up and brake release
    QVERIFY(d.isEnabled());
}

} // namespace

class TestVdriveModel : public QObject
{
    Q_OBJECT

private slots:
    void defaultGainsSettleAPositionStep()
    {
        VirtualDrive d{VirtualDriveConfig()};
        enable(d);
        const double target = 20000;
        QCOMPARE(d.setParameter(551, int32_t(target)), 0);
        const Trace t = record(d, 0.6);
        double peak = 0;
        for (double p : t.pos)
            peak = std::max(peak, p);
        QVERIFY2(peak < target * 1.05, qPrintable(QString("overshoot to %1").arg(peak)));
        QVERIFY2(std::fabs(t.pos.last() - target) <= 4, qPrintable(QString::number(t.pos.last())));
        QCOMPARE(d.faultWord(), 0u);
        QVERIFY(d.statusWord() & 0x2); // target reached
        // At rest after the move: no hunting.
        QCOMPARE(signChanges(t.vel.mid(400), 3), 0);
    }

    void farTooHighGainOscillatesOrTrips_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::newRow("velocity P gain x25") << 202 << 2000;
        QTest::newRow("velocity I gain x100") << 200 << 3000;
        QTest::newRow("position P gain x100") << 201 << 30000;
    }

    void farTooHighGainOscillatesOrTrips()
    {
        QFETCH(int, address);
        QFETCH(int, value);
        VirtualDrive d{VirtualDriveConfig()};
        QCOMPARE(d.setParameter(uint16_t(address), value), 0);
        enable(d);
        QCOMPARE(d.setParameter(551, 20000), 0);
        const Trace t = record(d, 0.6);
        const bool tripped = d.faultWord() != 0;
        const int reversals = signChanges(t.vel.mid(300), 3);
        QVERIFY2(tripped || reversals >= 10,
                 qPrintable(QString("faults %1, reversals %2").arg(d.faultWord()).arg(reversals)));
    }

    void enableFollowsSoftEnableAndTheEnableInput()
    {
        VirtualDrive d{VirtualDriveConfig()};
        d.run(0.2);
        QVERIFY(!d.isEnabled()); // software enable required by default
        QVERIFY(d.statusWord() & 0x1000); // initialized
        enable(d);
        d.setEnableInputs(0x6); // enable input (STO) open
        d.run(0.01);
        QVERIFY(!d.isEnabled());
        QVERIFY(d.statusWord() & 0x80);
        QCOMPARE(d.setParameter(2534, 7), 0); // forced on by the tool
        d.run(0.2);
        QVERIFY(d.isEnabled());
    }

    void faultsTripAndClear_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<uint>("fault");
        QTest::newRow("feedback counting backwards: tracking or over speed")
            << 567 << (0x1 | 0x8) << (0x2u | 0x400u);
        QTest::newRow("under voltage threshold above the bus") << 570 << 5000 << 0x40u;
        QTest::newRow("tiny tracking error threshold") << 555 << 5 << 0x2u;
    }

    void faultsTripAndClear()
    {
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(uint, fault);
        VirtualDrive d{VirtualDriveConfig()};
        enable(d);
        // A capture armed to start on a fault records the bus voltage from the trip on.
        QCOMPARE(d.setParameter(5020, 0x200) | d.setParameter(5011, 2), 0);
        d.run(0.05);
        QCOMPARE(d.parameter(5011), 2);
        QCOMPARE(d.setParameter(uint16_t(address), value), 0);
        QCOMPARE(d.setParameter(551, 20000), 0);
        d.run(0.5);
        QVERIFY2(d.faultWord() & fault, qPrintable(QString::number(d.faultWord(), 16)));
        QCOMPARE(d.parameter(5011), 0);
        QCOMPARE(d.setParameter(5333, 1999), 0);
        QVERIFY(d.parameter(5334) > 4000); // above 40 V, in 0.01 V
        QVERIFY(!d.isEnabled());
        QVERIFY(d.statusWord() & 0x20); // fault stopped
        QVERIFY(d.parameter(8110) != 0);  // where it tripped

        // Clearing with the cause still there trips again at the next enable; without it the
        // axis recovers to its setpoint.
        QCOMPARE(d.setParameter(uint16_t(address), address == 567 ? 1 : address == 570 ? 1800 : 4000), 0);
        d.run(0.1);
        QCOMPARE(d.setParameter(552, 0), 0);
        d.run(1.5);
        QCOMPARE(d.faultWord(), 0u);
        QVERIFY(d.isEnabled());
        QVERIFY(std::fabs(d.position() - 20000) <= 4);
    }

    void homesOnSwitchAndIndexThenMovesToTheOffset()
    {
        VirtualDrive d{VirtualDriveConfig()};
        // Home switch search in the negative direction, then the index pulse; offset 1000.
        QCOMPARE(d.setParameter(806, 0x80 | 0x08 | 0x10) | d.setParameter(804, 400) |
                     d.setParameter(803, 4) | d.setParameter(823, 1000),
                 0);
        QCOMPARE(d.setParameter(7532, 1), 1); // refused (NACK) while disabled
        enable(d);
        QCOMPARE(d.setParameter(7532, 1), 0);
        d.run(0.05);
        QVERIFY(d.statusWord() & 0x800);
        QVERIFY(d.position() < 0);
        for (int i = 0; i < 100 && (d.statusWord() & 0x800); ++i)
            d.run(0.05);
        QCOMPARE(d.statusWord() & 0x800, 0u);
        d.run(0.2);
        QCOMPARE(d.faultWord(), 0u);
        QVERIFY(std::fabs(d.position() - 1000) <= 4);
        QCOMPARE(d.setpoint(), 1000); // the setpoint names where the axis now holds
    }

    void measurementNeedsItsConditions()
    {
        VirtualDrive d{VirtualDriveConfig()};
        d.run(0.2);
        const int32_t r = d.parameter(405), l = d.parameter(406);
        // Wrong values in the drive: the measurement finds the motor's own.
        QCOMPARE(d.setParameter(405, 3000) | d.setParameter(406, 800), 0);
        d.setEnableInputs(0x6);
        QCOMPARE(d.setParameter(554, 256), 0);
        d.run(1.0);
        QVERIFY(d.parameter(8104) != 800); // no enable input: the power stage may not run
        d.setEnableInputs(0x7);
        QCOMPARE(d.setParameter(554, 256), 0);
        d.run(1.0);
        QCOMPARE(d.parameter(8104), 800);
        QVERIFY(std::abs(d.parameter(405) - r) <= r / 20);
        QVERIFY(std::abs(d.parameter(406) - l) <= l / 10);
    }
};

QTEST_GUILESS_MAIN(TestVdriveModel)
#include "test_vdrive_model.moc"
