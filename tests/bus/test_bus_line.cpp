// The bus library on a real pseudo-terminal, with the test playing the drive on the other side.
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

#include "corabus.h"
#include "cbport.h"
#include "ptypeer.h"

namespace {
// Node 1's clock reply; every test that feeds it expects the library to read the clock as 0x1234.
const QByteArray clockReply = framed(QByteArray::fromHex("53013412"));

QByteArray queued(int handle)
{
    const uint8_t *bytes = nullptr;
    // The count cbQueuedBytes returns sizes the copy; an empty queue gives an empty array.
    const int n = cbQueuedBytes(handle, &bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), n);
}

// A reply to command 36 carrying the given return items.
QByteArray instantReply(const QByteArray &items)
{
    // The payload handed to framed starts with the byte 0x25, then the count of item bytes and the
    // byte 1; sixteen item bytes give a count byte of 16.
    return framed(QByteArray::fromHex("25") + char(items.size()) + char(1) + items);
}
} // namespace

class TestBusLine : public QObject
{
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    // -1 while no bus is open; cleanup closes only a non-negative handle.
    int handle = -1;

    // The read timeout is set before opening and applies to the whole library, since
    // cbSetReadTimeout takes no handle; cleanup puts it back to 500.
    void openBus(unsigned timeoutMs = 500)
    {
        QVERIFY(cbSetReadTimeout(timeoutMs) == CB_STATUS_OK);
        peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->ok());
        handle = cbBusOpen(peer->path());
        QVERIFY(handle >= 0);
    }

