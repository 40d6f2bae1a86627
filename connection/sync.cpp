// Parameter download and apply, overrides, and the restart commands.
#include "connection.h"

#include "drive.h"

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
    // The drive's values are read into a copy of the set as it stands now, and go into the
    // worker's set only while the window has handed over no set of its own since: values the
    // user applies while a download runs are never overwritten by the drive's older ones.
    Parameters read;
    quint64 generation;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        read = parameters;
        generation = parametersGeneration;
    }
    const QString typeName = deviceTypeName(deviceType, false);
    for (int k = 0; k < read.count(); ++k) {
        Parameter p = read.at(k);
        if (!p.supportsDevice(typeName)) {
            p.value = -1.0;
        } else {
            const int addr = uint16_t(p.addr);
            int32_t value = 0, min = 0, max = 0;
            if (!readParams({{addr, &value}, {addr | reg::MinimumOf, &min}, {addr | reg::MaximumOf, &max}})) {
                qCDebug(lcConn).noquote() << "err2 " + QString::number(busStatus);
                break; // the drive stopped answering; the report after the task disconnects
            }
            p.value = p.fromRaw(value);
            p.min = p.fromRaw(min);
            p.max = p.fromRaw(max);
        }
        read.setAt(k, p);
        std::lock_guard<std::mutex> lock(taskMutex);
        if (parametersGeneration == generation)
            parameters.setAt(k, p);
    }
    // A set with values of failed exchanges in it is not the drive's: the report speaks instead.
    if (exchangeFailed())
        return;
    emit parametersRetreived(read, false);
}

void Connection::apply()
{
    qCDebug(lcConn).noquote() << "   SET PARAMS";
    if (!writeParam(reg::RETURN_FORM, returnForm::CommandStatus))
        return;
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
        if (!p.readonly && !writeParam(p.addr, p.toRaw(p.value)))
            return; // the rest is reported as not sent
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
    if (!writeParam(reg::COMMAND, command))
        return;
    // The drive is silent while it restarts and comes back as a new session (in its loader after
    // driveCommand::RestartToLoader): the disconnect that follows sends it nothing.
    lineLost = true;
    QThread::msleep(passWaits.restartMs);
}
