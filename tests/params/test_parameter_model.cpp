// The parameter record and set: conversions, device support, lookup and change detection,
// the bit-field words, device type names and the meta-types that cross threads.
#include "bitfields.h"
#include "capturedata.h"
#include "catalogue.h"
#include "devicetype.h"
#include "metatypes.h"
#include "nodetype.h"
#include "parameters.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Each _data slot feeds the rows of the test slot of the same name. The other slots check one case
// each.
class TestParameterModel : public QObject
{
    Q_OBJECT

private slots:
    void toRaw_data();
    void toRaw();
    void fromRaw_data();
    void fromRaw();
    void supportsDevice_data();
    void supportsDevice();
    void defaultRecordAndAbsentName();
    void indexOutOfRange();
    void setAtChange_data();
    void setAtChange();
    void setByName();
    void addSetsSevenFields();
    void packBits_data();
    void packBits();
    void unpackBits_data();
    void unpackBits();
    void deviceTypeNames_data();
    void deviceTypeNames();
    void metaTypesByName();
};

// A catalogue entry by name, or a plain record (scaling 1, offset 0) for an empty name.
static Parameter record(const QString &name)
{
    // A default Parameter has scaling 1 and offset 0, as defaultRecordAndAbsentName checks.
    // Empty-name rows therefore test rounding and saturation alone.
    if (name.isEmpty())
        return Parameter();
    // Builds a fresh catalogue on each call. A name that is not in it gives the NULL placeholder,
    // which also has scaling 1.
    Parameters set;
    buildCatalogue(set);
    return set.get(name);
}

void TestParameterModel::toRaw_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<qint32>("raw");

    const double inf = std::numeric_limits<double>::infinity();
    // CM's offset -1 turns list index 2 into raw 3, and index 0 into 1.
    QTest::newRow("CM index 2 is mode 3") << "CM" << 2.0 << 3;
    QTest::newRow("CM index 0 is mode 1") << "CM" << 0.0 << 1;
    // With scaling 50/3, step 1 is about 16.67 and rounds to 17. Step 3 is exactly 50, and step 6
    // is 100.
    QTest::newRow("FOC step 1") << "FOC" << 1.0 << 17;
    QTest::newRow("FOC step 2") << "FOC" << 2.0 << 33;
    QTest::newRow("FOC step 3") << "FOC" << 3.0 << 50;
    QTest::newRow("FOC step 4") << "FOC" << 4.0 << 67;
    QTest::newRow("FOC step 5") << "FOC" << 5.0 << 83;
    QTest::newRow("FOC step 6") << "FOC" << 6.0 << 100;
    // MPC's scaling of 0.5 halves the value: 8 poles give raw 4.
    QTest::newRow("MPC pole count 8") << "MPC" << 8.0 << 4;
    QTest::newRow("MMC 1.5 A") << "MMC" << 1.5 << 1500;
    // Halves round away from zero: 0.5 gives 1, -0.5 gives -1, and 2.5 gives 3 rather than 2.
    QTest::newRow("half up") << "" << 0.5 << 1;
    QTest::newRow("half down") << "" << -0.5 << -1;
    QTest::newRow("2.5") << "" << 2.5 << 3;
    QTest::newRow("-2.5") << "" << -2.5 << -3;
    QTest::newRow("below half") << "" << 2.49 << 2;
    QTest::newRow("largest 32-bit") << "" << 2147483647.0 << 2147483647;
    // Results outside the qint32 range clamp to its limits instead of wrapping. The low limit is
    // written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
    QTest::newRow("saturates high") << "" << 3e9 << 2147483647;
    QTest::newRow("saturates low") << "" << -3e9 << -2147483647 - 1;
    // AXS's scaling of 100000 pushes 1e300 further out of range, and the result still clamps.
    QTest::newRow("huge via scaling") << "AXS" << 1e300 << 2147483647;
    QTest::newRow("+inf") << "" << inf << 2147483647;
    QTest::newRow("-inf") << "" << -inf << -2147483647 - 1;
    // NaN converts to 0 instead of to either limit.
    QTest::newRow("NaN") << "" << std::nan("") << 0;
}

void TestParameterModel::toRaw()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(qint32, raw);
    QCOMPARE(record(name).toRaw(value), raw);
}

void TestParameterModel::fromRaw_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("raw");
    QTest::addColumn<double>("value");

    // fromRaw inverts toRaw without rounding: raw 3 with offset -1 gives index 2, and 1024 with
    // scaling 10.24 gives 100. QCOMPARE's fuzzy double comparison absorbs the division error.
    QTest::newRow("CM mode 3 is index 2") << "CM" << 3.0 << 2.0;
    QTest::newRow("MPC raw 4 is 8 poles") << "MPC" << 4.0 << 8.0;
    QTest::newRow("PFF full scale") << "PFF" << 1024.0 << 100.0;
    QTest::newRow("CAO full scale") << "CAO" << 16384.0 << 100.0;
    QTest::newRow("MMC mA") << "MMC" << 1500.0 << 1.5;
    // 50 divided by the FOC scaling of 50/3 gives step 3.
    QTest::newRow("FOC 50 is step 3") << "FOC" << 50.0 << 3.0;
}

