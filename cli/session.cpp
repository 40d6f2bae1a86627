#include "session.h"

#include "corabus.h"
#include "drive.h"
#include "output.h"
#include "portlist.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <iterator>

namespace {

std::atomic<bool> interrupted{false};

const QString notConnected = QStringLiteral("Last command failed because not connected");
const QString connectFailed = QStringLiteral("Connect failed");
const QString noData = QStringLiteral("No connection, no data");

// The worker reports every failure itself, so the bounds only catch a worker that never
// reports back: a connected exchange waits at most the read time-out for its reply and gets
// half as much again; a scan's probe waits the scan time-out and gets the time its bytes take
// on a slow line; every step gets the slack of a loaded machine.
constexpr int probeRoomMs = 175;
constexpr int slackMs = 3000;
// Exchanges of a connect (mode, identity, versions, core versions, session), and of the read
// and clearing of the device errors.
constexpr int connectExchanges = 5;
constexpr int deviceErrorExchanges = 1;

WorkerEvent workerEvent(WorkerEvent::Kind kind, bool flag = false, const QString &text = QString())
{
    WorkerEvent e;
    e.kind = kind;
    e.flag = flag;
    e.text = text;
    return e;
}

} // namespace

// ---- A poll ----

DrivePoll::Texts DrivePoll::texts() const
{
    if (!answered)
        return {noData, noData, noData};
    // The fault text's legend follows from the lines the two before it marked.
    StatusSnapshot s = data;
    s.inactivityMarked = false;
    Texts t;
    t.inputs = s.inputsText(StatusSnapshot::Form::Plain);
    t.status = s.statusText(StatusSnapshot::Form::Plain);
    t.faults = s.faultText(StatusSnapshot::Form::Plain);
    return t;
}

QList<StatusFlag> DrivePoll::statusFlags() const { return answered ? data.statusFlags() : QList<StatusFlag>(); }
QList<StatusFlag> DrivePoll::faultFlags() const { return answered ? data.faultFlags() : QList<StatusFlag>(); }
QList<StatusFlag> DrivePoll::inputFlags() const { return answered ? data.inputFlags() : QList<StatusFlag>(); }

bool DrivePoll::enabled() const
{
    return answered && (data.statusRegister & statusBit::Enabled) != 0;
}

bool DrivePoll::homing() const
{
    return answered && (data.statusRegister & statusBit::HomingActive) != 0;
}

QStringList DrivePoll::reasons() const
{
    QStringList words;
    for (const QList<StatusFlag> &flags : {statusFlags(), faultFlags(), inputFlags()})
        for (const StatusFlag &f : flags)
            if (f.reason)
                words << f.name;
    return words;
}

QStringList DrivePoll::activeFaults() const
{
    QStringList words;
    for (const StatusFlag &f : faultFlags())
        if (f.on)
            words << f.name;
    return words;
}

// ---- The session ----

DriveSession::DriveSession(bool trace)
{
    conn_ = std::make_unique<Connection>();
    // The worker turns the packet trace on when it is built; its thread only traces during
    // exchanges, and nothing has been posted yet.
    if (trace)
        cbSetTrace(2, stderr);
    else
        cbSetTrace(0, nullptr);

    Connection *c = conn_.get();
    connect(c, &Connection::statusChanged, this, [this](bool on, const QString &text) {
        connected_ = on;
        if (!on)
            loader_ = false;
        record(workerEvent(WorkerEvent::Status, on, text));
    });
    connect(c, &Connection::error, this,
            [this](const QString &text) { record(workerEvent(WorkerEvent::Error, false, text)); });
    connect(c, &Connection::parametersRetreived, this, [this](const Parameters &p, bool fromFile) {
        WorkerEvent e = workerEvent(WorkerEvent::Params, fromFile);
        e.params = p;
        record(std::move(e));
    });
    connect(c, &Connection::availableBusNodes, this, [this](const QList<NodeType> &nodes) {
        WorkerEvent e = workerEvent(WorkerEvent::Nodes);
        e.nodes = nodes;
        record(std::move(e));
    });
    connect(c, &Connection::firmwareUpgradeMsg, this,
            [this](const QString &text, bool done) { record(workerEvent(WorkerEvent::Firmware, done, text)); });
    connect(c, &Connection::plotReady, this, [this](const QList<CaptureData> &capture) {
        WorkerEvent e = workerEvent(WorkerEvent::Plot);
        e.capture = capture;
        record(std::move(e));
    });
    connect(c, &Connection::statusPolled, this, [this](const StatusSnapshot &status, bool answered) {
        WorkerEvent e = workerEvent(WorkerEvent::Poll, answered);
        e.status = status;
        record(std::move(e));
    });
    connect(c, &Connection::busy, this, [this](bool on) { record(workerEvent(WorkerEvent::Busy, on)); });
    connect(c, &Connection::updateCaptureButtonText, this,
            [this](const QString &text) { record(workerEvent(WorkerEvent::CaptureText, false, text)); });
    connect(c, &Connection::taskFinished, this, [this](Connection::Task task, bool ok) {
        taskEnded(task);
        WorkerEvent e = workerEvent(WorkerEvent::Finished, ok);
        e.task = task;
        record(std::move(e));
    });
}

