// The connection worker against virtual drives: posting rules, scan, connect and version
// checks, download, apply, device errors, status polling and losing the drive.
#include "workerfixture.h"

#include "drive.h"

namespace {
// Status the worker shows when it refuses a task for want of a connection; two tests wait for
// exactly this text.
const QString notConnected = "Last command failed because not connected";
// Start of the error report after the line stops answering; silentDriveEndsTheConnection checks
// that the report begins with it.
const QString open = "Communication error flags: <br>* Communication (cheksum mismatch)<br>";

// Puts a single drive on an otherwise default bus, so data rows can vary that one drive.
VirtualBusConfig oneDrive(const VirtualDriveConfig &drive)
{
    VirtualBusConfig config;
    config.nodes.push_back(drive);
    return config;
}
} // namespace

// Each slot builds what it needs through the fixture f: a virtual bus, a worker and recorders of
// the worker's signals for status, errors, finished tasks, downloads, nodes and firmware lines.
// Tests drive the worker only through its posts and wait on those recorders.
class TestConnection : public QObject
{
    Q_OBJECT
    WorkerFixture f;

private slots:
    void init()
    {
        // The documentation links inside the error texts are built from this variable. A fixed
        // value makes the expected strings in versionWindow and silentDriveEndsTheConnection
        // exact, so it is set before any worker starts.
        qputenv("KORVALA_DOC_BASE", "http://docs.invalid");
    }

    void cleanup()
    {
        // The worker goes first: destroying it finishes the running task and disconnects over the
        // line (destructionWaitsForTheRunningTask sees the session cleared), which needs the bus
        // still there.
        f.conn.reset();
        f.bus.reset();
    }

    void tasksNeedAConnection()
    {
        // No bus is started, so any drive task is refused.
        f.startWorker();
        f.conn->postTask(Connection::TaskApply);
        QVERIFY(f.waitForStatus(notConnected));
        QCOMPARE(f.status->last().at(0).toBool(), false);
        // waitFinished gives the index of the matching taskFinished record, or a negative one if
        // none came; even a refused task reports its end, as not ok.
        const qsizetype apply = f.waitFinished(Connection::TaskApply);
        QVERIFY(apply >= 0);
        QVERIFY(!f.finishedOk(apply));
    }

    // Every task ends with taskFinished: ok for what the drive confirmed, not ok for a refusal
    // or a failed connect; the identity follows the connection.
    void tasksFinishWithTheirOutcome()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        // No node answers at address 7, so the connect ends not ok and the identity stays
        // unconnected.
        f.conn->connectToNode(f.port(), 7); // nobody there
        qsizetype end = f.waitFinished(Connection::TaskConnect);
        QVERIFY(end >= 0);
        QVERIFY(!f.finishedOk(end));
        QVERIFY(!f.conn->driveIdentity().connected);

        QVERIFY(f.connectAndDownload());
        // Searching from end + 1 skips the failed connect's record and finds the one from
        // connectAndDownload.
        end = f.waitFinished(Connection::TaskConnect, end + 1);
        QVERIFY(end >= 0);
        QVERIFY(f.finishedOk(end));
        const Connection::DriveIdentity id = f.conn->driveIdentity();
        QVERIFY(id.connected && !id.inLoader);
        QCOMPARE(id.port, f.port());
        QCOMPARE(id.address, 1);
        // Each identity field matches the drive parameter it was read from at connect.
        QCOMPARE(id.deviceType, f.drive()->parameter(6020));
        QCOMPARE(id.firmwareVersion, f.drive()->parameter(6010));
        QCOMPARE(id.coreFirmwareVersion, f.drive()->parameter(6014));
        QCOMPARE(id.protocolVersion, f.drive()->parameter(3));

        // A value the drive refuses: the check of the device errors behind the apply fails.
        Parameters set = f.lastParameters();
        Parameter mmc = set.get("MMC");
        // For the default drive this lies above the downloaded maximum, and the drive rejects it
        // as too high (see refusedValueIsReportedAndDisconnects).
        mmc.value = mmc.max * 2 + 1;
        set.set(mmc);
        f.conn->setParameters(set);
        // Counting records now lets the waits below ignore those of the connect and the download.
        const qsizetype from = f.finished->size();
        f.conn->postTask(Connection::TaskApply);
        f.conn->requestDeviceErrors();
        // The check queued behind the apply finds the refusal and ends not ok.
        const qsizetype check = f.waitFinished(Connection::TaskDeviceErrors, from);
        QVERIFY(check >= 0);
        QVERIFY(!f.finishedOk(check));

