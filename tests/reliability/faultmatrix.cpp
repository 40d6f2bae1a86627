#include "faultmatrix.h"

#include "catalogue.h"
#include "cbitem.h"
#include "corabus.h"
#include "firmwarefile.h"
#include "vdaddresses.h"
#include "vdparams.h"

#include <QTemporaryDir>
#include <map>
#include <optional>

namespace faultmatrix {

const char *const faultNames[5] = {"drop", "crc", "silent", "echo", "hangup"};

Connection::DriveWaits campaignWaits()
{
    Connection::DriveWaits w;
    w.readTimeoutMs = 150;
    w.scanTimeoutMs = 25;
    // The virtual loader erases in 0.3 s and programs the core in 1.0 s; a start or restart is
    // silent for 0.4 s; the measurement takes 0.35 s. Each wait is longer than three read
    // time-outs and the margin, so that one which runs after a failed exchange is a stall.
    w.eraseMs = 800;
    w.coreProgramMs = 1500;
    w.startFirmwareMs = 800;
    w.restartMs = 800;
    w.measureMs = 800;
    return w;
}

namespace {

constexpr int markerTask = 13;      // a task id the worker does nothing for but finish
constexpr int32_t witnessSetpoint = 4321;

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

// A request with an address item `address` followed by a value item that `value` accepts.
VdRequestTest itemPair(int32_t address, int valueType, std::function<bool(int32_t)> value)
{
    return [=](const CbReceiver &r) {
        const QList<Item> items = itemsOf(r);
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            if (items[i].type == CB_ITEM_ADDRESS && items[i].value == address &&
                items[i + 1].type == valueType && value(items[i + 1].value))
                return true;
        return false;
    };
}

// A parameter read asks for `address` through parameter 9 (as a signed 16-bit number).
VdRequestTest reads(uint16_t address)
{
    return itemPair(vdaddr::RETURN_ADDRESS, CB_ITEM_VALUE24, [address](int32_t v) { return v == int16_t(address); });
}

// Reads of minimums (0x4000|a): only the parameter download asks for them.
VdRequestTest readsAMinimum()
{
    return itemPair(vdaddr::RETURN_ADDRESS, CB_ITEM_VALUE24, [](int32_t v) { return v >= 0x4000 && v < 0x8000; });
}

// A parameter write: the address item, then a 32-bit value.
VdRequestTest writes(uint16_t address, std::optional<int32_t> value = {})
{
    return itemPair(address, CB_ITEM_VALUE32, [value](int32_t v) { return !value || v == *value; });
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

// Runs the test thread's events until `done` holds; false when `ms` passed first.
bool waitUntil(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(2);
    }
    return true;
}

qint64 msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// ---- The drive's truth ----

Parameters catalogue()
{
    Parameters p;
    buildCatalogue(p);
    return p;
}

bool live(int address)
{
    for (const VdParamDef &d : vdFirmwareTable())
        if (d.addr == address)
            return d.flags & VD_LIVE;
    return false;
}

// The values, minimums and maximums of the catalogue's parameters as the drive holds them now,
// for those the drive's model supports and does not change by itself.
struct Raw {
    int32_t value, min, max;
};
using DriveValues = std::map<QString, Raw>;

// A value as a 32-bit return item carries it: 30 bits, sign-extended.
int32_t carried(int32_t v)
{
    return int32_t(((uint32_t(v) & 0x3FFFFFFFu) ^ 0x20000000u) - 0x20000000u);
}

DriveValues driveValues(VirtualDrive *d)
{
    DriveValues values;
    const Parameters all = catalogue();
    const QString model = Connection::deviceTypeName(d->deviceType(), false);
    for (int i = 0; i < all.count(); ++i) {
        const Parameter p = all.at(i);
        if (!p.supportsDevice(model) || live(p.addr))
            continue;
        const auto a = uint16_t(p.addr);
        values[p.name] = {carried(d->parameter(a)), carried(d->parameter(uint16_t(a | 0x4000))),
                          carried(d->parameter(uint16_t(a | 0x8000)))};
    }
    return values;
}

// The parameters of `got` that are not what the drive holds.
QStringList mismatches(const Parameters &got, const DriveValues &truth)
{
    QStringList wrong;
    for (const auto &[name, raw] : truth) {
        const Parameter p = got.get(name);
        if (p.value != p.fromRaw(raw.value) || p.min != p.fromRaw(raw.min) || p.max != p.fromRaw(raw.max))
            wrong << QStringLiteral("%1 %2 (drive %3)").arg(name).arg(p.value).arg(p.fromRaw(raw.value));
    }
    return wrong;
}

// The status texts and set-point a poll of the drive shows, from its registers as they are now.
QStringList pollTexts(VirtualDrive *d, double feedbackResolution, double limitSwitchMarking)
{
    auto r = [d](uint16_t a) { return d->parameter(a); };
    StatusSnapshot s;
    s.statusRegister = uint32_t(r(553));
    s.faultRegister = uint32_t(r(552));
    s.enableInputs = uint32_t(r(2534));
    s.faultLocation1 = r(8110);
    s.faultLocation2 = r(8111);
    s.setpointValue = r(551);
    s.physInputs = uint32_t(r(128));
    s.softEnable = uint32_t(r(2533));
    s.analogIn1 = StatusSnapshot::analogVolts(r(168));
    s.analogIn2 = StatusSnapshot::analogVolts(r(169));
    s.limitReason = StatusSnapshot::limitReasonText(uint32_t(r(8009)));
    s.analogEncA = StatusSnapshot::analogVolts(r(170));
    s.analogEncB = StatusSnapshot::analogVolts(r(171));
    s.currentLimit = float(r(8008)) / 1000.0f;
    s.busVoltage = StatusSnapshot::busVolts(r(900));
    s.outputCurrent = StatusSnapshot::amperes(r(901), 560.0f);
    s.deviceTemperature = float(r(8007)) / 100.0f;
    s.velocityFeedbackRaw = int16_t(r(902));
    s.positionFeedback = r(903);
    for (int i = 0; i < 6; ++i)
        s.debugValues[i] = r(uint16_t(8100 + i));
    s.feedbackResolution = feedbackResolution;
    s.limitSwitchMarking = limitSwitchMarking;
    const QString inputs = s.inputsText();
    const QString status = s.statusText();
    const QString faults = s.faultText();
    return {inputs, status, faults, QString::number(double(s.setpointValue))};
}

uint16_t captureWord(VirtualDrive *d, int index)
{
    (void)d->setParameter(vdaddr::CAPTURE_INDEX, index);
    return uint16_t(d->parameter(vdaddr::CAPTURE_WORD));
}

QList<quint16> image(int words, quint16 seed)
{
    QList<quint16> w;
    for (int i = 0; i < words; ++i)
        w.append(quint16(seed + i * 2)); // even words: a stuck lowest bit shows
    return w;
}

VirtualBusConfig busConfig(BusKind kind)
{
    VirtualBusConfig config;
    VirtualDriveConfig drive;
    switch (kind) {
    case BusKind::OneDrive: break;
    case BusKind::TwoDrives: {
        VirtualDriveConfig second;
        second.address = 2;
        config.nodes.push_back(drive);
        config.nodes.push_back(second);
        return config;
    }
    case BusKind::Loader1262: drive.inLoader = true; break;
    case BusKind::Loader1230: drive.inLoader = true; drive.loaderVersion = 1230; break;
    case BusKind::WornIoFlash: drive.inLoader = true; drive.flashDefect = 1; break;
    case BusKind::WornCoreFlash: drive.inLoader = true; drive.flashDefect = 2; break;
    }
    config.nodes.push_back(drive);
    return config;
}

} // namespace

// ---- The rig: a virtual bus and a worker, and what the worker said ----

class Rig : public QObject
{
public:
    struct Finish {
        int task;
        Clock::time_point at;
        unsigned long exchanges; // the line's count when the task ended
    };

