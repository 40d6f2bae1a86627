// The line side of the virtual drive: each injected fault does what its option says, pacing
// and turnaround hold replies back, and the korvala-vdrive program with its options.
#include <QtTest>

#include <csignal>

#include "vbusfixture.h"
#include "vdpty.h"
#include "vdoptions.h"

namespace {

// Each call of c.read is one exchange with the drive, so the string holds one letter per exchange
// in order: 'o' when the read of 6020 succeeds and returns 11001, the default device type (see the
// "defaults" row of optionsParse), and 'x' for a failed exchange or any other value.
QString outcomes(BusClient &c, int count)
{
    QString s;
    for (int i = 0; i < count; ++i) {
        int32_t type = 0;
        s += c.read(6020, &type) == CB_STATUS_OK && type == 11001 ? 'o' : 'x';
    }
    return s;
}

} // namespace

class TestVdriveLine : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a fault option with the answers expected over as many exchanges as the string
    // is long. For example, "drop:3" loses the third and sixth of six exchanges, while "hangup:4"
    // answers four and then nothing.
    void faultOptionsDoWhatTheySay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected"); // o answered, x failed, per exchange
        QTest::newRow("drop every 3rd") << "drop:3" << "ooxoox";
        QTest::newRow("corrupt every 2nd CRC") << "crc:2" << "oxoxox";
        QTest::newRow("silent after 2") << "silent:2" << "ooxxxx";
        QTest::newRow("hang up after 4") << "hangup:4" << "ooooxx";
    }

    // The option goes through vdParseLineFault, the same parser the program uses for --fault, so a
    // row also fails if its text stops parsing.
    void faultOptionsDoWhatTheySay()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        VirtualBusConfig config;
        VdLineFault f;
        QVERIFY(vdParseLineFault(option.toStdString(), f));
        config.faults = {f};
        VirtualBus bus(config);
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus, 100));
        QCOMPARE(outcomes(c, int(expected.size())), expected);
        // Only the hang-up fault leaves the bus marked as hung up. Drop, CRC and silent faults
        // keep the line itself open.
        QCOMPARE(bus.hungUp(), option.startsWith("hangup"));
    }

    // An armed fault waits for its trigger, lets n exchanges pass and then hits; the test
    // reads 6020 five times with one read of 6010 (the trigger) third.
    void armedFaultHitsAfterItsTrigger_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("anyRequest");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drop at the trigger") << int(VD_LINE_DROP) << 0 << false << "ooxooo";
        QTest::newRow("drop one after it") << int(VD_LINE_DROP) << 1 << false << "oooxoo";
        QTest::newRow("crc at the trigger") << int(VD_LINE_CRC) << 0 << false << "ooxooo";
        QTest::newRow("silent from one after it") << int(VD_LINE_SILENT) << 1 << false << "oooxxx";
        QTest::newRow("hang-up at the trigger") << int(VD_LINE_HANGUP) << 0 << false << "ooxxxx";
        QTest::newRow("drop at the next exchange") << int(VD_LINE_DROP) << 0 << true << "xooooo";
    }

    // The trigger test looks for the item bytes that set parameter 9 to 6010, so only the third
    // read (i == 2) matches it. In "drop one after it", the triggering exchange is still answered
    // and the fourth is dropped, giving "oooxoo". With anyRequest an empty test is passed, and the
    // very first exchange hits.
    void armedFaultHitsAfterItsTrigger()
    {
        QFETCH(int, kind);
        QFETCH(int, n);
        QFETCH(bool, anyRequest);
        QFETCH(QString, expected);
        VirtualBus bus;
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus, 100));
        // The receiver's payload is copied for exactly expectedLength bytes, so only items of the
        // request under test are searched.
        VdRequestTest readsFirmware = [](const CbReceiver &r) {
            const QByteArray items(reinterpret_cast<const char *>(r.payload), r.expectedLength);
            return items.contains(QByteArray::fromHex("80094017" "7a")); // parameter 9 := 6010
        };
        bus.armFault({VdLineFaultKind(kind), n}, anyRequest ? VdRequestTest() : readsFirmware);
        QString seen;
        for (int i = 0; i < 6; ++i) {
            int32_t v = 0;
            seen += c.read(i == 2 ? 6010 : 6020, &v) == CB_STATUS_OK ? 'o' : 'x';
        }
        QCOMPARE(seen, expected);
        QVERIFY(bus.armedFaultHit());
        // A silent fault keeps the drive quiet for good, so it must be cleared before a read can
        // show that the drive still answers.
        if (kind == VD_LINE_SILENT) {
            bus.clearFaults();
            int32_t v = 0;
            QCOMPARE(c.read(6020, &v), CbStatus(CB_STATUS_OK));
        }
    }

    // With the echo fault, the request's own bytes come back before the reply. Receiving packet by
    // packet with the low-level calls shows both: first an INSTANT_CMD id, then the
    // INSTANT_CMD_RET that carries the read result.
    void echoedRequestArrivesBeforeTheReply()
    {
        VirtualBusConfig config;
        config.faults = {{VD_LINE_ECHO, 1}};
        VirtualBus bus(config);
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        // Packet by packet: first the request itself, then the drive's reply.
        const uint8_t payload[] = {0x80, 0x0A, 0x40, 0x00, 0x00, 0x80, 0x09, 0x40, 0x17, 0x84};
        QCOMPARE(cbSendPacket(c.handle, CBCMD_INSTANT_CMD, 1, sizeof payload, payload), CbStatus(CB_STATUS_OK));
        QCOMPARE(cbReceivePacket(c.handle), CbStatus(CB_STATUS_OK));
        QCOMPARE(cbReceiverOf(c.handle)->id, uint8_t(CBCMD_INSTANT_CMD));
        QCOMPARE(cbReceivePacket(c.handle), CbStatus(CB_STATUS_OK));
        QCOMPARE(cbReceiverOf(c.handle)->id, uint8_t(CBCMD_INSTANT_CMD_RET));
        int32_t type = 0;
        QCOMPARE(cbTakeReadResult(c.handle, &type), CbStatus(CB_STATUS_OK));
        QCOMPARE(type, 11001);
        // The bus library's exchanges pass over the echo.
        QCOMPARE(c.read(6020, &type), CbStatus(CB_STATUS_OK));
        QCOMPARE(type, 11001);
    }

    // Each of the ten exchanges queues one address item and 39 values, for 40 items in all. Paced
    // at 460800 baud with a 5 ms turnaround, the loop cannot finish faster than 10 × (250 × 10 /
    // 460800 s + 5 ms) ≈ 104.25 ms.
    void pacingAndTurnaroundHoldRepliesBack()
    {
        VirtualBusConfig config;
        config.pace = true;
        config.turnaroundUs = 5000;
        VirtualBus bus(config);
        QVERIFY(bus.start());
        BusClient c;
        QVERIFY(c.open(bus));
        QElapsedTimer t;
        t.start();
        for (int n = 0; n < 10; ++n) {
            CbStatus st = cbQueueItem(c.handle, CB_ITEM_ADDRESS, 13);
            for (int i = 0; i < 39; ++i)
                st |= cbQueueItem(c.handle, CB_ITEM_VALUE24, 0);
            st |= cbRunInstantQueue(c.handle, 1);
            QCOMPARE(st, CB_STATUS_OK);
        }
        // Each exchange: 125 request and 125 reply bytes at 10 bits per 460800 s, plus 5 ms.
        const double least = 10 * (250 * 10.0 / 460800 + 0.005);
        QVERIFY2(double(t.elapsed()) >= least * 1000, qPrintable(QString::number(t.elapsed())));
    }

    // Pacing delivers a byte once its ten bits have crossed the line at 460800 baud: none at
    // once, the first after 21.7 us, 46 after one millisecond.
    void pacedBytesCrossTheLine_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("bytes");
        QTest::newRow("at the start") << 0.0 << 0;
        QTest::newRow("just before the first stop bit") << 21.6e-6 << 0;
        QTest::newRow("first byte crossed") << 21.8e-6 << 1;
        QTest::newRow("exactly ten byte times") << 10 * 10.0 / 460800 << 10;
        QTest::newRow("one millisecond") << 1e-3 << 46;
        QTest::newRow("a 125-byte packet") << 2.7127e-3 << 125;
        QTest::newRow("before the start") << -1.0 << 0;
    }

    // The rows follow 460800 / 10 = 46080 bytes per second, counting only whole bytes. For
    // example, 1 ms gives 46.08 and so 46 bytes, 2.7127 ms gives 125, and a negative time gives 0.
    void pacedBytesCrossTheLine()
    {
        QFETCH(double, seconds);
        QFETCH(int, bytes);
        QCOMPARE(VdPty::bytesCrossed(seconds), bytes);
    }

    // The nodes column lists each node's address, with "L" when it starts in the loader, and then
    // the device type of the first node. "--node=255:loader" shows that the equals form is
    // accepted too.
    void optionsParse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QString>("nodes"); // address[L] per node, type of the first
        QTest::newRow("defaults") << QStringList() << "" << "1 11001";
        QTest::newRow("nodes and model")
            << QStringList{"--model", "4000", "--node", "3", "--node=255:loader"} << "" << "3 255L 4000";
        QTest::newRow("all options")
            << QStringList{"--pace", "--turnaround-us", "250", "--fault", "drop:5", "--fault",
                           "echo", "--state", "/tmp/x", "--link", "/tmp/l"} << "" << "1 11001";
        QTest::newRow("duplicate node") << QStringList{"--node", "2", "--node", "2"} << "--node" << "";
        QTest::newRow("node out of range") << QStringList{"--node", "0"} << "--node" << "";
        QTest::newRow("bad node suffix") << QStringList{"--node", "2:boot"} << "--node" << "";
        QTest::newRow("unknown fault") << QStringList{"--fault", "melt"} << "--fault" << "";
        QTest::newRow("fault period 0") << QStringList{"--fault", "drop:0"} << "--fault" << "";
        QTest::newRow("missing value") << QStringList{"--model"} << "--model" << "";
        QTest::newRow("unknown option") << QStringList{"--fast"} << "unknown option" << "";
    }

    // For a rejected row, only the start of the message is checked, and o is not inspected. The
    // message must begin with the option at fault, or with "unknown option".
    void optionsParse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(QString, nodes);
        std::vector<std::string> a;
        for (const QString &s : args)
            a.push_back(s.toStdString());
        VdOptions o;
        const QString problem = QString::fromStdString(vdParseOptions(a, o));
        if (!error.isEmpty()) {
            QVERIFY2(problem.startsWith(error), qPrintable(problem));
            return;
        }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QStringList got;
        for (const VirtualDriveConfig &n : o.bus.nodes)
            got << QString::number(n.address) + (n.inLoader ? "L" : "");
        got << QString::number(o.bus.nodes.front().deviceType);
        QCOMPARE(got.join(' '), nodes);
        // Only the "all options" row passes --pace, so these checks apply to its values: two
        // faults, with the first one's period of 5 taken from "drop:5".
        if (args.contains("--pace")) {
            QVERIFY(o.bus.pace);
            QCOMPARE(o.bus.turnaroundUs, 250);
            QCOMPARE(int(o.bus.faults.size()), 2);
            QCOMPARE(o.bus.faults[0].n, 5);
            QCOMPARE(QString::fromStdString(o.bus.statePath), QString("/tmp/x"));
            QCOMPARE(QString::fromStdString(o.linkPath), QString("/tmp/l"));
        }
    }

    // The program is expected next to the test binary. The help text must name every option, every
    // fault kind and the ":loader" suffix, and --version must print exactly the name and the
    // build's version.
    void programServesUntilTerminated()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/korvala-vdrive";
        QProcess help;
        help.start(program, {"--help"});
        QVERIFY(help.waitForFinished(5000));
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        for (const char *option : {"--model", "--node", "--pace", "--turnaround-us", "--fault",
                                   "--state", "--link", "--help", "--version", "drop", "crc", "silent",
                                   "echo", "hangup", ":loader"})
            QVERIFY2(text.contains(option), option);
        QProcess version;
        version.start(program, {"--version"});
        QVERIFY(version.waitForFinished(5000));
        QCOMPARE(version.exitCode(), 0);
        QCOMPARE(version.readAllStandardOutput(), QByteArray("korvala-vdrive " KORVALA_VERSION "\n"));

        QTemporaryDir dir;
        const QString link = dir.filePath("drive");
        QProcess p;
        // Two nodes, one of them in the loader, both with model 11000. The link and state paths
        // are placed in a temporary directory.
        p.start(program, {"--node", "1", "--node", "255:loader", "--model", "11000", "--link",
                          link, "--state", dir.filePath("nv")});
        QVERIFY(p.waitForStarted());
        // The first line the program writes to standard output is the path of its pseudo-terminal,
        // and the --link path must be a symlink to it.
        QTRY_VERIFY(p.canReadLine());
        const QString path = QString::fromUtf8(p.readLine()).trimmed();
        QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));
        QCOMPARE(QFileInfo(link).symLinkTarget(), path);

        // The read timeout is set before the bus is opened directly on the pty path, outside
        // BusClient.
        QVERIFY(cbSetReadTimeout(300) == CB_STATUS_OK);
        const int handle = cbBusOpen(path.toLatin1().constData());
        QVERIFY(handle >= 0);
        // Both nodes report the --model value, including the one still in the loader.
        for (int node : {1, 255}) {
            int32_t type = 0;
            CbStatus st = cbQueueParamRead(handle, 6020);
            st |= cbRunInstantQueue(handle, uint8_t(node));
            st |= cbTakeReadResult(handle, &type);
            QCOMPARE(st, CB_STATUS_OK);
            QCOMPARE(type, 11000);
        }
        QCOMPARE(cbBusClose(handle), CB_STATUS_OK);

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // QFileInfo::exists follows symlinks and is false for a dangling one, so isSymLink is also
        // checked to catch a link left behind.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

        QProcess bad;
        // An unknown fault kind makes the program exit with code 2.
        bad.start(program, {"--fault", "melt"});
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), 2);
    }
};

// The GUI-less main creates a QCoreApplication, which applicationDirPath needs to find the
// program.
QTEST_GUILESS_MAIN(TestVdriveLine)
#include "test_vdrive_line.moc"
