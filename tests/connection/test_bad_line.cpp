// The worker on a line that fails at one chosen exchange: what it says, what it stops sending,
// and what it never claims. The exhaustive matrix over every exchange of every task lives in
// the fault campaign; these are the cases that each guard one decision of the worker.
#include "workerfixture.h"

#include "cbitem.h"
#include "firmwarefile.h"
#include "drive.h"

#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <unistd.h>

namespace {

// Whether a request's items name `address` as the parameter to read (through parameter 9) or
// to write (an address item followed by a 32-bit value).
bool carries(const CbReceiver &r, int address, bool write)
{
    int pos = 0, type = 0, previousType = -1;
    int32_t value = 0, previous = -1;
    while (cbTakeReturnItem(r.payload, r.expectedLength, &pos, &value, &type) == CB_STATUS_OK) {
        if (!write && previousType == CB_ITEM_ADDRESS && previous == 9 && type == CB_ITEM_VALUE24 &&
            value == int16_t(address))
            return true;
        if (write && previousType == CB_ITEM_ADDRESS && previous == address && type == CB_ITEM_VALUE32)
            return true;
        previousType = type;
        previous = value;
    }
    return false;
}
VdRequestTest reads(int address) { return [=](const CbReceiver &r) { return carries(r, address, false); }; }
VdRequestTest writes(int address) { return [=](const CbReceiver &r) { return carries(r, address, true); }; }

QList<quint16> image(int words)
{
    QList<quint16> w;
    for (int i = 0; i < words; ++i)
        w.append(quint16(0x1234 + 2 * i));
    return w;
}

// CPU time the thread named `name` of this process has used, in clock ticks.
long threadTicks(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        std::ifstream stat(tasks.filePath(tid + "/stat").toStdString());
        std::string field;
        long ticks = 0;
        // Fields 14 and 15 are user and system time; the name (field 2) has no spaces here.
        for (int i = 1; i <= 15 && stat >> field; ++i)
            if (i >= 14)
                ticks += std::stol(field);
        return ticks;
    }
    return -1;
}

const QString commReport = QStringLiteral("Communication error flags: <br>");

} // namespace

class TestBadLine : public QObject
{
    Q_OBJECT
    WorkerFixture f;
    QTemporaryDir dir;

    QStringList upgradeLinesFrom(qsizetype from) const
    {
        QStringList lines;
        for (qsizetype i = from; i < f.firmware->size(); ++i)
            lines << f.firmware->at(i).at(0).toString();
        return lines;
    }

private slots:
    void cleanup()
    {
        f.conn.reset();
        f.bus.reset();
    }

