#include "faultmatrix.h"

#include "catalogue.h"
#include "corabus.h"
#include "drive.h"
#include "vdparams.h"

namespace faultmatrix {

const char *const faultNames[5] = {"drop", "crc", "silent", "echo", "hangup"};

Connection::DriveWaits campaignWaits()
{
    Connection::DriveWaits w;
    // A loaded machine delays a reply by a good part of the drives' own 1 s now and then.
    w.readTimeoutMs = 250;
    w.scanTimeoutMs = 50; // instrumented builds miss the drives' own 25 ms
    // The virtual loader erases in 0.3 s and programs the core in 1.0 s; a start or restart is
    // silent for 0.4 s; the measurement takes 0.35 s. Each wait is longer than a read time-out
    // and the margin, so that one which runs after a failed exchange is a stall.
    w.eraseMs = 850;
    w.coreProgramMs = 1500;
    w.startFirmwareMs = 850;
    w.restartMs = 850;
    w.measureMs = 850;
    return w;
}

bool waitUntil(const std::function<bool()> &done, qint64 ms)
{
    return QTest::qWaitFor(done, int(ms));
}

namespace {

constexpr Connection::Task markerTask = Connection::Task(13); // an id the worker does nothing for but finish
constexpr int32_t witnessSetpoint = 4321;

qint64 msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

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

// A value as a 32-bit return item carries it: 30 bits, sign-extended.
int32_t carried(int32_t v)
{
    return int32_t(((uint32_t(v) & 0x3FFFFFFFu) ^ 0x20000000u) - 0x20000000u);
}

VirtualBusConfig busConfig(BusKind kind)
{
    VirtualBusConfig config;
    VirtualDriveConfig drive;
    switch (kind) {
    case BusKind::OneDrive: break;
    case BusKind::ThreeNodes: {
        VirtualDriveConfig second, loader;
        second.address = 2;
        loader.address = 255;
        loader.inLoader = true;
        config.nodes = {drive, second, loader};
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

// ---- The rig ----

Rig::~Rig()
{
    f.conn.reset(); // the worker's last tasks still report here
    f.bus.reset();
}

bool Rig::startBus()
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

void Rig::startWorker()
{
    f.startWorker();
    f.conn->setDriveWaits(campaignWaits());
    Connection *c = f.conn.get();
    const auto direct = Qt::DirectConnection;
    connect(c, &Connection::statusChanged, this, [this](bool on, const QString &text) {
        add(Event::Status, {on, text});
        std::lock_guard<std::mutex> g(lock_);
        connected_ = on;
    }, direct);
    connect(c, &Connection::error, this, [this](const QString &text) { add(Event::Error, {text}); }, direct);
    connect(c, &Connection::parametersRetreived, this, [this](const Parameters &p, bool fromFile) {
        add(Event::Params, {QVariant::fromValue(p), fromFile});
    }, direct);
    connect(c, &Connection::availableBusNodes, this,
            [this](const QList<NodeType> &n) { add(Event::Nodes, {QVariant::fromValue(n)}); }, direct);
    connect(c, &Connection::firmwareUpgradeMsg, this,
            [this](const QString &text, bool done) { add(Event::Firmware, {text, done}); }, direct);
    connect(c, &Connection::plotReady, this,
            [this](const QList<CaptureData> &p) { add(Event::Plot, {QVariant::fromValue(p)}); }, direct);
    connect(c, &Connection::busy, this, [this](bool b) { add(Event::Busy, {b}); }, direct);
    connect(c, &Connection::statusRegisterUpdated, this, [this](const QString &t) { add(Event::StatusText, {t}); }, direct);
    connect(c, &Connection::faultRegisterUpdated, this, [this](const QString &t) { add(Event::FaultText, {t}); }, direct);
    connect(c, &Connection::physInputsUpdated, this, [this](const QString &t) { add(Event::InputsText, {t}); }, direct);
    connect(c, &Connection::setpointChanged, this, [this](double v) { add(Event::Setpoint, {v}); }, direct);
    connect(c, &Connection::taskFinished, this,
            [this](Connection::Task task, bool ok) { add(Event::Finished, {int(task), ok}); }, direct);
}

void Rig::add(Event::Kind kind, const QVariantList &args)
{
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back({kind, args, Clock::now(), live_ ? live_->exchanges() : 0});
}

QList<Event> Rig::events() const
{
    std::lock_guard<std::mutex> g(lock_);
    return QList<Event>(events_.begin(), events_.end());
}

int Rig::eventCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(events_.size());
}

bool Rig::connected() const
{
    std::lock_guard<std::mutex> g(lock_);
    return connected_;
}

int Rig::find(int from, Event::Kind kind, const Test &test) const
{
    const QList<Event> all = events();
    for (int i = from; i < int(all.size()); ++i)
        if (all[i].kind == kind && (!test || test(all[i].args)))
            return i;
    return -1;
}

bool Rig::waitFor(int from, Event::Kind kind, const Test &test, qint64 ms)
{
    return waitUntil([&] { return find(from, kind, test) >= 0; }, ms);
}

Rig::Test Rig::finishOf(Connection::Task task)
{
    return [task](const QVariantList &a) { return a.at(0).toInt() == int(task); };
}

QString Rig::connectTo(Parameters *downloaded)
{
    VirtualDrive *d = drive();
    if (!waitUntil([d] { return !d->isSilent(); }, 5000))
        return QStringLiteral("the drive stayed silent");
    const int from = eventCount();
    conn()->connectToNode(port(), d->address());
    const bool loader = d->inLoader();
    if (!loader)
        conn()->requestDownload();
    if (!waitFor(from, Event::Finished, finishOf(Connection::TaskConnect), 15000))
        return QStringLiteral("the connect did not end");
    if (find(from, Event::Status, [](const QVariantList &a) { return a.at(0).toBool(); }) < 0) {
        QStringList said;
        const QList<Event> all = events();
        for (int i = from; i < int(all.size()); ++i)
            if (all[i].kind == Event::Status || all[i].kind == Event::Error)
                said << all[i].args.last().toString().left(120);
        return QStringLiteral("not connected (%1)").arg(said.join(QStringLiteral(" / ")));
    }
    if (loader)
        return find(from, Event::Firmware) >= 0 ? QString() : QStringLiteral("no loader message");
    if (!waitFor(from, Event::Params, {}, 15000))
        return QStringLiteral("no download after the connect");
    const QList<Event> all = events();
    if (const int e = find(from, Event::Error); e >= 0)
        return QStringLiteral("error: ") + all[e].args.at(0).toString();
    const Parameters got = all[find(from, Event::Params)].args.at(0).value<Parameters>();
    const QStringList wrong = mismatches(got, driveValues(d));
    if (!wrong.isEmpty())
        return QStringLiteral("values not the drive's: ") + wrong.join(QStringLiteral(", "));
    if (downloaded)
        *downloaded = got;
    return QString();
}

QString Rig::connectTwice(Parameters *downloaded)
{
    const QString first = connectTo(downloaded);
    if (first.isEmpty() || !disconnectWorker())
        return first;
    const QString second = connectTo(downloaded);
    return second.isEmpty() ? QString() : first + QStringLiteral("; again: ") + second;
}

bool Rig::disconnectWorker()
{
    if (!connected())
        return true;
    const int from = eventCount();
    conn()->postTask(Connection::TaskDisconnect);
    return waitFor(from, Event::Finished, finishOf(Connection::TaskDisconnect), 15000);
}

// ---- The case ----

QList<QVariantList> Case::between(int from, int to, Event::Kind kind) const
{
    const QList<Event> all = rig.events();
    QList<QVariantList> found;
    for (int i = from; i < to && i < int(all.size()); ++i)
        if (all[i].kind == kind)
            found << all[i].args;
    return found;
}

bool Case::failureReported() const
{
    if (!inWindow(Event::Error).isEmpty())
        return true;
    for (const QVariantList &a : inWindow(Event::Firmware)) {
        const QString text = a.at(0).toString();
        if (text.startsWith(QLatin1String("Error")) || text.contains(QLatin1String("failed"), Qt::CaseInsensitive))
            return true;
    }
    for (const QVariantList &a : inWindow(Event::InputsText))
        if (a.at(0).toString() == QLatin1String("No connection, no data"))
            return true;
    return false;
}

bool Case::said(Event::Kind kind, const QString &startOfText) const
{
    for (const QVariantList &a : inWindow(kind))
        if (a.at(kind == Event::Status ? 1 : 0).toString().startsWith(startOfText))
            return true;
    return false;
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
    if (enable ? c.drive()->parameter(reg::SOFT_ENABLE) == 1 : c.drive()->setpoint() == witnessSetpoint)
        return QString();
    const QString word = enable ? QStringLiteral("enable") : QStringLiteral("set-point");
    const Connection::Task task = enable ? Connection::TaskEnable : Connection::TaskAbsoluteSetpoint;
    // An error that names it, or its own run that failed or was refused.
    for (const QVariantList &a : c.between(c.started, c.rig.eventCount(), Event::Error))
        if (a.at(0).toString().contains(word, Qt::CaseInsensitive))
            return QString();
    const int end = c.rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(task));
    if (end >= 0) {
        const QList<Event> all = c.rig.events();
        int from = end - 1;
        while (from > c.windowTo && all[from].kind != Event::Finished)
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
    Case c(rig, row);
    if (row.setup != Setup::Idle) {
        const QString why = rig.connectTwice(&c.lastParams);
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
    c.started = rig.eventCount();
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
    Event end{};
    int endAt = -1;
    unsigned long firstExchange = 0;
    Clock::time_point cutAt;
    for (;;) {
        firstExchange = bus->armedFaultTriggeredAt();
        if (firstExchange != 0) {
            const QList<Event> all = rig.events();
            for (int i = c.started; i < int(all.size()) && endAt < 0; ++i)
                if (all[i].kind == Event::Finished && all[i].args.at(0).toInt() == row.task &&
                    all[i].exchanges >= firstExchange)
                    endAt = i;
            if (endAt >= 0) {
                end = all[endAt];
                break;
            }
        }
        QTest::qWait(2);
        const Clock::time_point now = Clock::now();
        if (firstExchange == 0 && msBetween(startedAt, now) > 20000) {
            out.why << QStringLiteral("the task never made its first request");
            return out;
        }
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
            // After a failed exchange nothing but a read time-out or a drain may pass between the
            // worker's steps: a longer gap is a wait that ran after the failure.
            Clock::time_point previous = hitAt;
            qint64 longest = 0;
            for (const Clock::time_point &t : bus->exchangesSinceHit()) {
                if (t > end.at)
                    break;
                longest = std::max(longest, msBetween(previous, t));
                previous = t;
            }
            longest = std::max(longest, msBetween(previous, end.at));
            if (longest > qint64(cleanRun->timeoutMs) + schedulingMarginMs) {
                out.stall = true;
                out.why << QStringLiteral("waited %1 ms after the fault with nothing on the line").arg(longest);
            }
        }
    }

    // The task's own signals: those since the end of the task before it. Then what it left
    // queued runs out: a marker task posted now ends after all of it, unless a disconnect drops
    // it first.
    const QList<Event> all = rig.events();
    c.windowTo = c.windowFrom = endAt;
    while (c.windowFrom > c.started && all[c.windowFrom - 1].kind != Event::Finished)
        --c.windowFrom;
    rig.conn()->postTask(markerTask);
    if (!waitUntil([&] {
            return rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(markerTask)) >= 0 ||
                   rig.find(c.windowTo + 1, Event::Finished, Rig::finishOf(Connection::TaskDisconnect)) >= 0;
        }, 30000)) {
        out.stall = true;
        out.why << QStringLiteral("what followed the task did not end");
    }
    c.settledAt = rig.eventCount();
    // A line that was hung up or pulled took the drives' clock with it; the drives themselves
    // go on with what they were doing (a restart, a measurement) while the line is down.
    if (bus->hungUp() || out.cut)
        for (int i = 0; i < bus->driveCount(); ++i)
            bus->drive(i)->run(1.5);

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
    const QString why = rig.connectTwice();
    if (!why.isEmpty()) {
        out.reconnectFailed = true;
        out.why << QStringLiteral("reconnecting: ") + why;
    }
    return out;
}

} // namespace faultmatrix
