// Worker tasks beyond the connection itself: scope capture, the test stimulus, firmware upgrade,
// the motor measurement and the one-shot drive commands, against virtual drives.
#include "workerfixture.h"

#include "doclinks.h"
#include "firmwarefile.h"
#include "drive.h"

#include <QTemporaryDir>

namespace {
// Indices into the 16-entry channel table and the 16-flag selection list. Each test reads its
// samples back at these positions, so the values must match the connection's channel order.
enum Channel { TorqueRef = 0, VelMeas = 3, PosRef = 4, PosMeas = 5, HvBus = 8 };

// Builds the 16-flag list passed to setCaptureSettings, true at each listed index. An empty list
// gives all false, which captureNeedsAChannel uses to provoke the refusal. Indices must lie in
// 0..15.
QList<bool> selection(std::initializer_list<int> channels)
{
    QList<bool> flags(16, false);
    for (int c : channels)
        flags[c] = true;
    return flags;
}

// Sets up one virtual drive that starts in its loader with the given loader version. The tests
// pass 1 as defect to make the I/O checksum fail, 2 to make the core check fail, and leave it 0
// otherwise.
VirtualBusConfig loaderBus(int loaderVersion, int defect = 0)
{
    VirtualDriveConfig drive;
    drive.inLoader = true;
    drive.loaderVersion = loaderVersion;
    drive.flashDefect = defect;
    VirtualBusConfig config;
    config.nodes.push_back(drive);
    return config;
}

// Builds `words` words rising by 2 from seed. For example, image(3, 0x1234) gives 0x1234, 0x1236,
// 0x1238, which loaderVersionsTakeTheirBranches reads back from the I/O flash. Values wrap at 16
// bits.
QList<quint16> image(int words, quint16 seed)
{
    QList<quint16> w;
    for (int i = 0; i < words; ++i)
        w.append(quint16(seed + i * 2));
    return w;
}
} // namespace

class TestConnectionTasks : public QObject
{
    Q_OBJECT
    WorkerFixture f;
    // Holds every file written by writeFile for the life of the test object; writing a name again
    // overwrites the earlier file.
    QTemporaryDir dir;

    // Writes the bytes into dir and returns the path. A failed open or short write ends the whole
    // run through qFatal rather than failing one test.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Returns the text (argument 0) of every firmware signal recorded so far, in order, dropping
    // the done flag in argument 1.
    QStringList upgradeLines() const
    {
        QStringList lines;
        for (const auto &args : *f.firmware)
            lines << args.at(0).toString();
        return lines;
    }

    // Runs an upgrade with `file` on the connected loader and returns its lines after the
    // connect message; the last one came with done set.
    QStringList upgrade(const QString &file)
    {
        // Counting from the size before posting lets several upgrades on one connection each see
        // only their own lines.
        const qsizetype before = f.firmware->size();
        f.conn->setFirmwareFileName(file);
        f.conn->postTask(Connection::TaskFirmwareUpgrade);
        // Waits up to 60 s for a new line whose done flag is set. A timeout returns an empty list,
        // which every caller treats as failure.
        if (!QTest::qWaitFor([&] { return f.firmware->size() > before && f.firmware->last().at(1).toBool(); }, 60000))
            return {};
        return upgradeLines().mid(before);
    }

    // The virtual loader erases in 0.3 s, programs the core in 1 s and restarts in 0.4 s.
    void quickLoaderWaits()
    {
        // Each wait is set a little above the matching virtual loader time, so the worker never
        // moves on before the loader has finished that step.
        Connection::DriveWaits waits;
        waits.eraseMs = 400;
        waits.coreProgramMs = 1200;
        waits.startFirmwareMs = 600;
        waits.restartMs = 600;
        f.conn->setDriveWaits(waits);
    }

    // Needs a bus already started with a loader node. The waits are set before connecting, and
    // success needs both the Connected status and the first firmware line, the connect message
    // that upgrade() skips.
    bool connectToLoader()
    {
        f.startWorker();
        quickLoaderWaits();
        f.conn->connectToNode(f.port(), 1);
        return f.waitForStatus("Connected") && f.waitFor(*f.firmware, 0);
    }

private slots:
    // Runs after each test, dropping the connection before the bus so the next test builds both
    // afresh.
    void cleanup()
    {
        f.conn.reset();
        f.bus.reset();
    }