    // A lost reply at connect is asked again once; a drive that stays silent is reported as not
    // answering, never as a loader or an unknown model. The write that opens the session is
    // not repeated, and "Connected" waits for it.
    void connectReadsAgainOnce_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("sessionWrite"); // the fault hits the write of 15, not the first read
        QTest::addColumn<bool>("connects");
        QTest::newRow("one reply lost") << int(VD_LINE_DROP) << false << true;
        QTest::newRow("one reply garbled") << int(VD_LINE_CRC) << false << true;
        QTest::newRow("silent") << int(VD_LINE_SILENT) << false << false;
        QTest::newRow("session write lost") << int(VD_LINE_DROP) << true << false;
    }

    void connectReadsAgainOnce()
    {
        QFETCH(int, fault);
        QFETCH(bool, sessionWrite);
        QFETCH(bool, connects);
        QVERIFY(f.startBus());
        f.startWorker();
        f.bus->armFault({VdLineFaultKind(fault), 0},
                        sessionWrite ? writes(reg::SESSION) : reads(reg::APP_RUNNING));
        f.conn->connectToNode(f.port(), 1);
        f.conn->requestDownload();
        if (connects) {
            QVERIFY(f.waitFor(*f.params, 0));
            QCOMPARE(f.lastParameters().get("HWTYPE").value, 11001.0);
            QVERIFY2(f.errors->isEmpty(), qPrintable(f.errorTexts().join('\n')));
            return;
        }
        QVERIFY(f.waitForStatus("No answer from the drive"));
        QVERIFY(f.waitFor(*f.errors, 0));
        QVERIFY2(f.errorTexts().first().startsWith(commReport), qPrintable(f.errorTexts().first()));
        QVERIFY(f.errorTexts().first().contains("Not connected."));
        for (const auto &args : *f.status)
            QVERIFY(args.at(1).toString() != "Connected");
        QVERIFY(f.firmware->isEmpty()); // not taken for a loader
    }

    // A drive that falls silent mid-apply: the apply stops at that write, nothing more is sent,
    // and the save queued behind it is reported as not done.
    void applyStopsAtTheFirstUnansweredWrite()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        Connection::DriveWaits waits;
        waits.readTimeoutMs = 300;
        f.conn->setDriveWaits(waits);
        QVERIFY(f.connectAndDownload());
        f.bus->armFault({VD_LINE_SILENT, 2}, writes(reg::RETURN_FORM));
        f.conn->setParameters(f.lastParameters());
        f.conn->postTask(Connection::TaskApply);
        f.conn->postTask(Connection::TaskSaveToDrive);
        QVERIFY(f.waitForStatus("Disconnected"));
        QVERIFY(f.bus->armedFaultHit());
        // After the form: one write answered and the one that got none; no disconnect write.
        QCOMPARE(f.bus->exchanges() - f.bus->armedFaultTriggeredAt(), 2ul);
        const qsizetype save = f.waitFinished(Connection::TaskSaveToDrive);
        QVERIFY(save >= 0);
        QVERIFY(!f.finishedOk(save));
        QVERIFY(f.waitFor(*f.errors, 0));
        QVERIFY(f.errorTexts().first().startsWith(commReport));
        QVERIFY2(f.errorTexts().first().endsWith("<br>Not sent to the drive: save to drive."),
                 qPrintable(f.errorTexts().first()));
    }

    // No check exchange of an upgrade passes unless it was answered, and success is said only
    // after the loader took the start command.
    void upgradeSucceedsOnlyOnAnsweredChecks_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value"); // of the loader command, or -1 for a read
        QTest::newRow("I/O check, 1230") << 1230 << false << true << 191 << 3;
        QTest::newRow("I/O check read, 1230") << 1230 << false << false << 552 << -1;
        QTest::newRow("I/O check read, 1262") << 1262 << true << false << 552 << -1;
        QTest::newRow("write protection") << 1262 << true << true << 191 << 7;
        QTest::newRow("core programming") << 1262 << true << true << 191 << 5;
        QTest::newRow("start command") << 1262 << true << true << 191 << 4;
        QTest::newRow("start command, 1209") << 1209 << false << true << 191 << 4;
    }

    void upgradeSucceedsOnlyOnAnsweredChecks()
    {
        QFETCH(int, loader);
        QFETCH(bool, withCore);
        QFETCH(bool, write);
        QFETCH(int, address);
        QFETCH(int, value);
        VirtualDriveConfig drive;
        drive.inLoader = true;
        drive.loaderVersion = loader;
        VirtualBusConfig config;
        config.nodes.push_back(drive);
        QVERIFY(f.startBus(config));
        f.startWorker();
        Connection::DriveWaits waits;
        waits.eraseMs = 400;
        waits.coreProgramMs = 1200;
        waits.startFirmwareMs = 100;
        f.conn->setDriveWaits(waits);
        f.conn->connectToNode(f.port(), 1);
        QVERIFY(f.waitForStatus("Connected") && f.waitFor(*f.firmware, 0));

        const QList<quint16> core = image(40);
        const QString file = dir.filePath("fw.qdf");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(firmwareFileBytes(11001, image(50), withCore ? &core : nullptr));
        out.close();
        // A loader command is the write of its value to 191; the check read is the one of 552
        // that follows the command before it.
        VdRequestTest when = write ? VdRequestTest([=](const CbReceiver &r) {
            int pos = 0, type = 0;
            int32_t v = 0, previous = -1;
            while (cbTakeReturnItem(r.payload, r.expectedLength, &pos, &v, &type) == CB_STATUS_OK) {
                if (previous == address && type == CB_ITEM_VALUE32 && v == value)
                    return true;
                previous = type == CB_ITEM_ADDRESS ? v : -1;
            }
            return false;
        })
                                   : reads(address);
        f.bus->armFault({VD_LINE_DROP, 0}, when);
        const qsizetype from = f.firmware->size();
        f.conn->setFirmwareFileName(file);
        f.conn->postTask(Connection::TaskFirmwareUpgrade);
        QTRY_VERIFY_WITH_TIMEOUT(f.firmware->size() > from && f.firmware->last().at(1).toBool(), 30000);
        const QStringList lines = upgradeLinesFrom(from);
        QVERIFY(f.bus->armedFaultHit());
        QVERIFY2(!lines.last().startsWith("<b>All done with success!</b>"), qPrintable(lines.join('\n')));
        QVERIFY(lines.last().contains("failed. Power off, reconnect and try again."));
        const bool checkLost = !write && address == 552;
        if (checkLost || (write && value == 3)) {
            QVERIFY2(!lines.contains("I/O side flash contents verified and passed"), qPrintable(lines.join('\n')));
            QVERIFY(!lines.contains("QuarnelCore flash contents verified and passed"));
        }
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString &l) { return l.startsWith("Errors occurred: " + commReport); }));
    }

    // Connected to a loader and idle, the worker sleeps between its passes as it does on a
    // running drive; a loop that never waits uses the whole of its second.
    void idleOnALoaderSleeps()
    {
        VirtualDriveConfig drive;
        drive.inLoader = true;
        VirtualBusConfig config;
        config.nodes.push_back(drive);
        QVERIFY(f.startBus(config));
        f.startWorker();
        f.conn->connectToNode(f.port(), 1);
        QVERIFY(f.waitForStatus("Connected") && f.waitFor(*f.firmware, 0));
        QTRY_VERIFY(f.conn->pendingTasks().isEmpty());
        const long before = threadTicks("KorvalaWorker");
        QVERIFY2(before >= 0, "the worker thread is not named");
        QTest::qWait(1500);
        const long used = threadTicks("KorvalaWorker") - before;
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        QVERIFY2(used < ticksPerSecond / 2, qPrintable(QString("%1 ticks in 1.5 s").arg(used)));
    }

    // While a task waits for a reply, the window's posts do not wait with it: a disable gets
    // into the queue at once.
    void postsDoNotWaitForTheLine()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        Connection::DriveWaits waits;
        waits.readTimeoutMs = 4000;
        f.conn->setDriveWaits(waits);
        QVERIFY(f.connectAndDownload());
        f.conn->setCaptureSettings(1000, 0, QList<bool>(16, true));
        f.bus->armFault({VD_LINE_SILENT, 0}, writes(reg::CAPTURE_SOURCES));
        f.conn->postTask(Connection::TaskStartCapture);
        QTRY_VERIFY(f.bus->armedFaultHit());
        QElapsedTimer posting;
        posting.start();
        f.conn->setEnableRequest(false);
        f.conn->postTask(Connection::TaskEnable);
        QVERIFY2(posting.elapsed() < 2000, qPrintable(QString("%1 ms").arg(posting.elapsed())));
        QCOMPARE(f.conn->pendingTasks().first(), Connection::TaskEnable);
    }
};

QTEST_GUILESS_MAIN(TestBadLine)
#include "test_bad_line.moc"
