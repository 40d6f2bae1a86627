// One Connection worker driven from the command thread of korvala-cli.
//
// The command thread posts tasks exactly as the window does and never talks to the bus itself.
// Every signal of the worker is recorded, in the order it was emitted, in one log; a step
// remembers the log's length before it posts (its mark) and then waits, running the event
// loop, until the log shows the step's end. The worker runs one task at a time, reports its
// errors before it says the task finished, and its signals arrive in order, so a step's tasks
// have run and been reported once the worker said each of them finished. The drive's status
// is read as the data of the worker's polls, never from the texts it shows in the window.
// Every wait is bounded by the drive's waits (Connection::DriveWaits) and the bus time-outs of
// the exchanges it covers, and ends early when the user interrupts (SIGINT, SIGTERM).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "capturedata.h"
#include "connection.h"
#include "nodetype.h"
#include "parameters.h"
#include "statussnapshot.h"

// Exit statuses of korvala-cli.
enum CliStatus {
    ExitOk = 0,
    ExitOutput = 1,      // standard output could not be written
    ExitUsage = 2,
    ExitPort = 3,        // the port cannot be opened
    ExitNoAnswer = 4,    // no drive answered, or the communication was lost
    ExitRefused = 5,     // the drive or a file was refused
    ExitInterrupted = 130,
};

// How a step ended: a status and, unless it succeeded, what to tell the user.
struct Outcome
{
    int status = ExitOk;
    QString message;
    bool ok() const { return status == ExitOk; }
};

struct WorkerEvent
{
    enum Kind { Status, Error, Params, Nodes, Firmware, Plot, Poll, Busy, CaptureText, Finished };
    Kind kind = Status;
    // Status: connected; Params: loaded from a file; Firmware: done; Busy: busy; Poll: the drive
    // answered every read; Finished: the task ran and the drive confirmed it
    bool flag = false;
    QString text;
    Parameters params;
    QList<NodeType> nodes;
    QList<CaptureData> capture;
    StatusSnapshot status;                         // Poll
    Connection::Task task = Connection::TaskIdle;  // Finished
};

// One status poll of the worker, as the command line shows it.
struct DrivePoll
{
    StatusSnapshot data;
    bool answered = false; // the drive answered every read; otherwise the values are not its
    int index = -1;        // the poll's place in the log

    // The input, status and fault texts in plain form, exactly as the window words them.
    struct Texts
    {
        QString inputs, status, faults;
    };
    Texts texts() const;
    // The flags the texts show; none when the drive did not answer.
    QList<StatusFlag> statusFlags() const;
    QList<StatusFlag> faultFlags() const;
    QList<StatusFlag> inputFlags() const;
    bool enabled() const;
    bool homing() const;
    // The names of the lines marked as reasons why the drive is not running: status, faults,
    // then inputs.
    QStringList reasons() const;
    // The names of the faults that are set.
    QStringList activeFaults() const;
};

class DriveSession : public QObject
{
    Q_OBJECT

public:
    // `trace`: leave the bus library's packet trace on standard error.
    explicit DriveSession(bool trace);
    ~DriveSession() override;

    Connection &worker() { return *conn_; }

    // ---- The log ----
    int mark() const { return int(log_.size()); }
    const QList<WorkerEvent> &log() const { return log_; }
    // The index of the first event at or after `from` of `kind` (and matching), or -1.
    int find(int from, WorkerEvent::Kind kind,
             const std::function<bool(const WorkerEvent &)> &match = nullptr) const;
    int findLast(int from, WorkerEvent::Kind kind) const;
    // The index of the first end of `task` logged at or after `from`, or -1.
    int finished(int from, Connection::Task task) const;
    // Whether the worker said at or after `from` that it is not connected.
    bool lost(int from) const;
    QStringList errorsSince(int from) const;
    // The last status poll logged at or after `from`.
    bool lastPoll(int from, DrivePoll &poll) const;

    enum Wait { Done, TimedOut, Interrupted };
    // Runs the event loop until `done` holds, `ms` pass or the user interrupts; `tick` runs about
    // ten times a second meanwhile (progress bars).
    Wait waitUntil(const std::function<bool()> &done, int ms, const std::function<void()> &tick = nullptr);
    static Outcome waitOutcome(Wait wait, int ms);

    // ---- Bounds ----
    // The worker runs with the drives' own waits; every bound below is made of them.
    const Connection::DriveWaits &waits() const { return waits_; }
    // The longest one bus exchange of a connected drive takes, with room for a slow line.
    int exchangeMs() const;
    // A bound for a step of `exchanges` bus exchanges plus `fixedMs` of the worker's own waits.
    int budget(int exchanges, int fixedMs = 0) const;
    // Exchanges of one status poll, and how often the worker polls a connected, idle drive.
    static constexpr int pollExchanges = 13;
    // Exchanges of an apply, or a download, of the whole parameter set with its checks.
    static constexpr int parameterSetExchanges = 70;
    static constexpr int pollIntervalMs = 330;
    // How long a restarted drive, or the new firmware its loader starts, is searched for.
    int comebackMs() const;

    // ---- Steps ----
    // Posts `task`; the session waits for its end in barrier().
    void post(Connection::Task task);
    // Waits until every task posted has finished, within the bound of the tasks' `exchanges` bus
    // exchanges and `fixedMs` of the worker's own waits.
    Outcome barrier(int exchanges, int fixedMs = 0);
    // Scans the bus on `port`.
    Outcome scan(const QString &port, QList<NodeType> &nodes);
    // Scans `port` until `accept` holds for a node found or `ms` pass (a restarting drive).
    Outcome scanUntil(const QString &port, const std::function<bool(const NodeType &)> &accept, int ms,
                      NodeType &found);
    // Connects to the drive at `address` on `port`, downloads its parameters and reads and clears
    // its device errors, as the window does after its node dialog. Addresses the scan covers are
    // scanned first, so a missing drive is told apart from a refused one. A drive running its
    // firmware loader is refused unless `acceptLoader`.
    Outcome open(const QString &port, int address, bool acceptLoader = false);
    // The errors logged since `from` as one outcome, with the worker's own words: when the drive
    // stopped answering (a communication error), status 4 with `silentLead` in front; anything
    // else is a refusal, status 5 with `refusedLead` in front.
    Outcome errorsOutcome(int from, const QString &refusedLead = QString(), const QString &silentLead = QString()) const;
    // Disconnects and waits for it.
    Outcome close();

    bool connected() const { return connected_; }
    bool inLoader() const { return connected_ && loader_; }
    const QString &port() const { return port_; }
    int address() const { return address_; }
    // The set downloaded by open(), and the connected drive's type.
    const Parameters &parameters() const { return params_; }
    int deviceType() const;

    // The words of a missing drive, with the drives that did answer.
    static QString noDriveText(const QString &port, int address, const QList<NodeType> &found);

    // Called from a signal handler: every wait ends with Interrupted from now on.
    static void requestInterrupt();
    static bool interruptRequested();
    static void resetInterrupt();

signals:
    void logged();

private:
    void record(WorkerEvent event);
    void taskEnded(Connection::Task task);
    Outcome portFailure(int from);

    std::unique_ptr<Connection> conn_;
    Connection::DriveWaits waits_;
    QList<WorkerEvent> log_;
    // The tasks posted whose end has not been logged yet, in the order they were posted.
    QList<Connection::Task> posted_;
    bool connected_ = false;
    bool loader_ = false;
    QString port_;
    int address_ = 0;
    Parameters params_;
};
