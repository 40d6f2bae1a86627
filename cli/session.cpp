#include "session.h"

#include "connection.h"
#include "corabus.h"
#include "output.h"
#include "portlist.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> interrupted{false};

const QString notConnected = QStringLiteral("Last command failed because not connected");
const QString connectFailed = QStringLiteral("Connect failed");
const QString disconnected = QStringLiteral("Disconnected");
const QString noData = QStringLiteral("No connection, no data");

// A connected drive's exchange waits at most the connect's read time-out (1000 ms) for its
// reply; the scan's probes wait 25 ms. The worker reports every failure itself, so these bounds
// only catch a worker that never reports back, with room for a slow line.
constexpr int exchangeMs = 1500;
constexpr int scanProbeMs = 25 + 175;
constexpr int scanProbes = 25;
constexpr int slackMs = 3000;
// Exchanges of a connect (mode, identity, versions, core versions, session) and a download.
constexpr int connectExchanges = 5;
constexpr int downloadExchanges = 66;
// Exchanges of one status poll.
constexpr int pollExchanges = 13;

} // namespace

bool scannedAddress(int address)
{
    return (address >= 1 && address <= 20) || (address >= 251 && address <= 255);
}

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
        record({WorkerEvent::Status, on, text, {}, {}, {}});
    });
    connect(c, &Connection::error, this,
            [this](const QString &text) { record({WorkerEvent::Error, false, text, {}, {}, {}}); });
    connect(c, &Connection::parametersRetreived, this, [this](const Parameters &p, bool fromFile) {
        record({WorkerEvent::Params, fromFile, QString(), p, {}, {}});
    });
    connect(c, &Connection::availableBusNodes, this, [this](const QList<NodeType> &nodes) {
        record({WorkerEvent::Nodes, false, QString(), {}, nodes, {}});
    });
    connect(c, &Connection::firmwareUpgradeMsg, this, [this](const QString &text, bool done) {
        record({WorkerEvent::Firmware, done, text, {}, {}, {}});
    });
    connect(c, &Connection::plotReady, this, [this](const QList<CaptureData> &capture) {
        record({WorkerEvent::Plot, false, QString(), {}, {}, capture});
    });
    connect(c, &Connection::physInputsUpdated, this,
            [this](const QString &text) { record({WorkerEvent::Inputs, false, text, {}, {}, {}}); });
    connect(c, &Connection::statusRegisterUpdated, this,
            [this](const QString &text) { record({WorkerEvent::StatusText, false, text, {}, {}, {}}); });
    connect(c, &Connection::faultRegisterUpdated, this,
            [this](const QString &text) { record({WorkerEvent::Faults, false, text, {}, {}, {}}); });
    connect(c, &Connection::busy, this,
            [this](bool on) { record({WorkerEvent::Busy, on, QString(), {}, {}, {}}); });
    connect(c, &Connection::updateCaptureButtonText, this,
            [this](const QString &text) { record({WorkerEvent::CaptureText, false, text, {}, {}, {}}); });
    connect(c, &Connection::savedToDrive, this,
            [this](bool ok) { record({WorkerEvent::Saved, ok, QString(), {}, {}, {}}); });
}

DriveSession::~DriveSession()
{
    // The worker's destructor lets the running task finish, disconnects and ends its thread.
    conn_.reset();
}

