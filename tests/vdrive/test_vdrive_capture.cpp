// Capture and streaming through the real bus library: a triggered capture of a position step
// read back as 2000 words in 120-byte replies that look like a servo's step response, and a
// setpoint stream that keeps the command buffer's free space near its level.
#include <QtTest>

#include "vbusfixture.h"

namespace {

bool enableDrive(BusClient &c)
{
    if (c.write(2533, 1) != CB_STATUS_OK)
        return false;
    int32_t status = 0; // bit 3: running
    return QTest::qWaitFor([&] { return c.read(553, &status) == CB_STATUS_OK && (status & 0x8); }, 3000);
}

} // namespace

class TestVdriveCapture : public QObject
{
    Q_OBJECT

private slots:
    void capturesAStepResponseAndReadsItOut()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        QVERIFY(enableDrive(c));
        // Torque setpoint, velocity achieved, position achieved at 20000 / (7 + 1) = 2500 Hz,
        // started by the next setpoint change.
        QCOMPARE(c.write(5020, 0x2 | 0x10 | 0x40) | c.write(5012, 7) | c.write(5011, 3),
                 CB_STATUS_OK);
        int32_t state = 0;
        QCOMPARE(c.read(5011, &state), CB_STATUS_OK);
        QCOMPARE(state, 3); // waiting for its trigger
        QCOMPARE(c.write(551, 20000), CB_STATUS_OK);
        QTRY_VERIFY(c.read(5011, &state) == CB_STATUS_OK && state == 0);

        CbStatus st = cbQueueItem(c.handle, CB_ITEM_ADDRESS, 10);
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 1);
        st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 9);
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 5334);
        st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 5333);
        st |= cbRunInstantQueue(c.handle, 1);
        for (int i = 0; i < 5; ++i)
            st |= cbTakeReturnValue(c.handle, nullptr);
        QCOMPARE(st, CB_STATUS_OK);
        QVector<int16_t> words;
        for (int block = 0; block < 2000; block += 40) {
            for (int i = block; i < block + 40; ++i)
                st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, i);
            st |= cbRunInstantQueue(c.handle, 1);
            int left = 0;
            st |= cbReturnBytesLeft(c.handle, &left);
            QCOMPARE(left, 120);
            for (int i = 0; i < 40; ++i) {
                int32_t w = 0;
                st |= cbTakeReturnValue(c.handle, &w);
                words << int16_t(w & 0xFFFF);
            }
        }
        QCOMPARE(st, CB_STATUS_OK);
        QCOMPARE(words.size(), 2000);

        QVector<double> torque, velocity, position;
        for (int n = 0; n < 2000; ++n)
            (n % 3 == 0 ? torque : n % 3 == 1 ? velocity : position) << words[n];
        QCOMPARE(torque.size(), 667);
        QCOMPARE(position.size(), 666);
        // The axis starts at rest at 0, accelerates (positive torque), brakes (negative torque)
        // and settles on the target with little overshoot.
        QVERIFY(std::abs(position.first()) < 50);
        QVERIFY2(std::abs(position.last() - 20000) <= 4, qPrintable(QString::number(position.last())));
        QVERIFY(*std::max_element(position.begin(), position.end()) < 21000);
        QVERIFY(*std::max_element(torque.begin(), torque.end()) > 100);   // > 0.18 A
        QVERIFY(*std::min_element(torque.begin(), torque.end()) < -100);
        const double peakVelocity = *std::max_element(velocity.begin(), velocity.end());
        QVERIFY(peakVelocity > 50);
        QVERIFY(std::abs(velocity.last()) <= 2);
    }

    void streamedSetpointsKeepTheBufferNearItsLevel()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        QVERIFY(enableDrive(c));
        int32_t free = 0;
        CbStatus st = cbQueueParamWrite(c.handle, 8, 10); // one setpoint per millisecond
        st |= cbQueueParamRead(c.handle, 6);
        st |= cbRunInstantQueue(c.handle, 1);
        st |= cbTakeWriteResult(c.handle, nullptr);
        st |= cbTakeReadResult(c.handle, &free);
        QCOMPARE(st, CB_STATUS_OK);
        QCOMPARE(free, 2048);
        const int threshold = free - 1000;

        int step = 0;
        int32_t next = 0;
        int lowest = 1 << 30, highest = 0, toppedUp = 0;
        int32_t lastSetpoint = 0;
        bool inOrder = true;
        QElapsedTimer t;
        t.start();
        while (next < 1500 && t.elapsed() < 20000) {
            st = c.read(6, &free);
            QCOMPARE(st, CB_STATUS_OK);
            if (toppedUp > 0) {
                lowest = std::min(lowest, int(free));
                highest = std::max(highest, int(free));
            }
            int32_t sp = 0;
            QCOMPARE(c.read(551, &sp), CB_STATUS_OK);
            inOrder &= sp >= lastSetpoint;
            lastSetpoint = sp;
            while (free >= threshold) {
                free -= 120;
                for (int i = 0; i < 30; ++i, ++step) {
                    switch (step) {
                    case 0: st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 9); break;
                    case 1: st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 6); break;
                    case 2: st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 10); break;
                    case 3: st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 2); break;
                    case 4: st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 551); break;
                    default: st |= cbQueueItem(c.handle, CB_ITEM_VALUE32, next++); break;
                    }
                }
                st |= cbRunBufferedQueue(c.handle, 1);
                int left = 0;
                st |= cbReturnBytesLeft(c.handle, &left);
                QCOMPARE(st, CB_STATUS_OK);
                // One item per item: 2-byte free space once form 2 is set; the first block's
                // first three items still go by form 0 (4 bytes).
                QCOMPARE(left, toppedUp == 0 ? 3 * 4 + 27 * 2 : 30 * 2);
                ++toppedUp;
            }
        }
        QVERIFY(next >= 1500);
        QVERIFY(inOrder);
        QVERIFY(lastSetpoint > 0);
        // Topped up whenever it rose to the threshold: never far below the level, and above it
        // only by what the drive used while the host was busy elsewhere (never empty).
        QVERIFY2(lowest >= threshold - 240 && highest < threshold + 600,
                 qPrintable(QString("free space %1..%2 around %3").arg(lowest).arg(highest).arg(threshold)));

        // Stopping the stream empties the buffer.
        QCOMPARE(c.write(554, 4), CB_STATUS_OK);
        QCOMPARE(c.read(6, &free), CB_STATUS_OK);
        QCOMPARE(free, 2048);
    }
};

QTEST_GUILESS_MAIN(TestVdriveCapture)
#include "test_vdrive_capture.moc"
