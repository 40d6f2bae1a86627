// A connection worker talking to virtual drives over a real pseudo-terminal; the test observes
// the worker only through its signals and the drives' state.
#pragma once

#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "connection.h"
#include "virtualbus.h"

// Receives the worker's signals on the test's thread. Spies on the worker itself would be
// appended to from the worker thread while the test reads them.
class WorkerSignals : public QObject
{
    Q_OBJECT
public:
    // Forwards fourteen Connection signals by signal-to-signal connections. This object belongs to
    // the thread that constructs it, so emissions from the worker thread arrive as queued calls.
    // They are delivered only while that thread runs its event loop, which the spies' wait calls
    // do.
    explicit WorkerSignals(Connection *c)
    {
        connect(c, &Connection::statusChanged, this, &WorkerSignals::statusChanged);
        connect(c, &Connection::error, this, &WorkerSignals::error);
        connect(c, &Connection::parametersRetreived, this, &WorkerSignals::parametersRetreived);
        connect(c, &Connection::availableBusNodes, this, &WorkerSignals::availableBusNodes);
        connect(c, &Connection::firmwareUpgradeMsg, this, &WorkerSignals::firmwareUpgradeMsg);
        connect(c, &Connection::plotReady, this, &WorkerSignals::plotReady);
        connect(c, &Connection::busy, this, &WorkerSignals::busy);
        connect(c, &Connection::statusRegisterUpdated, this, &WorkerSignals::statusRegisterUpdated);
        connect(c, &Connection::faultRegisterUpdated, this, &WorkerSignals::faultRegisterUpdated);
        connect(c, &Connection::physInputsUpdated, this, &WorkerSignals::physInputsUpdated);
        connect(c, &Connection::updateCaptureButtonText, this, &WorkerSignals::updateCaptureButtonText);
        connect(c, &Connection::setpointChanged, this, &WorkerSignals::setpointChanged);
        connect(c, &Connection::savedToDrive, this, &WorkerSignals::savedToDrive);
        connect(c, &Connection::taskFinished, this, &WorkerSignals::taskFinished);
    }
signals:
    // Each argument list matches its Connection counterpart, which the function-pointer connects
    // above rely on. The fixture reads payloads by position: index 1 of statusChanged is the text,
    // and index 0 of error and of parametersRetreived carries the payload.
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
    void savedToDrive(bool);
    void taskFinished(int);
};

// Owns the bus, the worker, the forwarder and the spies. startBus must run before port() or
// drive(), and startWorker before any spy helper, because these helpers dereference the pointers
// without checking them.
struct WorkerFixture {
    std::unique_ptr<VirtualBus> bus;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<WorkerSignals> sig;
    // Only nine of the forwarded signals get a spy. The rest pass through sig without being
    // recorded.
    std::unique_ptr<QSignalSpy> status, errors, params, nodes, firmware, plots, busy, saved, finished;

    bool startBus(const VirtualBusConfig &config = VirtualBusConfig())
    {
        bus = std::make_unique<VirtualBus>(config);
        std::string why;
        // On failure the reason goes to the warning and the bus stays allocated but not started.
        // Callers should stop when this returns false.
        if (!bus->start(&why)) {
            qWarning("virtual bus: %s", why.c_str());
            return false;
        }
        return true;
    }

    void startWorker()
    {
        conn = std::make_unique<Connection>();
        // sig is built before the spies because they attach to it rather than to conn.
        sig = std::make_unique<WorkerSignals>(conn.get());
        status = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::statusChanged);
        errors = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::error);
        params = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::parametersRetreived);
        nodes = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::availableBusNodes);
        firmware = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::firmwareUpgradeMsg);
        plots = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::plotReady);
        busy = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::busy);
        saved = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::savedToDrive);
        finished = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::taskFinished);
    }

    QString port() const { return QString::fromStdString(bus->devicePath()); }
    VirtualDrive *drive(int index = 0) const { return bus->drive(index); }

    // Waits until the spy has more than `count` entries.
    static bool waitFor(QSignalSpy &spy, qsizetype count, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        // Polls in 50 ms slices so that the event loop can deliver queued signals. For example,
        // count 0 waits for the first entry. Returns false if the time runs out first.
        while (spy.size() <= count && t.elapsed() < ms)
            spy.wait(50);
        return spy.size() > count;
    }

    // The last status text seen, or empty.
    QString lastStatus() const { return status->isEmpty() ? QString() : status->last().at(1).toString(); }

    bool waitForStatus(const QString &text, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Scans every status recorded since the spy was created, so a matching text from an
            // earlier step also counts and returns true at once.
            for (const auto &args : *status)
                if (args.at(1).toString() == text)
                    return true;
            status->wait(50);
        }
        return false;
    }

    // Connects to `node` and downloads the parameters, as the window does after the node dialog.
    bool connectAndDownload(int node = 1)
    {
        // Taking the size first makes the wait below require a parameter set newer than any
        // already recorded.
        const qsizetype before = params->size();
        // The three requests go out in the window's order. Only the connected status and the new
        // parameter set are awaited; the device-errors reply is not.
        conn->connectToNode(port(), node);
        conn->requestDownload();
        conn->requestDeviceErrors();
        return waitForStatus(QStringLiteral("Connected")) && waitFor(*params, before);
    }

    // Precondition: at least one parametersRetreived entry exists, since last() on an empty spy is
    // not valid.
    Parameters lastParameters() const { return params->last().at(0).value<Parameters>(); }

    QStringList errorTexts() const
    {
        QStringList texts;
        // Collects argument 0 of each error in arrival order. The list is empty when no error was
        // seen.
        for (const auto &args : *errors)
            texts << args.at(0).toString();
        return texts;
    }
};
