// The port list and node wording shared by the window and korvala-cli.
#include <QtTest>

#include "portlist.h"

namespace {
// Fills only the four fields the listing reads; vendor and product default to zero, a pair that no
// row below treats as the adapter.
SerialPortDescription port(const char *name, const char *physical, quint16 vendor = 0, quint16 product = 0)
{
    SerialPortDescription d;
    d.portName = QString::fromLatin1(name);
    d.physicalName = QString::fromLatin1(physical);
    d.vendorId = vendor;
    d.productId = product;
    return d;
}
} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the ports in order, the item texts expected back and the index of the current
    // item, -1 when there is none. COM names are listed by port name and tty names by physical
    // path. The 0x0403/0x6001 pair marks a COM port as the adapter, while 0x6015 does not. Any
    // ttyUSB name gets the hedged wording whatever its ids. Lowercase com5 is dropped, so the COM
    // test is case-sensitive.
    void listing_data()
    {
        QTest::addColumn<QList<SerialPortDescription>>("ports");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("current");
        QTest::newRow("adapter on a COM port") << QList<SerialPortDescription>{port("COM3", "\\\\.\\COM3"),
                                                                               port("COM7", "\\\\.\\COM7", 0x0403, 0x6001)}
                                               << QStringList{"COM3", "COM7 Corabus V2 adapter"} << 1;
        QTest::newRow("same chip, other product") << QList<SerialPortDescription>{port("COM4", "x", 0x0403, 0x6015)}
                                                  << QStringList{"COM4"} << -1;
        QTest::newRow("ttyUSB is probably the adapter")
            << QList<SerialPortDescription>{port("ttyS0", "/dev/ttyS0"), port("ttyUSB0", "/dev/ttyUSB0", 0x0403, 0x6001),
                                            port("ttyACM0", "/dev/ttyACM0")}
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0 Possibly Corabus V2 adapter", "/dev/ttyACM0"} << 1;
        // The current index goes to the last item that counts as an adapter, hedged or not: here
        // the third, a ttyUSB that comes after the COM9 match.
        QTest::newRow("the last adapter wins")
            << QList<SerialPortDescription>{port("ttyUSB0", "/dev/ttyUSB0"), port("COM9", "c", 0x0403, 0x6001),
                                            port("ttyUSB1", "/dev/ttyUSB1")}
            << QStringList{"/dev/ttyUSB0 Possibly Corabus V2 adapter", "COM9 Corabus V2 adapter",
                           "/dev/ttyUSB1 Possibly Corabus V2 adapter"}
            << 2;
        QTest::newRow("names of neither kind are left out")
            << QList<SerialPortDescription>{port("cu.usbserial", "/dev/cu.usbserial"), port("com5", "x")}
            << QStringList{} << -1;
        // ttyCOM1 passes both name tests, so it yields one item under its port name and one under
        // its physical path.
        QTest::newRow("a name of both kinds is listed twice")
            << QList<SerialPortDescription>{port("ttyCOM1", "/dev/ttyCOM1")} << QStringList{"ttyCOM1", "/dev/ttyCOM1"}
            << -1;
    }

    void listing()
    {
        QFETCH(QList<SerialPortDescription>, ports);
        QFETCH(QStringList, texts);
        QFETCH(int, current);
        const PortList list = buildPortList(ports);
        QStringList got;
        for (const PortListItem &item : list.items) {
            got << item.text;
            // section(' ', 0, 0) keeps the text up to the first space, so a tty item's port is its
            // /dev path and the wording suffix never leaks into it.
            QCOMPARE(item.port, item.text.section(' ', 0, 0));
            // Both the definite and the hedged texts contain this phrase, so each of them marks
            // its item as an adapter.
            QCOMPARE(item.adapter, item.text.contains("Corabus V2 adapter"));
        }
        QCOMPARE(got, texts);
        QCOMPARE(list.current, current);
    }

    // The inverse of the listing text: the first word is the port, a text with no space comes back
    // whole and an empty one stays empty.
    void portOfAListText()
    {
        QCOMPARE(portOfListText("COM7 Corabus V2 adapter"), QString("COM7"));
        QCOMPARE(portOfListText("/dev/ttyUSB0"), QString("/dev/ttyUSB0"));
        QCOMPARE(portOfListText(""), QString(""));
    }

    void nodeWording_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("loader");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("drive") << 1 << false << 11001 << "Quarnel Devices Lumo Pro at bus address 1";
        QTest::newRow("loader") << 255 << true << 4002 << "Quarnel Devices Brisk at bus address 255 in firmware upgrade mode";
        QTest::newRow("unknown type, no maker") << 12 << false << 7000 << "Unknown device type: 7000 at bus address 12";
    }

    // Only address, mode flag and type are set; the rest of NodeType keeps its defaults.
    void nodeWording()
    {
        QFETCH(int, address);
        QFETCH(bool, loader);
        QFETCH(int, type);
        QFETCH(QString, text);
        NodeType node;
        node.address = address;
        node.inFirmwareUpgradeMode = loader;
        node.deviceType = type;
        QCOMPARE(busNodeText(node), text);
    }
};

QTEST_GUILESS_MAIN(TestPortList)
#include "test_portlist.moc"