void TestParameterModel::fromRaw()
{
    QFETCH(QString, name);
    QFETCH(double, raw);
    QFETCH(double, value);
    QCOMPARE(record(name).fromRaw(raw), value);
}

void TestParameterModel::supportsDevice_data()
{
    QTest::addColumn<QString>("deviceTypes");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<bool>("supported");

    // supportsDevice splits the list on commas and needs a whole, exact piece. A name that is only
    // the start of a piece does not match.
    QTest::newRow("whole piece only") << "Lumo Pro" << "Lumo" << false;
    // Pieces are not trimmed, so a piece with a trailing blank no longer equals the name without
    // it.
    QTest::newRow("trailing blank is part of the piece") << "Lumo,Lumo Pro " << "Lumo Pro" << false;
    QTest::newRow("first piece") << "Lumo,Lumo Pro " << "Lumo" << true;
    QTest::newRow("last piece") << "Brisk,Lumo,Lumo Pro" << "Lumo Pro" << true;
    QTest::newRow("type no list holds") << "Brisk,Lumo,Lumo Pro" << "Brisk R" << false;
    QTest::newRow("case-sensitive") << "Brisk,Lumo,Lumo Pro" << "lumo" << false;
    QTest::newRow("no trimming of the type") << "Brisk" << " Brisk" << false;
    // Empty pieces between doubled commas are kept, so an empty type name matches one.
    QTest::newRow("empty piece kept") << "Brisk,,Lumo" << "" << true;
    // An empty list supports none of the named types.
    QTest::newRow("empty list") << "" << "Brisk" << false;
}

void TestParameterModel::supportsDevice()
{
    QFETCH(QString, deviceTypes);
    QFETCH(QString, typeName);
    QFETCH(bool, supported);
    Parameter p;
    p.deviceTypes = deviceTypes;
    QCOMPARE(p.supportsDevice(typeName), supported);
}

void TestParameterModel::defaultRecordAndAbsentName()
{
    // A default record is read-only and has a widget, unlike most catalogue entries.
    const Parameter d;
    QCOMPARE(d.scaling, 1.0);
    QCOMPARE(d.offset, 0.0);
    QVERIFY(d.readonly);
    QVERIFY(d.hasWidget);
    QCOMPARE(d.deviceTypes, QStringLiteral("Brisk,Lumo,Lumo Pro"));

    Parameters set;
    buildCatalogue(set);
    // An unknown name does not fail. It gives a placeholder named NULL, with address 0, value 0
    // and scaling 1.
    const Parameter absent = set.get(QStringLiteral("XYZ"));
    QCOMPARE(absent.name, QStringLiteral("NULL"));
    QCOMPARE(absent.scaling, 1.0);
    QCOMPARE(absent.addr, 0);
    QCOMPARE(absent.value, 0.0);
    QCOMPARE(set.get(QStringLiteral("KVP")).addr, 202);
}

void TestParameterModel::indexOutOfRange()
{
    Parameters set;
    buildCatalogue(set);
    // The copy is kept to show that rejected writes leave the set unchanged.
    const Parameters before = set;
    Parameter p;
    p.name = QStringLiteral("KVP");
    p.value = 5;
    QVERIFY(!set.setAt(-1, p));
    // 66 is one past the last index of the 66-entry catalogue.
    QVERIFY(!set.setAt(66, p));
    QVERIFY(set == before);
    // at() out of range returns the NULL placeholder at either end.
    QCOMPARE(set.at(66).name, QStringLiteral("NULL"));
    QCOMPARE(set.at(-1).name, QStringLiteral("NULL"));
}

void TestParameterModel::setAtChange_data()
{
    QTest::addColumn<double>("oldValue");
    QTest::addColumn<double>("newValue");
    QTest::addColumn<bool>("changed");

    const double nan = std::nan("");
    QTest::newRow("same value, other min") << 3.0 << 3.0 << false;
    QTest::newRow("new value") << 3.0 << 4.0 << true;
    // NaN compares unequal to every value, itself included. Any NaN on either side therefore
    // reports a change, even NaN to NaN.
    QTest::newRow("NaN before") << nan << 3.0 << true;
    QTest::newRow("NaN after") << 3.0 << nan << true;
    QTest::newRow("NaN both") << nan << nan << true;
}