    // Tests a pure function with no bus. Word n goes to order[n % 3] at time (n / 3) × 0.0004 s.
    // Torque 0xFFFF is read as signed -1 and divided by 560. Velocity 0x0010 stays 16. The bus
    // channel reads 0xFFFF unsigned in hundredths, giving 655.35 V, and reads 9029 as 90.29 V.
    void wordsAreDealtToTheCapturedChannels()
    {
        QList<CaptureData> channels = Connection::channelTable(560.0);
        const QList<int> order{TorqueRef, VelMeas, HvBus};
        const int32_t words[] = {0xFFFF, 0x0010, 0xFFFF, 0x7FFF, -2, 9029};
        for (int n = 0; n < 6; ++n)
            Connection::distributeCaptureWord(channels, order, n, words[n], 0.0004);
        const auto &torque = channels[TorqueRef].samples;
        const auto &vel = channels[VelMeas].samples;
        const auto &bus = channels[HvBus].samples;
        QCOMPARE(torque, (QList<QPointF>{{0.0, -1.0 / 560.0}, {0.0004, 32767.0 / 560.0}}));
        QCOMPARE(vel, (QList<QPointF>{{0.0, 16.0}, {0.0004, -2.0}}));
        QCOMPARE(bus.size(), 2);
        QCOMPARE(bus[0].y(), 655.35);
        QCOMPARE(bus[1], QPointF(0.0004, 90.29));
    }