    WorkerFixture f;
    QList<Event> events;
    bool connected = false; // as the last status said

    explicit Rig(BusKind kind) : kind_(kind) {}
    ~Rig() override
    {
        f.conn.reset(); // the worker's last tasks still report here
        f.bus.reset();
    }

    bool startBus()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            live_ = nullptr;
        }
        if (!f.startBus(busConfig(kind_)))
            return false;
        std::lock_guard<std::mutex> g(lock_);
        live_ = f.bus.get();
        return true;
    }

    void startWorker()
    {
        f.startWorker();
        f.conn->setDriveWaits(campaignWaits());
        // The moment and the line's exchange count of each task's end, taken on the worker's
        // thread as it happens.
        connect(f.conn.get(), &Connection::taskFinished, this, [this](int task) {
            std::lock_guard<std::mutex> g(lock_);
            finishes_.push_back({task, Clock::now(), live_ ? live_->exchanges() : 0});
        }, Qt::DirectConnection);
        WorkerSignals *s = f.sig.get();
        connect(s, &WorkerSignals::statusChanged, this, [this](bool c, const QString &text) {
            connected = c;
            add(Event::Status, {c, text});
        });
        connect(s, &WorkerSignals::error, this, [this](const QString &text) { add(Event::Error, {text}); });
        connect(s, &WorkerSignals::parametersRetreived, this, [this](const Parameters &p, bool fromFile) {
            add(Event::Params, {QVariant::fromValue(p), fromFile});
        });
        connect(s, &WorkerSignals::availableBusNodes, this,
                [this](const QList<NodeType> &n) { add(Event::Nodes, {QVariant::fromValue(n)}); });
        connect(s, &WorkerSignals::firmwareUpgradeMsg, this,
                [this](const QString &text, bool done) { add(Event::Firmware, {text, done}); });
        connect(s, &WorkerSignals::plotReady, this,
                [this](const QList<CaptureData> &c) { add(Event::Plot, {QVariant::fromValue(c)}); });
        connect(s, &WorkerSignals::busy, this, [this](bool b) { add(Event::Busy, {b}); });
        connect(s, &WorkerSignals::statusRegisterUpdated, this, [this](const QString &t) { add(Event::StatusText, {t}); });
        connect(s, &WorkerSignals::faultRegisterUpdated, this, [this](const QString &t) { add(Event::FaultText, {t}); });
        connect(s, &WorkerSignals::physInputsUpdated, this, [this](const QString &t) { add(Event::InputsText, {t}); });
        connect(s, &WorkerSignals::setpointChanged, this, [this](double v) { add(Event::Setpoint, {v}); });
        connect(s, &WorkerSignals::savedToDrive, this, [this](bool ok) { add(Event::Saved, {ok}); });
        connect(s, &WorkerSignals::taskFinished, this, [this](int task) { add(Event::Finished, {task}); });
    }

    VirtualBus *bus() const { return f.bus.get(); }
    VirtualDrive *drive() const { return f.bus->drive(0); }
    Connection *conn() const { return f.conn.get(); }
    QString port() const { return f.port(); }

    std::vector<Finish> finishes()
    {
        std::lock_guard<std::mutex> g(lock_);
        return finishes_;
    }

    // The index of the first event at or after `from` that `pred` accepts, or -1.
    int find(int from, Event::Kind kind, const std::function<bool(const QVariantList &)> &pred = {}) const
    {
        for (int i = from; i < events.size(); ++i)
            if (events[i].kind == kind && (!pred || pred(events[i].args)))
                return i;
        return -1;
    }
    bool waitFor(int from, Event::Kind kind, const std::function<bool(const QVariantList &)> &pred, qint64 ms)
    {
        return waitUntil([&] { return find(from, kind, pred) >= 0; }, ms);
    }
    static std::function<bool(const QVariantList &)> finishOf(int task)
    {
        return [task](const QVariantList &a) { return a.at(0).toInt() == task; };
    }

    // Connects to the drive where it is now; for a running drive downloads too, and returns the
    // values downloaded. Empty text on success, else why not.
    QString connectTo(Parameters *downloaded = nullptr)
    {
        VirtualDrive *d = drive();
        if (!waitUntil([d] { return !d->isSilent(); }, 5000))
            return QStringLiteral("the drive stayed silent");
        const int from = int(events.size());
        conn()->connectToNode(port(), d->address());
        const bool loader = d->inLoader();
        if (!loader)
            conn()->requestDownload();
        if (!waitFor(from, Event::Finished, finishOf(Connection::TaskConnect), 15000))
            return QStringLiteral("the connect did not end");
        const int said = find(from, Event::Status, [](const QVariantList &a) { return a.at(0).toBool(); });
        if (said < 0)
            return QStringLiteral("not connected");
        if (loader)
            return find(from, Event::Firmware) >= 0 ? QString() : QStringLiteral("no loader message");
        if (!waitFor(from, Event::Params, {}, 15000))
            return QStringLiteral("no download after the connect");
        const Parameters got = events[find(from, Event::Params)].args.at(0).value<Parameters>();
        if (find(from, Event::Error) >= 0)
            return QStringLiteral("error: ") + events[find(from, Event::Error)].args.at(0).toString();
        const QStringList wrong = mismatches(got, driveValues(d));
        if (!wrong.isEmpty())
            return QStringLiteral("values not the drive's: ") + wrong.join(QStringLiteral(", "));
        if (downloaded)
            *downloaded = got;
        return QString();
    }

    // Disconnects a connected worker and waits until it has.
    bool disconnectWorker()
    {
        if (!connected)
            return true;
        const int from = int(events.size());
        conn()->postTask(Connection::TaskDisconnect);
        return waitFor(from, Event::Finished, finishOf(Connection::TaskDisconnect), 15000) ||
               waitUntil([this] { return !connected; }, 1);
    }

    // Pulls the plug: the line closes as a hang-up closes it, and whatever the worker still
    // waits for fails at once. The drives stay for inspection.
    void pullPlug() { f.bus->stop(); }