DriveSession::~DriveSession()
{
    // The worker's destructor lets the running task finish, disconnects and ends its thread.
    conn_.reset();
}

void DriveSession::record(WorkerEvent event)
{
    log_.append(std::move(event));
    emit logged();
}

void DriveSession::post(Connection::Task task)
{
    conn_->postTask(task);
    posted_.append(task);
}

void DriveSession::taskEnded(Connection::Task task)
{
    // The worker posts polls, downloads and disconnects of its own; an end the session is not
    // waiting for is not its business.
    const qsizetype at = posted_.indexOf(task);
    if (at < 0)
        return;
    if (task == Connection::TaskDisconnect) {
        // A disconnect drops the tasks before it that need the drive and were not asked of it
        // by the user: whatever was posted before it and has not ended by now never will.
        posted_.remove(0, at + 1);
        return;
    }
    posted_.remove(at);
}

int DriveSession::find(int from, WorkerEvent::Kind kind, const std::function<bool(const WorkerEvent &)> &match) const
{
    for (int i = qMax(0, from); i < log_.size(); ++i)
        if (log_[i].kind == kind && (!match || match(log_[i])))
            return i;
    return -1;
}

int DriveSession::findLast(int from, WorkerEvent::Kind kind) const
{
    for (int i = int(log_.size()) - 1; i >= qMax(0, from); --i)
        if (log_[i].kind == kind)
            return i;
    return -1;
}

int DriveSession::finished(int from, Connection::Task task) const
{
    return find(from, WorkerEvent::Finished, [task](const WorkerEvent &e) { return e.task == task; });
}

bool DriveSession::lost(int from) const
{
    return find(from, WorkerEvent::Status, [](const WorkerEvent &e) { return !e.flag; }) >= 0;
}

QStringList DriveSession::errorsSince(int from) const
{
    QStringList errors;
    for (int i = qMax(0, from); i < log_.size(); ++i)
        if (log_[i].kind == WorkerEvent::Error)
            errors << log_[i].text;
    return errors;
}

bool DriveSession::lastPoll(int from, DrivePoll &poll) const
{
    const int at = findLast(from, WorkerEvent::Poll);
    if (at < 0)
        return false;
    poll.data = log_[at].status;
    poll.answered = log_[at].flag;
    poll.index = at;
    return true;
}

