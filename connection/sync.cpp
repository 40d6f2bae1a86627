// Parameter download and apply, overrides, and the restart commands.
#include "connection.h"

#include "corabus.h"
#include "logging.h"

bool Connection::isSupported(int index)
{
    const QString typeName = deviceTypeName(deviceType, false);
    std::lock_guard<std::mutex> lock(taskMutex);
    return parameters.at(index).supportsDevice(typeName);
}

void Connection::download()
{
    int count;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        count = parameters.count();
    }
    const uint8_t node = static_cast<uint8_t>(passNode & 0xFF);
    for (int k = 0; k < count; ++k) {
        Parameter p;
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            p = parameters.at(k);
        }
        if (!isSupported(k)) {
            p.value = -1.0;
            std::lock_guard<std::mutex> lock(taskMutex);
            parameters.setAt(k, p);
            continue;
        }
        const auto addr = static_cast<uint16_t>(p.addr);
        orStatus(cbQueueParamRead(busHandle, addr));
        orStatus(cbQueueParamRead(busHandle, addr | 0x4000));
        orStatus(cbQueueParamRead(busHandle, addr | 0x8000));
        if (busStatus != CB_STATUS_OK)
            qCDebug(lcConn).noquote() << "err1 " + QString::number(busStatus);
        const CbStatus run = cbRunInstantQueue(busHandle, node);
        orStatus(run);
        int32_t value = 0, min = 0, max = 0;
        orStatus(cbTakeReadResult(busHandle, &value));
        orStatus(cbTakeReadResult(busHandle, &min));
        orStatus(cbTakeReadResult(busHandle, &max));
        p.value = p.fromRaw(value);
        p.min = p.fromRaw(min);
        p.max = p.fromRaw(max);
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            parameters.setAt(k, p);
        }
        if (busStatus != CB_STATUS_OK)
            qCDebug(lcConn).noquote() << "err2 " + QString::number(busStatus);
        if (run != CB_STATUS_OK)
            break; // the drive stopped answering; the report after the task disconnects
    }
    Parameters copy;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        copy = parameters;
    }
    emit parametersRetreived(copy, false);
}

void Connection::apply()
{
    qCDebug(lcConn).noquote() << "   SET PARAMS";
    writeParam(10, 3);
    int count;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        count = parameters.count();
    }
    for (int k = 0; k < count; ++k) {
        if (!isSupported(k))
            continue;
        Parameter p;
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            p = parameters.at(k);
        }
        qCDebug(lcConn).noquote() << "       SET PARAM " + QString::number(k) + " \"" + p.name + "\" " +
                                         QString::number(p.value);
        if (!p.readonly)
            writeParam(p.addr, p.toRaw(p.value));
    }
    applyOverride(1);
    applyOverride(2);
    applyOverride(3);
}

void Connection::applyOverride(int n)
{
    if (n < 1 || n > 3)
        return;
    const Parameter address = parameterNamed(QStringLiteral("overrideAddr") + QString::number(n));
    const Parameter value = parameterNamed(QStringLiteral("overrideVal") + QString::number(n));
    if (address.value == 0)
        return;
    qCDebug(lcConn).noquote() << "overriding " + QString::number(address.value) + " to " +
                                     QString::number(value.value);
    writeParam(int16_t(rawForBus(address.value)), rawForBus(value.value));
}

void Connection::restartDrive(int command)
{
    restartSuggested = false;
    writeParam(554, command);
    // The drive is silent while it restarts; the disconnect that follows waits for it.
    QThread::msleep(3500);
}
