// A connection worker talking to virtual drives over a real pseudo-terminal; the test observes
// the worker only through its signals and the drives' state.
#pragma once

#include <QSignalSpy>
#include <memory>

#include "connection.h"
#include "vbusfixture.h"
#include "waits.h"

// Receives the worker's signals on the test's thread. Spies on the worker itself would be
// appended to from the worker thread while the test reads them.
class WorkerSignals : public QObject
{
    Q_OBJECT
public:
    explicit WorkerSignals(Connection *c);
signals:
    void statusChanged(bool, QString);
    void error(QString);
    void parametersRetreived(Parameters, bool);
    void availableBusNodes(QList<NodeType>);
    void firmwareUpgradeMsg(QString, bool);
    void plotReady(QList<CaptureData>);
    void busy(bool);
    void statusRegisterUpdated(QString);
    void faultRegisterUpdated(QString);
    void physInputsUpdated(QString);
    void updateCaptureButtonText(QString);
    void setpointChanged(double);
    void taskFinished(Connection::Task, bool);
};

// The virtual bus, the worker and a spy on each of the signals the tests read. The spies fill
// as the test's thread runs its event loop, in the order the worker sent the signals.
struct WorkerFixture : VBusFixture {
    std::unique_ptr<Connection> conn;
    std::unique_ptr<WorkerSignals> sig;
    std::unique_ptr<QSignalSpy> status, errors, params, nodes, firmware, plots, busy, finished;

    void startWorker();

    // Waits until the spy has more than `count` entries.
    static bool waitFor(QSignalSpy &spy, qsizetype count, int ms = defaultWaitMs) { return waitForMore(spy, count, ms); }

    // The last status text seen, or empty.
    QString lastStatus() const;
    // Waits until the worker has said `text` as its status (at any time since it started).
    bool waitForStatus(const QString &text, int ms = defaultWaitMs);
    bool waitConnected(int ms = defaultWaitMs) { return waitForStatus(QStringLiteral("Connected"), ms); }

    // Connects to `node` and downloads the parameters, as the window does after the node dialog.
    bool connectAndDownload(int node = 1);

    // Waits until the worker has finished `task` and returns the index of that end in
    // `finished`: the first at index `from` or later, or -1 when none came within `ms`. The
    // worker finishes its tasks in turn, so every task queued before it has ended too, and
    // what they sent has arrived.
    qsizetype waitFinished(Connection::Task task, qsizetype from = 0, int ms = defaultWaitMs);
    // Whether the end at `index` of `finished` was a success: the task ran and the drive
    // confirmed it.
    bool finishedOk(qsizetype index) const { return finished->at(index).at(1).toBool(); }

    Parameters lastParameters() const { return params->last().at(0).value<Parameters>(); }
    QStringList errorTexts() const;
};
