// The single-fault matrix of the connection worker: for a task, an exchange index of it and a
// fault of the line, one case runs the task on a fresh virtual bus and worker with the fault
// armed at that exchange, and judges the outcome by what the virtual drive holds afterwards, not
// by the worker's texts alone. The table of tasks (faulttasks.cpp) says how to set each one up
// and start it, how to recognise its first request and what its success is in the drive; the
// case itself (faultmatrix.cpp) is the same for all of them.
//
// Used on the test's thread only; the worker reports to it through queued signals, and the
// moment each task ends through a direct connection.
#pragma once

#include "workerfixture.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace faultmatrix {

using Clock = std::chrono::steady_clock;

enum { NoFault = -1 };
extern const char *const faultNames[5]; // by VdLineFaultKind

// The worker's waits for the virtual drive: short read time-outs, and fixed waits just long
// enough for the drive, but longer than a fault's allowance so that one run after a failed
// exchange shows as a stall.
Connection::DriveWaits campaignWaits();
// What a loaded machine may add to a task's reaction to a fault; at least a read time-out, so
// that a drain after a time-out fits in one step's allowance.
constexpr qint64 schedulingMarginMs = 500;

// Runs the test thread's events until `done` holds; false when `ms` passed first.
bool waitUntil(const std::function<bool()> &done, qint64 ms);

// The catalogue's parameters as the drive holds them, as raw bus values: those the drive's model
// supports and does not change by itself.
struct Raw {
    int32_t value, min, max;
};
using DriveValues = std::map<QString, Raw>;
DriveValues driveValues(VirtualDrive *d);
// The parameters of `got` that are not what the drive holds, in words.
QStringList mismatches(const Parameters &got, const DriveValues &truth);

// One signal of the worker, in the order it sent them; a task's end also with its moment and
// the line's exchange count then.
struct Event {
    enum Kind { Status, Error, Params, Nodes, Firmware, Plot, Busy, StatusText, FaultText, InputsText,
                Setpoint, Finished };
    Kind kind;
    QVariantList args;
    Clock::time_point at{};
    unsigned long exchanges = 0;
};

// The buses the tasks run on: one drive at address 1; for the scan two drives and a loader at
// 255; loaders (of version 1262 unless named) at address 1, as after a restart into the loader.
enum class BusKind { OneDrive, ThreeNodes, Loader1262, Loader1230, WornIoFlash, WornCoreFlash };
// What the worker is before the task starts.
enum class Setup { Idle, Connected, Loader };
// The user's drive command queued behind the task, which a failure of the task must not lose
// unsaid: enable (soft enable 1) or the absolute set-point.
enum class Witness { None, Enable, Setpoint };

// A virtual bus and a worker, and everything the worker said, recorded on its own thread as it
// said it, so that a task's signals are never taken for another's.
class Rig : public QObject
{
public:
    WorkerFixture f;

    explicit Rig(BusKind kind) : kind_(kind) {}
    ~Rig() override;

    bool startBus(); // a fresh one, replacing the one before
    void startWorker();
    VirtualBus *bus() const { return f.bus.get(); }
    VirtualDrive *drive() const { return f.bus->drive(0); }
    Connection *conn() const { return f.conn.get(); }
    QString port() const { return f.port(); }
    QList<Event> events() const;
    int eventCount() const;
    bool connected() const; // as the last status said

    using Test = std::function<bool(const QVariantList &)>;
    // The index of the first event at or after `from` of `kind` that `test` accepts, or -1.
    int find(int from, Event::Kind kind, const Test &test = {}) const;
    bool waitFor(int from, Event::Kind kind, const Test &test, qint64 ms);
    static Test finishOf(Connection::Task task);

