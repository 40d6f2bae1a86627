// Construction, the task queue with its posting rules, and the run loop.
#include "connection.h"

#include "catalogue.h"
#include "drive.h"
#include "corabus.h"
#include "logging.h"
#include "metatypes.h"

#include <cstdio>

Connection::Connection()
{
    registerParamsMetaTypes();
    qRegisterMetaType<StatusSnapshot>("StatusSnapshot");
    buildCatalogue(parameters);
    captureChannels = channelTable(drive::countsPerAmpere);
    qCDebug(lcConn).noquote() << "Conn task class created";
    cbSetTrace(2, stderr);
    setObjectName(QStringLiteral("KorvalaWorker")); // the thread's name in top and gdb
    start(QThread::LowPriority);
}

Connection::~Connection()
{
    qCDebug(lcConn).noquote() << "destroy conn";
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        // Straight onto the queue: pending work still runs, then the bus closes and the loop ends.
        taskQueue.append(TaskDisconnect);
        taskQueue.append(TaskQuit);
        taskCondition.notify_one();
    }
    if (wait(5000)) {
        std::lock_guard<std::mutex> lock(taskMutex); // see the end of run()
        return;
    }
    qCDebug(lcConn).noquote() << "terminating thread";
    setTerminationEnabled(true);
    terminate();
    wait();
}

namespace {

// Tasks a disconnect asked for by the window runs before it: what the user asked the drive to
// do (writes, the device status check behind an apply, restarts) and the settings file tasks,
// which need no drive. Everything else (polls, downloads, captures) is dropped.
bool runsBeforeDisconnect(Connection::Task task)
{
    switch (task) {
    case Connection::TaskApply: case Connection::TaskDeviceErrors: case Connection::TaskClearFaults:
    case Connection::TaskEnable: case Connection::TaskSaveToDrive: case Connection::TaskStartHoming:
    case Connection::TaskAbortHoming: case Connection::TaskSaveFile: case Connection::TaskLoadFile:
    case Connection::TaskRestart: case Connection::TaskStopStimulus: case Connection::TaskAbsoluteSetpoint:
    case Connection::TaskIncrementalSetpoint: case Connection::TaskRestartToLoader:
        return true;
    default:
        return false;
    }
}

// What a task asked the drive to do, in the user's words, or empty for a task that writes
// nothing the user asked for.
QString userWriteName(Connection::Task task, bool enable)
{
    switch (task) {
    case Connection::TaskApply: return QStringLiteral("apply settings");
    case Connection::TaskClearFaults: return QStringLiteral("clear faults");
    case Connection::TaskEnable: return enable ? QStringLiteral("enable") : QStringLiteral("disable");
    case Connection::TaskSaveToDrive: return QStringLiteral("save to drive");
    case Connection::TaskStartHoming: return QStringLiteral("start homing");
    case Connection::TaskAbortHoming: return QStringLiteral("abort homing");
    case Connection::TaskRestart: return QStringLiteral("restart");
    case Connection::TaskStopStimulus: return QStringLiteral("stop test stimulus");
    case Connection::TaskAbsoluteSetpoint: case Connection::TaskIncrementalSetpoint:
        return QStringLiteral("set-point");
    case Connection::TaskRestartToLoader: return QStringLiteral("restart into firmware upgrade mode");
    default: return QString();
    }
}

} // namespace

void Connection::postTask(Task task, bool takeLock)
{
    if (takeLock)
        taskMutex.lock();
    if (task == TaskEnable) {
        if (enableRequested)
            taskQueue.append(task);
        else
            taskQueue.prepend(task); // a disable overtakes everything pending
    } else if (task == TaskDisconnect) {
        // What the user asked of the drive still reaches it before the bus closes; the rest is
        // dropped. The destructor's quit stays last: the disconnect that an error report posts
        // while the worker is being destroyed must not leave the loop running until it is
        // terminated.
        const bool quitting = taskQueue.contains(TaskQuit);
        QList<Task> kept;
        for (Task t : std::as_const(taskQueue))
            if (runsBeforeDisconnect(t))
                kept.append(t);
        taskQueue = kept;
        taskQueue.append(task);
        if (quitting)
            taskQueue.append(TaskQuit);
    } else {
        taskQueue.append(task);
    }
    taskCondition.notify_one();
    if (takeLock)
        taskMutex.unlock();
}