private slots:
    void cleanup()
    {
        // Runs after each test function. The bus is closed before its pseudo-terminal is
        // destroyed, and the timeout and trace settings, which outlive a bus, are restored for the
        // next test.
        if (handle >= 0)
            (void)cbBusClose(handle);
        handle = -1;
        peer.reset();
        (void)cbSetReadTimeout(500);
        cbSetTrace(4, nullptr);
    }

    void workedPackets_data()
    {
        // `what` picks the call: 0 reads the clock, 1 reads parameter 13, 2 writes 0 to parameter
        // 15; `request` is the exact bytes the library must send and `result` the value it must
        // return.
        QTest::addColumn<int>("what");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("result");
        QTest::newRow("clock of node 1") << 0 << clockReply << QByteArray::fromHex("5001fdc0") << 0x1234;
        QTest::newRow("read parameter 13 of node 1")
            << 1 << instantReply(QByteArray::fromHex("00000000000000000000000000000a2a"))
            << QByteArray::fromHex("240a01800a400000800940000dd22b") << 0xA2A;
        QTest::newRow("write 0 to parameter 15 of node 1")
            << 2 << instantReply(QByteArray::fromHex("0000000f00000000"))
            << QByteArray::fromHex("240601800f00000000702a") << 0;
    }

    void workedPackets()
    {
        QFETCH(int, what);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, request);
        QFETCH(int, result);
        openBus();
        peer->write(reply); // waits on the line until the library reads it after sending
        int32_t value = -1;
        CbStatus status = 0;
        if (what == 0) {
            uint16_t clock = 0;
            status = cbReadClock(handle, 1, &clock);
            value = clock;
        } else if (what == 1) {
            // Statuses are bit flags, so OR-ing the steps equals CB_STATUS_OK only when none of
            // them adds another flag.
            status = cbQueueParamRead(handle, 13) | cbRunInstantQueue(handle, 1) |
                     cbTakeReadResult(handle, &value);
        } else {
            status = cbQueueParamWrite(handle, 15, 0) | cbRunInstantQueue(handle, 1) |
                     cbTakeWriteResult(handle, &value);
        }
        QCOMPARE(status, CbStatus(CB_STATUS_OK));
        QCOMPARE(peer->read(), request);
        QCOMPARE(value, result);
    }

    void clockRoundTripWithDriveThread()
    {
        openBus();
        QByteArray seen;
        // Unlike the worked packets, the reply is written only after the drive side has read the
        // 4-byte request, within 2 seconds; `seen` is read only after join.
        std::thread drive([&] {
            seen = peer->read(4, 2000);
            peer->write(framed(QByteArray::fromHex("5301feca")));
        });
        uint16_t clock = 0;
        const CbStatus status = cbReadClock(handle, 1, &clock);
        drive.join();
        QCOMPARE(status, CbStatus(CB_STATUS_OK));
        QCOMPARE(seen, QByteArray::fromHex("5001fdc0"));
        QCOMPARE(clock, uint16_t(0xCAFE));
    }

    void badRepliesAreDrainedAndTheNextExchangeIsClean_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QByteArray corrupted = clockReply;
        // Flips one bit of byte 3 of a good clock reply and adds five trailing bytes that must be
        // drained with it; the other rows use the headers their row names describe.
        corrupted[3] = char(corrupted[3] ^ 0x40);
        QTest::newRow("corrupted payload byte") << corrupted + QByteArray::fromHex("0102030405");
        QTest::newRow("size class 6") << QByteArray::fromHex("2603010203040506");
        QTest::newRow("121 payload bytes") << QByteArray::fromHex("25ff01") + QByteArray(130, '\x07');
    }

    void badRepliesAreDrainedAndTheNextExchangeIsClean()
    {
        QFETCH(QByteArray, bad);
        // A 100 ms timeout keeps each failing read short.
        openBus(100);
        peer->write(bad);
        uint16_t clock = 0;
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_COMMUNICATION));
        const CbReceiver *rx = cbReceiverOf(handle);
        // After the failure the receiver waits for an id again, with no expected length and
        // address 255.
        QCOMPARE(rx->state, uint8_t(RX_WAIT_ID));
        QCOMPARE(rx->expectedLength, int16_t(-1));
        QCOMPARE(rx->address, uint8_t(255));
        (void)peer->read();

        // A good reply must now decode, which it could not do if bytes of the bad one were still
        // ahead of it.
        peer->write(clockReply);
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_OK));
        QCOMPARE(clock, uint16_t(0x1234));
        // The cumulative status keeps the earlier communication flag across the successful
        // exchange until it is cleared.
        QVERIFY(cbCumulativeStatus(handle) & CB_STATUS_COMMUNICATION);
        cbClearCumulativeStatus(handle);
        QCOMPARE(cbCumulativeStatus(handle), CbStatus(0));
    }

    // A half-duplex adapter with local echo hands the request back ahead of the reply.
    void echoedRequestIsPassedOver_data()
    {
        QTest::addColumn<bool>("clock");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("value");
        // A parameter read takes four return items and its result is the fourth, here 0x4d, which
        // is 77.
        QTest::newRow("parameter read") << false << instantReply(QByteArray::fromHex("00000003" "00000000" "00000009" "0000004d"))
                                        << int(CB_STATUS_OK) << 77;
        QTest::newRow("clock") << true << clockReply << int(CB_STATUS_OK) << 0x1234;
        // Only the echo arrives, so the exchange fails and the read result replaces the -5 that v
        // starts at with 0.
        QTest::newRow("echo without a reply") << false << QByteArray() << int(CB_STATUS_COMMUNICATION) << 0;
    }

    void echoedRequestIsPassedOver()
    {
        QFETCH(bool, clock);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(int, value);
        openBus(100);
        // The same bytes the library sends for each call, written back first as the adapter's
        // echo, with the drive's reply behind them.
        const QByteArray request = clock ? QByteArray::fromHex("5001fdc0")
                                         : framed(QByteArray::fromHex("240a01" "800a400000800940000d"));
        peer->write(request + reply);
        int32_t v = -5;
        CbStatus st;
        if (clock) {
            uint16_t c = 0;
            st = cbReadClock(handle, 1, &c);
            v = c;
        } else {
            QCOMPARE(cbQueueParamRead(handle, 13), CbStatus(CB_STATUS_OK));
            st = cbRunInstantQueue(handle, 1);
            (void)cbTakeReadResult(handle, &v);
        }
        QCOMPARE(st, CbStatus(status));
        QCOMPARE(v, value);
        // The library's request still reaches the peer unchanged; the echo was only on the
        // library's receive side.
        QCOMPARE(peer->read(), request);
        // Nothing of that exchange is left on the line for the next one.
        peer->write(clockReply);
        uint16_t c = 0;
        QCOMPARE(cbReadClock(handle, 1, &c), CbStatus(CB_STATUS_OK));
        QCOMPARE(c, uint16_t(0x1234));
    }

    void lateAnswersFromOtherNodesArePassedOver()
    {
        openBus(200);
        // Node 2 answered its earlier request too late; node 1's reply follows.
        peer->write(framed(QByteArray::fromHex("53027777")) + framed(QByteArray::fromHex("53013412")));
        uint16_t clock = 0;
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_OK));
        QCOMPARE(clock, uint16_t(0x1234));
        // A line full of other nodes' packets is no answer at all.
        QByteArray stray;
        // Six complete packets of node 5 in a row; passing over whole packets must still end
        // without an answer for node 1.
        for (int i = 0; i < 6; ++i)
            stray += framed(QByteArray::fromHex("53057777"));
        peer->write(stray);
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_COMMUNICATION));
    }

    void silentDriveFailsAfterTheReadTimeout()
    {
        openBus(200);
        QElapsedTimer timer;
        timer.start();
        uint16_t clock = 0;
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_COMMUNICATION));
        const qint64 elapsed = timer.elapsed();
        // 199 rather than 200 allows for the millisecond rounding of the timer; under 1000 shows
        // the wait is not much longer than the timeout.
        QVERIFY2(elapsed >= 199, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        int32_t value = 7;
        // A failed exchange leaves no return items: taking one reports DATA_LENGTH and zeroes the
        // value that was 7.
        QCOMPARE(cbTakeReturnValue(handle, &value), CbStatus(CB_STATUS_DATA_LENGTH));
        QCOMPARE(value, 0);
    }

    void hungUpDriveFailsAtOnce()
    {
        // A 2000 ms timeout, so failing in under 1500 ms shows the hang-up is detected without
        // waiting the timeout out.
        openBus(2000);
        peer->hangUp();
        QElapsedTimer timer;
        timer.start();
        uint16_t clock = 0;
        QVERIFY(cbReadClock(handle, 1, &clock) != CB_STATUS_OK);
        QVERIFY(timer.elapsed() < 1500);
    }

    void queueOverflowSendsNothing()
    {
        openBus(50);
        CbStatus status = 0;
        // Each CB_ITEM_VALUE24 item takes 3 bytes, so 40 items fill 120 bytes, the same payload
        // size the largest-packet test sends.
        for (int i = 0; i < 40; ++i)
            status |= cbQueueItem(handle, CB_ITEM_VALUE24, i);
        QCOMPARE(status, CbStatus(CB_STATUS_OK));
        QCOMPARE(queued(handle).size(), 120);
        // A 41st item and an address item are both refused with DATA_LENGTH.
        QCOMPARE(cbQueueItem(handle, CB_ITEM_VALUE24, 40), CbStatus(CB_STATUS_DATA_LENGTH));
        QCOMPARE(cbQueueItem(handle, CB_ITEM_ADDRESS, 1), CbStatus(CB_STATUS_DATA_LENGTH));
        // Running the overflowed queue still reports OK, but puts nothing on the line and leaves
        // the queue empty.
        QCOMPARE(cbRunInstantQueue(handle, 1), CbStatus(CB_STATUS_OK));
        QCOMPARE(peer->read(), QByteArray());
        QCOMPARE(queued(handle).size(), 0);
    }

    void queueRefusesUnknownItemTypes()
    {
        openBus();
        // Item types 3 and -1 are refused and nothing is queued.
        QCOMPARE(cbQueueItem(handle, 3, 1), CbStatus(CB_STATUS_INVALID_PARAMETER));
        QCOMPARE(cbQueueItem(handle, -1, 1), CbStatus(CB_STATUS_INVALID_PARAMETER));
        QCOMPARE(queued(handle).size(), 0);
    }

    void parameterReadAddressesAreSignExtended_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("items");
        // Each parameter read queues ten bytes; across the rows only the last three of them change
        // with the address.
        QTest::newRow("13") << 13 << QByteArray::fromHex("800a400000800940000d");
        QTest::newRow("0x40C9 minimum") << 0x40C9 << QByteArray::fromHex("800a40000080094040c9");
        QTest::newRow("0x80C9 maximum") << 0x80C9 << QByteArray::fromHex("800a40000080097f80c9");
    }

    void parameterReadAddressesAreSignExtended()
    {
        QFETCH(int, address);
        QFETCH(QByteArray, items);
        openBus();
        QCOMPARE(cbQueueParamRead(handle, uint16_t(address)), CbStatus(CB_STATUS_OK));
        QCOMPARE(queued(handle), items);
    }

    void returnValuesOfAllWidthsAndTheEnd()
    {
        openBus();
        // 4-byte 5, 3-byte -2, 2-byte 7, 1-byte -1.
        peer->write(instantReply(QByteArray::fromHex("00000005" "7ffffe" "8007" "ff")));
        QCOMPARE(cbQueueParamRead(handle, 1) | cbRunInstantQueue(handle, 1), CbStatus(CB_STATUS_OK));
        int32_t v = 0;
        int left = 0;
        QCOMPARE(cbReturnBytesLeft(handle, &left), CbStatus(CB_STATUS_OK));
        // Ten bytes before any take: 4 + 3 + 2 + 1; after the 4- and 3-byte items, 3 remain.
        QCOMPARE(left, 10);
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_OK));
        QCOMPARE(v, 5);
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_OK));
        QCOMPARE(v, -2);
        QCOMPARE(cbReturnBytesLeft(handle, &left), CbStatus(CB_STATUS_OK));
        QCOMPARE(left, 3);
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_OK));
        QCOMPARE(v, 7);
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_OK));
        QCOMPARE(v, -1);
        v = 9;
        // Past the end: DATA_LENGTH, and the 9 put into v is replaced by 0.
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_DATA_LENGTH));
        QCOMPARE(v, 0);
    }

    void itemCutOffByTheEndOfTheReply()
    {
        openBus();
        // Six item bytes, where the worked write reply carries eight; the take reports OK together
        // with DATA_LENGTH and gives 0.
        peer->write(instantReply(QByteArray::fromHex("000000054000")));
        QCOMPARE(cbQueueParamWrite(handle, 1, 1) | cbRunInstantQueue(handle, 1), CbStatus(CB_STATUS_OK));
        int32_t v = 0;
        QCOMPARE(cbTakeWriteResult(handle, &v), CbStatus(CB_STATUS_OK | CB_STATUS_DATA_LENGTH));
        QCOMPARE(v, 0);
    }

    void threeReadsInOneExchange()
    {
        openBus();
        QByteArray items;
        for (int i = 1; i <= 12; ++i)
            items += QByteArray::fromHex("000000") + char(i * 10);
        peer->write(instantReply(items));
        CbStatus status = cbQueueParamRead(handle, 6020) | cbQueueParamRead(handle, 6010) |
                          cbQueueParamRead(handle, 6014) | cbRunInstantQueue(handle, 1);
        // 3 header bytes, ten item bytes per read and 2 more bytes, the same layout as the
        // 125-byte largest packet.
        QCOMPARE(peer->read().size(), 3 + 30 + 2);
        int32_t a = 0, b = 0, c = 0;
        status |= cbTakeReadResult(handle, &a) | cbTakeReadResult(handle, &b) | cbTakeReadResult(handle, &c);
        QCOMPARE(status, CbStatus(CB_STATUS_OK));
        QCOMPARE(a, 40);
        QCOMPARE(b, 80);
        QCOMPARE(c, 120);
    }

    void aFailedSendLeavesNoStaleItems()
    {
        // Nobody reads the line, so the pseudo-terminal's buffer fills until a packet cannot be
        // written in time.
        openBus(0);
        CbStatus status = CB_STATUS_OK;
        // Up to 5000 full queues, stopping at the first run that reports BUS_ERROR.
        for (int i = 0; i < 5000 && !(status & CB_STATUS_BUS_ERROR); ++i) {
            for (int k = 0; k < 40; ++k)
                (void)cbQueueItem(handle, CB_ITEM_VALUE24, 0x155555);
            status = cbRunInstantQueue(handle, 1);
        }
        QVERIFY(status & CB_STATUS_BUS_ERROR);
        // The failed send dropped its items and left no return value.
        QCOMPARE(queued(handle).size(), 0);
        int32_t v = 1;
        QCOMPARE(cbTakeReturnValue(handle, &v), CbStatus(CB_STATUS_DATA_LENGTH));
        // Drains everything the pseudo-terminal buffered, so the next request can be read alone.
        while (!peer->read().isEmpty()) {
        }
        // With a timeout of 0 and no reply the exchange fails, but the request sent is exactly the
        // worked write, with no stale item ahead of it.
        QCOMPARE(cbQueueParamWrite(handle, 15, 0) | cbRunInstantQueue(handle, 1),
                 CbStatus(CB_STATUS_COMMUNICATION | CB_STATUS_OK));
        QCOMPARE(peer->read(), QByteArray::fromHex("240601800f00000000702a"));
    }

    void largestPacketFitsTheTransmitBuffer()
    {
        openBus();
        const QByteArray payload(120, '\x5a');
        QCOMPARE(cbSendPacket(handle, CBCMD_INSTANT_CMD, 3,
                              120, reinterpret_cast<const uint8_t *>(payload.constData())),
                 CbStatus(CB_STATUS_OK));
        const QByteArray sent = peer->read();
        // 3 header bytes, 120 payload bytes and 2 more make 125; the packet goes out whole.
        QCOMPARE(sent.size(), 125);
        QCOMPARE(sent, framed(QByteArray::fromHex("247803") + payload));
    }

    void portTransmitBufferHolds128Bytes()
    {
        PtyPeer p;
        const uint8_t slot = cbPortOpen(p.path());
        QVERIFY(slot != CB_NO_SLOT);
        // The port holds 128 queued bytes and refuses the 129th; flush sends all 128.
        for (int i = 0; i < 128; ++i)
            QVERIFY(cbPortQueueByte(slot, uint8_t(i)));
        QVERIFY(!cbPortQueueByte(slot, 0));
        QVERIFY(cbPortFlush(slot));
        QCOMPARE(p.read().size(), 128);
        QVERIFY(cbPortClose(slot));
        // A second close and a queue on the closed slot both report false.
        QVERIFY(!cbPortClose(slot));
        QVERIFY(!cbPortQueueByte(slot, 0));
    }

    void eleventhBusIsRefused()
    {
        std::vector<std::unique_ptr<PtyPeer>> peers;
        std::vector<int> handles;
        for (int i = 0; i < CB_MAX_BUSES; ++i) {
            peers.push_back(std::make_unique<PtyPeer>());
            handles.push_back(cbBusOpen(peers.back()->path()));
            // Handles are handed out from 0 in opening order.
            QCOMPARE(handles.back(), i);
        }
        PtyPeer extra;
        QCOMPARE(cbBusOpen(extra.path()), -1);
        for (int h : handles)
            QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
        const int again = cbBusOpen(extra.path());
        // With every bus closed, the lowest handle, 0, is reused.
        QCOMPARE(again, 0);
        QCOMPARE(cbBusClose(again), CbStatus(CB_STATUS_OK));
    }

    void portNamesThatAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        // Names that are not device paths fail with error 0; device paths that do not exist fail
        // with ENOENT.
        QTest::newRow("printer port") << "LPT1" << 0;
        QTest::newRow("plain word") << "foo" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("missing tty") << "/dev/ttyKORVALA_NONE" << int(ENOENT);
        QTest::newRow("missing COM port") << "COM250" << int(ENOENT);
    }

    void portNamesThatAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QCOMPARE(cbBusOpen(name.toLatin1().constData()), -1);
        QCOMPARE(cbLastOpenError(), error);
        PtyPeer p; // the refused name used no handle
        const int h = cbBusOpen(p.path());
        QCOMPARE(h, 0);
        QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
    }

    // Opening a device can act on it (a watchdog starts counting down), so a name under /dev/
    // is opened only when it is a terminal. A FIFO tells whether it was opened: its reader sees
    // a writer come and go.
    void onlyTerminalsAreOpened_data()
    {
        QTest::addColumn<QString>("name"); // PTY: a pseudo-terminal; FIFO: the FIFO's reading descriptor
        QTest::addColumn<int>("error");    // -1: opened
        QTest::newRow("pseudo-terminal") << "PTY" << -1;
        QTest::newRow("null device") << "/dev/null" << int(ENOTTY);
        QTest::newRow("pseudo-terminal multiplexer") << "/dev/ptmx" << int(ENOTTY);
        QTest::newRow("folder") << "/dev/pts" << int(ENOTTY);
        QTest::newRow("FIFO") << "/dev/fd/FIFO" << int(ENOTTY);
    }

    void onlyTerminalsAreOpened()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        PtyPeer p;
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        // PTY becomes the pseudo-terminal's path and FIFO the reader's descriptor number, so
        // /dev/fd/<n> names the FIFO through this process's own descriptor.
        name.replace("PTY", p.path()).replace("FIFO", QString::number(reader));

        const int h = cbBusOpen(name.toLatin1().constData());
        pollfd watch{reader, POLLIN, 0};
        // A zero timeout returns at once; 0 ready descriptors means no writer has come and gone,
        // in every row.
        const int writerCame = poll(&watch, 1, 0);
        ::close(reader);
        if (error < 0) {
            QVERIFY(h >= 0);
            QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
        } else {
            QCOMPARE(h, -1);
            QCOMPARE(cbLastOpenError(), error);
        }
        QCOMPARE(writerCame, 0);
    }

    void aPortInUseIsRefusedAsBusy()
    {
        openBus();
        QCOMPARE(cbBusOpen(peer->path()), -1);
        QCOMPARE(cbLastOpenError(), int(EBUSY));
    }

    // The exclusive-use flag stays on a terminal that outlives the close; ordinary users could
    // then never open it again (root passes over it, so the flag itself is checked). A refused
    // second open leaves the holder's flag alone.
    void closingGivesUpExclusiveUse()
    {
        PtyPeer p;
        // Opened before the bus takes exclusive use, so this descriptor can read the flag with
        // TIOCGEXCL throughout.
        const int watcher = ::open(p.path(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(watcher >= 0);
        int exclusive = 0;
        const int h = cbBusOpen(p.path());
        QVERIFY(h >= 0);
        QCOMPARE(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        QCOMPARE(cbBusOpen(p.path()), -1);
        QCOMPARE(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
        QCOMPARE(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
        ::close(watcher);
    }

    void longPortNamesAreCutTo63Characters()
    {
        PtyPeer p;
        QTemporaryDir dir;
        QString link = dir.path() + "/";
        // The link path is padded with 'k' to exactly 70 characters: a 21-character folder prefix,
        // for example, gets 49 of them. Only the first 63 are kept as the bus name.
        if (link.size() >= 70)
            QSKIP("the temporary folder's name is too long");
        link += QString(70 - link.size(), QChar('k'));
        QVERIFY(QFile::link(QString::fromLatin1(p.path()), link));
        const int h = cbBusOpen(link.toLatin1().constData());
        QVERIFY(h >= 0);
        QCOMPARE(QString(cbBusName(h)), link.left(63));
        QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
    }

    void linksToTerminalsOpen()
    {
        PtyPeer p;
        QTemporaryDir dir;
        const QString link = dir.filePath("drive");
        QVERIFY(QFile::link(QString::fromLatin1(p.path()), link));
        // A symbolic link to a terminal, kept outside /dev/, opens.
        const int h = cbBusOpen(link.toLatin1().constData());
        QVERIFY(h >= 0);
        QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_OK));
        const QString file = dir.filePath("plain");
        QFile(file).open(QIODevice::WriteOnly);
        QCOMPARE(cbBusOpen(file.toLatin1().constData()), -1); // a file outside /dev/ is not a port
        QCOMPARE(cbLastOpenError(), 0);
    }

    void readTimeoutBounds()
    {
        QCOMPARE(cbSetReadTimeout(5000), CbStatus(CB_STATUS_OK));
        QCOMPARE(cbReadTimeout(), 5000u);
        // 5000 is the largest timeout accepted; 5001 is refused and leaves the setting unchanged;
        // 0 is accepted.
        QCOMPARE(cbSetReadTimeout(5001), CbStatus(CB_STATUS_INVALID_PARAMETER));
        QCOMPARE(cbReadTimeout(), 5000u);
        QCOMPARE(cbSetReadTimeout(0), CbStatus(CB_STATUS_OK));
    }

    void badHandlesTouchNothing()
    {
        openBus();
        const int closed = handle;
        QCOMPARE(cbBusClose(closed), CbStatus(CB_STATUS_OK));
        // Cleared before the loop so that cleanup does not close the handle a second time.
        handle = -1;
        // Out-of-range handles and a closed one: every call reports NO_DEVICE and the cumulative
        // status reads 0.
        for (int h : {-1, 10, 200, closed}) {
            int32_t v = 0;
            int n = 0;
            uint16_t clock = 0;
            QCOMPARE(cbBusClose(h), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbQueueItem(h, 0, 1), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbQueueParamRead(h, 1), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbRunInstantQueue(h, 1), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbRunBufferedQueue(h, 1), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbTakeReturnValue(h, &v), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbReturnBytesLeft(h, &n), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbReadClock(h, 1, &clock), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbResetReceiver(h, true), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbReceiveByte(h, 0x50), CbStatus(CB_STATUS_NO_DEVICE));
            QCOMPARE(cbCumulativeStatus(h), CbStatus(0));
        }
    }

    void traceLinesByLevel()
    {
        char *text = nullptr;
        size_t size = 0;
        // open_memstream fills `text` and `size` when the stream is flushed or closed, so they are
        // read only after fclose.
        FILE *sink = open_memstream(&text, &size);
        cbSetTrace(2, sink);
        openBus();
        peer->write(clockReply);
        uint16_t clock = 0;
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_OK));
        // The second exchange runs at level 1 and must add no line: the expected text holds only
        // the first exchange's two lines, each prefixed with the port path.
        cbSetTrace(1, sink);
        peer->write(clockReply);
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_OK));
        // Level 4 with no sink is the setting cleanup also restores.
        cbSetTrace(4, nullptr);
        fclose(sink);
        const QString expected = QString("%1: > CBCMD_GET_CLOCK (id=80, addr=1, payload=0)\n"
                                         "%1: < CBCMD_GET_CLOCK_RET (id=83, addr=1, payload=2)\n")
                                     .arg(peer->path());
        QCOMPARE(QString::fromLatin1(text, int(size)), expected);
        free(text);
    }

    void byteTraceAtLevel3()
    {
        char *text = nullptr;
        size_t size = 0;
        FILE *sink = open_memstream(&text, &size);
        cbSetTrace(3, sink);
        openBus();
        peer->write(clockReply);
        uint16_t clock = 0;
        QCOMPARE(cbReadClock(handle, 1, &clock), CbStatus(CB_STATUS_OK));
        cbSetTrace(4, nullptr);
        fclose(sink);
        // Level 3 adds byte-by-byte lines to the packet lines: each byte sent or received and the
        // start of reading the reply.
        const QString trace = QString::fromLatin1(text, int(size));
        free(text);
        QVERIFY(trace.contains("ID "));
        QVERIFY(trace.contains("  sent byte 50\n"));
        QVERIFY(trace.contains("  sent byte c0\n"));
        QVERIFY(trace.contains("  Reading reply packet\n"));
        QVERIFY(trace.contains("  got byte 53 \n"));
        QVERIFY(!trace.contains("Nparams")); // no length byte for the clock query
    }
};

QTEST_GUILESS_MAIN(TestBusLine)
#include "test_bus_line.moc"