DriveSession::Wait DriveSession::waitUntil(const std::function<bool()> &done, int ms, const std::function<void()> &tick)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done())
            return Done;
        if (interrupted)
            return Interrupted;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return TimedOut;
        if (tick)
            tick();
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(left, 100)), &loop, &QEventLoop::quit);
        connect(this, &DriveSession::logged, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

Outcome DriveSession::waitOutcome(Wait wait, int ms)
{
    switch (wait) {
    case Done: return {};
    case Interrupted: return {ExitInterrupted, QStringLiteral("Interrupted.")};
    case TimedOut: break;
    }
    return {ExitNoAnswer,
            QStringLiteral("No answer within %1 s: the drive or the adapter stopped responding. Check the cable, "
                           "the adapter and the drive's power, then try again.")
                .arg(qRound(ms / 1000.0))};
}

int DriveSession::exchangeMs() const
{
    const int reply = int(waits_.readTimeoutMs);
    return reply + reply / 2;
}

int DriveSession::budget(int exchanges, int fixedMs) const
{
    return exchanges * exchangeMs() + fixedMs + slackMs;
}

int DriveSession::comebackMs() const
{
    // The drive comes back after its own start-up, within a restart or a firmware start; a
    // slow one is given three of each.
    return 3 * (waits_.restartMs + waits_.startFirmwareMs);
}

void DriveSession::requestInterrupt() { interrupted = true; }
bool DriveSession::interruptRequested() { return interrupted; }
void DriveSession::resetInterrupt() { interrupted = false; }

int DriveSession::deviceType() const
{
    return int(params_.get(QStringLiteral("HWTYPE")).value);
}

Outcome DriveSession::barrier(int exchanges, int fixedMs)
{
    // A poll of the worker's own may run before the tasks.
    const int ms = budget(pollExchanges + exchanges, fixedMs);
    return waitOutcome(waitUntil([&] { return posted_.isEmpty(); }, ms), ms);
}

Outcome DriveSession::portFailure(int from)
{
    // The worker reports the failed open by status, then the reason as an error, both before
    // the task's end.
    const QStringList errors = errorsSince(from);
    QString text = errors.isEmpty() ? QStringLiteral("Unable to open %1.").arg(port_)
                                    : htmlToPlainText(errors.first());
    return {ExitPort, text + QStringLiteral("\nThe serial ports are listed by: korvala-cli ports")};
}

Outcome DriveSession::scan(const QString &port, QList<NodeType> &nodes)
{
    port_ = port;
    const int m = mark();
    conn_->scanBus(port);
    posted_.append(Connection::TaskScan);
    // The scan ends with the list, or with the failed open of the port. (It runs only while not
    // connected; a command never scans while connected.)
    const int probes = int(std::size(drive::scannedAddresses));
    const Outcome o = barrier(0, probes * (int(waits_.scanTimeoutMs) + probeRoomMs));
    if (!o.ok())
        return o;
    const int found = find(m, WorkerEvent::Nodes);
    if (found < 0)
        return portFailure(m);
    nodes = log_[found].nodes;
    return {};
}

Outcome DriveSession::scanUntil(const QString &port, const std::function<bool(const NodeType &)> &accept, int ms,
                                NodeType &found)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QList<NodeType> nodes;
        const Outcome o = scan(port, nodes);
        if (!o.ok())
            return o;
        for (const NodeType &n : nodes) {
            if (accept(n)) {
                found = n;
                return {};
            }
        }
        if (clock.elapsed() >= ms)
            return {ExitNoAnswer, QString()};
        if (interrupted)
            return waitOutcome(Interrupted, ms);
    }
}

QString DriveSession::noDriveText(const QString &port, int address, const QList<NodeType> &found)
{
    QString text = QStringLiteral("No drive answered at bus address %1 on %2.").arg(address).arg(port);
    if (found.isEmpty()) {
        text += QStringLiteral(" No drive answered at all: check the wiring, the bus termination and the drives' "
                               "power, and that %1 is the drive bus.").arg(port);
    } else {
        QStringList words;
        for (const NodeType &n : found)
            words << busNodeText(n);
        text += QStringLiteral(" Found: ") + words.join(QStringLiteral("; ")) +
                QStringLiteral(". Give one of these addresses.");
    }
    return text;
}

