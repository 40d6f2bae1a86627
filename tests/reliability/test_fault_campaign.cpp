// The worker against a line that fails inside each phase of its work. Every phase (scan,
// connect, parameter download, apply, status poll, capture download, stimulus streaming,
// firmware upload) meets every fault of the virtual drive's line (dropped reply, corrupted CRC,
// silence, the request echoed, hang-up), armed to hit an exchange that only that phase makes.
// Each case checks the worker's answer (the error report, the upgrade's failure text, or the
// node missing from the scan), that it is disconnected afterwards, that it answered within what
// its read time-outs allow, and that it connects again once the fault is gone. An echoed
// request is no fault for the worker: the exchange passes over it, so the case checks instead
// that nothing was reported and that the values read afterwards are the drive's own.
//
// CI runs a representative set, every phase and every fault at least once;
// KORVALA_FAULT_CAMPAIGN=full (scripts/fault-campaign) runs the whole matrix. The table of
// outcomes is printed at the end.
#include "workerfixture.h"

#include "catalogue.h"
#include "cbcommands.h"
#include "cbitem.h"
#include "firmwarefile.h"
#include "vdaddresses.h"

#include <QTemporaryDir>
#include <map>

namespace {

enum Phase { Scan, Connect, Download, Apply, StatusPoll, CaptureDownload, Stimulus, FirmwareUpload, PhaseCount };
const char *const phaseNames[] = {"scan", "connect", "download", "apply", "status poll",
                                  "capture download", "stimulus stream", "firmware upload"};
const char *const faultNames[] = {"drop", "crc", "silent", "echo", "hangup"};

// ---- What a request carries ----

struct Item {
    int type;
    int32_t value;
};

QList<Item> itemsOf(const CbReceiver &r)
{
    QList<Item> items;
    int pos = 0;
    int32_t value = 0;
    int type = 0;
    while (cbTakeReturnItem(r.payload, r.expectedLength, &pos, &value, &type) == CB_STATUS_OK)
        items.append({type, value});
    return items;
}

// A parameter read asks for `address` through parameter 9 (as a signed 16-bit number).
VdRequestTest reads(uint16_t address)
{
    return [address](const CbReceiver &r) {
        const QList<Item> items = itemsOf(r);
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            if (items[i].type == CB_ITEM_ADDRESS && items[i].value == 9 && items[i + 1].type == CB_ITEM_VALUE24 &&
                items[i + 1].value == int16_t(address))
                return true;
        return false;
    };
}

// A parameter write: the address item, then a 32-bit value.
VdRequestTest writes(uint16_t address)
{
    return [address](const CbReceiver &r) {
        const QList<Item> items = itemsOf(r);
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            if (items[i].type == CB_ITEM_ADDRESS && items[i].value == address && items[i + 1].type == CB_ITEM_VALUE32)
                return true;
        return false;
    };
}

VdRequestTest namesAddress(uint16_t address)
{
    return [address](const CbReceiver &r) {
        for (const Item &i : itemsOf(r))
            if (i.type == CB_ITEM_ADDRESS && i.value == address)
                return true;
        return false;
    };
}

VdRequestTest buffered()
{
    return [](const CbReceiver &r) { return r.id == CBCMD_BUFFERED_CMD; };
}

// ---- The phases ----

struct PhasePlan {
    VdRequestTest trigger;
    int pass;           // exchanges after the trigger that pass before the fault hits
    int exchanges;      // most exchanges that can meet the fault before the worker answers
    int fixedMs;        // the phase's own waits
    unsigned timeoutMs; // the read time-out in force
};

int catalogueSize()
{
    Parameters p;
    buildCatalogue(p);
    return p.count();
}

PhasePlan planOf(Phase phase)
{
    switch (phase) {
    case Scan: return {reads(6020), 0, 25, 0, 25};
    case Connect: return {reads(6010), 0, 4, 0, 1000};
    // The minimum of KVP is read by the download only. After the failed exchange the walk
    // stops; the disconnect still writes once.
    case Download: return {reads(0x4000 | vdaddr::KVP), 0, 3, 0, 1000};
    // Apply writes every writable parameter whatever happened before, then the overrides.
    case Apply: return {writes(vdaddr::KVP), 0, catalogueSize() + 5, 0, 1000};
    case StatusPoll: return {reads(vdaddr::STATUS), 0, 10, 0, 1000};
    // Into the read-out of the 2000 capture words, 40 per exchange.
    case CaptureDownload: return {namesAddress(vdaddr::CAPTURE_INDEX), 10, 52, 0, 1000};
    case Stimulus: return {buffered(), 3, 4, 0, 1000};
    // The third block of the I/O side image; the erase before it waits 2 s.
    case FirmwareUpload: return {namesAddress(vdaddr::LOADER_DATA), 2, 3, 2000, 1000};
    default: return {};
    }
}

// A case's bound on the worker's answer: each exchange that meets the fault may wait one read
// time-out for a missing byte and one more while the line is drained after a bad packet.
qint64 boundMs(const PhasePlan &plan)
{
    return plan.fixedMs + qint64(plan.exchanges) * 2 * plan.timeoutMs + 3000;
}

const QString ioFailure = QStringLiteral(
    "Flashing I/O CPU firmware failed. Power off, reconnect and try again. Ensure that firmware file is "
    "compatible with your device.");
const QString allDone = QStringLiteral("<b>All done with success!</b>");
const QString reportStart = QStringLiteral("Communication error flags: <br>");
const QString reportEnd = QStringLiteral("<br>Disconnected. See troubleshooting at ");
const QString unsupported = QStringLiteral(
    "Unsupported device model connected. Try upgrading Korvala to latest version. Connected device ID 0");

// Phase x fault -> outcome, for the table.
std::map<std::pair<int, int>, QString> outcomes;

} // namespace

