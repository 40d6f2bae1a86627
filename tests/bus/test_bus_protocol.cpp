#include <QtTest>
#include "corabus.h"
class TestBusProtocol : public QObject { Q_OBJECT private slots: void placeholder() { QVERIFY(true); } };
QTEST_GUILESS_MAIN(TestBusProtocol)
#include "test_bus_protocol.moc"
