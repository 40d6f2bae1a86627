/*
 * Builds the serial port list shown to the user. availableSerialPorts copies what QSerialPortInfo
 * reports into plain descriptions, and buildPortList turns them into list items and picks the
 * preselected adapter. portOfListText recovers the port to open from an item's text, and
 * busNodeText words one drive found on the bus.
 */
#include "portlist.h"

#include "devicetype.h"

#include <QLoggingCategory>
#include <QSerialPortInfo>

namespace {
Q_LOGGING_CATEGORY(lcPorts, "korvala.ports")

// The USB ids of the Corabus V2 adapter's serial converter.
constexpr quint16 adapterVendorId = 0x0403;
constexpr quint16 adapterProductId = 0x6001;

// Quotes an id in hex without prefix: 0x403 gives "403".
QString hexId(quint16 id)
{
    return QLatin1Char('"') + QString::number(id, 16) + QLatin1Char('"');
}
} // namespace

QList<SerialPortDescription> availableSerialPorts()
{
    QList<SerialPortDescription> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortDescription d;
        d.portName = info.portName();
        d.physicalName = info.systemLocation();
        d.friendlyName = info.description();
        d.enumeratorName = info.manufacturer();
        // 0 stands for an id the system does not report.
        d.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        d.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        ports.append(d);
    }
    return ports;
}

PortList buildPortList(const QList<SerialPortDescription> &ports)
{
    PortList list;
    // Every item added with its adapter flag set becomes current, so the last adapter found wins.
    auto add = [&list](const QString &text, bool adapter) {
        PortListItem item;
        item.text = text;
        // The port comes from the text, so "COM7 Corabus V2 adapter" opens "COM7".
        item.port = portOfListText(text);
        item.adapter = adapter;
        list.items.append(item);
        if (adapter)
            list.current = int(list.items.size()) - 1;
    };

    qCDebug(lcPorts).noquote() << "List of ports:";
    for (const SerialPortDescription &p : ports) {
        qCDebug(lcPorts).noquote() << "port name:" << p.portName;
        // The "COM" and "tty" tests are independent: a name matching both is added twice, once by
        // each rule.
        if (p.portName.contains(QLatin1String("COM"))) {
            if (p.vendorId == adapterVendorId && p.productId == adapterProductId)
                add(p.portName + QStringLiteral(" Corabus V2 adapter"), true);
            else
                add(p.portName, false);
        }
        // These ports are listed and opened by their system location, e.g. /dev/ttyUSB0. Any
        // ttyUSB port is taken for an adapter without checking its ids.
        if (p.portName.contains(QLatin1String("tty"))) {
            if (p.portName.contains(QLatin1String("ttyUSB")))
                add(p.physicalName + QStringLiteral(" Possibly Corabus V2 adapter"), true);
            else
                add(p.physicalName, false);
        }
        qCDebug(lcPorts).noquote() << "friendly name:" << p.friendlyName;
        qCDebug(lcPorts).noquote() << "physical name:" << p.physicalName;
        qCDebug(lcPorts).noquote() << "enumerator name:" << p.enumeratorName;
        qCDebug(lcPorts).noquote() << "vendor ID:" << hexId(p.vendorId);
        qCDebug(lcPorts).noquote() << "product ID:" << hexId(p.productId);
        qCDebug(lcPorts).noquote() << QString(35, QLatin1Char('='));
    }
    return list;
}

QString portOfListText(const QString &text)
{
    // A text without a blank is returned whole.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

QString busNodeText(const NodeType &node)
{
    QString text = deviceTypeName(node.deviceType, true) + QStringLiteral(" at bus address ") +
                   QString::number(node.address);
    if (node.inFirmwareUpgradeMode)
        text += QStringLiteral(" in firmware upgrade mode");
    return text;
}
