// One Connection worker driven from the command thread of korvala-cli.
//
// The command thread posts tasks exactly as the window does and never talks to the bus itself.
// Every signal of the worker is recorded, in the order it was emitted, in one log; a step
// remembers the log's length before it posts (its mark) and then waits, running the event
// loop, until the log shows the step's end. The worker runs one task at a time and its signals
// arrive in order, so everything logged after a later event of the same step belongs to it.
// Every wait is bounded by the bus time-outs of the exchanges it covers and ends early when the
// user interrupts (SIGINT, SIGTERM).
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "capturedata.h"
#include "nodetype.h"
#include "parameters.h"

class Connection;

// Exit statuses of korvala-cli.
enum CliStatus {
    ExitOk = 0,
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
    enum Kind { Status, Error, Params, Nodes, Firmware, Plot, Inputs, StatusText, Faults, Busy, CaptureText, Saved };
    Kind kind;
    // Status: connected; Params: loaded from a file; Firmware: done; Busy: busy; Saved: the drive
    // confirmed the save into its non-volatile memory
    bool flag = false;
    QString text;
    Parameters params;
    QList<NodeType> nodes;
    QList<CaptureData> capture;
};

// The three texts of one status poll.
struct PollTexts
{
    QString inputs, status, faults; // the worker's HTML
    int index = -1;                 // the log index of the fault text (the poll's last signal)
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
    QStringList errorsSince(int from) const;
    // The last complete status poll logged at or after `from`.
    bool lastPoll(int from, PollTexts &poll) const;

    enum Wait { Done, TimedOut, Interrupted };
    // Runs the event loop until `done` holds, `ms` pass or the user interrupts; `tick` runs about
    // ten times a second meanwhile (progress bars).
    Wait waitUntil(const std::function<bool()> &done, int ms, const std::function<void()> &tick = nullptr);
    static Outcome waitOutcome(Wait wait, int ms);
    // A bound for a step of `exchanges` bus exchanges plus `fixedMs` of the worker's own waits.
    static int budget(int exchanges, int fixedMs = 0);

    // ---- Steps ----
    // Scans the bus on `port` (task 23).
    Outcome scan(const QString &port, QList<NodeType> &nodes);
    // Scans `port` until `accept` holds for a node found or `ms` pass (a restarting drive).
    Outcome scanUntil(const QString &port, const std::function<bool(const NodeType &)> &accept, int ms,
                      NodeType &found);
    // Connects to the drive at `address` on `port`, downloads its parameters and reads and clears
    // its device errors, as the window does after its node dialog. Addresses the scan covers are
    // scanned first, so a missing drive is told apart from a refused one. A drive running its
    // firmware loader is refused unless `acceptLoader`.
    Outcome open(const QString &port, int address, bool acceptLoader = false);
    // Waits until everything posted before has run and been reported: two status polls after
    // it complete, or the worker reports it is not connected. Normal mode only.
    Outcome barrier();
    // The errors logged since `from` as one outcome, with the worker's own words: when the drive
    // stopped answering (a communication error), status 4 with `silentLead` in front; anything
    // else is a refusal, status 5 with `refusedLead` in front.
    Outcome errorsOutcome(int from, const QString &refusedLead = QString(), const QString &silentLead = QString()) const;
    // Reads one drive parameter through the status poll's diagnostic read.
    Outcome readByPoll(int address, qint32 &value);
    // Disconnects (task 2) and waits for it.
    Outcome close();

    bool connected() const { return connected_; }
    bool inLoader() const { return loader_; }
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
    Outcome portFailure(int from);

    std::unique_ptr<Connection> conn_;
    QList<WorkerEvent> log_;
    bool connected_ = false;
    bool loader_ = false;
    QString port_;
    int address_ = 0;
    Parameters params_;
};

// True for the addresses the bus scan probes (1..20, 251..255).
bool scannedAddress(int address);