        // A refusal ends the connection; the identity may be cleared a little after the status,
        // hence the retry loop.
        QVERIFY(f.waitForStatus("Disconnected"));
        QTRY_VERIFY(!f.conn->driveIdentity().connected);
    }

    // The stimulus stopped while no drive is connected (the window does so for Esc and when the
    // box is unticked) has nothing to stop and reports no failure.
    void stoppingTheStimulusWithoutADriveSaysNothing()
    {
        f.startWorker();
        // Starting and then stopping the stimulus with no drive connected; neither call may
        // produce a status.
        f.conn->setStimulus(100, 1, -100, 1, true);
        f.conn->setStimulus(0, 1, 0, 1, false);
        // Posted last, the refused apply marks the point where the stop has been handled: its
        // status being the only one proves the stop said nothing.
        f.conn->postTask(Connection::TaskApply); // refused after the stop has been taken
        QVERIFY(f.waitForStatus(notConnected));
        QCOMPARE(f.status->size(), 1);
    }

    void postingRules()
    {
        using C = Connection;
        using Tasks = QList<C::Task>;
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        // A restart keeps the worker busy for its wait; meanwhile the queue shows the rules.
        f.conn->postTask(Connection::TaskRestart);
        // Once the restart has left the queue, the worker is busy in its wait, and every post
        // below stays queued where pendingTasks can see it.
        QTRY_VERIFY(f.conn->pendingTasks().isEmpty());
        // A disconnect drops polls and downloads but runs what the user asked of the drive.
        f.conn->postTask(Connection::TaskApply);
        f.conn->postTask(Connection::TaskDownload);
        f.conn->postTask(Connection::TaskStatusPoll);
        f.conn->postTask(Connection::TaskSaveToDrive);
        f.conn->postTask(Connection::TaskDisconnect);
        // The disconnect dropped the download and the poll posted before it but kept the apply and
        // the save, and it went to the back.
        QCOMPARE(f.conn->pendingTasks(), (Tasks{C::TaskApply, C::TaskSaveToDrive, C::TaskDisconnect}));
        f.conn->setEnableRequest(true);
        // An enable request goes to the back, behind the disconnect.
        f.conn->postTask(Connection::TaskEnable);
        QCOMPARE(f.conn->pendingTasks(), (Tasks{C::TaskApply, C::TaskSaveToDrive, C::TaskDisconnect, C::TaskEnable}));
        f.conn->setEnableRequest(false);
        // A disable jumps ahead of everything, including the earlier enable, which stays where it
        // was.
        f.conn->postTask(Connection::TaskEnable);
        QCOMPARE(f.conn->pendingTasks(), (Tasks{C::TaskEnable, C::TaskApply, C::TaskSaveToDrive, C::TaskDisconnect, C::TaskEnable}));
        f.conn->postTask(Connection::TaskRestart);
        f.conn->postTask(Connection::TaskDisconnect);
        // The second disconnect removes the first and takes the back again, behind the restart
        // posted just before it.
        QCOMPARE(f.conn->pendingTasks(),
                 (Tasks{C::TaskEnable, C::TaskApply, C::TaskSaveToDrive, C::TaskEnable, C::TaskRestart, C::TaskDisconnect}));
        // The whole queue then runs and ends in a disconnect.
        QVERIFY(f.waitForStatus("Disconnected"));
    }

    // The window's disconnect with unapplied and unsaved changes: apply, check, save and
    // disconnect are posted back to back while the worker is busy. All of it reaches the drive,
    // and the save is confirmed before the bus closes.
    void disconnectRunsTheUsersWritesFirst()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        Parameters set = f.lastParameters();
        Parameter kvp = set.get("KVP");
        kvp.value += 7;
        set.set(kvp);
        // While the download runs, the next four posts pile up and are then taken back to back, as
        // the window posts them.
        f.conn->requestDownload(); // keeps the worker busy
        f.conn->setParameters(set);
        f.conn->postTask(Connection::TaskApply);
        f.conn->requestDeviceErrors();
        f.conn->postTask(Connection::TaskSaveToDrive);
        f.conn->postTask(Connection::TaskDisconnect);
        QVERIFY(f.waitForStatus("Disconnected"));
        const qsizetype save = f.waitFinished(Connection::TaskSaveToDrive);
        QVERIFY(save >= 0);
        QVERIFY(f.finishedOk(save));
        // The value is both live and saved, so the save reached the drive before the disconnect
        // closed the bus.
        QCOMPARE(double(f.drive()->parameter(reg::KVP)), kvp.value);
        QCOMPARE(double(f.drive()->savedParameter(reg::KVP)), kvp.value);
        QVERIFY2(f.errors->isEmpty(), qPrintable(f.errorTexts().join('\n')));
    }

    void scanFindsDriveAndLoader()
    {
        VirtualBusConfig config;
        VirtualDriveConfig drive;
        drive.address = 1;
        drive.deviceType = 11001;
        VirtualDriveConfig loader;
        loader.address = 255;
        loader.deviceType = 4002;
        loader.inLoader = true;
        // The loader sits at 255 and is flagged inLoader; the scan reports each node with its own
        // mode and type.
        config.nodes = {drive, loader};
        QVERIFY(f.startBus(config));
        f.startWorker();
        f.conn->scanBus(f.port());
        QVERIFY(f.waitFor(*f.nodes, 0));
        // The last nodes signal carries the whole list found as its first argument; here address 1
        // comes before 255.
        const auto found = f.nodes->last().at(0).value<QList<NodeType>>();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].address, 1);
        QCOMPARE(found[0].inFirmwareUpgradeMode, false);
        QCOMPARE(found[0].deviceType, 11001);
        QCOMPARE(found[1].address, 255);
        QCOMPARE(found[1].inFirmwareUpgradeMode, true);
        QCOMPARE(found[1].deviceType, 4002);
        QVERIFY(f.errors->isEmpty());
    }

    void portThatCannotBeOpened()
    {
        f.startWorker();
        // A device path that does not exist: the connect fails, and the system's reason is kept
        // inside the report.
        f.conn->connectToNode("/dev/ttyKORVALA_MISSING", 1);
        QVERIFY(f.waitForStatus("Connect failed"));
        QVERIFY(f.waitFor(*f.errors, 0));
        QVERIFY(f.errorTexts().first().startsWith(
            "Unable to connect. Possibly incompatible COM adapter selected or device is already used by another "
            "application"));
        QVERIFY(f.errorTexts().first().contains("does not exist"));
    }

    void versionWindow_data()
    {
        QTest::addColumn<bool>("loader");
        // In these rows a firmware pair passes when its version and its oldest compatible version
        // bracket 1050: 1051/1050 and 1040/1060 pass, 1049/1049 is too old and 1051/1051 too new.
        // The core and protocol windows behave the same way, and 24/25 brackets 25. Loader rows
        // use the bootloader and loader protocol windows instead, where 1200 and protocol 20 pass.
        QTest::addColumn<QList<int>>("versions"); // firmware, its oldest, core, its oldest, protocol, its oldest
        QTest::addColumn<QString>("refusal");     // empty when the drive is accepted
        QTest::newRow("fw 1050/1050") << false << QList<int>{1050, 1050, 1050, 1050, 25, 25} << "";
        QTest::newRow("fw 1049/1049") << false << QList<int>{1049, 1049, 1050, 1050, 25, 25}
                                      << "Device firmware version too old, not supported by this software version. "
                                         "Check for firmware upgrades at http://docs.invalid/wiki/Firmware. Connected "
                                         "FW Version: 1049. Use older Korvala version to upgrade firmware.";
        QTest::newRow("fw 1051/1050") << false << QList<int>{1051, 1050, 1050, 1050, 25, 25} << "";
        QTest::newRow("fw 1051/1051") << false << QList<int>{1051, 1051, 1050, 1050, 25, 25}
                                      << "Device firmware version too new, not supported by this software version. "
                                         "Check for Korvala upgrades. Connected FW version: 1051";
        QTest::newRow("fw 1040/1060") << false << QList<int>{1040, 1060, 1050, 1050, 25, 25} << "";
        QTest::newRow("core 1049/1049") << false << QList<int>{1050, 1050, 1049, 1049, 25, 25}
                                        << "Device QuarnelCore firmware version too old, not supported by this "
                                           "software version. Check for firmware upgrades at "
                                           "http://docs.invalid/wiki/Firmware. Connected QC FW Version: 1049. Use "
                                           "older Korvala version to upgrade firmware.";
        QTest::newRow("core 1070/1060") << false << QList<int>{1050, 1050, 1070, 1060, 25, 25}
                                        << "Device QuarnelCore firmware version too new, not supported by this "
                                           "software version. Check for Korvala upgrades. Connected QC FW version: "
                                           "1070";
        QTest::newRow("protocol 24/24") << false << QList<int>{1050, 1050, 1050, 1050, 24, 24}
                                        << "Corabus protocol version too old, not supported by this software "
                                           "version. Check older Korvala versions. Connected CBV2 Version: 24";
        QTest::newRow("protocol 26/26") << false << QList<int>{1050, 1050, 1050, 1050, 26, 26}
                                        << "Corabus protocol version too new, not supported by this software "
                                           "version. Check for Korvala upgrades. Connected CBV2 Version: 26";
        QTest::newRow("protocol 24/25") << false << QList<int>{1050, 1050, 1050, 1050, 24, 25} << "";
        // The core values are 0 in loader rows; versionWindow sets the core fields only when the
        // drive is not in its loader.
        QTest::newRow("loader 1200, protocol 20/20") << true << QList<int>{1200, 1200, 0, 0, 20, 20} << "";
        QTest::newRow("loader protocol 19/19") << true << QList<int>{1200, 1200, 0, 0, 19, 19}
                                               << "Corabus protocol version too old, not supported by this software "
                                                  "version. Check older Korvala versions. Connected CBV2 Version: 19";
        QTest::newRow("loader 1199/1199") << true << QList<int>{1199, 1199, 0, 0, 25, 25}
                                          << "Bootloader version too old, not supported by this software version. "
                                             "Check older Korvala versions. Connected BL Version: 1199";
        QTest::newRow("loader 1301/1301") << true << QList<int>{1301, 1301, 0, 0, 25, 25}
                                          << "Bootloader version too new, not supported by this software version. "
                                             "Check for Korvala upgrades. Connected BL Version: 1301";
    }

    void versionWindow()
    {
        QFETCH(bool, loader);
        QFETCH(QList<int>, versions);
        QFETCH(QString, refusal);
        VirtualDriveConfig drive;
        drive.inLoader = loader;
        if (loader) {
            drive.loaderVersion = versions[0];
            drive.loaderCompat = versions[1];
        } else {
            drive.firmwareVersion = versions[0];
            drive.firmwareCompat = versions[1];
            drive.coreVersion = versions[2];
            drive.coreCompat = versions[3];
        }
        // Both protocol fields get the row's values, so the check sees them whichever mode the
        // drive is in.
        drive.protocolVersion = drive.loaderProtocolVersion = versions[4];
        drive.protocolCompat = drive.loaderProtocolCompat = versions[5];
        QVERIFY(f.startBus(oneDrive(drive)));
        f.startWorker();
        f.conn->connectToNode(f.port(), 1);
        if (refusal.isEmpty()) {
            QVERIFY(f.waitForStatus("Connected"));
            QVERIFY(f.errors->isEmpty());
            // An accepted loader must also emit on the firmware signal, not only the Connected
            // status.
            if (loader)
                QVERIFY(f.waitFor(*f.firmware, 0));
            return;
        }
        QVERIFY(f.waitFor(*f.errors, 0));
        // The refusal is the only error reported, word for word.
        QCOMPARE(f.errorTexts(), QStringList{refusal});
        // A refused drive leaves the worker free to connect elsewhere.
        WorkerFixture good;
        // The second fixture brings its own default bus; the same worker connects there, so the
        // refused drive left it free.
        QVERIFY(good.startBus());
        f.conn->connectToNode(good.port(), 1);
        QVERIFY(f.waitForStatus("Connected"));
    }

    void unsupportedModel()
    {
        VirtualDriveConfig drive;
        // The worker has no model for type 3999; the status and the report both say so, and the
        // report quotes the id.
        drive.deviceType = 3999;
        QVERIFY(f.startBus(oneDrive(drive)));
        f.startWorker();
        f.conn->connectToNode(f.port(), 1);
        QVERIFY(f.waitForStatus("Unsupported device connected, try upgrading Korvala"));
        QVERIFY(f.waitFor(*f.errors, 0));
        QCOMPARE(f.errorTexts().first(), QString("Unsupported device model connected. Try upgrading Korvala to latest "
                                                 "version. Connected device ID 3999"));
    }

    void addressOf255MeansLoaderWithoutAsking()
    {
        // A drive running its firmware at 255: the worker does not ask parameter 2, takes it for a
        // loader and refuses its firmware version as a loader version.
        VirtualDriveConfig drive;
        drive.address = 255;
        QVERIFY(f.startBus(oneDrive(drive)));
        f.startWorker();
        // Connecting at 255 makes the worker treat the node as a loader without reading parameter
        // 2. The running drive's firmware version 1052 is then checked against the loader window
        // and found too old.
        f.conn->connectToNode(f.port(), 255);
        QVERIFY(f.waitFor(*f.errors, 0));
        QCOMPARE(f.errorTexts().first(), QString("Bootloader version too old, not supported by this software "
                                                 "version. Check older Korvala versions. Connected BL Version: 1052"));
    }

    void downloadInDisplayUnits()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        const Parameters p = f.lastParameters();
        QCOMPARE(f.params->last().at(1).toBool(), false);
        VirtualDrive *d = f.drive();
        struct Check { const char *name; uint16_t addr; double scaling; double offset; };
        // The display value is (raw + offset) / scaling, with the minimum and maximum at the
        // address with bit 0x4000 or 0x8000 set: a CM raw of 5 shows as 4, and an MPC raw of 10 as
        // 20.
        for (const Check &c : {Check{"KVP", 202, 1, 0}, Check{"CM", 559, 1, -1}, Check{"MPC", 566, 0.5, 0},
                               Check{"MMC", 411, 1000, 0}, Check{"HWTYPE", 6020, 1, 0}}) {
            const Parameter r = p.get(c.name);
            QCOMPARE(r.value, (d->parameter(c.addr) + c.offset) / c.scaling);
            QCOMPARE(r.min, (d->parameter(c.addr | 0x4000) + c.offset) / c.scaling);
            QCOMPARE(r.max, (d->parameter(c.addr | 0x8000) + c.offset) / c.scaling);
        }
        QVERIFY(p.get("MMC").max > p.get("MMC").min);
        QCOMPARE(p.get("HWTYPE").value, 11001.0);
        // The default drive lacks FWVER, and the download reports -1 for it.
        QCOMPARE(p.get("FWVER").value, -1.0); // Brisk only, not on a Lumo Pro
        QVERIFY(f.errors->isEmpty());
    }

    void applyWritesValuesThenOverrides()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        Parameters p = f.lastParameters();
        Parameter kvp = p.get("KVP");
        // Capped at the maximum so the drive accepts it.
        kvp.value = kvp.max > 50 ? 50 : kvp.max;
        p.set(kvp);
        Parameter ad = p.get("AD");
        ad.value = 1;
        p.set(ad);
        // Override 1 writes AD again after the catalogue walk; override 2 is off.
        Parameter a1 = p.get("overrideAddr1");
        a1.value = reg::AD;
        p.set(a1);
        Parameter v1 = p.get("overrideVal1");
        v1.value = 3.9; // truncated, not rounded
        p.set(v1);
        f.conn->setParameters(p);
        const qsizetype from = f.finished->size();
        f.conn->postTask(Connection::TaskApply);
        f.conn->requestDeviceErrors();
        // The writes run on the worker's thread, so the drive is polled until they land.
        QTRY_COMPARE(f.drive()->parameter(reg::KVP), int32_t(kvp.value));
        // The walk writes AD = 1 first and override 1 then writes 3; the drive ending at 3 shows
        // the override runs last.
        QTRY_COMPARE(f.drive()->parameter(reg::AD), 3);
        // Both ended as successes, and the check of the device errors found none.
        const qsizetype applied = f.waitFinished(Connection::TaskApply, from);
        QVERIFY(applied >= 0 && f.finishedOk(applied));
        // Searching from the apply's index finds the check that came after it.
        const qsizetype checked = f.waitFinished(Connection::TaskDeviceErrors, applied);
        QVERIFY(checked >= 0 && f.finishedOk(checked));
        QVERIFY2(f.errors->isEmpty(), qPrintable(f.errorTexts().join("\n")));
        QCOMPARE(f.lastStatus(), QString("Connected"));
    }

    void refusedValueIsReportedAndDisconnects()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        Parameters p = f.lastParameters();
        Parameter mmc = p.get("MMC");
        mmc.value = mmc.max * 2 + 1;
        p.set(mmc);
        f.conn->setParameters(p);
        f.conn->postTask(Connection::TaskApply);
        f.conn->requestDeviceErrors();
        QVERIFY(f.waitFor(*f.errors, 0));
        // The refused value comes back as a device error, listed in the same report that announces
        // the disconnect.
        QCOMPARE(f.errorTexts().first(),
                 QString("Communication error, disconnected.<br>Device errors: <br>* Value too high<br>"));
        QVERIFY(f.waitForStatus("Disconnected"));
    }

    void statusPollTexts()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        // The spies are attached before connecting, so no update after the connect is missed.
        QSignalSpy statusTexts(f.sig.get(), &WorkerSignals::statusRegisterUpdated);
        QSignalSpy faultTexts(f.sig.get(), &WorkerSignals::faultRegisterUpdated);
        QSignalSpy inputTexts(f.sig.get(), &WorkerSignals::physInputsUpdated);
        QVERIFY(f.connectAndDownload());
        f.drive()->setSupplyVolts(48.0);
        // Only an update counted after the voltage change can show 48 V; earlier ones carry the
        // old supply.
        const qsizetype seen = statusTexts.size();
        QVERIFY(f.waitFor(statusTexts, seen + 1));
        const QString status = statusTexts.last().at(0).toString();
        // The texts are HTML, with &nbsp; pairs between label and value and <br> at each line end.
        QVERIFY2(status.contains("HV bus voltage&nbsp;&nbsp;48.0 VDC<br>"), qPrintable(status));
        QVERIFY(status.contains("&#9679;&nbsp;&nbsp;Initialized"));
        QVERIFY(!faultTexts.isEmpty());
        QVERIFY(faultTexts.last().at(0).toString().contains("Fault location ID 1 "));
        QVERIFY(inputTexts.last().at(0).toString().contains("Analog in 1&nbsp;&nbsp;"));
    }

    void silentDriveEndsTheConnection()
    {
        VirtualBusConfig config;
        // The 200 leaves room for the connect and the download, which the test still requires to
        // succeed; the polls that follow meet the silence.
        config.faults.push_back({VD_LINE_SILENT, 200});
        QVERIFY(f.startBus(config));
        f.startWorker();
        QSignalSpy statusTexts(f.sig.get(), &WorkerSignals::statusRegisterUpdated);
        QVERIFY(f.connectAndDownload());
        // 20 s covers the polls up to the fault and the read time-outs that follow it.
        QVERIFY(f.waitForStatus("Disconnected", 20000));
        QVERIFY(f.errorTexts().last().startsWith(open));
        QVERIFY(f.errorTexts().last().contains(
            "<br>Disconnected. See troubleshooting at <a href=\"http://docs.invalid/wiki/"
            "Device_connection_troubleshooting\">http://docs.invalid/wiki/Device_connection_troubleshooting</a>"));
        // After the loss, the status register text falls back to a placeholder instead of keeping
        // stale values.
        QCOMPARE(statusTexts.last().at(0).toString(), QString("No connection, no data"));
    }

    void restartThenDisconnect()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        const unsigned long before = f.drive()->exchanges();
        QElapsedTimer t;
        t.start();
        f.conn->postTask(Connection::TaskRestart);
        f.conn->postTask(Connection::TaskDisconnect);
        QVERIFY(f.waitForStatus("Disconnected"));
        // The restart holds the worker at least 3.4 s before the disconnect can run.
        QVERIFY(t.elapsed() >= 3400);
        // The restart itself went over the line.
        QVERIFY(f.drive()->exchanges() > before);
        QVERIFY(f.errors->isEmpty());
    }

    void destructionWaitsForTheRunningTask()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.conn->postTask(Connection::TaskRestart);
        QTRY_VERIFY(f.conn->pendingTasks().isEmpty());
        QElapsedTimer t;
        t.start();
        // Destruction blocks until the restart's wait is over and the disconnect is written. The
        // cleared session shows the disconnect reached the drive, and the 5 s bound shows the
        // thread was not terminated.
        f.conn.reset(); // runs the restart to its end, disconnects and quits
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(f.drive()->parameter(reg::SESSION) == 0);
    }

    // The drive stops answering while the worker is destroyed: the error report's disconnect
    // must not discard the destructor's quit, or the loop idles on until it is terminated.
    void destructionWhileTheDriveFallsSilent()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        // With no predicate, no exchange is answered from now on.
        f.bus->armFault({VD_LINE_SILENT, 0});
        f.conn->requestDeviceErrors();
        QElapsedTimer t;
        t.start();
        f.conn.reset();
        // One read time-out for the request, one for the disconnect's write; a terminated
        // thread would have taken the destructor's full 5 s.
        QVERIFY2(t.elapsed() < 4500, qPrintable(QString::number(t.elapsed())));
        // The last status may still be waiting in the event queue when reset returns, hence the
        // retry.
        QTRY_COMPARE(f.lastStatus(), QString("Disconnected"));
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
