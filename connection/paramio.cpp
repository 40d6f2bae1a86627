// Parameter reads and writes on the connected drive, and the error report after every task.
#include "connection.h"

#include "corabus.h"
#include "doclinks.h"

namespace {
uint8_t busAddress(int node) { return static_cast<uint8_t>(node & 0xFF); }
} // namespace

bool Connection::writeParam(int address, int32_t value)
{
    int32_t result = 0;
    orStatus(cbQueueParamWrite(busHandle, uint16_t(address), value));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeWriteResult(busHandle, &result));
    return true;
}

void Connection::readParam(int address, int32_t &value)
{
    orStatus(cbQueueParamRead(busHandle, uint16_t(address)));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeReadResult(busHandle, &value));
}

void Connection::readParams2(int a1, int32_t &v1, int a2, int32_t &v2)
{
    orStatus(cbQueueParamRead(busHandle, uint16_t(a1)));
    orStatus(cbQueueParamRead(busHandle, uint16_t(a2)));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeReadResult(busHandle, &v1));
    orStatus(cbTakeReadResult(busHandle, &v2));
}

void Connection::readParams3(int a1, int32_t &v1, int a2, int32_t &v2, int a3, int32_t &v3)
{
    orStatus(cbQueueParamRead(busHandle, uint16_t(a1)));
    orStatus(cbQueueParamRead(busHandle, uint16_t(a2)));
    orStatus(cbQueueParamRead(busHandle, uint16_t(a3)));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeReadResult(busHandle, &v1));
    orStatus(cbTakeReadResult(busHandle, &v2));
    orStatus(cbTakeReadResult(busHandle, &v3));
}

void Connection::readAndClearDeviceStatus()
{
    deviceErrors = 0;
    int32_t errors = 0;
    int32_t ignored = 0;
    orStatus(cbQueueParamRead(busHandle, 13));
    orStatus(cbQueueParamWrite(busHandle, 13, 0));
    orStatus(cbRunInstantQueue(busHandle, busAddress(passNode)));
    orStatus(cbTakeReadResult(busHandle, &errors));
    orStatus(cbTakeWriteResult(busHandle, &ignored));
    deviceErrors = uint32_t(errors);
}

QString Connection::commErrorReport()
{
    QString report;
    if (connected && (busStatus > CB_STATUS_OK || deviceErrors != 0)) {
        static const struct { CbStatus bit; const char *line; } busLines[] = {
            {CB_STATUS_NO_DEVICE, "* NoDevice (interface)<br>"},
            {CB_STATUS_INVALID_PARAMETER, "* InvalidParameter (API)<br>"},
            {CB_STATUS_COMMUNICATION, "* Communication (cheksum mismatch)<br>"},
            {CB_STATUS_DATA_LENGTH, "* DataLegth (timeout or app error)<br>"},
            {CB_STATUS_BUS_ERROR, "* BusError<br>"},
        };
        static const struct { uint32_t bit; const char *line; } deviceLines[] = {
            {1, "* Command fail (NACK)<br>"},
            {2, "* Invalid param address<br>"},
            {4, "* Invalid param value<br>"},
            {8, "* Value too high<br>"},
            {16, "* Value too low<br>"},
        };
        QString busList, deviceList;
        for (const auto &l : busLines)
            if (busStatus & l.bit)
                busList += QLatin1String(l.line);
        for (const auto &l : deviceLines)
            if (deviceErrors & l.bit)
                deviceList += QLatin1String(l.line);
        if (!busList.isEmpty()) {
            const QString help = docUrl(QStringLiteral("/wiki/Device_connection_troubleshooting"));
            report = QStringLiteral("Communication error flags: <br>") + busList +
                     QStringLiteral("<br>Disconnected. See troubleshooting at <a href=\"%1\">%1</a>").arg(help);
        } else {
            report = QStringLiteral("Communication error, disconnected.");
        }
        if (!deviceList.isEmpty())
            report += QStringLiteral("<br>Device errors: <br>") + deviceList;
        postTask(TaskDisconnect);
    }
    busStatus = 0;
    deviceErrors = 0;
    return report;
}