QStringList Connection::disconnectAfterFailure()
{
    QStringList dropped;
    QList<Task> discarded;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        const bool quitting = taskQueue.contains(TaskQuit);
        QList<Task> kept;
        for (Task t : std::as_const(taskQueue)) {
            if (t == TaskSaveFile || t == TaskLoadFile)
                kept.append(t); // need no drive
            else if (t != TaskQuit && t != TaskDisconnect)
                discarded.append(t);
        }
        taskQueue = kept;
        taskQueue.append(TaskDisconnect);
        if (quitting)
            taskQueue.append(TaskQuit);
        taskCondition.notify_one();
    }
    for (Task t : std::as_const(discarded)) {
        const QString name = userWriteName(t, enableRequested);
        if (!name.isEmpty() && !dropped.contains(name))
            dropped.append(name);
        emit taskFinished(t, false);
    }
    return dropped;
}

void Connection::connectToNode(const QString &port, int node)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    portName = port;
    nodeAddress = node;
    taskQueue.append(TaskConnect);
    taskCondition.notify_one();
}

void Connection::scanBus(const QString &port)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    portName = port;
    taskQueue.append(TaskScan);
    taskCondition.notify_one();
}

void Connection::requestDownload()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    taskQueue.append(TaskDownload);
    taskCondition.notify_one();
}

void Connection::requestDeviceErrors()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    taskQueue.append(TaskDeviceErrors);
    taskCondition.notify_one();
}

void Connection::requestClearFaults()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    taskQueue.append(TaskClearFaults);
    taskCondition.notify_one();
}

void Connection::setParameters(const Parameters &params)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    parameters = params;
    ++parametersGeneration;
}

double Connection::parameterValue(const QString &name)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    return parameters.get(name).value;
}

void Connection::emitParameters()
{
    // The set is copied under the lock; the signal itself goes out without it.
    Parameters copy;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        copy = parameters;
    }
    emit parametersRetreived(copy, true);
}

void Connection::setSettingsFileName(const QString &fileName)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    settingsFileName = fileName;
}

void Connection::setFirmwareFileName(const QString &fileName)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    firmwareFileName = fileName;
}

void Connection::setDriveWaits(const DriveWaits &waits)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    driveWaits = waits;
}

QList<Connection::Task> Connection::pendingTasks()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    return taskQueue;
}

Parameter Connection::parameterNamed(const QString &name)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    return parameters.get(name);
}

bool Connection::admit(Task task)
{
    if (firmwareUpgradeMode) {
        if (task == TaskQuit)
            return true;
        if (task != TaskFirmwareUpgrade && task != TaskDeviceErrors && task != TaskDisconnect)
            return false; // the loader understands nothing else
    } else {
        if (task == TaskIdle || task == TaskConnect)
            return true;
    }
    if (task == TaskQuit || task == TaskSaveFile || task == TaskLoadFile || task == TaskScan)
        return true;
    if (connected)
        return true;
    // Unticking the test stimulus stops its stream; without a drive nothing streams, and the
    // operator caused no failure.
    if (task == TaskStopStimulus)
        return false;
    if (task != TaskIdle)
        emit statusChanged(false, QStringLiteral("Last command failed because not connected"));
    return false;
}