private:
    void add(Event::Kind kind, const QVariantList &args) { events.append({kind, args}); }

    BusKind kind_;
    std::mutex lock_;
    std::vector<Finish> finishes_;
    VirtualBus *live_ = nullptr; // the bus the exchange counts come from, guarded by lock_
};

// ---- One case ----

struct Case {
    Case(Rig &r, const TaskRow &t, int f) : rig(r), row(t), fault(f) {}
    Rig &rig;
    const TaskRow &row;
    int fault;
    Parameters lastParams;         // downloaded when the worker was connected for the case
    // What the stage prepared, for the judge.
    Parameters asked;
    DriveValues values;
    QStringList texts;
    int32_t number = 0;
    QList<quint16> io, core;
    QString firmwarePath;
    // The run.
    int windowFrom = 0, windowTo = 0; // the task's events
    int settledAt = 0;                // events up to the end of what followed the task
    int started = 0;                  // events before the task was set going
    unsigned long exchangesOfTask = 0, expectedExchanges = 0;

    VirtualDrive *drive() const { return rig.drive(); }
    Connection *conn() const { return rig.conn(); }

    QList<QVariantList> between(int from, int to, Event::Kind kind) const
    {
        QList<QVariantList> found;
        for (int i = from; i < to && i < rig.events.size(); ++i)
            if (rig.events[i].kind == kind)
                found << rig.events[i].args;
        return found;
    }
    QList<QVariantList> inWindow(Event::Kind kind) const { return between(windowFrom, windowTo, kind); }
    QList<QVariantList> afterTask(Event::Kind kind) const { return between(windowTo, settledAt, kind); }

    // The user was told that the task failed.
    bool failureReported() const
    {
        if (!inWindow(Event::Error).isEmpty())
            return true;
        for (const QVariantList &a : inWindow(Event::Firmware)) {
            const QString text = a.at(0).toString();
            if (text.startsWith(QLatin1String("Errors occurred")) || text.startsWith(QLatin1String("Error")) ||
                text.contains(QLatin1String("failed"), Qt::CaseInsensitive))
                return true;
        }
        for (const QVariantList &a : inWindow(Event::InputsText))
            if (a.at(0).toString() == QLatin1String("No connection, no data"))
                return true;
        return false;
    }

    bool said(Event::Kind kind, const QString &startOfText) const
    {
        for (const QVariantList &a : inWindow(kind))
            if (a.at(kind == Event::Status ? 1 : 0).toString().startsWith(startOfText))
                return true;
        return false;
    }
};

