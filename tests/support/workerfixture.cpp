/*
 * Relays every signal of the Connection worker through a WorkerSignals object made on the test's
 * thread, puts a QSignalSpy on eight of the relayed signals, and builds the fixture's waits on
 * those spies. startWorker must run before any other member here, since each of them dereferences
 * a spy or the worker that it creates. The waits let the test's event loop deliver the queued
 * signals until a status text, a task end or a new parameter set shows up in the matching spy.
 */
#include "workerfixture.h"

// Signal-to-signal connections: each worker signal is emitted again by this object. The relay
// belongs to the thread that built it, so a signal sent from the worker's thread is queued and
// reaches the spies only while the test runs its event loop.
WorkerSignals::WorkerSignals(Connection *c)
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
    connect(c, &Connection::taskFinished, this, &WorkerSignals::taskFinished);
}

void WorkerFixture::startWorker()
{
    // Built in order, because each piece needs the one before it. statusRegisterUpdated,
    // faultRegisterUpdated, physInputsUpdated, updateCaptureButtonText and setpointChanged are
    // relayed but get no spy.
    conn = std::make_unique<Connection>();
    sig = std::make_unique<WorkerSignals>(conn.get());
    status = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::statusChanged);
    errors = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::error);
    params = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::parametersRetreived);
    nodes = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::availableBusNodes);
    firmware = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::firmwareUpgradeMsg);
    plots = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::plotReady);
    busy = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::busy);
    finished = std::make_unique<QSignalSpy>(sig.get(), &WorkerSignals::taskFinished);
}

QString WorkerFixture::lastStatus() const
{
    // Argument 0 of statusChanged is the bool and argument 1 is the text.
    return status->isEmpty() ? QString() : status->last().at(1).toString();
}

bool WorkerFixture::waitForStatus(const QString &text, int ms)
{
    // Scans from index 0, so a status said before this call still ends the wait at once.
    return waitForSignal(*status, [&](const QList<QVariant> &args) { return args.at(1).toString() == text; }, 0, ms) >= 0;
}

bool WorkerFixture::connectAndDownload(int node)
{
    // Only a parameter set that arrives after these requests can end the wait, not one left over
    // from an earlier connection.
    const qsizetype before = params->size();
    conn->connectToNode(port(), node);
    conn->requestDownload();
    conn->requestDeviceErrors();
    // Each wait gets its own full time-out, and the parameter wait runs only after the connection
    // wait succeeds.
    return waitConnected() && waitFor(*params, before);
}

qsizetype WorkerFixture::waitFinished(Connection::Task task, qsizetype from, int ms)
{
    // Argument 0 of taskFinished is the task; the predicate captures the task by value.
    return waitForSignal(*finished, [task](const QList<QVariant> &args) {
        return args.at(0).value<Connection::Task>() == task;
    }, from, ms);
}

QStringList WorkerFixture::errorTexts() const
{
    // One message per recorded error signal, in the order the signals arrived.
    QStringList texts;
    for (const auto &args : *errors)
        texts << args.at(0).toString();
    return texts;
}
