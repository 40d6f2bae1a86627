// Pure protocol pieces: CRC, item encoding, the receiver state machine and command names.
// Expected bytes are literals from the protocol's worked examples and the CRC-16/ARC catalogue.
#include <QtTest>

#include "cbcommands.h"
#include "cbcrc.h"
#include "cbitem.h"
#include "cbreceiver.h"
#include "cbstatus.h"

// Exercises the bus protocol helpers with no bus or device: each slot builds its input from byte
// literals, calls one helper and compares the result with fixed bytes, values or receiver states.
class TestBusProtocol : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValue()
    {
        const QByteArray digits("123456789");
        // The length is passed as 9, so only the digits go into the CRC and no terminator does.
        const uint16_t crc = cbCrcOf(reinterpret_cast<const uint8_t *>(digits.data()), 9);
        // 0xBB3D, sent low byte first: the running value holds the first wire byte on top.
        QCOMPARE(crc >> 8, 0x3D);
        QCOMPARE(crc & 0xFF, 0xBB);
    }

    // Feeding bytes one at a time from a start value of 0 must equal the one-call result, so any
    // split of a packet into chunks gives the same CRC.
    void crcBytewiseMatchesChunked()
    {
        // After the three bytes 24 0a 01 come ten bytes that the item rows below encode as address
        // 10, value24 0, address 9 and value24 13; the CRC itself is not part of these bytes.
        const QByteArray packet = QByteArray::fromHex("240a01800a400000800940000d");
        uint16_t crc = 0;
        for (char c : packet)
            crc = cbCrcUpdate(crc, static_cast<uint8_t>(c));
        QCOMPARE(crc, cbCrcOf(reinterpret_cast<const uint8_t *>(packet.data()), int(packet.size())));
        QCOMPARE(crc, uint16_t(0xD22B)); // the worked packet ends D2 2B
    }

    // The top two bits of the first byte carry the type (00 value32, 01 value24, 10 address, 11
    // other), and the remaining 30, 22, 14 or 6 bits carry a two's-complement value; only those
    // low bits are kept, so values out of range wrap, as the 2^30, sign-bit and bit-14 rows show.
    void itemEncoding_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("decoded");
        QTest::newRow("value32 -1") << 0 << -1 << QByteArray::fromHex("3fffffff") << -1;
        QTest::newRow("value32 2^30 wraps") << 0 << (1 << 30) << QByteArray::fromHex("00000000") << 0;
        QTest::newRow("value32 max") << 0 << 0x1FFFFFFF << QByteArray::fromHex("1fffffff") << 0x1FFFFFFF;
        QTest::newRow("value32 min") << 0 << -0x20000000 << QByteArray::fromHex("20000000") << -0x20000000;
        QTest::newRow("value24 0") << 1 << 0 << QByteArray::fromHex("400000") << 0;
        QTest::newRow("value24 13") << 1 << 13 << QByteArray::fromHex("40000d") << 13;
        // int16_t(0x80C9) is -32567; kept to 22 bits it is 0x3F80C9, and the value24 tag 0x40 in
        // the top byte makes 7f80c9.
        QTest::newRow("value24 -32567") << 1 << int(int16_t(0x80C9)) << QByteArray::fromHex("7f80c9") << -32567;
        QTest::newRow("value24 0x40C9") << 1 << 0x40C9 << QByteArray::fromHex("4040c9") << 0x40C9;
        // 0x200000 is the 22-bit sign bit, so it comes back as -0x200000 rather than the value
        // encoded.
        QTest::newRow("value24 sign bit") << 1 << 0x200000 << QByteArray::fromHex("600000") << -0x200000;
        QTest::newRow("address 10") << 2 << 10 << QByteArray::fromHex("800a") << 10;
        QTest::newRow("address 0x1FFF") << 2 << 0x1FFF << QByteArray::fromHex("9fff") << 0x1FFF;
        QTest::newRow("address 0x2000 is negative") << 2 << 0x2000 << QByteArray::fromHex("a000") << -0x2000;
        // 0x400F has bit 14 set, which lies outside the 14 value bits of an address, so only 0x0F
        // survives and 15 is decoded.
        QTest::newRow("address drops bit 14") << 2 << 0x400F << QByteArray::fromHex("800f") << 15;
        QTest::newRow("other -1") << 3 << -1 << QByteArray::fromHex("ff") << -1;
        // 31 is 0x1F in the six value bits, and the tag bits 11 on top make 0xDF.
        QTest::newRow("other 31") << 3 << 31 << QByteArray::fromHex("df") << 31;
    }

    // Checks the round trip in both directions: the size and bytes written, the type read back
    // from the first byte alone, and the decoded value.
    void itemEncoding()
    {
        QFETCH(int, type);
        QFETCH(int, value);
        QFETCH(QByteArray, bytes);
        QFETCH(int, decoded);
        // Four bytes hold the widest item, the value32.
        uint8_t out[4] = {};
        const int size = cbEncodeItem(type, value, out);
        QCOMPARE(size, bytes.size());
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), size), bytes);
        QCOMPARE(cbItemTypeOf(out[0]), type);
        QCOMPARE(cbDecodeItem(out, size), decoded);
    }

    // Types outside 0 to 3 on either side must report size 0 and write nothing.
    void itemTypeOutOfRangeIsNotEncoded()
    {
        // The 0xAA fill makes any write into the buffer visible.
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        QCOMPARE(cbEncodeItem(4, 1, out), 0);
        QCOMPARE(cbEncodeItem(-1, 1, out), 0);
        QCOMPARE(out[0], uint8_t(0xAA));
    }

    // Feeds bytes one by one; returns the index of the byte that was refused, or -1.
    static int feed(CbReceiver &rx, const QByteArray &bytes, QList<int> *states = nullptr)
    {
        // Stops at the first refused byte, so a refusal adds no state to the list and the bytes
        // after it are never fed.
        for (int i = 0; i < bytes.size(); ++i) {
            if (!cbReceiverStep(rx, static_cast<uint8_t>(bytes[i])))
                return i;
            if (states)
                states->append(rx.state);
        }
        return -1;
    }

    // Each row lists the receiver state after every accepted byte; a 0 after the last byte marks a
    // packet that was taken whole.
    void receiverPackets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("refusedAt");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QList<int>>("states");
        // Replies framed with their CRC-16/ARC (low byte first).
        QTest::newRow("clock reply") << QByteArray::fromHex("53013412d649") << -1 << true
                                     << QList<int>{1, 3, 3, 4, 5, 0};
        // The length test below shows that the byte after this id is a length, here 0, so the
        // receiver passes through state 2 before 1 and goes from the address straight to the two
        // CRC states with no payload.
        QTest::newRow("id 37, length 0") << QByteArray::fromHex("250001d00b") << -1 << true
                                         << QList<int>{2, 1, 4, 5, 0};
        // This id is refused as the very first byte, so no state is recorded.
        QTest::newRow("size class 6 at first byte") << QByteArray::fromHex("26") << 0 << false << QList<int>{};
        // Only the payload byte 0x12 became 0x13, so the states match the good clock reply until
        // the last CRC byte, which is refused at index 5.
        QTest::newRow("corrupted payload byte") << QByteArray::fromHex("53013413d649") << 5 << false
                                                << QList<int>{1, 3, 3, 4, 5};
        // Nothing is refused, but the packet stops inside its payload, so packetComplete stays
        // false.
        QTest::newRow("unfinished") << QByteArray::fromHex("250201") << -1 << false << QList<int>{2, 1, 3};
    }

    void receiverPackets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, refusedAt);
        QFETCH(bool, complete);
        QFETCH(QList<int>, states);
        CbReceiver rx;
        // Puts the receiver in its starting state before the first byte.
        cbReceiverClear(rx);
        QList<int> seen;
        QCOMPARE(feed(rx, bytes, &seen), refusedAt);
        QCOMPARE(seen, states);
        // packetComplete is only checked when no byte was refused.
        if (refusedAt < 0)
            QCOMPARE(rx.packetComplete, complete);
    }

    // After a complete packet, the id, address, length and payload stay readable, and only the
    // running counters, receivedCount and crc, read zero.
    void receiverKeepsPacketAfterCompletion()
    {
        CbReceiver rx;
        cbReceiverClear(rx);
        QCOMPARE(feed(rx, QByteArray::fromHex("53013412d649")), -1);
        QVERIFY(rx.packetComplete);
        QCOMPARE(rx.id, uint8_t(0x53));
        QCOMPARE(rx.address, uint8_t(1));
        QCOMPARE(rx.expectedLength, int16_t(2));
        QCOMPARE(rx.receivedCount, int16_t(0));
        QCOMPARE(rx.payload[0], uint8_t(0x34));
        QCOMPARE(rx.payload[1], uint8_t(0x12));
        QCOMPARE(rx.crc, uint16_t(0));
    }

    // A length of 200 passes the header check, but the payload holds 120 bytes, so the 121st byte
    // is refused while the receiver still waits for payload.
    void receiverRefusesTheHundredAndTwentyFirstPayloadByte()
    {
        CbReceiver rx;
        cbReceiverClear(rx);
        // 0xC8 is the length 200, and 01 is the address.
        QByteArray head = QByteArray::fromHex("25c801"); // length 200 is accepted
        QCOMPARE(feed(rx, head), -1);
        QCOMPARE(rx.expectedLength, int16_t(200));
        QCOMPARE(feed(rx, QByteArray(120, '\x11')), -1);
        QCOMPARE(rx.state, uint8_t(RX_WAIT_PAYLOAD));
        QVERIFY(!cbReceiverStep(rx, 0x11));
    }

    // Takes return items until the first failure; `values` are the items taken, `endPos` the
    // read position after the failed take.
    void returnItems_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("end");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("endPos");
        // 00000005 is value32 5, 7ffffe is value24 -2, 8007 is address 7 and ff is other -1: four
        // items filling exactly the ten bytes up to the end.
        QTest::newRow("all four widths") << QByteArray::fromHex("00000005" "7ffffe" "8007" "ff") << 10
                                         << QList<int>{5, -2, 7, -1} << 10;
        // 4000 starts a three-byte value24, but only two bytes remain before the end at 6, so the
        // take fails and leaves pos at the end, not at the item's start at 4.
        QTest::newRow("item cut off by the end") << QByteArray::fromHex("00000005" "4000") << 6
                                                 << QList<int>{5} << 6;
        // The end at 4 hides the third item even though its bytes are in the buffer.
        QTest::newRow("end inside the data") << QByteArray::fromHex("8001" "8002" "8003") << 4
                                             << QList<int>{1, 2} << 4;
        // A negative end takes nothing and leaves pos at 0.
        QTest::newRow("failed exchange") << QByteArray::fromHex("8001") << -1 << QList<int>{} << 0;
        QTest::newRow("no return data") << QByteArray() << 0 << QList<int>{} << 0;
    }

    // Takes items until the first status other than OK, then checks that a further take fails the
    // same way without moving pos.
    void returnItems()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, end);
        QFETCH(QList<int>, values);
        QFETCH(int, endPos);
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
        int pos = 0;
        QList<int> taken;
        int32_t v = 0;
        while (cbTakeReturnItem(bytes, end, &pos, &v) == CB_STATUS_OK)
            taken << v;
        QCOMPARE(taken, values);
        QCOMPARE(pos, endPos);
        // Setting v to 9 first makes the check that a failed take writes 0 meaningful.
        v = 9;
        QCOMPARE(cbTakeReturnItem(bytes, end, &pos, &v), CbStatus(CB_STATUS_DATA_LENGTH));
        QCOMPARE(v, 0);
        QCOMPARE(pos, endPos);
    }

    // Each known id is listed next to ids just beside it, such as 38 after 37 and 84 after 83,
    // which must give the unknown text, as must a negative id.
    void commandNames_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("36") << 36 << "CBCMD_INSTANT_CMD";
        QTest::newRow("37") << 37 << "CBCMD_INSTANT_CMD_RET";
        QTest::newRow("52") << 52 << "CBCMD_BUFFERED_CMD";
        QTest::newRow("53") << 53 << "CBCMD_BUFFERED_CMD_RET";
        QTest::newRow("56") << 56 << "CBCMD_BUFFERED_RETURN_DATA";
        QTest::newRow("61") << 61 << "CBCMD_BUFFERED_RETURN_DATA_RET";
        QTest::newRow("80") << 80 << "CBCMD_GET_CLOCK";
        QTest::newRow("83") << 83 << "CBCMD_GET_CLOCK_RET";
        QTest::newRow("30") << 30 << "unknown cmdid";
        QTest::newRow("38") << 38 << "unknown cmdid";
        QTest::newRow("84") << 84 << "unknown cmdid";
        QTest::newRow("90") << 90 << "unknown cmdid";
        QTest::newRow("-1") << -1 << "unknown cmdid";
    }

    void commandNames()
    {
        QFETCH(int, id);
        QFETCH(QString, name);
        // The name comes back as a plain C string, read here as Latin-1.
        QCOMPARE(QString::fromLatin1(cbCommandName(id)), name);
    }

    // Flags are joined with '|'; since CB_STATUS_OK gives "OK" while 0 gives "NONE", CB_STATUS_OK
    // is not zero.
    void statusWords()
    {
        char buf[64];
        QCOMPARE(QString(cbStatusWords(CB_STATUS_OK, buf, sizeof buf)), QString("OK"));
        QCOMPARE(QString(cbStatusWords(CB_STATUS_COMMUNICATION | CB_STATUS_DATA_LENGTH, buf, sizeof buf)),
                 QString("COMMUNICATION|DATA_LENGTH"));
        QCOMPARE(QString(cbStatusWords(0, buf, sizeof buf)), QString("NONE"));
        // A buffer too short for the word must still come back NUL-terminated inside its four
        // bytes.
        char tiny[4];
        cbStatusWords(CB_STATUS_NO_DEVICE, tiny, sizeof tiny);
        QVERIFY(strlen(tiny) < sizeof tiny);
    }
};

// Runs the slots with a core application only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestBusProtocol)
#include "test_bus_protocol.moc"