    // Connects to the drive where it is now; for a running drive downloads too, checks the
    // values against the drive's and returns them. Empty text on success, else why not.
    QString connectTo(Parameters *downloaded = nullptr);
    // The same, once more after a failure: a loaded machine may let a reply time out.
    QString connectTwice(Parameters *downloaded = nullptr);
    // Disconnects a connected worker and waits until it has.
    bool disconnectWorker();
    // Pulls the plug: the line closes as a hang-up closes it, and whatever the worker still
    // waits for fails at once. The drives stay for inspection.
    void pullPlug() { f.bus->stop(); }

private:
    void add(Event::Kind kind, const QVariantList &args);

    BusKind kind_;
    mutable std::mutex lock_; // guards the three below: the worker's thread records
    std::vector<Event> events_; // never shared with the test thread's copies
    bool connected_ = false;
    VirtualBus *live_ = nullptr; // the bus the exchange counts come from
};

struct TaskRow;

// One case as it runs: the rig, what the stage prepared for the judge, and the events of the task.
struct Case {
    Case(Rig &r, const TaskRow &t) : rig(r), row(t) {}
    Rig &rig;
    const TaskRow &row;
    Parameters lastParams; // downloaded when the worker connected for the case
    Parameters asked;
    DriveValues values;
    QStringList texts;
    int32_t number = 0;
    QList<quint16> io, core;
    int windowFrom = 0, windowTo = 0; // the task's events
    int settledAt = 0;                // up to the end of what followed the task
    int started = 0;                  // the events before the task was set going
    unsigned long exchangesOfTask = 0, expectedExchanges = 0;

    VirtualDrive *drive() const { return rig.drive(); }
    Connection *conn() const { return rig.conn(); }
    QList<QVariantList> between(int from, int to, Event::Kind kind) const;
    QList<QVariantList> inWindow(Event::Kind kind) const { return between(windowFrom, windowTo, kind); }
    QList<QVariantList> afterTask(Event::Kind kind) const { return between(windowTo, settledAt, kind); }
    // The user was told that the task failed.
    bool failureReported() const;
    // The task said a text starting so (a status text, a firmware upgrade line).
    bool said(Event::Kind kind, const QString &startOfText) const;
};

// How a task ended, judged by the drive.
struct Verdict {
    bool done = false;          // the drive did the work, or what was shown is the drive's
    QString falseClaim;         // a success said or shown that the drive contradicts
    bool shownAsFailed = false; // the result itself shows the failure (a drive missing from a scan)
};

struct TaskRow {
    const char *name;
    Connection::Task task; // the task whose end is measured
    BusKind bus;
    Setup setup;
    VdRequestTest first;                // the task's first request
    std::function<void(Case &)> stage;  // prepares drive and worker (may be empty)
    std::function<void(Case &)> start;  // sets the task going
    std::function<Verdict(Case &)> judge;
    Witness witness = Witness::None;
    bool walksOn = false;    // goes on past an exchange that fails by design (a scan)
    bool cleanFails = false; // fails without a fault: the drive refuses (a worn flash)
};

const std::vector<TaskRow> &taskRows();

// What one case came to.
struct Outcome {
    QString cls = QStringLiteral("error"); // correct, reported, false, lost; error: the case could not run
    bool queuedLost = false;      // the command queued behind the task was lost unsaid
    bool stall = false;
    bool missed = false;          // the fault never hit inside the task
    bool reconnectFailed = false;
    bool cut = false;             // the task overran so far that the line was pulled
    qint64 reactionMs = -1;       // from the fault's exchange to the task's end
    unsigned timeoutMs = 0;       // the read time-out in force
    int exchanges = 0;            // the task's exchanges, from its first request to its end
    qint64 durationMs = 0;        // from its start to its end
    QStringList why;
    // A false success, a lost write, a stall, a failed reconnect, or a case that did not test
    // what it should.
    bool bad() const
    {
        return (cls != QLatin1String("correct") && cls != QLatin1String("reported")) || queuedLost || stall ||
               missed || reconnectFailed;
    }
};

// Runs one case: `fault` NoFault runs the task plainly (its exchanges are counted); `cleanRun`
// is that plain run's outcome, for the allowances of the faulted runs.
Outcome runCase(const TaskRow &row, int fault, int k, const Outcome *cleanRun);

} // namespace faultmatrix