void TestParameterModel::setAtChange()
{
    QFETCH(double, oldValue);
    QFETCH(double, newValue);
    QFETCH(bool, changed);

    Parameters set;
    buildCatalogue(set);
    // Index 12 is KVP. The first setAt stores the old value so that the second compares against
    // it; its own result is ignored.
    Parameter p = set.at(12);
    p.value = oldValue;
    set.setAt(12, p);

    p.value = newValue;
    p.min = -7; // a change of min alone is stored but is no change
    QCOMPARE(set.setAt(12, p), changed);
    // setAt stores the whole record even when it reports no change.
    QCOMPARE(set.at(12).min, -7.0);
}

void TestParameterModel::setByName()
{
    Parameters set;
    buildCatalogue(set);
    Parameter p = set.get(QStringLiteral("KVI"));
    p.value = 12;
    // set finds the entry by p.name, so this writes to index 13, where KVI sits.
    QVERIFY(set.set(p));
    QCOMPARE(set.at(13).value, 12.0);
    QVERIFY(!set.set(p)); // same value again: no change

    const Parameters before = set;
    Parameter stranger;
    stranger.name = QStringLiteral("XYZ");
    stranger.value = 1;
    // An unknown name returns false and adds nothing.
    QVERIFY(!set.set(stranger));
    QVERIFY(set == before);
}

void TestParameterModel::addSetsSevenFields()
{
    // add appends to an empty set. It takes seven fields and leaves the rest at their defaults.
    Parameters set;
    set.add(559, QStringLiteral("CM"), 2.5, -1, false, false, QStringLiteral("Lumo"));
    QCOMPARE(set.count(), 1);
    const Parameter p = set.at(0);
    QCOMPARE(p.addr, 559);
    QCOMPARE(p.name, QStringLiteral("CM"));
    QCOMPARE(p.scaling, 2.5);
    QCOMPARE(p.offset, -1.0);
    QVERIFY(!p.readonly);
    QVERIFY(!p.hasWidget);
    QCOMPARE(p.deviceTypes, QStringLiteral("Lumo"));
    // The visibility group is not among add's arguments, so it stays empty. The value and both
    // limits start at zero.
    QVERIFY(p.visibilityGroup.isEmpty());
    QVERIFY(p.value == 0 && p.min == 0 && p.max == 0);
}

// "CEN=1,FBH=2" -> {CEN: 1, FBH: 2}
static QHash<QString, int> states(const QString &text)
{
    // SkipEmptyParts turns "" into an empty hash, which the nothing-set rows use. Every item must
    // contain an '='.
    QHash<QString, int> h;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(QLatin1Char('='));
        h.insert(kv.at(0), kv.at(1).toInt());
    }
    return h;
}

void TestParameterModel::packBits_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("widgets");
    QTest::addColumn<int>("packed");

    // Checkbox widgets count as ticked at state 1 or 2, the latter being Qt::Checked. List widgets
    // such as FBH take the list index.
    QTest::newRow("FLAGS CEN CIS FBH=2") << "FLAGS" << "CEN=1,CIS=1,FBH=2" << 0x6801;
    QTest::newRow("FLAGS all ticks, FBH=1")
        << "FLAGS" << "CEN=1,CED=1,FBI=1,AXI=1,CEP=1,CIS=1,FBH=1,BAP=1" << 0xC83D;
    QTest::newRow("FLAGS Qt::Checked counts as ticked") << "FLAGS" << "BAP=2" << 0x8000;
    QTest::newRow("FLAGS nothing set") << "FLAGS" << "" << 0;
    // An index past FBH's list contributes no bits, so the word is 0.
    QTest::newRow("FLAGS list index out of range") << "FLAGS" << "FBH=3" << 0;
    QTest::newRow("HOMING HME=2 HMS=1 HMI=2 HFO") << "HOMING" << "HME=2,HMS=1,HMI=2,HFO=1" << 0xFA;
    QTest::newRow("HOMING HME=1") << "HOMING" << "HME=1" << 0x80;
    QTest::newRow("HOMING HMS=2") << "HOMING" << "HMS=2" << 0x0C;
    QTest::newRow("HOMING HMI=1") << "HOMING" << "HMI=1" << 0x10;
    // Widget names that belong to another word are ignored, so FLAGS widgets leave HOMING at 0.
    QTest::newRow("FLAGS widgets do not pack into HOMING") << "HOMING" << "CEN=1,FBH=2" << 0;
}

void TestParameterModel::packBits()
{
    QFETCH(QString, word);
    QFETCH(QString, widgets);
    QFETCH(int, packed);
    QCOMPARE(packBitField(word, states(widgets)), packed);
}