void DriveSession::record(WorkerEvent event)
{
    if (event.kind == WorkerEvent::Firmware && connected_ && !event.flag &&
        event.text.startsWith(QLatin1String("Connected to device in firmware upgrade mode")))
        loader_ = true;
    log_.append(std::move(event));
    emit logged();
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

QStringList DriveSession::errorsSince(int from) const
{
    QStringList errors;
    for (int i = qMax(0, from); i < log_.size(); ++i)
        if (log_[i].kind == WorkerEvent::Error)
            errors << log_[i].text;
    return errors;
}

bool DriveSession::lastPoll(int from, PollTexts &poll) const
{
    // A poll emits its input, status and fault texts in this order, one right after the other.
    for (int i = int(log_.size()) - 1; i >= qMax(0, from) + 2; --i) {
        if (log_[i].kind == WorkerEvent::Faults && log_[i - 1].kind == WorkerEvent::StatusText &&
            log_[i - 2].kind == WorkerEvent::Inputs) {
            poll.inputs = log_[i - 2].text;
            poll.status = log_[i - 1].text;
            poll.faults = log_[i].text;
            poll.index = i;
            return true;
        }
    }
    return false;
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

int DriveSession::budget(int exchanges, int fixedMs)
{
    return exchanges * exchangeMs + fixedMs + slackMs;
}

void DriveSession::requestInterrupt() { interrupted = true; }
bool DriveSession::interruptRequested() { return interrupted; }
void DriveSession::resetInterrupt() { interrupted = false; }

int DriveSession::deviceType() const
{
    return int(params_.get(QStringLiteral("HWTYPE")).value);
}

Outcome DriveSession::portFailure(int from)
{
    // The worker reports the failed open by status, then the reason as an error.
    const int ms = budget(1);
    const Wait w = waitUntil([&] { return find(from, WorkerEvent::Error) >= 0; }, ms);
    if (w == Interrupted)
        return waitOutcome(w, ms);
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
    const int ms = budget(0, scanProbes * scanProbeMs);
    // The scan ends with the list, or with the failed open of the port. (It runs only while not
    // connected; a command never scans while connected.)
    const auto failedOpen = [](const WorkerEvent &e) { return e.text == connectFailed; };
    const Wait w = waitUntil(
        [&] { return find(m, WorkerEvent::Nodes) >= 0 || find(m, WorkerEvent::Status, failedOpen) >= 0; }, ms);
    if (w != Done)
        return waitOutcome(w, ms);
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
    if (scannedAddress(address)) {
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

    // The download behind the connect marks the connect's end: it delivers the parameters of a
    // drive running its firmware, is refused with "not connected" after a failed connect, and
    // is dropped by a loader, which announces itself instead. A drive that stops answering
    // during the download may end it without parameters: the worker reports why, then
    // disconnects.
    const int m = mark();
    conn_->connectToNode(port, address);
    conn_->requestDownload();
    int ms = budget(connectExchanges + downloadExchanges);
    Wait w = waitUntil(
        [&] {
            return find(m, WorkerEvent::Params) >= 0 || (loader_ && find(m, WorkerEvent::Firmware) >= 0) ||
                   find(m, WorkerEvent::Status, [](const WorkerEvent &e) {
                       return e.text == notConnected || e.text == disconnected;
                   }) >= 0;
        },
        ms);
    if (w != Done)
        return waitOutcome(w, ms);
    if (find(m, WorkerEvent::Status, [](const WorkerEvent &e) { return e.text == connectFailed; }) >= 0)
        return portFailure(m);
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
        if (plain.isEmpty())
            plain << htmlToPlainText(log_.last().text);
        return {ExitRefused, QStringLiteral("The drive at bus address %1 was refused: ").arg(address) +
                                 plain.join(QLatin1Char('\n'))};
    }
    params_ = log_[got].params;
    conn_->requestDeviceErrors();
    const Outcome b = barrier();
    if (!b.ok())
        return b;
    return errorsOutcome(m);
}

Outcome DriveSession::barrier()
{
    if (!connected_ || loader_)
        return {};
    const int m = mark();
    conn_->postTask(Connection::TaskStatusPoll);
    conn_->postTask(Connection::TaskStatusPoll);
    // At most one poll can already be running or waiting when these are posted, so the second
    // complete poll seen after the mark is one of these two.
    const int ms = budget(2 * pollExchanges);
    const Wait w = waitUntil(
        [&] {
            int polls = 0;
            for (int i = m; i < log_.size(); ++i) {
                const WorkerEvent &e = log_[i];
                if (e.kind == WorkerEvent::Status && !e.flag)
                    return true;
                if (e.kind == WorkerEvent::Faults && e.text != noData)
                    ++polls;
            }
            return polls >= 2;
        },
        ms);
    return waitOutcome(w, ms);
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

Outcome DriveSession::readByPoll(int address, qint32 &value)
{
    conn_->setDebugParamAddress(address);
    const int m = mark();
    conn_->postTask(Connection::TaskStatusPoll);
    const QRegularExpression line(QStringLiteral("Param %1&nbsp;&nbsp;(-?\\d+)<br>").arg(address));
    int at = -1;
    const int ms = budget(pollExchanges);
    const Wait w = waitUntil(
        [&] {
            at = find(m, WorkerEvent::Faults, [&](const WorkerEvent &e) { return line.match(e.text).hasMatch(); });
            return at >= 0 || find(m, WorkerEvent::Status, [](const WorkerEvent &e) { return !e.flag; }) >= 0;
        },
        ms);
    conn_->setDebugParamAddress(0);
    if (w != Done)
        return waitOutcome(w, ms);
    if (at < 0) {
        const Outcome o = errorsOutcome(m);
        return o.ok() ? Outcome{ExitNoAnswer, QStringLiteral("The drive stopped answering.")} : o;
    }
    value = line.match(log_[at].text).captured(1).toInt();
    return {};
}

Outcome DriveSession::close()
{
    if (!connected_)
        return {};
    const int m = mark();
    conn_->postTask(Connection::TaskDisconnect);
    const int ms = budget(1);
    const Wait w = waitUntil(
        [&] { return find(m, WorkerEvent::Status, [](const WorkerEvent &e) { return !e.flag; }) >= 0; }, ms);
    return waitOutcome(w, ms);
}
