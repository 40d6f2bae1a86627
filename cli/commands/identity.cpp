// Ports, drives and their identities: ports, scan, info.
#include "command.h"

#include "devicetype.h"
#include "portlist.h"

#include <QJsonArray>

namespace cli {

// Fills the JSON object and the text lines from the same values, so the two forms of info always
// agree. It reads the session's parameter set, its device type and the worker's drive identity, so
// it is called only after openDrive has succeeded.
void readIdentity(DriveSession &s, QJsonObject &info, QStringList &lines)
{
    const Parameters &d = s.parameters();
    const int type = s.deviceType();
    // The versions as the drive gave them at the connect.
    const Connection::DriveIdentity id = s.worker().driveIdentity();
    // The serial number is kept as a parameter value and converted to a 64-bit integer, so the
    // JSON field and the text line both show it as a whole number.
    const qint64 serial = qint64(d.get(QStringLiteral("HWSERIAL")).value);
    info.insert(QStringLiteral("model"), deviceTypeName(type, true));
    info.insert(QStringLiteral("typeId"), type);
    info.insert(QStringLiteral("serialNumber"), serial);
    info.insert(QStringLiteral("firmwareVersion"), id.firmwareVersion);
    info.insert(QStringLiteral("coreFirmwareVersion"), id.coreFirmwareVersion);
    info.insert(QStringLiteral("protocolVersion"), id.protocolVersion);
    lines << QStringLiteral("Model: ") + deviceTypeName(type, true)
          << QStringLiteral("Type id: %1").arg(type)
          << QStringLiteral("Serial number: %1").arg(serial)
          << QStringLiteral("Firmware version: %1").arg(id.firmwareVersion)
          << QStringLiteral("Core firmware version: %1").arg(id.coreFirmwareVersion)
          << QStringLiteral("Protocol version: %1").arg(id.protocolVersion);
}

int cmdPorts(Ctx &c)
{
    // Needs no drive session: it only lists the serial ports, with the same adapter recognition
    // buildPortList applies for the window.
    const PortList list = buildPortList(availableSerialPorts());
    QJsonArray ports;
    for (int i = 0; i < list.items.size(); ++i) {
        const PortListItem &item = list.items[i];
        c.out.line(item.text);
        QJsonObject o;
        o.insert(QStringLiteral("text"), item.text);
        o.insert(QStringLiteral("port"), item.port);
        o.insert(QStringLiteral("adapter"), item.adapter);
        // Only the item whose index equals list.current is marked preselected, so at most one
        // entry carries true.
        o.insert(QStringLiteral("preselected"), i == list.current);
        ports.append(o);
    }
    // The array goes into the document even when it is empty, so a JSON reader always finds
    // "ports".
    c.out.document().insert(QStringLiteral("ports"), ports);
    // An empty list is not an error: the exit status stays ExitOk and only a hint is printed.
    if (list.items.isEmpty())
        c.out.message(QStringLiteral("No serial ports found. Plug in the bus adapter and check that its driver is "
                                     "loaded; a virtual drive (korvala-vdrive) prints its own port."));
    return c.out.finish(ExitOk);
}

int cmdScan(Ctx &c)
{
    // Scanning needs no openDrive, since it talks to the bus on the port rather than to one
    // address; a failed scan is reported through fail.
    DriveSession s(c.opt.trace);
    QList<NodeType> nodes;
    const Outcome o = s.scan(c.port, nodes);
    if (!o.ok())
        return fail(c, o);
    QJsonArray list;
    for (const NodeType &n : nodes) {
        c.out.line(busNodeText(n));
        QJsonObject j;
        j.insert(QStringLiteral("text"), busNodeText(n));
        j.insert(QStringLiteral("address"), n.address);
        j.insert(QStringLiteral("deviceType"), n.deviceType);
        j.insert(QStringLiteral("model"), deviceTypeName(n.deviceType, true));
        j.insert(QStringLiteral("firmwareUpgradeMode"), n.inFirmwareUpgradeMode);
        list.append(j);
    }
    c.out.document().insert(QStringLiteral("nodes"), list);
    // The empty "nodes" array is already in the document, then the command ends with ExitNoAnswer,
    // the exit status 4 the help text names.
    if (nodes.isEmpty()) {
        return c.out.finish(ExitNoAnswer,
                            QStringLiteral("No drive answered on %1. Check the wiring, the bus termination and the "
                                           "drives' power, and that %1 is the drive bus.")
                                .arg(c.port));
    }
    return c.out.finish(ExitOk);
}

int cmdInfo(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    QJsonObject info;
    QStringList lines;
    readIdentity(s, info, lines);
    for (const QString &l : lines)
        c.out.line(l);
    c.out.document().insert(QStringLiteral("drive"), info);
    return c.out.finish(ExitOk);
}

} // namespace cli
