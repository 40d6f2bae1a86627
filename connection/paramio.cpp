// Parameter reads and writes on the connected drive, and the error report after every task.
#include "connection.h"

#include "drive.h"

#include "corabus.h"
#include "doclinks.h"
#include "logging.h"

namespace {
uint8_t busAddress(int node) { return static_cast<uint8_t>(node & 0xFF); }
} // namespace

bool Connection::exchangeFailed() const { return (busStatus & ~CbStatus(CB_STATUS_OK)) != 0; }

// Every operation below is one exchange. Once an exchange of a task has failed, the rest of the
// task sends nothing: a drive that stopped answering would make each of them wait out a read
// time-out, and values read after a lost reply could belong to another exchange.

bool Connection::writeParam(int address, int32_t value, int32_t *result)
{
    if (exchangeFailed())
        return false;
    orStatus(cbQueueParamWrite(busHandle, uint16_t(address), value));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeWriteResult(busHandle, result));
    return !exchangeFailed();
}

bool Connection::readParams(std::initializer_list<std::pair<int, int32_t *>> reads)
{
    if (exchangeFailed())
        return false;
    for (const auto &r : reads)
        orStatus(cbQueueParamRead(busHandle, uint16_t(r.first)));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    for (const auto &r : reads)
        orStatus(cbTakeReadResult(busHandle, r.second));
    return !exchangeFailed();
}

bool Connection::readParam(int address, int32_t &value) { return readParams({{address, &value}}); }

bool Connection::readParams2(int a1, int32_t &v1, int a2, int32_t &v2)
{
    return readParams({{a1, &v1}, {a2, &v2}});
}

bool Connection::readParams3(int a1, int32_t &v1, int a2, int32_t &v2, int a3, int32_t &v3)
{
    return readParams({{a1, &v1}, {a2, &v2}, {a3, &v3}});
}

bool Connection::readOnceMore(const std::function<bool()> &read)
{
    const CbStatus before = busStatus;
    if (read())
        return true;
    if ((before & ~CbStatus(CB_STATUS_OK)) != 0)
        return false; // failed before this read: nothing was sent
    qCDebug(lcConn).noquote() << "read again after " + QString::number(busStatus);
    busStatus = before;
    return read();
}

bool Connection::readAndClearDeviceStatus()
{
    deviceErrors = 0;
    if (exchangeFailed())
        return false;
    int32_t errors = 0;
    int32_t ignored = 0;
    orStatus(cbQueueParamRead(busHandle, reg::DEVICE_STATUS));
    orStatus(cbQueueParamWrite(busHandle, reg::DEVICE_STATUS, 0));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeReadResult(busHandle, &errors));
    orStatus(cbTakeWriteResult(busHandle, &ignored));
    // Bits of a reply that did not arrive whole are no refusal of the drive's.
    if (!exchangeFailed())
        deviceErrors = uint32_t(errors);
    return !exchangeFailed();
}

QString Connection::errorReportText(CbStatus bus, uint32_t device, bool wasConnected)
{
    static const struct { CbStatus bit; const char *line; } busLines[] = {
        {CB_STATUS_NO_DEVICE, "* NoDevice (interface)<br>"},
        {CB_STATUS_INVALID_PARAMETER, "* InvalidParameter (API)<br>"},
        {CB_STATUS_COMMUNICATION, "* Communication (cheksum mismatch)<br>"},
        {CB_STATUS_DATA_LENGTH, "* DataLegth (timeout or app error)<br>"},
        {CB_STATUS_BUS_ERROR, "* BusError<br>"},
    };
    static const struct { uint32_t bit; const char *line; } deviceLines[] = {
        {deviceStatusBit::Nack, "* Command fail (NACK)<br>"},
        {deviceStatusBit::InvalidAddress, "* Invalid param address<br>"},
        {deviceStatusBit::InvalidValue, "* Invalid param value<br>"},
        {deviceStatusBit::ValueTooHigh, "* Value too high<br>"},
        {deviceStatusBit::ValueTooLow, "* Value too low<br>"},
    };
    QString busList, deviceList;
    for (const auto &l : busLines)
        if (bus & l.bit)
            busList += QLatin1String(l.line);
    for (const auto &l : deviceLines)
        if (device & l.bit)
            deviceList += QLatin1String(l.line);
    QString report;
    if (!busList.isEmpty()) {
        const QString help = docUrl(QStringLiteral("/wiki/Device_connection_troubleshooting"));
        report = QStringLiteral("Communication error flags: <br>") + busList +
                 (wasConnected ? QStringLiteral("<br>Disconnected.") : QStringLiteral("<br>Not connected.")) +
                 QStringLiteral(" See troubleshooting at <a href=\"%1\">%1</a>").arg(help);
    } else {
        report = QStringLiteral("Communication error, disconnected.");
    }
    if (!deviceList.isEmpty())
        report += QStringLiteral("<br>Device errors: <br>") + deviceList;
    return report;
}

QString Connection::commErrorReport()
{
    QString report;
    if (connected && (busStatus > CB_STATUS_OK || deviceErrors != 0)) {
        report = errorReportText(busStatus, deviceErrors, true);
        // A line that failed is left alone until the next connect: the disconnect sends nothing.
        lineLost = exchangeFailed();
        const QStringList dropped = disconnectAfterFailure();
        if (!dropped.isEmpty())
            report += QStringLiteral("<br>Not sent to the drive: ") + dropped.join(QStringLiteral(", ")) +
                      QLatin1Char('.');
    }
    busStatus = 0;
    deviceErrors = 0;
    return report;
}