void TestParameterModel::unpackBits_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("widgets");

    // Unpacking returns every widget of the word, zeros included, so each expected hash lists all
    // of them.
    QTest::newRow("FLAGS 0x4000")
        << "FLAGS" << double(0x4000) << "CEN=0,CED=0,FBI=0,AXI=0,CEP=0,CIS=0,FBH=1,BAP=0";
    // Only the bit patterns that a list index produces decode. 0x2000 alone matches none of them
    // and reads as FBH 0.
    QTest::newRow("FLAGS 0x2000 alone is FBH off")
        << "FLAGS" << double(0x2000) << "CEN=0,CED=0,FBI=0,AXI=0,CEP=0,CIS=0,FBH=0,BAP=0";
    QTest::newRow("FLAGS 0x6801")
        << "FLAGS" << double(0x6801) << "CEN=1,CED=0,FBI=0,AXI=0,CEP=0,CIS=1,FBH=2,BAP=0";
    QTest::newRow("FLAGS 0xC83D")
        << "FLAGS" << double(0xC83D) << "CEN=1,CED=1,FBI=1,AXI=1,CEP=1,CIS=1,FBH=1,BAP=1";
    QTest::newRow("HOMING 0xFA") << "HOMING" << double(0xFA) << "HME=2,HFO=1,HMS=1,HMI=2";
    // HOMING's list widgets behave the same way: a partial pattern reads as 0.
    QTest::newRow("HOMING 0x20 is HME off") << "HOMING" << double(0x20) << "HME=0,HFO=0,HMS=0,HMI=0";
    QTest::newRow("HOMING 0x04 is HMS off") << "HOMING" << double(0x04) << "HME=0,HFO=0,HMS=0,HMI=0";
    QTest::newRow("HOMING 0x02 is HMI off") << "HOMING" << double(0x02) << "HME=0,HFO=0,HMS=0,HMI=0";
    QTest::newRow("HOMING 0x0C") << "HOMING" << double(0x0C) << "HME=0,HFO=0,HMS=2,HMI=0";
}

void TestParameterModel::unpackBits()
{
    QFETCH(QString, word);
    QFETCH(double, value);
    QFETCH(QString, widgets);
    // The 0x6801, 0xC83D and 0xFA rows mirror the pack rows, so together they check the round
    // trip.
    QCOMPARE(unpackBitField(word, value), states(widgets));
}

void TestParameterModel::deviceTypeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withPrefix");
    QTest::addColumn<QString>("name");

    // Names come from exact numeric codes: 1100 is not 11000 and is reported as unknown.
    QTest::newRow("4000") << 4000 << false << "Brisk";
    QTest::newRow("5003") << 5003 << false << "Brisk R";
    // The maker prefix is added only for known codes. Unknown codes never get it, as the 999 row
    // shows.
    QTest::newRow("6000 prefixed") << 6000 << true << "Quarnel Devices Brisk S";
    QTest::newRow("11000") << 11000 << false << "Lumo";
    QTest::newRow("1100") << 1100 << false << "Unknown device type: 1100";
    QTest::newRow("11001 prefixed") << 11001 << true << "Quarnel Devices Lumo Pro";
    QTest::newRow("11002") << 11002 << false << "Lumo Pro RKT Special";
    // Unrecognised codes in a family fall back to the family name, with either a generic submodel
    // text or the numeric ID in parentheses.
    QTest::newRow("11007") << 11007 << false << "Lumo Unknown submodel";
    QTest::newRow("11400") << 11400 << false << "Lumo Pro (ID 11400)";
    QTest::newRow("unknown never prefixed") << 999 << true << "Unknown device type: 999";
    QTest::newRow("0") << 0 << false << "Unknown device type: 0";
}

void TestParameterModel::deviceTypeNames()
{
    QFETCH(int, type);
    QFETCH(bool, withPrefix);
    QFETCH(QString, name);
    QCOMPARE(deviceTypeName(type, withPrefix), name);
}

void TestParameterModel::metaTypesByName()
{
    // fromName finds these types only after registration. The QList forms are registered too,
    // which queued signals such as plotReady and availableBusNodes need when they cross threads.
    registerParamsMetaTypes();
    QCOMPARE(QMetaType::fromName("Parameters"), QMetaType::fromType<Parameters>());
    QCOMPARE(QMetaType::fromName("CaptureData"), QMetaType::fromType<CaptureData>());
    QCOMPARE(QMetaType::fromName("NodeType"), QMetaType::fromType<NodeType>());
    QCOMPARE(QMetaType::fromName("QList<CaptureData>"), QMetaType::fromType<QList<CaptureData>>());
    QCOMPARE(QMetaType::fromName("QList<NodeType>"), QMetaType::fromType<QList<NodeType>>());
}

// Runs with a core application only; no widgets are created.
QTEST_GUILESS_MAIN(TestParameterModel)
#include "test_parameter_model.moc"