Outcome DriveSession::open(const QString &port, int address, bool acceptLoader)
{
    port_ = port;
    address_ = address;
    if (drive::isScannedAddress(address)) {
        QList<NodeType> nodes;
        const Outcome o = scan(port, nodes);
        if (!o.ok())
            return o;
        const NodeType *node = nullptr;
        for (const NodeType &n : nodes)
            if (n.address == address)
                node = &n;
        if (!node)
            return {ExitNoAnswer, noDriveText(port, address, nodes)};
        if (node->inFirmwareUpgradeMode && !acceptLoader) {
            return {ExitRefused,
                    QStringLiteral("%1: the drive runs its firmware loader and takes no other commands. Install "
                                   "firmware with: korvala-cli flash %2 %3 FILE.qdf, or power the drive off and on.")
                        .arg(busNodeText(*node), port)
                        .arg(address)};
        }
    }

    // The download behind the connect delivers the parameters of a drive running its firmware;
    // it is refused after a failed connect, dropped by a loader, and ends without parameters
    // when the drive stops answering during it (the worker says why, then disconnects).
    const int m = mark();
    conn_->connectToNode(port, address);
    posted_.append(Connection::TaskConnect);
    post(Connection::TaskDownload);
    const Outcome w = barrier(connectExchanges + parameterSetExchanges);
    if (!w.ok())
        return w;
    if (find(m, WorkerEvent::Status, [](const WorkerEvent &e) { return e.text == connectFailed; }) >= 0)
        return portFailure(m);
    const Connection::DriveIdentity identity = conn_->driveIdentity();
    loader_ = connected_ && identity.connected && identity.inLoader;
    if (loader_) {
        if (acceptLoader)
            return {};
        close();
        return {ExitRefused, QStringLiteral("The drive at bus address %1 runs its firmware loader and takes no other "
                                            "commands. Install firmware with: korvala-cli flash %2 %1 FILE.qdf")
                                 .arg(address)
                                 .arg(port)};
    }
    const int got = find(m, WorkerEvent::Params);
    if (got < 0) {
        // Refused at connect: the worker's own words. A drive that never answered reads as
        // device type 0, or is reported as a communication error; one that answered the connect
        // and then fell silent is reported as such.
        const QStringList errors = errorsSince(m);
        for (const QString &e : errors)
            if (e.endsWith(QLatin1String("Connected device ID 0")))
                return {ExitNoAnswer, noDriveText(port, address, {})};
        const Outcome silent = errorsOutcome(m);
        if (silent.status == ExitNoAnswer) {
            const bool answered = find(m, WorkerEvent::Status, [](const WorkerEvent &e) { return e.flag; }) >= 0;
            return answered ? silent : Outcome{ExitNoAnswer, noDriveText(port, address, {})};
        }
        QStringList plain;
        for (const QString &e : errors)
            plain << htmlToPlainText(e);
        if (plain.isEmpty()) {
            const int said = findLast(m, WorkerEvent::Status);
            plain << (said >= 0 ? htmlToPlainText(log_[said].text) : notConnected);
        }
        return {ExitRefused, QStringLiteral("The drive at bus address %1 was refused: ").arg(address) +
                                 plain.join(QLatin1Char('\n'))};
    }
    params_ = log_[got].params;
    post(Connection::TaskDeviceErrors);
    const Outcome b = barrier(deviceErrorExchanges);
    if (!b.ok())
        return b;
    return errorsOutcome(m);
}

Outcome DriveSession::errorsOutcome(int from, const QString &refusedLead, const QString &silentLead) const
{
    const QStringList errors = errorsSince(from);
    if (errors.isEmpty())
        return {};
    bool communication = false;
    QStringList plain;
    for (const QString &e : errors) {
        communication = communication || e.startsWith(QLatin1String("Communication error flags"));
        plain << htmlToPlainText(e);
    }
    QString text = plain.join(QLatin1Char('\n'));
    const QString &lead = communication ? silentLead : refusedLead;
    if (!lead.isEmpty())
        text = lead + QLatin1Char('\n') + text;
    if (communication) {
        return {ExitNoAnswer, text + QStringLiteral("\nCheck the cable, the adapter and the drive's power, then try "
                                                    "again.")};
    }
    return {ExitRefused, text};
}

Outcome DriveSession::close()
{
    if (!connected_)
        return {};
    post(Connection::TaskDisconnect);
    return barrier(1);
}
