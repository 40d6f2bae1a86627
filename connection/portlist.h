// The serial port list and the wording of drives found on the bus, shared by the window's port
// combo box and node dialog and by korvala-cli, so both show a port or a drive in the same words.
//
// Plain functions; callable from any thread. availableSerialPorts() asks the operating system,
// everything else is pure.
#pragma once

#include <QList>
#include <QString>

#include "nodetype.h"

// One serial port as the operating system reports it.
struct SerialPortDescription
{
    QString portName;       // "COM7", "ttyUSB0"
    QString physicalName;   // the device path, e.g. "/dev/ttyUSB0"
    QString friendlyName;   // the driver's description
    QString enumeratorName; // the manufacturer
    quint16 vendorId = 0;   // USB vendor id, 0 when unknown
    quint16 productId = 0;  // USB product id, 0 when unknown
};

// One item of the port list.
struct PortListItem
{
    QString text;         // as listed: the port, then a blank and the adapter's description if any
    QString port;         // what to open: the text up to its first blank
    bool adapter = false; // recognised (or probably recognised) as a Corabus V2 adapter
};

struct PortList
{
    QList<PortListItem> items;
    int current = -1; // the preselected item (the last recognised adapter), -1 for none
};

// The machine's serial ports, in the order the operating system reports them.
QList<SerialPortDescription> availableSerialPorts();

// The list the window and korvala-cli show for `ports`:
// - a name containing "COM" is listed by its name; with vendor id 0x0403 and product id 0x6001
//   as "<name> Corabus V2 adapter", and preselected;
// - independently, a name containing "tty" is listed by its physical name; containing
//   "ttyUSB" as "<physical name> Possibly Corabus V2 adapter", and preselected.
// A later recognised adapter wins the preselection; ports matching neither rule are left out.
// Each port is described on the "korvala.ports" debug output.
PortList buildPortList(const QList<SerialPortDescription> &ports);

// The port to open for a port list text: the text up to its first blank (all of it if none).
QString portOfListText(const QString &text);

// A drive found by the bus scan as the node list words it, e.g. "Quarnel Devices Lumo Pro at
// bus address 1" or "Quarnel Devices Brisk at bus address 255 in firmware upgrade mode".
QString busNodeText(const NodeType &node);
