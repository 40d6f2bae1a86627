// Construction, the task queue with its posting rules, and the run loop.
#include "connection.h"

#include "catalogue.h"
#include "corabus.h"
#include "logging.h"
#include "metatypes.h"

#include <cstdio>

Connection::Connection()
{
    registerParamsMetaTypes();
    buildCatalogue(parameters);
    captureChannels = channelTable(double(currentScale));
    qCDebug(lcConn).noquote() << "Conn task class created";
    cbSetTrace(2, stderr);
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

void Connection::postTask(int task, bool takeLock)
{
    if (takeLock)
        taskMutex.lock();
    if (task == TaskEnable) {
        if (enableRequested)
            taskQueue.append(task);
        else
            taskQueue.prepend(task); // a disable overtakes everything pending
    } else if (task == TaskDisconnect) {
        // A restart must still reach the drive before the bus closes; anything else is dropped,
        // except the destructor's quit: the disconnect that an error report posts while the
        // worker is being destroyed must not leave the loop running until it is terminated.
        const bool quitting = taskQueue.contains(TaskQuit);
        if (!taskQueue.contains(TaskRestart) && !taskQueue.contains(TaskRestartToLoader))
            taskQueue.clear();
        taskQueue.removeAll(TaskQuit);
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

QList<int> Connection::pendingTasks()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    return taskQueue;
}

Parameter Connection::parameterNamed(const QString &name)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    return parameters.get(name);
}

bool Connection::admit(int task)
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
    emit statusChanged(false, QStringLiteral("Last command failed because not connected"));
    return false;
}

void Connection::run()
{
    for (;;) {
        int task = TaskIdle;
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            passPort = portName;
            passNode = nodeAddress;
            if (!taskQueue.isEmpty())
                task = taskQueue.takeFirst();
        }
        if (!admit(task))
            continue;
        qCDebug(lcConn).noquote() << "Task " + QString::number(task);
        if (task == TaskQuit) {
            qCDebug(lcConn).noquote() << "quit comm " + QString::number(busHandle);
            // The last hand-over: the destructor takes the lock after the thread ended, so
            // everything the loop did is ordered before the members go away.
            std::lock_guard<std::mutex> lock(taskMutex);
            return;
        }
        execute(task);
        const QString report = commErrorReport();
        if (!report.isEmpty())
            emit error(report);

        bool idle;
        {
            std::unique_lock<std::mutex> lock(taskMutex);
            if (taskQueue.isEmpty())
                taskCondition.wait_for(lock, std::chrono::milliseconds(330));
            idle = taskQueue.isEmpty();
        }
        if (connected && idle)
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

void Connection::execute(int task)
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
    case TaskStartHoming: writeParam(7532, 1); break;
    case TaskAbortHoming: writeParam(7532, 0); break;
    case TaskFirmwareUpgrade: upgradeFirmware(); break;
    case TaskStopStimulus: writeParam(554, 4); break;
    case TaskAbsoluteSetpoint: writeParam(551, commandedSetpoint); break;
    case TaskIncrementalSetpoint: writeParam(550, commandedSetpoint); break;
    case TaskMeasureMotor: measureMotor(); break;
    case TaskDeviceErrors: readAndClearDeviceStatus(); break;
    case TaskClearFaults:
        qCDebug(lcConn).noquote() << "clearfaults";
        writeParam(552, 0);
        break;
    case TaskEnable:
        writeParam(2533, enableRequested ? 1 : 0);
        if (forceEnable)
            writeParam(2534, 7);
        break;
    case TaskSaveToDrive: writeParam(554, 1); break;
    case TaskSaveFile: saveSettingsFile(); break;
    case TaskLoadFile: loadSettingsFile(); break;
    case TaskScan: scan(); break;
    case TaskRestart: restartDrive(2); break;
    case TaskRestartToLoader: restartDrive(64); break;
    default: break; // 0, 13, 17-20 and unknown ids do nothing
    }
}
