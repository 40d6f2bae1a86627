// The catalogue against its table: every entry in order, with address, conversion, flags,
// supporting device types and visibility group.
#include "catalogue.h"

#include <QtTest>

// Data-driven check of each entry against a table, plus the count, the starting values and both
// lookups. Every test builds its own catalogue, so no state is shared between rows.
class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void entry_data();
    void entry();
    void countAndFreshValues();
    void lookupByNameAndAddress();
};

// Pushes one row in the column order declared in entry_data. The name doubles as the row tag, so a
// failing row reports the parameter name.
static void row(int index, const char *name, int addr, double scaling, double offset,
                bool readonly, bool hasWidget, const char *devices, const char *group)
{
    QTest::newRow(name) << index << QString::fromLatin1(name) << addr << scaling << offset
                        << readonly << hasWidget << QString::fromLatin1(devices)
                        << QString::fromLatin1(group);
}

void TestCatalogue::entry_data()
{
    // The column names and types must match the QFETCH calls in entry, and their order must match
    // the streaming in row.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("addr");
    QTest::addColumn<double>("scaling");
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<bool>("hasWidget");
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QString>("group");

    // The index is the position in the built set, so this table also fixes the catalogue's order.
    // Inserting an entry shifts every later row.
    row(0, "QCFWVER", 6014, 1, 0, true, true, "Brisk,Lumo,Lumo Pro", "");
    row(1, "FWVER", 6010, 1, 0, true, true, "Brisk", "IOFWVERGROUP");
    row(2, "HWTYPE", 6020, 1, 0, true, true, "Brisk,Lumo,Lumo Pro", "");
    row(3, "HWSERIAL", 6002, 1, 0, true, true, "Brisk,Lumo,Lumo Pro", "");
    row(4, "BUILDREVISION", 6016, 1, 0, true, true, "Lumo,Lumo Pro", "BUILDREVGROUP");
    row(5, "CEI", 573, 1, 0, false, true, "Lumo,Lumo Pro", "ELMODE");
    row(6, "UID", 6003, 1, 0, true, true, "Lumo,Lumo Pro", "");
    row(7, "CBO", 14, 1, 0, false, true, "Lumo,Lumo Pro", "");
    row(8, "FBR", 565, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(9, "FBD", 493, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(10, "FB2D", 494, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(11, "TBW", 490, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(12, "KVP", 202, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(13, "KVI", 200, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(14, "KPP", 201, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(15, "VFF", 220, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(16, "AFF", 221, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(17, "PFF", 222, 10.24, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    // CM is the only entry here with a nonzero offset, -1. The conversion tests rely on it to map
    // list index 2 to raw 3.
    row(18, "CM", 559, 1, -1, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(19, "MT", 558, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(20, "AD", 230, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    // FLAGS and PIF are the only entries with hasWidget false. PIF is also read-only.
    row(21, "FLAGS", 567, 1, 0, false, false, "Brisk,Lumo,Lumo Pro", "");
    row(22, "MMC", 411, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(23, "MCC", 410, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    // The value is written to 17 significant digits so that the exact comparison in entry can
    // match the stored double.
    row(24, "FOC", 421, 16.666666666666668, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(25, "FOV", 569, 100, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(26, "FUV", 570, 100, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(27, "FPT", 555, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(28, "FVT", 556, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(29, "FEV", 496, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(30, "FMO", 568, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(31, "LSF", 498, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(32, "AXS", 491, 100000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(33, "AXT", 492, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(34, "FFT", 495, 2500, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(35, "CRI", 562, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(36, "DIV", 561, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(37, "PIF", 6055, 1, 0, true, false, "Brisk,Lumo,Lumo Pro", "");
    row(38, "MUL", 560, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(39, "CAL", 800, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(40, "CSD", 801, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(41, "CVL", 802, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(42, "CRV", 557, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(43, "MR", 405, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(44, "ML", 406, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(45, "MTC", 430, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(46, "MPC", 566, 0.5, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(47, "MMS", 572, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(48, "CAO", 563, 163.84, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(49, "HOMING", 806, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(50, "HMV", 804, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(51, "HMA", 803, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(52, "HMH", 808, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(53, "HMT", 415, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(54, "HHL", 835, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(55, "HLL", 836, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(56, "HMF", 823, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(57, "overrideAddr1", 8120, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(58, "overrideAddr2", 8121, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(59, "overrideAddr3", 8122, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(60, "overrideVal1", 8125, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(61, "overrideVal2", 8126, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(62, "overrideVal3", 8127, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(63, "BED", 911, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(64, "BER", 910, 1000, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
    row(65, "BDD", 912, 1, 0, false, true, "Brisk,Lumo,Lumo Pro", "");
}

void TestCatalogue::entry()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, addr);
    QFETCH(double, scaling);
    QFETCH(double, offset);
    QFETCH(bool, readonly);
    QFETCH(bool, hasWidget);
    QFETCH(QString, devices);
    QFETCH(QString, group);

    Parameters set;
    buildCatalogue(set);
    // A missing index yields the NULL placeholder, so such a row fails first on the name.
    const Parameter p = set.at(index);
    QCOMPARE(p.name, name);
    QCOMPARE(p.addr, addr);
    // Exact comparison: FOC must hold the double nearest to 50/3, not a rounded 16.67.
    QVERIFY2(p.scaling == scaling, qPrintable(QString::number(p.scaling, 'g', 17)));
    // The offset is compared exactly as well, so -1 and 0 are told apart.
    QVERIFY(p.offset == offset);
    QCOMPARE(p.readonly, readonly);
    QCOMPARE(p.hasWidget, hasWidget);
    QCOMPARE(p.deviceTypes, devices);
    QCOMPARE(p.visibilityGroup, group);
}

void TestCatalogue::countAndFreshValues()
{
    Parameters set;
    buildCatalogue(set);
    // 66 is the last table index, 65, plus one. Adding an entry means updating this count, the
    // table, and the out-of-range index used in the model tests.
    QCOMPARE(set.count(), 66);
    for (int i = 0; i < set.count(); ++i) {
        const Parameter p = set.at(i);
        // Fresh entries carry a zero value and zero limits. The entry's name in the failure
        // message identifies it.
        QVERIFY2(p.value == 0 && p.min == 0 && p.max == 0, qPrintable(p.name));
    }
}

// Every entry is found by its name and by its address, which no other entry shares.
void TestCatalogue::lookupByNameAndAddress()
{
    Parameters set;
    buildCatalogue(set);
    for (int i = 0; i < set.count(); ++i) {
        const Parameter p = set.at(i);
        // The optional must be present and equal the set's record field for field.
        const std::optional<Parameter> found = catalogueEntry(p.name);
        QVERIFY2(found && *found == p, qPrintable(p.name));
        // Reverse lookup by address. Every address is distinct, so each one must map back to its
        // own name.
        QCOMPARE(catalogueNameAt(p.addr), p.name);
    }
    // Name lookup is case-sensitive: the lowercase form of an existing name is not found.
    QVERIFY(!catalogueEntry(QStringLiteral("kvp")));
    // NULL, the name of the placeholder that get returns for unknown names, is not itself an
    // entry.
    QVERIFY(!catalogueEntry(QStringLiteral("NULL")));
    QCOMPARE(catalogueNameAt(0), QString());
    // Addresses that no entry uses give an empty string.
    QCOMPARE(catalogueNameAt(574), QString());
    // Address lookup compares the whole number. 202 with an extra high bit set finds nothing,
    // although KVP holds 202.
    QCOMPARE(catalogueNameAt(0x4000 | 202), QString());
}

// Runs with a core application only; nothing in the catalogue needs widgets.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