namespace {

// ---- The tasks ----

Verdict doneIf(bool done)
{
    Verdict v;
    v.done = done;
    return v;
}

// A connect, to a running drive or to a loader: "Connected" must mean the drive's identity.
Verdict judgeConnect(Case &c)
{
    Verdict v;
    if (!c.said(Event::Status, QStringLiteral("Connected")))
        return v;
    if (c.failureReported()) {
        v.falseClaim = QStringLiteral("said Connected, then that the connect failed");
        return v;
    }
    const bool loaderSaid = !c.inWindow(Event::Firmware).isEmpty();
    if (loaderSaid != c.drive()->inLoader()) {
        v.falseClaim = loaderSaid ? QStringLiteral("took the running drive for a loader")
                                  : QStringLiteral("took the loader for a running drive");
        return v;
    }
    if (!loaderSaid) {
        if (c.conn()->captureClockHz() != c.drive()->captureClockHz()) {
            v.falseClaim = QStringLiteral("connected with a wrong device type");
            return v;
        }
        // What the worker reads with the identity it connected with must be the drive's.
        const int from = int(c.rig.events.size());
        c.conn()->requestDownload();
        if (!c.rig.waitFor(from, Event::Params, {}, 15000)) {
            v.falseClaim = QStringLiteral("said Connected, then read nothing");
            return v;
        }
        const Parameters got = c.rig.events[c.rig.find(from, Event::Params)].args.at(0).value<Parameters>();
        const QStringList wrong = mismatches(got, driveValues(c.drive()));
        if (!wrong.isEmpty()) {
            v.falseClaim = QStringLiteral("connected with a wrong identity: ") + wrong.join(QStringLiteral(", "));
            return v;
        }
    }
    v.done = true;
    return v;
}

// A change of three values on the drive, spread over the parameter list, so that values shown
// from before are told from the drive's.
void changeOnTheDrive(Case &c, std::initializer_list<uint16_t> addresses)
{
    for (uint16_t a : addresses)
        (void)c.drive()->setParameter(a, c.drive()->parameter(a) + 1);
}

Verdict judgeValues(const QList<QVariantList> &downloads, const DriveValues &truth)
{
    Verdict v;
    for (const QVariantList &a : downloads) {
        if (a.at(1).toBool())
            continue; // from a file
        const QStringList wrong = mismatches(a.at(0).value<Parameters>(), truth);
        if (!wrong.isEmpty()) {
            v.falseClaim = QStringLiteral("showed values that are not the drive's: ") + wrong.join(QStringLiteral(", "));
            return v;
        }
        v.done = true;
    }
    return v;
}

Verdict judgeUpgrade(Case &c)
{
    VirtualDrive *d = c.drive();
    waitUntil([d] { return !d->isSilent(); }, 5000);
    int words = 0;
    const std::vector<uint16_t> flash = d->loaderIoFlash(&words);
    bool ioOk = words >= c.io.size();
    for (int i = 0; ioOk && i < c.io.size(); ++i)
        ioOk = flash[size_t(i)] == c.io[i];
    bool coreOk = true;
    if (!c.core.isEmpty()) {
        const std::vector<uint16_t> stored = d->loaderCoreImage();
        coreOk = c.row.bus != BusKind::WornCoreFlash && stored.size() >= size_t(c.core.size());
        for (int i = 0; coreOk && i < c.core.size(); ++i)
            coreOk = stored[size_t(i)] == c.core[i];
    }
    const bool started = !d->inLoader();
    Verdict v;
    v.done = ioOk && coreOk && started;
    if (c.said(Event::Firmware, QStringLiteral("I/O side flash contents verified and passed")) && !ioOk)
        v.falseClaim = QStringLiteral("I/O side verified and passed, but its flash is not the image");
    else if (c.said(Event::Firmware, QStringLiteral("QuarnelCore flash contents verified and passed")) && !coreOk)
        v.falseClaim = QStringLiteral("QuarnelCore verified and passed, but its image is not the file's");
    else if (c.said(Event::Firmware, QStringLiteral("<b>All done with success!</b>")) && !v.done)
        v.falseClaim = QStringLiteral("All done with success, but the drive did not start the new firmware");
    return v;
}

void stageUpgrade(Case &c, bool withCore)
{
    static QTemporaryDir dir;
    c.io = image(64, 0x1234);
    if (withCore)
        c.core = image(64, 0x4000);
    c.firmwarePath = dir.filePath(QStringLiteral("%1.qdf").arg(withCore ? "both" : "io"));
    QFile file(c.firmwarePath);
    if (file.open(QIODevice::WriteOnly))
        file.write(firmwareFileBytes(11001, c.io, withCore ? &c.core : nullptr));
    c.conn()->setFirmwareFileName(c.firmwarePath);
}

void stageEnabled(Case &c)
{
    (void)c.drive()->setParameter(vdaddr::HOMING, 0x80); // homing against the hard stop
    (void)c.drive()->setParameter(vdaddr::SOFT_ENABLE, 1);
    VirtualDrive *d = c.drive();
    waitUntil([d] { return d->isEnabled(); }, 3000);
}

QList<bool> captureChannels()
{
    QList<bool> channels(16, false);
    channels[5] = true; // position achieved, mask 0x40
    channels[8] = true; // HV bus voltage, mask 0x200
    return channels;
}

std::vector<TaskRow> buildRows()
{
    using C = Connection;
    auto post = [](int task) { return [task](Case &c) { c.conn()->postTask(task); }; };
    const TaskRow upgradeRow = {
        "", C::TaskFirmwareUpgrade, BusKind::Loader1262, Setup::Loader, writes(vdaddr::LOADER_COMMAND, VD_LDR_ERASE),
        [](Case &c) { stageUpgrade(c, true); }, post(C::TaskFirmwareUpgrade), judgeUpgrade};
    auto upgrade = [&](const char *name, BusKind bus, bool withCore, bool cleanFails) {
        TaskRow r = upgradeRow;
        r.name = name;
        r.bus = bus;
        r.stage = [withCore](Case &c) { stageUpgrade(c, withCore); };
        r.cleanFails = cleanFails;
        return r;
    };

    std::vector<TaskRow> rows = {
        {"scan", C::TaskScan, BusKind::TwoDrives, Setup::Idle, reads(vdaddr::DEVICE_TYPE), {},
         [](Case &c) { c.conn()->scanBus(c.rig.port()); },
         [](Case &c) {
             Verdict v;
             const QList<QVariantList> lists = c.inWindow(Event::Nodes);
             if (lists.isEmpty())
                 return v;
             QStringList wrong;
             int right = 0;
             for (const NodeType &n : lists.last().at(0).value<QList<NodeType>>()) {
                 VirtualDrive *d = c.rig.bus()->driveAt(n.address);
                 if (d && d->deviceType() == n.deviceType && d->inLoader() == n.inFirmwareUpgradeMode)
                     ++right;
                 else
                     wrong << QString::number(n.address);
             }
             if (!wrong.isEmpty())
                 v.falseClaim = QStringLiteral("listed nodes that are not so on the bus: ") + wrong.join(' ');
             v.done = right == c.rig.bus()->driveCount();
             v.shownAsFailed = !v.done; // a drive missing from the listing shows as not found
             return v;
         },
         Witness::None, true},
        {"connect", C::TaskConnect, BusKind::OneDrive, Setup::Idle, reads(vdaddr::APP_RUNNING), {},
         [](Case &c) { c.conn()->connectToNode(c.rig.port(), 1); }, judgeConnect},
        {"connect to loader", C::TaskConnect, BusKind::Loader1262, Setup::Idle, reads(vdaddr::APP_RUNNING), {},
         [](Case &c) { c.conn()->connectToNode(c.rig.port(), 1); }, judgeConnect},
        {"parameter download", C::TaskDownload, BusKind::OneDrive, Setup::Connected, readsAMinimum(),
         [](Case &c) {
             changeOnTheDrive(c, {vdaddr::KVI, vdaddr::HMA, vdaddr::BDD});
             c.values = driveValues(c.drive());
         },
         post(C::TaskDownload), [](Case &c) { return judgeValues(c.inWindow(Event::Params), c.values); },
         Witness::Enable},
        {"apply", C::TaskApply, BusKind::OneDrive, Setup::Connected, writes(vdaddr::RETURN_FORM, 3),
         [](Case &c) {
             c.asked = c.lastParams;
             for (const char *name : {"KVP", "HMV", "BER"}) {
                 Parameter p = c.asked.get(QLatin1String(name));
                 p.value += 1;
                 c.asked.set(p);
             }
             c.conn()->setParameters(c.asked);
         },
         post(C::TaskApply),
         [](Case &c) {
             const QString model = Connection::deviceTypeName(c.drive()->deviceType(), false);
             QStringList missing;
             for (int i = 0; i < c.asked.count(); ++i) {
                 const Parameter p = c.asked.at(i);
                 if (!p.readonly && p.supportsDevice(model) && c.drive()->parameter(uint16_t(p.addr)) != p.toRaw(p.value))
                     missing << p.name;
             }
             Verdict v = doneIf(missing.isEmpty());
             return v;
         },
         Witness::Enable},
        {"save to drive", C::TaskSaveToDrive, BusKind::OneDrive, Setup::Connected, writes(vdaddr::COMMAND, VD_CMD_SAVE),
         [](Case &c) {
             c.number = c.drive()->parameter(vdaddr::KVP) + 7;
             (void)c.drive()->setParameter(vdaddr::KVP, c.number);
         },
         post(C::TaskSaveToDrive),
         [](Case &c) {
             const auto nv = c.drive()->nvImage();
             const auto it = nv.find(vdaddr::KVP);
             Verdict v = doneIf(it != nv.end() && it->second == c.number);
             for (const QVariantList &a : c.inWindow(Event::Saved))
                 if (a.at(0).toBool() && (!v.done || c.failureReported()))
                     v.falseClaim = QStringLiteral("said saved to the drive, but it is not saved");
             return v;
         },
         Witness::Enable},
        {"status poll", C::TaskStatusPoll, BusKind::OneDrive, Setup::Connected, reads(vdaddr::STATUS),
         [](Case &c) {
             c.drive()->setPhysicalInputs(0x2D);
             (void)c.drive()->setParameter(vdaddr::SETPOINT, 1234);
             c.texts = pollTexts(c.drive(), c.conn()->parameterValue(QStringLiteral("FBR")),
                                 c.conn()->parameterValue(QStringLiteral("LFS")));
         },
         post(C::TaskStatusPoll),
         [](Case &c) {
             // Shown: the inputs, status and fault texts and the set-point; "No connection, no
             // data" (with a zero set-point) says that the poll failed.
             Verdict v;
             const Event::Kind kinds[] = {Event::InputsText, Event::StatusText, Event::FaultText, Event::Setpoint};
             QStringList shown;
             for (Event::Kind kind : kinds) {
                 const QList<QVariantList> got = c.inWindow(kind);
                 if (!got.isEmpty())
                     shown << (kind == Event::Setpoint ? QString::number(got.last().at(0).toDouble())
                                                       : got.last().at(0).toString());
             }
             v.shownAsFailed = shown.contains(QStringLiteral("No connection, no data"));
             if (!v.shownAsFailed && !shown.isEmpty() && shown != c.texts)
                 v.falseClaim = QStringLiteral("showed a status that is not the drive's");
             v.done = shown == c.texts;
             return v;
         },
         Witness::Enable},
        {"capture start", C::TaskStartCapture, BusKind::OneDrive, Setup::Connected, writes(vdaddr::CAPTURE_SOURCES),
         [](Case &c) { c.conn()->setCaptureSettings(20000, 0, captureChannels()); }, post(C::TaskStartCapture),
         [](Case &c) {
             // The worker's own read-out of the capture, if it makes one, ends first.
             const int from = c.windowTo;
             waitUntil([&] { return c.rig.find(from, Event::Plot) >= 0 || !c.rig.connected; }, 5000);
             VirtualDrive *d = c.drive();
             return doneIf(d->parameter(vdaddr::CAPTURE_SOURCES) == 0x240 && d->parameter(vdaddr::CAPTURE_DIVIDER) == 0 &&
                           captureWord(d, 1) != 0);
         },
         Witness::Enable},
        {"capture download", C::TaskDownloadCapture, BusKind::OneDrive, Setup::Connected, namesAddress(vdaddr::CAPTURE_INDEX),
         [](Case &c) {
             // A capture, read out once by the worker as the poll finds it complete; the case
             // reads it again.
             const int from = int(c.rig.events.size());
             c.conn()->setCaptureSettings(20000, 0, captureChannels());
             c.conn()->postTask(Connection::TaskStartCapture);
             c.rig.waitFor(from, Event::Finished, Rig::finishOf(Connection::TaskDownloadCapture), 10000);
         },
         post(C::TaskDownloadCapture),
         [](Case &c) {
             Verdict v;
             const QList<QVariantList> plots = c.inWindow(Event::Plot);
             if (plots.isEmpty())
                 return v;
             const QList<CaptureData> channels = plots.last().at(0).value<QList<CaptureData>>();
             const QList<QPointF> &pos = channels.at(5).samples, &bus = channels.at(8).samples;
             bool same = pos.size() == 1000 && bus.size() == 1000;
             for (int n = 0; same && n < 1000; ++n)
                 same = pos[n].y() == double(int16_t(captureWord(c.drive(), 2 * n))) &&
                        bus[n].y() == double(captureWord(c.drive(), 2 * n + 1)) * 0.01;
             if (!same)
                 v.falseClaim = QStringLiteral("plotted samples that are not the capture's");
             v.done = same;
             return v;
         },
         Witness::Enable},
        {"stimulus stream", C::TaskStimulus, BusKind::OneDrive, Setup::Connected, writes(vdaddr::CMDBUF_PERIOD), {},
         [](Case &c) {
             c.conn()->setStimulus(100, 0.5, -100, 0.5, true);
             c.conn()->postTask(Connection::TaskStimulus);
         },
         [](Case &c) { return doneIf(c.exchangesOfTask >= c.expectedExchanges); }, Witness::Enable},
        {"stop stimulus", C::TaskStopStimulus, BusKind::OneDrive, Setup::Connected, writes(vdaddr::COMMAND, VD_CMD_STOP_STREAM),
         [](Case &c) {
             const int from = int(c.rig.events.size());
             c.conn()->setStimulus(100, 0.5, -100, 0.5, true);
             c.rig.waitFor(from, Event::Finished, Rig::finishOf(Connection::TaskStimulus), 5000);
         },
         [](Case &c) { c.conn()->setStimulus(100, 0.5, -100, 0.5, false); },
         [](Case &c) { return doneIf(c.drive()->parameter(vdaddr::CMDBUF_FREE) == 2048); }, Witness::Enable},
        {"measurement", C::TaskMeasureMotor, BusKind::OneDrive, Setup::Connected, writes(vdaddr::COMMAND, VD_CMD_MEASURE_RL),
         {}, post(C::TaskMeasureMotor),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             waitUntil([d] { return d->parameter(vdaddr::MEASURE_RESULT) != 100; }, 3000);
             Verdict v = doneIf(d->parameter(vdaddr::MEASURE_RESULT) == 800);
             // The download after it shows the measured values as the drive's.
             const QList<QVariantList> downloads = c.afterTask(Event::Params);
             if (!downloads.isEmpty()) {
                 const Verdict shown = judgeValues(downloads, driveValues(d));
                 if (!v.done)
                     v.falseClaim = QStringLiteral("downloaded as measured, but the drive did not measure");
                 else
                     v.falseClaim = shown.falseClaim;
             }
             return v;
         },
         Witness::Enable},
        {"start homing", C::TaskStartHoming, BusKind::OneDrive, Setup::Connected, writes(vdaddr::HOMING_CONTROL, 1),
         stageEnabled, post(C::TaskStartHoming),
         [](Case &c) { return doneIf(c.drive()->parameter(vdaddr::HOMING_CONTROL) == 1); }, Witness::Setpoint},
        {"abort homing", C::TaskAbortHoming, BusKind::OneDrive, Setup::Connected, writes(vdaddr::HOMING_CONTROL, 0),
         [](Case &c) {
             stageEnabled(c);
             (void)c.drive()->setParameter(vdaddr::HOMING_CONTROL, 1);
         },
         post(C::TaskAbortHoming),
         [](Case &c) { return doneIf(c.drive()->parameter(vdaddr::HOMING_CONTROL) == 0); }, Witness::Setpoint},
        {"enable", C::TaskEnable, BusKind::OneDrive, Setup::Connected, writes(vdaddr::SOFT_ENABLE), {},
         [](Case &c) {
             c.conn()->setEnableRequest(true);
             c.conn()->postTask(Connection::TaskEnable);
         },
         [](Case &c) { return doneIf(c.drive()->parameter(vdaddr::SOFT_ENABLE) == 1); }, Witness::Setpoint},
        {"disable", C::TaskEnable, BusKind::OneDrive, Setup::Connected, writes(vdaddr::SOFT_ENABLE),
         [](Case &c) { (void)c.drive()->setParameter(vdaddr::SOFT_ENABLE, 1); },
         [](Case &c) {
             c.conn()->setEnableRequest(false);
             c.conn()->postTask(Connection::TaskEnable);
         },
         [](Case &c) { return doneIf(c.drive()->parameter(vdaddr::SOFT_ENABLE) == 0); }, Witness::Setpoint},
        {"clear faults", C::TaskClearFaults, BusKind::OneDrive, Setup::Connected, writes(vdaddr::FAULTS),
         [](Case &c) {
             // An over-voltage trip: the threshold below the bus for a moment.
             VirtualDrive *d = c.drive();
             const int32_t fov = d->parameter(vdaddr::FOV);
             (void)d->setParameter(vdaddr::FOV, 4000);
             waitUntil([d] { return d->faultWord() != 0; }, 3000);
             (void)d->setParameter(vdaddr::FOV, fov);
         },
         [](Case &c) { c.conn()->requestClearFaults(); },
         [](Case &c) { return doneIf(c.drive()->faultWord() == 0); }, Witness::Enable},
        {"absolute set-point", C::TaskAbsoluteSetpoint, BusKind::OneDrive, Setup::Connected, writes(vdaddr::SETPOINT), {},
         [](Case &c) {
             c.conn()->setCommandedSetpoint(2500);
             c.conn()->postTask(Connection::TaskAbsoluteSetpoint);
         },
         [](Case &c) { return doneIf(c.drive()->setpoint() == 2500); }, Witness::Enable},
        {"incremental set-point", C::TaskIncrementalSetpoint, BusKind::OneDrive, Setup::Connected,
         writes(vdaddr::SETPOINT_INC), [](Case &c) { c.number = c.drive()->setpoint() + 700; },
         [](Case &c) {
             c.conn()->setCommandedSetpoint(700);
             c.conn()->postTask(Connection::TaskIncrementalSetpoint);
         },
         [](Case &c) { return doneIf(c.drive()->setpoint() == c.number); }, Witness::Enable},
        {"restart", C::TaskRestart, BusKind::OneDrive, Setup::Connected, writes(vdaddr::COMMAND, VD_CMD_RESTART),
         [](Case &c) {
             // Changed but not saved: a restart brings the saved value back.
             c.number = c.drive()->parameter(vdaddr::KVP);
             (void)c.drive()->setParameter(vdaddr::KVP, c.number + 9);
         },
         post(C::TaskRestart),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             waitUntil([d] { return !d->isSilent(); }, 5000);
             return doneIf(d->parameter(vdaddr::KVP) == c.number);
         }},
        {"restart into loader", C::TaskRestartToLoader, BusKind::OneDrive, Setup::Connected,
         writes(vdaddr::COMMAND, VD_CMD_RESTART_LOADER), {}, post(C::TaskRestartToLoader),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             waitUntil([d] { return !d->isSilent(); }, 5000);
             return doneIf(d->inLoader());
         }},
        upgrade("firmware upgrade, loader 1262", BusKind::Loader1262, true, false),
        upgrade("firmware upgrade, loader 1230", BusKind::Loader1230, false, false),
        upgrade("upgrade, worn I/O flash", BusKind::WornIoFlash, true, true),
        upgrade("upgrade, worn core flash", BusKind::WornCoreFlash, true, true),
    };
    return rows;
}

} // namespace

