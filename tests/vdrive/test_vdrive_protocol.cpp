// The virtual drive through the real bus library on a real pseudo-terminal: identity, limits,
// refused writes and the device status word, return data forms, the clock, several nodes, and
// bad input on the line.
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "vbusfixture.h"

class TestVdriveProtocol : public QObject
{
    Q_OBJECT

private slots:
    void identifiesWithVersionsInTheirWindows()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        int32_t type = 0, fw = 0, fwMin = 0, core = 0, coreMin = 0, proto = 0, protoMin = 0;
        int32_t running = 0, serial = 0;
        QCOMPARE(c.read(6020, &type), CB_STATUS_OK);
        QCOMPARE(type, 11001);
        QCOMPARE(c.read(2, &running) | c.read(6002, &serial), CB_STATUS_OK);
        QVERIFY(running != 0);
        QVERIFY(serial > 0);
        QCOMPARE(c.read(6010, &fw) | c.read(6011, &fwMin) | c.read(6014, &core) |
                     c.read(6015, &coreMin) | c.read(3, &proto) | c.read(4, &protoMin),
                 CB_STATUS_OK);
        // Each pair reaches the versions the tools support: firmware and core 1050, protocol 25.
        QVERIFY(std::min(fw, fwMin) <= 1050 && std::max(fw, fwMin) >= 1050);
        QVERIFY(std::min(core, coreMin) <= 1050 && std::max(core, coreMin) >= 1050);
        QVERIFY(core > 1059); // new enough for the motor measurement
        QVERIFY(std::min(proto, protoMin) <= 25 && std::max(proto, protoMin) >= 25);
    }

    void readsValueWithLimitsAndRefusesOutsideThem()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        int32_t value = -1, min = -1, max = -1, bits = -1;
        QCOMPARE(c.readWithLimits(202, &value, &min, &max), CB_STATUS_OK); // KVP
        QVERIFY(min <= value && value <= max && min < max);

        QCOMPARE(c.write(202, max), CB_STATUS_OK);
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 0);
        QCOMPARE(c.write(202, max + 1), CB_STATUS_OK);
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 8);
        QCOMPARE(c.read(202, &value), CB_STATUS_OK);
        QCOMPARE(value, max); // the refused value was not stored

        // Addresses with bit 15 set travel as negative numbers and still name the maximum.
        QCOMPARE(c.readWithLimits(6020, &value, &min, &max), CB_STATUS_OK);
        QVERIFY(max >= value);
    }

    void refusedWritesSetTheirDeviceStatusBit_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("bit");
        QTest::newRow("read-only device type") << 6020 << 1 << 1;
        QTest::newRow("no such parameter") << 7777 << 1 << 2;
        QTest::newRow("reserved setpoint input") << 562 << 5 << 4;
        QTest::newRow("unknown drive command") << 554 << 3 << 4;
        QTest::newRow("velocity P gain too high") << 202 << 40000 << 8;
        QTest::newRow("setpoint divider zero") << 561 << 0 << 16;
    }

    void refusedWritesSetTheirDeviceStatusBit()
    {
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(int, bit);
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        int32_t before = 0, after = 0, bits = 0;
        (void)c.read(static_cast<uint16_t>(address), &before);
        QCOMPARE(c.write(static_cast<uint16_t>(address), value), CB_STATUS_OK);
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, bit);
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 0); // read and cleared
        (void)c.read(static_cast<uint16_t>(address), &after);
        QCOMPARE(after, before);
    }

    void returnItemSizeFollowsTheReturnForm()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        // Form 3: every item returns a one-byte command status, 0 accepted, else its refusal.
        QCOMPARE(c.write(10, 3), CB_STATUS_OK);
        CbStatus st = cbQueueParamWrite(c.handle, 202, 100);
        st |= cbQueueParamWrite(c.handle, 202, 99999);
        st |= cbRunInstantQueue(c.handle, 1);
        int left = 0;
        st |= cbReturnBytesLeft(c.handle, &left);
        QCOMPARE(left, 4);
        int32_t r[4] = {-1, -1, -1, -1};
        for (int32_t &v : r)
            st |= cbTakeReturnValue(c.handle, &v);
        QCOMPARE(st, CB_STATUS_OK);
        QCOMPARE(r[1], 0);
        QCOMPARE(r[3], 8);

        // Form 2 returns 2-byte items: the value of the parameter that parameter 9 names.
        st = cbQueueItem(c.handle, CB_ITEM_ADDRESS, 9);
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 202);
        st |= cbQueueItem(c.handle, CB_ITEM_ADDRESS, 10);
        st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 2);
        st |= cbRunInstantQueue(c.handle, 1);
        st |= cbReturnBytesLeft(c.handle, &left);
        QCOMPARE(left, 1 + 1 + 1 + 2); // three items under form 3, the last under form 2
        int32_t v = 0;
        for (int i = 0; i < 4; ++i)
            st |= cbTakeReturnValue(c.handle, &v);
        QCOMPARE(st, CB_STATUS_OK);
        QCOMPARE(v, 100);
    }

    void replyNeverExceeds120Bytes()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        // 40 three-byte items under form 0 would need 160 reply bytes: the drive executes and
        // answers the 30 that fit, refuses the rest with NACK.
        CbStatus st = cbQueueItem(c.handle, CB_ITEM_ADDRESS, 551);
        for (int i = 0; i < 39; ++i)
            st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, i);
        st |= cbRunInstantQueue(c.handle, 1);
        QCOMPARE(st, CB_STATUS_OK);
        int left = 0;
        QCOMPARE(cbReturnBytesLeft(c.handle, &left), CB_STATUS_OK);
        QCOMPARE(left, 120);
        int32_t setpoint = -1, bits = 0;
        QCOMPARE(c.read(551, &setpoint), CB_STATUS_OK);
        QCOMPARE(setpoint, 28); // items 1..29 ran: the address and the values 0..28
        QCOMPARE(c.takeDeviceStatus(&bits), CB_STATUS_OK);
        QCOMPARE(bits, 1);
    }

    void clockAdvances()
    {
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        uint16_t first = 0, later = 0;
        QCOMPARE(cbReadClock(c.handle, 1, &first), CB_STATUS_OK);
        QTRY_VERIFY(cbReadClock(c.handle, 1, &later) == CB_STATUS_OK && later != first);
    }

    void severalNodesAnswerAProbeOfTheirAddresses()
    {
        VirtualBusConfig config;
        VirtualDriveConfig a, b, loader;
        a.address = 1;
        b.address = 2;
        b.deviceType = 4000;
        loader.address = 255;
        loader.inLoader = true;
        config.nodes = {a, b, loader};
        VirtualBus bus(config);
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus, 50));
        QMap<int, QPair<int32_t, int32_t>> found;
        for (int address : {1, 2, 3, 4, 20, 251, 255}) {
            c.node = static_cast<uint8_t>(address);
            int32_t type = 0, running = -1;
            CbStatus st = cbQueueParamRead(c.handle, 6020);
            st |= cbQueueParamRead(c.handle, 2);
            st |= cbRunInstantQueue(c.handle, c.node);
            st |= cbTakeReadResult(c.handle, &type);
            st |= cbTakeReadResult(c.handle, &running);
            if (st == CB_STATUS_OK)
                found[address] = qMakePair(type, running);
        }
        QCOMPARE(found.keys(), QList<int>({1, 2, 255}));
        QCOMPARE(found[1].first, 11001);
        QCOMPARE(found[2].first, 4000);
        QVERIFY(found[1].second != 0);
        QCOMPARE(found[255].second, 0); // the loader answers "not running firmware"
    }

    void badInputGetsNoAnswerAndTheDriveKeepsServing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Instant command reading parameter 13, then variations of it.
        QTest::newRow("bad CRC") << QByteArray::fromHex("240a01800a400000800940000dd22c");
        QTest::newRow("unknown command") << QByteArray::fromHex("2c0001");
        QTest::newRow("size class 6") << QByteArray::fromHex("26ffffff");
        QTest::newRow("oversized packet") << (QByteArray::fromHex("24c801") + QByteArray(200, '\x40'));
        QTest::newRow("garbage") << QByteArray::fromHex("00ff13377f80aa5524");
    }

    void badInputGetsNoAnswerAndTheDriveKeepsServing()
    {
        QFETCH(QByteArray, bytes);
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus, 100));
        // Raw bytes through the library's own packet sender would be well-formed, so they go
        // through a second descriptor of the same terminal.
        const int fd = ::open(bus.devicePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
        int32_t type = 0;
        // The first exchange may still meet the tail of the bad input; the drive resumes.
        int attempts = 0;
        while (c.read(6020, &type) != CB_STATUS_OK && ++attempts < 20) {
        }
        QVERIFY(attempts < 20);
        QCOMPARE(type, 11001);
        QCOMPARE(bus.drive(0)->exchanges(), 1ul); // only the good request was answered
    }
};

QTEST_GUILESS_MAIN(TestVdriveProtocol)
#include "test_vdrive_protocol.moc"
