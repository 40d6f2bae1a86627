// Save, restart and the firmware loader through the real bus library: non-volatile memory
// across restarts and runs, restart into the loader, erase, upload, program, check, write
// protection, the core image, and the start of the new firmware at its one-time address 16.
#include <QtTest>

#include "vbusfixture.h"

namespace {

// Waits until the node answers again after a restart.
bool answersAgain(BusClient &c, uint16_t address, int32_t *value)
{
    return QTest::qWaitFor([&] { return c.read(address, value) == CB_STATUS_OK; }, 5000);
}

// Uploads one block of image words (filled up to 32 with 0xEEEE); `program` adds the command
// that programs the block into the I/O side flash.
CbStatus uploadBlock(BusClient &c, const QVector<uint16_t> &words, int start, bool program)
{
    CbStatus st = cbQueueItem(c.handle, CB_ITEM_ADDRESS, 192);
    for (int i = start; i < start + 32; ++i)
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, i < words.size() ? words[i] : 0xEEEE);
    if (program) {
        st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 191);
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 2);
    }
    st |= cbRunInstantQueue(c.handle, c.node);
    int32_t v = 0;
    for (int i = 0; i < (program ? 35 : 33); ++i) {
        st |= cbTakeReturnValue(c.handle, &v);
        if (v != 0)
            st |= CB_STATUS_INVALID_PARAMETER; // a refused item (form 3 status)
    }
    return st;
}

bool waitNotBusy(BusClient &c)
{
    int32_t status = 1;
    return QTest::qWaitFor([&] { return c.read(552, &status) == CB_STATUS_OK && !(status & 1); }, 5000);
}

} // namespace

class TestVdriveLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void savedValuesSurviveRestartAndTheNextRun()
    {
        QTemporaryDir dir;
        VirtualBusConfig config;
        config.statePath = dir.filePath("nv.txt").toStdString();
        {
            VirtualBus bus(config);
            QVERIFY(bus.start());
            BusClient c;
            QVERIFY(c.open(bus, 100));
            QCOMPARE(c.write(202, 123) | c.write(554, 1) | c.write(202, 124), CB_STATUS_OK);
            int32_t kvp = 0;
            QCOMPARE(c.write(554, 2), CB_STATUS_OK);
            QVERIFY(c.read(202, &kvp) != CB_STATUS_OK); // silent while it restarts
            QVERIFY(answersAgain(c, 202, &kvp));
            QCOMPARE(kvp, 123); // the unsaved change is gone
        }
        VirtualBus again(config);
        QVERIFY(again.start());
        BusClient c;
        QVERIFY(c.open(again));
        int32_t kvp = 0;
        QCOMPARE(c.read(202, &kvp), CB_STATUS_OK);
        QCOMPARE(kvp, 123);
    }

    void upgradesThroughTheLoaderAndStartsAtAddress16()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus, 100));
        int32_t running = -1, loaderVersion = 0, protocol = 0;
        QCOMPARE(c.write(554, 64), CB_STATUS_OK);
        QVERIFY(answersAgain(c, 2, &running));
        QCOMPARE(running, 0);
        QCOMPARE(c.read(6010, &loaderVersion) | c.read(3, &protocol), CB_STATUS_OK);
        QVERIFY(loaderVersion >= 1200 && loaderVersion <= 1300);
        QVERIFY(protocol >= 20 && protocol <= 25);

        QVector<uint16_t> image;
        for (int i = 0; i < 50; ++i)
            image << uint16_t(0x1234 + 97 * i);
        QCOMPARE(c.write(191, 1), CB_STATUS_OK); // erase
        QVERIFY(waitNotBusy(c));
        QCOMPARE(c.write(10, 3), CB_STATUS_OK);
        QCOMPARE(uploadBlock(c, image, 0, true), CB_STATUS_OK);
        QCOMPARE(uploadBlock(c, image, 32, true), CB_STATUS_OK);
        int32_t status = -1, bits = -1;
        QCOMPARE(c.write(191, 3), CB_STATUS_OK); // check
        QCOMPARE(c.write(10, 0) | c.read(552, &status), CB_STATUS_OK);
        QCOMPARE(status & 0x80, 0);

        // The core image is uploaded whole, then programmed in one go.
        QCOMPARE(c.write(10, 3), CB_STATUS_OK);
        QCOMPARE(uploadBlock(c, image, 0, false), CB_STATUS_OK);
        QCOMPARE(c.write(191, 5), CB_STATUS_OK);
        QVERIFY(waitNotBusy(c));

        QCOMPARE(c.write(191, 7), CB_STATUS_OK); // write protection
        QCOMPARE(c.write(191, 1), CB_STATUS_OK);
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 1); // erase refused

        int words = 0;
        const std::vector<uint16_t> flash = bus.drive(0)->loaderIoFlash(&words);
        QCOMPARE(words, 64);
        for (int i = 0; i < 64; ++i)
            QCOMPARE(flash[size_t(i)], i < 50 ? image[i] : uint16_t(0xEEEE));
        QCOMPARE(int(bus.drive(0)->loaderCoreImage().size()), 32);

        QCOMPARE(c.write(191, 4), CB_STATUS_OK); // start the new firmware
        c.node = 16;
        QVERIFY(answersAgain(c, 2, &running));
        QCOMPARE(running, 1);
        c.node = 1;
        QVERIFY(c.read(2, &running) != CB_STATUS_OK); // gone from its old address
        bus.drive(0)->powerCycle();
        QVERIFY(answersAgain(c, 2, &running)); // back at its own address after power-up
    }

    void blockProgrammedWithoutEraseFailsTheCheck()
    {
        VirtualDriveConfig node;
        node.address = 255;
        node.inLoader = true;
        VirtualBusConfig config;
        config.nodes = {node};
        VirtualBus bus(config);
        QVERIFY(bus.start());
        BusClient c;
        c.node = 255;
        QVERIFY(c.open(bus));
        QCOMPARE(c.write(10, 3), CB_STATUS_OK);
        QCOMPARE(uploadBlock(c, QVector<uint16_t>(32, 0x0F0F), 0, true), CB_STATUS_OK);
        QCOMPARE(c.write(191, 3), CB_STATUS_OK);
        int32_t status = 0, bits = 0;
        QCOMPARE(c.write(10, 0) | c.read(552, &status), CB_STATUS_OK);
        QVERIFY(status & 0x80);
        QCOMPARE(c.write(191, 4), CB_STATUS_OK); // nothing intact to start
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 1);
    }
};

QTEST_GUILESS_MAIN(TestVdriveLifecycle)
#include "test_vdrive_lifecycle.moc"