const std::vector<TaskRow> &taskRows()
{
    static const std::vector<TaskRow> rows = buildRows();
    return rows;
}

namespace {

void postWitness(Case &c)
{
    switch (c.row.witness) {
    case Witness::Enable:
        c.conn()->setEnableRequest(true);
        c.conn()->postTask(Connection::TaskEnable);
        break;
    case Witness::Setpoint:
        c.conn()->setCommandedSetpoint(witnessSetpoint);
        c.conn()->postTask(Connection::TaskAbsoluteSetpoint);
        break;
    case Witness::None: break;
    }
}

// Empty when the command queued behind the task reached the drive or the user was told it did
// not; else what was lost.
QString witnessLost(Case &c)
{
    if (c.row.witness == Witness::None)
        return QString();
    const bool enable = c.row.witness == Witness::Enable;
    if (enable ? c.drive()->parameter(vdaddr::SOFT_ENABLE) == 1 : c.drive()->setpoint() == witnessSetpoint)
        return QString();
    const QString word = enable ? QStringLiteral("enable") : QStringLiteral("set-point");
    const int task = enable ? Connection::TaskEnable : Connection::TaskAbsoluteSetpoint;
    // An error that names it, or its own run that failed or was refused.
    for (const QVariantList &a : c.between(c.started, int(c.rig.events.size()), Event::Error))
        if (a.at(0).toString().contains(word, Qt::CaseInsensitive))
            return QString();
    const int end = c.rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(task));
    if (end >= 0) {
        int from = end - 1;
        while (from > c.windowTo && c.rig.events[from].kind != Event::Finished)
            --from;
        if (!c.between(from, end, Event::Error).isEmpty())
            return QString();
        for (const QVariantList &a : c.between(from, end, Event::Status))
            if (a.at(1).toString().startsWith(QLatin1String("Last command failed")))
                return QString();
    }
    return QStringLiteral("the %1 queued behind it neither reached the drive nor was reported").arg(word);
}

} // namespace