class TestFaultCampaign : public QObject
{
    Q_OBJECT
    WorkerFixture f;
    QTemporaryDir dir;
    QString firmware;
    double appliedKvp = 0;

    VirtualBusConfig configFor(Phase phase) const
    {
        VirtualBusConfig config;
        if (phase == FirmwareUpload) {
            VirtualDriveConfig loader;
            loader.inLoader = true;
            config.nodes.push_back(loader);
        }
        return config;
    }

    // Waits until `pred` holds for a signal recorded at or after index `from` of `spy`.
    template <typename Pred>
    static bool waitAfter(QSignalSpy &spy, qsizetype from, Pred pred, qint64 ms)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (qsizetype i = from; i < spy.size(); ++i)
                if (pred(spy.at(i)))
                    return true;
            if (t.elapsed() > ms)
                return false;
            spy.wait(20);
        }
    }

    bool statusAfter(qsizetype from, const QString &text, qint64 ms = 15000)
    {
        return waitAfter(*f.status, from, [&](const QList<QVariant> &a) { return a.at(1).toString() == text; }, ms);
    }

    QStringList errorsAfter(qsizetype from) const { return f.errorTexts().mid(from); }

    bool connectToLoader()
    {
        const qsizetype s = f.status->size(), m = f.firmware->size();
        f.conn->connectToNode(f.port(), 1);
        return statusAfter(s, "Connected") && waitAfter(*f.firmware, m, [](const QList<QVariant> &) { return true; }, 10000);
    }

    bool connectAndDownload()
    {
        const qsizetype s = f.status->size(), p = f.params->size();
        f.conn->connectToNode(f.port(), 1);
        f.conn->requestDownload();
        f.conn->requestDeviceErrors();
        return statusAfter(s, "Connected") && f.waitFor(*f.params, p);
    }

    // Downloads again and compares what the worker read with the drive's own values: a line
    // that fell out of step would hand out the values of other exchanges.
    void valuesAreTheDrives()
    {
        const qsizetype p = f.params->size();
        f.conn->requestDownload();
        QVERIFY(f.waitFor(*f.params, p));
        const Parameters got = f.lastParameters();
        QCOMPARE(got.get("HWSERIAL").value, double(f.drive()->parameter(vdaddr::SERIAL)));
        QCOMPARE(got.get("KVP").value, double(f.drive()->parameter(vdaddr::KVP)));
        QCOMPARE(got.get("HWTYPE").value, 11001.0);
    }

    // Sets the phase going on the prepared worker.
    void start(Phase phase)
    {
        switch (phase) {
        case Scan: f.conn->scanBus(f.port()); return;
        case Connect: f.conn->connectToNode(f.port(), 1); return;
        case Download: f.conn->requestDownload(); return;
        case Apply: {
            Parameters set = f.lastParameters();
            Parameter kvp = set.get("KVP");
            kvp.value += 1;
            appliedKvp = kvp.value;
            set.set(kvp);
            f.conn->setParameters(set);
            f.conn->postTask(Connection::TaskApply);
            return;
        }
        case StatusPoll: return; // the idle worker polls by itself
        case CaptureDownload: {
            QList<bool> channels(16, false);
            channels[5] = true; // position achieved
            f.conn->setCaptureSettings(20000, 0, channels);
            f.conn->postTask(Connection::TaskStartCapture);
            return;
        }
        case Stimulus: f.conn->setStimulus(100, 0.5, -100, 0.5, true); return;
        case FirmwareUpload:
            f.conn->setFirmwareFileName(firmware);
            f.conn->postTask(Connection::TaskFirmwareUpgrade);
            return;
        case PhaseCount: return;
        }
    }

    void runCase(Phase phase, VdLineFaultKind fault)
    {
        QString &cell = outcomes[{phase, fault}];
        cell = QStringLiteral("FAILED");
        const VirtualBusConfig config = configFor(phase);
        QVERIFY(f.startBus(config));
        f.startWorker();
        if (phase == FirmwareUpload)
            QVERIFY(connectToLoader());
        else if (phase != Scan && phase != Connect)
            QVERIFY(connectAndDownload());

        const PhasePlan plan = planOf(phase);
        const qsizetype s = f.status->size(), e = f.errors->size(), n = f.nodes->size(), m = f.firmware->size(),
                        pl = f.plots->size();
        f.bus->armFault({fault, plan.pass}, plan.trigger);
        QElapsedTimer clock;
        clock.start();
        start(phase);
        const qint64 bound = boundMs(plan);
        const auto upgradeLines = [&] {
            QStringList lines;
            for (qsizetype i = m; i < f.firmware->size(); ++i)
                lines << f.firmware->at(i).at(0).toString();
            return lines;
        };
        const auto upgradeDone = [](const QList<QVariant> &a) { return a.at(1).toBool(); };

        if (fault == VD_LINE_ECHO) {
            // Passed over: the phase completes, nothing is reported, the values stay in step.
            switch (phase) {
            case Scan:
                QVERIFY(f.waitFor(*f.nodes, n));
                QCOMPARE(f.nodes->last().at(0).value<QList<NodeType>>().size(), 1);
                break;
            case Connect: QVERIFY(statusAfter(s, "Connected")); break;
            case CaptureDownload: QVERIFY(f.waitFor(*f.plots, pl, 20000)); break;
            case FirmwareUpload:
                QVERIFY(waitAfter(*f.firmware, m, upgradeDone, 30000));
                QVERIFY2(upgradeLines().last().startsWith(allDone), qPrintable(upgradeLines().join('\n')));
                break;
            default: QTRY_VERIFY_WITH_TIMEOUT(f.bus->armedFaultHit(), 10000); break;
            }
            QVERIFY(f.bus->armedFaultHit());
            const qint64 elapsed = clock.elapsed();
            if (phase != Scan && phase != FirmwareUpload)
                valuesAreTheDrives();
            if (phase == Apply)
                QCOMPARE(double(f.drive()->parameter(vdaddr::KVP)), appliedKvp);
            QVERIFY2(errorsAfter(e).isEmpty(), qPrintable(errorsAfter(e).join('\n')));
            cell = QStringLiteral("passed over %1 s").arg(double(elapsed) / 1000.0, 0, 'f', 1);
            return;
        }

        QString answer;
        switch (phase) {
        case Scan: {
            QVERIFY(waitAfter(*f.nodes, n, [](const QList<QVariant> &) { return true; }, bound + 5000));
            const auto found = f.nodes->at(n).at(0).value<QList<NodeType>>();
            QVERIFY2(found.isEmpty(), "the drive whose reply failed is listed");
            answer = QStringLiteral("missing");
            break;
        }
        case Connect:
            QVERIFY(waitAfter(*f.errors, e, [](const QList<QVariant> &a) { return a.at(0).toString() == unsupported; },
                              bound + 5000));
            QVERIFY(statusAfter(s, "Unsupported device connected, try upgrading Korvala", 1000));
            answer = QStringLiteral("refused");
            break;
        case FirmwareUpload: {
            QVERIFY(waitAfter(*f.firmware, m, upgradeDone, bound + 5000));
            const QStringList lines = upgradeLines();
            QCOMPARE(lines.last(), ioFailure);
            const QString errorLine = lines.at(lines.size() - 2);
            QVERIFY2(errorLine.startsWith("Errors occurred: " + reportStart) && errorLine.contains(reportEnd),
                     qPrintable(errorLine));
            QVERIFY(statusAfter(s, "Disconnected", bound));
            answer = QStringLiteral("upgrade failed");
            break;
        }
        default: {
            QVERIFY2(statusAfter(s, "Disconnected", bound + 5000), qPrintable(errorsAfter(e).join('\n')));
            const QStringList errors = errorsAfter(e);
            QVERIFY(!errors.isEmpty());
            QVERIFY2(errors.first().startsWith(reportStart) && errors.first().contains(reportEnd),
                     qPrintable(errors.first()));
            // Whatever the fault, the first exchange it meets lacks a good reply.
            QVERIFY2(errors.first().contains("* Communication (cheksum mismatch)<br>"), qPrintable(errors.first()));
            answer = QStringLiteral("disconnected");
            break;
        }
        }
        const qint64 elapsed = clock.elapsed();
        QVERIFY(f.bus->armedFaultHit());
        QVERIFY2(elapsed <= bound, qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(elapsed).arg(bound)));
        if (phase != Scan && phase != FirmwareUpload)
            QCOMPARE(f.lastStatus(), phase == Connect ? QString("Unsupported device connected, try upgrading Korvala")
                                                      : QString("Disconnected"));

        // The fault goes away: a hung-up line is replaced by a new one, the others recover.
        if (fault == VD_LINE_HANGUP)
            QVERIFY(f.startBus(config));
        else
            f.bus->clearFaults();
        if (phase == Scan) {
            const qsizetype again = f.nodes->size();
            f.conn->scanBus(f.port());
            QVERIFY(f.waitFor(*f.nodes, again));
            QCOMPARE(f.nodes->last().at(0).value<QList<NodeType>>().size(), 1);
        } else if (phase == FirmwareUpload) {
            QVERIFY(connectToLoader());
        } else {
            QVERIFY(connectAndDownload());
            valuesAreTheDrives();
        }
        cell = QStringLiteral("%1 %2 s").arg(answer).arg(double(elapsed) / 1000.0, 0, 'f', 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QList<quint16> io;
        for (int i = 0; i < 200; ++i)
            io.append(quint16(0x2000 + 3 * i));
        firmware = dir.filePath("io.qdf");
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(firmwareFileBytes(11001, io, nullptr));
    }

    void cleanup()
    {
        f.conn.reset();
        f.bus.reset();
    }

    void faultInPhase_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("fault");
        const bool full = qEnvironmentVariable("KORVALA_FAULT_CAMPAIGN") == QLatin1String("full");
        // Every phase and every fault at least once, avoiding the cases that wait out a read
        // time-out for each of dozens of exchanges.
        const QList<QPair<Phase, VdLineFaultKind>> representative = {
            {Scan, VD_LINE_SILENT},         {Connect, VD_LINE_DROP},        {Download, VD_LINE_CRC},
            {Download, VD_LINE_HANGUP},     {Apply, VD_LINE_DROP},          {StatusPoll, VD_LINE_SILENT},
            {StatusPoll, VD_LINE_ECHO},     {CaptureDownload, VD_LINE_CRC}, {Stimulus, VD_LINE_HANGUP},
            {FirmwareUpload, VD_LINE_DROP},
        };
        for (int p = 0; p < PhaseCount; ++p)
            for (int k = VD_LINE_DROP; k <= VD_LINE_HANGUP; ++k)
                if (full || representative.contains({Phase(p), VdLineFaultKind(k)}))
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(phaseNames[p], faultNames[k]))) << p << k;
    }

    void faultInPhase()
    {
        QFETCH(int, phase);
        QFETCH(int, fault);
        runCase(Phase(phase), VdLineFaultKind(fault));
    }

    void cleanupTestCase()
    {
        QString table = QStringLiteral("\nFault campaign: the worker's answer and the seconds from the phase's start to it\n");
        table += QStringLiteral("%1").arg("phase", -18);
        for (const char *name : faultNames)
            table += QStringLiteral("%1").arg(name, -22);
        for (int p = 0; p < PhaseCount; ++p) {
            table += QStringLiteral("\n%1").arg(phaseNames[p], -18);
            for (int k = VD_LINE_DROP; k <= VD_LINE_HANGUP; ++k) {
                const auto it = outcomes.find({p, k});
                table += QStringLiteral("%1").arg(it == outcomes.end() ? QStringLiteral("-") : it->second, -22);
            }
        }
        qInfo().noquote() << table;
    }
};

QTEST_GUILESS_MAIN(TestFaultCampaign)
#include "test_fault_campaign.moc"