void Connection::run()
{
    for (;;) {
        Task task = TaskIdle;
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            passPort = portName;
            passNode = nodeAddress;
            passWaits = driveWaits;
            if (!taskQueue.isEmpty())
                task = taskQueue.takeFirst();
        }
        // Refused tasks are finished too: taskFinished follows every task taken off the queue.
        taskOk = admit(task);
        if (taskOk) {
            qCDebug(lcConn).noquote() << "Task " + QString::number(task);
            if (task == TaskQuit) {
                qCDebug(lcConn).noquote() << "quit comm " + QString::number(busHandle);
                // The last hand-over: the destructor takes the lock after the thread ended, so
                // everything the loop did is ordered before the members go away.
                std::lock_guard<std::mutex> lock(taskMutex);
                return;
            }
            execute(task);
            // What the drive did not confirm fails the task, whether or not it is reported.
            if (exchangeFailed() || deviceErrors != 0)
                taskOk = false;
            const QString report = commErrorReport();
            if (!report.isEmpty())
                emit error(report);
        }
        if (task != TaskIdle)
            emit taskFinished(task, taskOk);

        // Waits in every mode, a loader's included: an idle pass that is refused still sleeps.
        bool idle;
        {
            std::unique_lock<std::mutex> lock(taskMutex);
            if (taskQueue.isEmpty())
                taskCondition.wait_for(lock, std::chrono::milliseconds(330));
            idle = taskQueue.isEmpty();
        }
        // A loader takes no status poll: the tick would only post what the loop then drops.
        if (connected && !firmwareUpgradeMode && idle)
            connectionUpdate();
    }
}

void Connection::connectionUpdate()
{
    qCDebug(lcConn).noquote() << "----------------------------tick------------------------";
    bool streaming;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        streaming = stimulusEnabled;
    }
    if (streaming)
        postTask(TaskStimulus);
    postTask(TaskStatusPoll);
}

void Connection::execute(Task task)
{
    switch (task) {
    case TaskConnect: connectDrive(); break;
    case TaskDisconnect: disconnectDrive(); break;
    case TaskApply: apply(); break;
    case TaskDownload: download(); break;
    case TaskStatusPoll: pollStatus(); break;
    case TaskStartCapture: startCapture(); break;
    case TaskDownloadCapture: downloadCapture(); break;
    case TaskStimulus: streamStimulus(); break;
    case TaskStartHoming: writeParam(reg::HOMING_CONTROL, homingControl::Start); break;
    case TaskAbortHoming: writeParam(reg::HOMING_CONTROL, homingControl::Abort); break;
    case TaskFirmwareUpgrade: upgradeFirmware(); break;
    case TaskStopStimulus: writeParam(reg::COMMAND, driveCommand::StopStream); break;
    case TaskAbsoluteSetpoint: writeParam(reg::SETPOINT, commandedSetpoint); break;
    case TaskIncrementalSetpoint: writeParam(reg::SETPOINT_INC, commandedSetpoint); break;
    case TaskMeasureMotor: measureMotor(); break;
    case TaskDeviceErrors: readAndClearDeviceStatus(); break;
    case TaskClearFaults:
        qCDebug(lcConn).noquote() << "clearfaults";
        writeParam(reg::FAULTS, 0);
        break;
    case TaskEnable:
        writeParam(reg::SOFT_ENABLE, enableRequested ? int32_t(enableBit::Enable) : 0);
        if (forceEnable)
            writeParam(reg::ENABLE_INPUTS, enableBit::Forced);
        break;
    case TaskSaveToDrive: saveToDrive(); break;
    case TaskSaveFile: saveSettingsFile(); break;
    case TaskLoadFile: loadSettingsFile(); break;
    case TaskScan: scan(); break;
    case TaskRestart: restartDrive(driveCommand::Restart); break;
    case TaskRestartToLoader: restartDrive(driveCommand::RestartToLoader); break;
    case TaskIdle: case TaskQuit: break;
    }
}

void Connection::fail(const QString &message)
{
    taskOk = false;
    emit error(message);
}