    // Runs a full capture round trip on a connected virtual drive, checking the plot, the sample
    // timing, the bus channel's values and the button texts along the way.
    void captureOfThreeChannels()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QSignalSpy buttons(f.sig.get(), &WorkerSignals::updateCaptureButtonText);
        QVERIFY(f.connectAndDownload());
        f.conn->setCaptureSettings(2500, 0, selection({TorqueRef, VelMeas, HvBus}));
        f.conn->postTask(Connection::TaskStartCapture);
        QVERIFY(f.waitFor(*f.plots, 0));
        const auto channels = f.plots->last().at(0).value<QList<CaptureData>>();
        QCOMPARE(channels.size(), 16);
        // The three counts sum to 2000 words dealt round-robin. 2000 / 3 leaves 2 over, so the
        // first two channels in the order get 667 samples and the third gets 666.
        QCOMPARE(channels[TorqueRef].samples.size(), 667);
        QCOMPARE(channels[VelMeas].samples.size(), 667);
        QCOMPARE(channels[HvBus].samples.size(), 666);
        QCOMPARE(channels[PosMeas].samples.size(), 0);
        // A Lumo captures on a 20 kHz clock: 2500 Hz is divider 7, 0.4 ms between samples.
        QCOMPARE(channels[VelMeas].samples[10].x(), 10 * 0.0004);
        QCOMPARE(channels[HvBus].unit, QString("V"));
        // The bus channel samples follow the virtual drive's bus voltage to within 2 V.
        QVERIFY(qAbs(channels[HvBus].samples[100].y() - f.drive()->busVolts()) < 2.0);
        // The button returns to "Start capture" once the download ends. The texts collected on the
        // way must show it passed through the waiting and downloading states.
        QTRY_COMPARE(buttons.last().at(0).toString(), QString("Start capture"));
        QStringList texts;
        for (const auto &args : buttons)
            texts << args.at(0).toString();
        QVERIFY(texts.contains("Scope waiting.."));
        QVERIFY(texts.contains("Downloading.."));
        QVERIFY(f.errors->isEmpty());
    }

    // Trigger mode 2 makes the capture wait. The test checks the capture is not downloaded early
    // and that the download uses the channel selection in force at the start, not a later one.
    void captureUsesTheSelectionItStartedWith()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.conn->setCaptureSettings(100, 2, selection({PosRef, PosMeas})); // waits for a setpoint change
        const qsizetype from = f.finished->size();
        f.conn->postTask(Connection::TaskStartCapture);
        f.conn->postTask(Connection::TaskStatusPoll);
        // Task results are found by their index in the finished list, counting from the size taken
        // before posting.
        const qsizetype started = f.waitFinished(Connection::TaskStartCapture, from);
        QVERIFY(started >= 0 && f.finishedOk(started));
        // The poll after the start would have found a capture that did not wait for its trigger
        // and queued its download, which ends before the next poll.
        const qsizetype polled = f.waitFinished(Connection::TaskStatusPoll, started);
        QVERIFY(polled >= 0);
        f.conn->postTask(Connection::TaskStatusPoll);
        QVERIFY(f.waitFinished(Connection::TaskStatusPoll, polled + 1) >= 0);
        // Two finished polls later there is still no plot, so the capture is still waiting for its
        // trigger.
        QVERIFY(f.plots->isEmpty());
        // Clearing the selection now must not alter the running capture. The plot below still
        // carries PosRef and PosMeas, each holding 1000 of the 2000 words, and PosRef stays
        // selected.
        f.conn->setCaptureSettings(100, 0, selection({})); // the window unticks everything meanwhile
        f.conn->setCommandedSetpoint(4000);
        // The incremental setpoint change is the trigger. At 100 Hz, 1000 samples take 10 s, so 40
        // s leaves room for the download.
        f.conn->postTask(Connection::TaskIncrementalSetpoint);
        QVERIFY(f.waitFor(*f.plots, 0, 40000));
        const auto channels = f.plots->last().at(0).value<QList<CaptureData>>();
        QCOMPARE(channels[PosRef].samples.size(), 1000);
        QCOMPARE(channels[PosMeas].samples.size(), 1000);
        QVERIFY(channels[PosRef].selected);
    }

    // An empty selection is refused with an error, and the status staying Connected shows the
    // refusal does not drop the connection.
    void captureNeedsAChannel()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.conn->setCaptureSettings(1000, 0, selection({}));
        f.conn->postTask(Connection::TaskStartCapture);
        QVERIFY(f.waitFor(*f.errors, 0));
        QCOMPARE(f.errorTexts().first(), QString("No scope channels selected. Select at least one."));
        QCOMPARE(f.lastStatus(), QString("Connected"));
    }

    // The stimulus alternates between 300 and -300. The loop latches each value the first time the
    // drive's setpoint shows it, in either order, within 15 s.
    void streamedStimulusDrivesTheSetpoint()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.conn->setStimulus(300, 0.5, -300, 0.5, true);
        bool high = false, low = false;
        QVERIFY(QTest::qWaitFor([&] {
            high = high || f.drive()->setpoint() == 300;
            low = low || f.drive()->setpoint() == -300;
            return high && low;
        }, 15000));
        // The worker keeps about five seconds queued: 250 setpoints of 4 bytes out of 2048.
        const int32_t free = f.drive()->parameter(reg::CMDBUF_FREE);
        // The check passes when 701 to 1099 bytes of the 2048 are in use, around the 1000 bytes
        // the comment above gives.
        QVERIFY2(free > 2048 - 1100 && free < 2048 - 700, qPrintable(QString::number(free)));
        f.conn->setStimulus(300, 0.5, -300, 0.5, false);
        // Turning the stimulus off lets the drive drain its buffer back to all 2048 bytes free.
        QTRY_COMPARE(f.drive()->parameter(reg::CMDBUF_FREE), 2048);
        QVERIFY(f.errors->isEmpty());
    }

    // An absolute 1200 is set first, then an incremental -500 is added to it for 700, then an
    // absolute 0.
    void setpoints()
    {
        QVERIFY(f.startBus());
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.conn->setCommandedSetpoint(1200);
        f.conn->postTask(Connection::TaskAbsoluteSetpoint);
        QTRY_COMPARE(f.drive()->setpoint(), 1200);
        f.conn->setCommandedSetpoint(-500);
        f.conn->postTask(Connection::TaskIncrementalSetpoint);
        QTRY_COMPARE(f.drive()->setpoint(), 700);
        f.conn->setCommandedSetpoint(0);
        f.conn->postTask(Connection::TaskAbsoluteSetpoint);
        QTRY_COMPARE(f.drive()->setpoint(), 0);
        // The spy is created after the last change, so it passes only if setpointChanged is
        // emitted again within 2 s, carrying the drive's setpoint of 0.
        QSignalSpy setpoints(f.sig.get(), &WorkerSignals::setpointChanged);
        QVERIFY(setpoints.wait(2000));
        QCOMPARE(setpoints.last().at(0).toDouble(), 0.0);
        QVERIFY(f.errors->isEmpty());
    }

    void measurement_data()
    {
        QTest::addColumn<int>("core");
        QTest::addColumn<bool>("enableInput");
        // The outcome column selects which branch of measurement() runs.
        QTest::addColumn<QString>("outcome"); // "refused", "failed" or "measured"
        QTest::newRow("core 1059") << 1059 << true << "refused";
        QTest::newRow("no enable input") << 1060 << false << "failed";
        QTest::newRow("conditions met") << 1060 << true << "measured";
    }

    // Core version 1059 is refused outright. With core 1060, the enable input decides between
    // failure and a measured MR.
    void measurement()
    {
        QFETCH(int, core);
        QFETCH(bool, enableInput);
        QFETCH(QString, outcome);
        VirtualDriveConfig drive;
        drive.coreVersion = core;
        VirtualBusConfig config;
        config.nodes.push_back(drive);
        QVERIFY(f.startBus(config));
        f.startWorker();
        QVERIFY(f.connectAndDownload());
        f.drive()->setEnableInputs(enableInput ? 1 : 0);
        // The parameter and finished counts are taken before posting, so later checks see only
        // what the measurement caused.
        const qsizetype downloads = f.params->size();
        const qsizetype from = f.finished->size();
        f.conn->postTask(Connection::TaskMeasureMotor);
        // The version check comes before the drive is marked busy, so a refusal emits no busy
        // signal at all.
        if (outcome == "refused") {
            QVERIFY(f.waitFor(*f.errors, 0));
            QCOMPARE(f.errorTexts().first(), QString("Measure function requires newer firmware version"));
            QVERIFY(f.busy->isEmpty());
            return;
        }
        // Both other outcomes emit busy true and then false; the wait is for the second signal.
        QVERIFY(f.waitFor(*f.busy, 1, 20000));
        QCOMPARE(f.busy->at(0).at(0).toBool(), true);
        QCOMPARE(f.busy->at(1).at(0).toBool(), false);
        if (outcome == "failed") {
            QVERIFY(f.waitFor(*f.errors, 0));
            QCOMPARE(f.errorTexts().first(),
                     QString("Measurement failed. Ensure that all required conditions are met. See "
                             "<i>%1/wiki/Measure_motor_resistance_and_inductance_in_Korvala</i>")
                         .arg(docBase()));
            const qsizetype measured = f.waitFinished(Connection::TaskMeasureMotor, from);
            QVERIFY(measured >= 0 && !f.finishedOk(measured));
            // What the failure queued (a download, a disconnect) ends before a poll posted now.
            f.conn->postTask(Connection::TaskStatusPoll);
            QVERIFY(f.waitFinished(Connection::TaskStatusPoll, measured) >= 0);
            QCOMPARE(f.lastStatus(), QString("Connected"));
            // No parameter download follows a failure, so the parameter count is unchanged.
            QCOMPARE(f.params->size(), downloads);
            return;
        }
        // Success is followed by a parameter download, whose MR must equal the drive's MR register
        // divided by 1000.
        QVERIFY(f.waitFor(*f.params, downloads));
        const double mr = f.lastParameters().get("MR").value;
        QCOMPARE(mr, f.drive()->parameter(reg::MR) / 1000.0);
        QVERIFY(mr > 0);
        QVERIFY(f.errors->isEmpty());
    }

    void upgradeRefusesABadFile()
    {
        QVERIFY(f.startBus(loaderBus(1262)));
        QVERIFY(connectToLoader());
        // The exchange count is taken after connecting, so it covers only what the upgrade sends.
        const unsigned long exchanges = f.drive()->exchanges();
        // The bytes do not begin with the firmware magic, so the file is refused before any
        // exchange with the drive.
        const QStringList lines = upgrade(writeFile("bad.qdf", "PK\x03\x04 not firmware"));
        QCOMPARE(lines, QStringList{"Error: Unknown file type"});
        QCOMPARE(f.drive()->exchanges(), exchanges); // nothing went to the drive
        // This file is well formed but for device type 4001, so the type check refuses it; files
        // for 11001 pass it in the other tests.
        const QStringList wrongType = upgrade(writeFile("other.qdf", firmwareFileBytes(4001, image(8, 2), nullptr)));
        QCOMPARE(wrongType, QStringList{"Error: Selected firmware file not meant for the connected device type"});
    }

    // The rows are loader 1209, which does no verification; 1210, which verifies the I/O flash;
    // and 1260, which also write-protects it.
    void loaderVersionsTakeTheirBranches_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("protectedFlash");
        QTest::newRow("1209") << 1209 << false << false;
        QTest::newRow("1210") << 1210 << true << false;
        QTest::newRow("1260") << 1260 << true << true;
    }

    void loaderVersionsTakeTheirBranches()
    {
        QFETCH(int, loader);
        QFETCH(bool, checked);
        QFETCH(bool, protectedFlash);
        QVERIFY(f.startBus(loaderBus(loader)));
        QVERIFY(connectToLoader());
        const QString file = writeFile("io.qdf", firmwareFileBytes(11001, image(50, 0x1234), nullptr));
        const QStringList lines = upgrade(file);
        QVERIFY2(!lines.isEmpty(), "no final line");
        QCOMPARE(lines.first(), file + " firmware file loaded successfully");
        // 50 words are 100 bytes, but the count shows 128, the next multiple of 64, just as
        // fullUpgrade's 2200 bytes show as 2240.
        QVERIFY(lines.contains("Uploaded bytes: 128"));
        QCOMPARE(lines.contains("I/O side flash contents verified and passed"), checked);
        QCOMPARE(lines.contains("Write protecting flash."), protectedFlash);
        QVERIFY(lines.contains("The FW file does not contain QuarnelCore firmware, previously installed "
                               "QuarnelCore FW will remain intact"));
        QVERIFY(lines.last().startsWith("<b>All done with success!</b>"));
        QVector<uint16_t> flash;
        int words = 0;
        // loaderIoFlash reports through its pointer how many words are stored, at least the 50
        // sent.
        for (uint16_t w : f.drive()->loaderIoFlash(&words))
            flash.append(w);
        QVERIFY(words >= 50);
        QCOMPARE(flash.mid(0, 3), (QVector<uint16_t>{0x1234, 0x1236, 0x1238}));
    }

    void upgradeAfterRestartIntoTheLoader()
    {
        // The operator's road from a running drive: restart into the loader, search, open the
        // loader node, install.
        QVERIFY(f.startBus());
        f.startWorker();
        quickLoaderWaits();
        QVERIFY(f.connectAndDownload());
        // The two tasks are queued back to back, so the disconnect runs after the restart request.
        f.conn->postTask(Connection::TaskRestartToLoader);
        f.conn->postTask(Connection::TaskDisconnect);
        QVERIFY(f.waitForStatus("Disconnected"));
        f.conn->scanBus(f.port());
        QVERIFY(f.waitFor(*f.nodes, 0));
        const auto found = f.nodes->last().at(0).value<QList<NodeType>>();
        QCOMPARE(found.size(), 1);
        // After the restart the single node found reports upgrade mode.
        QCOMPARE(found[0].inFirmwareUpgradeMode, true);
        // The status log is cleared so waitForStatus needs a new Connected, not the one recorded
        // before the restart.
        f.status->clear();
        f.conn->connectToNode(f.port(), found[0].address);
        f.conn->requestDeviceErrors();
        QVERIFY(f.waitForStatus("Connected"));
        const QStringList lines = upgrade(writeFile("io.qdf", firmwareFileBytes(11001, image(64, 0x1234), nullptr)));
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith("<b>All done with success!</b>"),
                 qPrintable(lines.join("\n")));
        QVERIFY2(f.errors->isEmpty(), qPrintable(f.errorTexts().join("\n")));
    }

    // flashDefect 1 fails only the I/O checksum. The last line is then the failure advice instead
    // of the success text.
    void ioChecksumMismatchFailsTheUpgrade()
    {
        QVERIFY(f.startBus(loaderBus(1262, 1)));
        QVERIFY(connectToLoader());
        const QStringList lines = upgrade(writeFile("io.qdf", firmwareFileBytes(11001, image(40, 0x1234), nullptr)));
        QVERIFY(lines.contains("I/O side flash contents does not match to checksum! Flashing failed."));
        QCOMPARE(lines.last(), QString("Flashing I/O CPU firmware failed. Power off, reconnect and try again. Ensure "
                                       "that firmware file is compatible with your device."));
    }

    // flashDefect 2 fails the core check. The core's verified line must be absent, not merely
    // followed by the mismatch.
    void coreVerificationFailureIsNotSuccess()
    {
        QVERIFY(f.startBus(loaderBus(1262, 2)));
        QVERIFY(connectToLoader());
        const QList<quint16> core = image(64, 0x4000);
        const QStringList lines = upgrade(writeFile("both.qdf", firmwareFileBytes(11001, image(40, 0x1234), &core)));
        QVERIFY(!lines.contains("QuarnelCore flash contents verified and passed"));
        QVERIFY(lines.contains("QuarnelCore flash contents does not match to checksum! Flashing failed."));
        QCOMPARE(lines.last(), QString("Flashing QuarnelCore firmware failed. Power off, reconnect and try again. "
                                       "Ensure that firmware file is compatible with your device."));
    }

    void fullUpgradeStartsTheDriveAtAddress16()
    {
        QVERIFY(f.startBus(loaderBus(1262)));
        QVERIFY(connectToLoader());
        const QList<quint16> core = image(100, 0x4000);
        // 1100 I/O words are 2200 bytes. Progress shows 2048 on the way and 2240, the next
        // multiple of 64, at the end.
        const QStringList lines = upgrade(writeFile("both.qdf", firmwareFileBytes(11001, image(1100, 0x1234), &core)));
        QVERIFY(lines.contains("Uploaded bytes: 2048"));
        QVERIFY(lines.contains("Uploaded bytes: 2240"));
        QVERIFY(lines.contains("Flashing QuarnelCore firmware (takes about 20 secs)..."));
        QVERIFY(lines.contains("QuarnelCore flash contents verified and passed"));
        QVERIFY(lines.last().startsWith("<b>All done with success!</b> Drive has been started with one-time bus "
                                        "address of 16"));
        // The core image travels in whole blocks of 32 words, the last one filled up.
        const std::vector<uint16_t> stored = f.drive()->loaderCoreImage();
        // 100 core words round up to 4 blocks of 32, giving 128 words.
        QCOMPARE(int(stored.size()), 128);
        QCOMPARE(stored[99], uint16_t(core[99]));
        // Word 100 is the first padding word, checked against the fill value 0xEEEE.
        QCOMPARE(stored[100], uint16_t(0xEEEE));
        // As the window does after the final line: disconnect and search again.
        f.conn->postTask(Connection::TaskDisconnect);
        QVERIFY(f.waitForStatus("Disconnected"));
        f.conn->scanBus(f.port());
        QVERIFY(f.waitFor(*f.nodes, 0));
        const auto found = f.nodes->last().at(0).value<QList<NodeType>>();
        QCOMPARE(found.size(), 1);
        // The started drive answers at address 16 and is no longer in upgrade mode.
        QCOMPARE(found[0].address, 16);
        QCOMPARE(found[0].inFirmwareUpgradeMode, false);
        f.conn->connectToNode(f.port(), 16);
        QVERIFY(f.waitForStatus("Connected"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionTasks)
#include "test_connection_tasks.moc"