Outcome runCase(const TaskRow &row, int fault, int k, const Outcome *cleanRun)
{
    Outcome out;
    Rig rig(row.bus);
    if (!rig.startBus()) {
        out.why << QStringLiteral("no virtual bus");
        return out;
    }
    rig.startWorker();
    Case c(rig, row, fault);
    if (row.setup != Setup::Idle) {
        const QString why = rig.connectTo(&c.lastParams);
        if (!why.isEmpty()) {
            out.why << QStringLiteral("setting up: ") + why;
            return out;
        }
    }
    if (row.stage)
        row.stage(c);

    VirtualBus *bus = rig.bus();
    bus->armFault(fault == NoFault ? VdLineFault{VD_LINE_DROP, 1000000000} : VdLineFault{VdLineFaultKind(fault), k},
                  row.first);
    c.started = int(rig.events.size());
    const size_t finishFrom = rig.finishes().size();
    const Clock::time_point startedAt = Clock::now();
    row.start(c);
    postWitness(c);

    // A task that fails may take two read time-outs (one more try) and one to drain the line;
    // a scan walks on, and an echo passed over lets the task run its course.
    qint64 allowance = 0;
    if (cleanRun) {
        allowance = 3 * qint64(cleanRun->timeoutMs) + schedulingMarginMs;
        if (row.walksOn || fault == VD_LINE_ECHO)
            allowance += cleanRun->durationMs;
    }
    // The task's end: its first end after its first request.
    Rig::Finish end{};
    int endIndex = -1;
    unsigned long firstExchange = 0;
    Clock::time_point cutAt;
    for (;;) {
        firstExchange = bus->armedFaultTriggeredAt();
        if (firstExchange != 0) {
            const std::vector<Rig::Finish> all = rig.finishes();
            for (size_t i = finishFrom; i < all.size() && endIndex < 0; ++i)
                if (all[i].task == row.task && all[i].exchanges >= firstExchange) {
                    end = all[i];
                    endIndex = int(i);
                }
            if (endIndex >= 0)
                break;
        }
        QTest::qWait(2);
        const Clock::time_point now = Clock::now();
        if (!out.cut) {
            // Far past its allowance the line is pulled, so that the task ends at last.
            const bool overran = bus->armedFaultHit() && fault != NoFault
                                     ? msBetween(bus->armedFaultHitTime(), now) > allowance + std::max<qint64>(allowance, 3000)
                                     : msBetween(startedAt, now) > 60000;
            if (overran) {
                rig.pullPlug();
                out.cut = true;
                cutAt = now;
            }
        } else if (msBetween(cutAt, now) > 60000) {
            std::fprintf(stdout, "FAULTCASE HUNG the worker never ended the task\n");
            std::fflush(stdout);
            std::abort(); // the script records it and goes on with the next case
        }
    }
    out.timeoutMs = cbReadTimeout();
    out.durationMs = msBetween(startedAt, end.at);
    out.exchanges = int(end.exchanges - firstExchange + 1);
    const bool hit = bus->armedFaultHit() && bus->armedFaultHitTime() <= end.at;
    out.missed = fault != NoFault && !hit;
    if (fault != NoFault && hit) {
        const Clock::time_point hitAt = bus->armedFaultHitTime();
        out.reactionMs = msBetween(hitAt, end.at);
        out.stall = out.cut || out.reactionMs > allowance;
        if (fault != VD_LINE_ECHO && !row.walksOn) {
            // After a failed exchange nothing but a read time-out and a drain may pass between
            // the worker's steps: a longer gap is a wait that ran after the failure.
            Clock::time_point previous = hitAt;
            qint64 longest = 0;
            for (const Clock::time_point &t : bus->exchangesSinceHit()) {
                if (t > end.at)
                    break;
                longest = std::max(longest, msBetween(previous, t));
                previous = t;
            }
            longest = std::max(longest, msBetween(previous, end.at));
            if (longest > 2 * qint64(cleanRun->timeoutMs) + schedulingMarginMs) {
                out.stall = true;
                out.why << QStringLiteral("waited %1 ms after the fault with nothing on the line").arg(longest);
            }
        }
    }

    // The task's own signals; then what it left queued runs out: a marker task posted now
    // ends after all of it, unless a disconnect drops it first.
    const auto finished = [&rig](int n) {
        int seen = 0;
        for (int i = 0; i < int(rig.events.size()); ++i)
            if (rig.events[i].kind == Event::Finished && seen++ == n)
                return i;
        return -1;
    };
    waitUntil([&] { return finished(endIndex) >= 0; }, 10000);
    c.windowTo = finished(endIndex);
    c.windowFrom = std::max(c.started, endIndex > 0 ? finished(endIndex - 1) + 1 : 0);
    rig.conn()->postTask(markerTask);
    if (!waitUntil([&] {
            return rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(markerTask)) >= 0 ||
                   rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(Connection::TaskDisconnect)) >= 0;
        }, 30000)) {
        out.stall = true;
        out.why << QStringLiteral("what followed the task did not end");
    }
    c.settledAt = int(rig.events.size());

    c.exchangesOfTask = (unsigned long)out.exchanges;
    c.expectedExchanges = cleanRun ? (unsigned long)cleanRun->exchanges : c.exchangesOfTask;
    const Verdict v = row.judge(c);
    const bool reported = c.failureReported() || v.shownAsFailed;
    const QString lostBehind = witnessLost(c);
    if (!v.falseClaim.isEmpty()) {
        out.cls = QStringLiteral("false");
        out.why << v.falseClaim;
    } else if (!v.done && !reported) {
        out.cls = QStringLiteral("lost");
        out.why << QStringLiteral("neither done nor reported");
    } else {
        out.cls = reported ? QStringLiteral("reported") : QStringLiteral("correct");
    }
    if (!lostBehind.isEmpty()) {
        out.queuedLost = true;
        out.why << lostBehind;
    }
    if (out.missed)
        out.why << QStringLiteral("the fault never hit inside the task");
    if (out.stall)
        out.why << QStringLiteral("%1 ms from the fault to the task's end").arg(out.reactionMs);

    // The fault goes away (a line that was hung up or pulled is replaced); connecting again
    // must work and read the drive's own values.
    if (!rig.disconnectWorker()) {
        out.reconnectFailed = true;
        out.why << QStringLiteral("the worker would not disconnect");
        return out;
    }
    if (bus->hungUp() || out.cut) {
        if (!rig.startBus()) {
            out.reconnectFailed = true;
            out.why << QStringLiteral("no new virtual bus");
            return out;
        }
    } else {
        bus->clearFaults();
    }
    const QString why = rig.connectTo();
    if (!why.isEmpty()) {
        out.reconnectFailed = true;
        out.why << QStringLiteral("reconnecting: ") + why;
    }
    return out;
}

} // namespace faultmatrix
