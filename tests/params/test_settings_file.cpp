// Settings files (.zev): the written bytes, what loads, what is refused, and that a refused file
// changes nothing.
#include "catalogue.h"
#include "parameters.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "filesizelimit.h"

// init gives every test function a fresh temporary directory, so files from one test never reach
// another. path and writeFixture place files there.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writtenBytes();
    void numberForms_data();
    void numberForms();
    void plainIniReaderParsesWrittenFile();
    void roundTrip();
    void quotedTextSurvives();
    void versionKeySpellings_data();
    void versionKeySpellings();
    void versions_data();
    void versions();
    void foreignTextForms();
    void sizeZeroChangesNothing();
    void unknownNameRefusedWhole();
    void refusedEntries_data();
    void refusedEntries();
    void fieldsTakenFromFile();
    void catalogueCompletesAndGuardsEntries_data();
    void catalogueCompletesAndGuardsEntries();
    void uncataloguedEntryNeedsItsKeys_data();
    void uncataloguedEntryNeedsItsKeys();
    void identityValuesNotTakenOver();
    void deviceTypeWarning_data();
    void deviceTypeWarning();
    void saveKeepsForeignKeys();
    void saveRefusesNonFiniteNumbers();
    void saveFailureLeavesNoFile();
    void writeCutShortKeepsTheOldFile();
    void malformedFileIsReadError();
    void fileAtTheSizeCapLoads();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QString writeFixture(const QByteArray &text, const QString &name = QStringLiteral("f.zev"));
    static Parameters catalogue();

    // Replaced in init before every test function. Replacing it destroys the old QTemporaryDir,
    // which removes that directory and its files.
    std::unique_ptr<QTemporaryDir> dir;
};

// The loader returns this one text for a version it refuses, for a missing file and for an empty
// file alike.
static const QString unsupported =
    QStringLiteral("Unsupported file type or version. Try with later Korvala version.");

// One entry block of a file, as version 110 writes it.
static QByteArray entry(int index, const char *name, int addr, const char *scaling,
                        const char *value, const char *readonly = "false")
{
    // Fields are written in the order name, addr, scaling, offset, readonly, value, min, max, with
    // offset 0, min 0 and max 1000 fixed. The index and backslash form the array key form of
    // QSettings INI files. The chained arg calls fill %1, %2 and %3 one at a time, then %4 to %6
    // together.
    return QStringLiteral("%1\\name=%2\r\n%1\\addr=%3\r\n%1\\scaling=%4\r\n%1\\offset=0\r\n"
                          "%1\\readonly=%5\r\n%1\\value=%6\r\n%1\\min=0\r\n%1\\max=1000\r\n")
        .arg(index)
        .arg(QLatin1String(name))
        .arg(addr)
        .arg(QLatin1String(scaling), QLatin1String(readonly), QLatin1String(value))
        .toLatin1();
}

static QByteArray file(const QByteArray &header, const QByteArray &entries, int size)
{
    // Builds a whole file from the header, a blank line, the parameter group, the entries and a
    // size line. The size is passed in separately so a test can make it disagree with the entries.
    return header + "\r\n[QDT3Params]\r\n" + entries + "size=" + QByteArray::number(size) + "\r\n";
}

// An entry block without the lines of the named fields, as hand-made files and other tools leave
// them out.
static QByteArray without(const QByteArray &block, const QList<QByteArray> &fields)
{
    // Splitting on '\n' keeps each '\r' on its own line, so join restores the original CRLF line
    // ends. A line is dropped when the text between its first backslash and the first '=' after it
    // is one of the fields; for "1\addr=202\r" that text is addr.
    QList<QByteArray> lines = block.split('\n');
    lines.removeIf([&](const QByteArray &line) {
        const qsizetype slash = line.indexOf('\\');
        const qsizetype eq = line.indexOf('=');
        return slash >= 0 && eq > slash && fields.contains(line.mid(slash + 1, eq - slash - 1));
    });
    return lines.join('\n');
}

static const QByteArray header110 = "[Header]\r\nZEVVersion=110\r\n";

void TestSettingsFile::init()
{
    // QTest calls init before each test function; the new directory must be usable or the test
    // stops here.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestSettingsFile::writeFixture(const QByteArray &text, const QString &name)
{
    // Writes the fixture bytes exactly, or ends the whole run with qFatal, since no later check
    // would mean anything. Returns the full path to hand to loadFromFile.
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write fixture");
    return f.fileName();
}

Parameters TestSettingsFile::catalogue()
{
    // Tests start from the built catalogue, so loading has the catalogued names, addresses and
    // flags to check entries against.
    Parameters set;
    buildCatalogue(set);
    return set;
}

static QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    // An unopenable file gives an empty array, so a comparison with expected bytes fails for a
    // missing file too.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The written file sorts the keys within each entry alphabetically, uses CRLF line ends and closes
// the array with size. Numbers are written with up to 15 significant digits, so 50/3 becomes
// 16.6666666666667.
void TestSettingsFile::writtenBytes()
{
    Parameters set;
    Parameter kvp;
    kvp.name = QStringLiteral("KVP");
    kvp.addr = 202;
    kvp.readonly = false;
    kvp.value = 0.1234567;
    kvp.min = -1;
    kvp.max = 100000;
    set.append(kvp);
    // FOC copies KVP and overrides every field it sets except offset, so both entries are written
    // with offset 0.
    Parameter foc = kvp;
    foc.name = QStringLiteral("FOC");
    foc.addr = 421;
    foc.scaling = 50.0 / 3.0;
    foc.readonly = true;
    foc.value = 2;
    foc.min = 0;
    foc.max = 6;
    set.append(foc);

    const QString name = path(QStringLiteral("two.zev"));
    // saveToFile returns an empty string on success and an error text otherwise.
    QCOMPARE(set.saveToFile(name), QString());
    QCOMPARE(readAll(name), QByteArray("[Header]\r\n"
                                       "ZEVVersion=110\r\n"
                                       "\r\n"
                                       "[QDT3Params]\r\n"
                                       "1\\addr=202\r\n"
                                       "1\\max=100000\r\n"
                                       "1\\min=-1\r\n"
                                       "1\\name=KVP\r\n"
                                       "1\\offset=0\r\n"
                                       "1\\readonly=false\r\n"
                                       "1\\scaling=1\r\n"
                                       "1\\value=0.1234567\r\n"
                                       "2\\addr=421\r\n"
                                       "2\\max=6\r\n"
                                       "2\\min=0\r\n"
                                       "2\\name=FOC\r\n"
                                       "2\\offset=0\r\n"
                                       "2\\readonly=true\r\n"
                                       "2\\scaling=16.6666666666667\r\n"
                                       "2\\value=2\r\n"
                                       "size=2\r\n"));
}

// The values sit around the switch between fixed and exponent form. 15 digits stay plain, while
// 1e15 turns into 1e+15. 0.0001 stays fixed, while 0.00001 turns into 1e-05. 0.1+0.2 shows that
// 15-digit rounding hides the binary error and gives 0.3.
void TestSettingsFile::numberForms_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("1") << 1.0 << QByteArray("1");
    QTest::newRow("-1") << -1.0 << QByteArray("-1");
    QTest::newRow("10.24") << 10.24 << QByteArray("10.24");
    QTest::newRow("50/3") << 16.666666666666668 << QByteArray("16.6666666666667");
    QTest::newRow("100000") << 100000.0 << QByteArray("100000");
    QTest::newRow("15 digits") << 123456789012345.0 << QByteArray("123456789012345");
    QTest::newRow("1e15") << 1e15 << QByteArray("1e+15");
    QTest::newRow("0.0001") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("0.00001") << 0.00001 << QByteArray("1e-05");
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << QByteArray("0.3");
}

void TestSettingsFile::numberForms()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    Parameters set;
    Parameter p;
    p.name = QStringLiteral("KVP");
    p.value = value;
    set.append(p);
    const QString name = path(QStringLiteral("n.zev"));
    QCOMPARE(set.saveToFile(name), QString());
    const QByteArray bytes = readAll(name);
    // The CRLF on both sides and the key make the check match only the whole value of entry 1.
    QVERIFY2(bytes.contains("\r\n1\\value=" + written + "\r\n"), bytes.constData());
}

void TestSettingsFile::plainIniReaderParsesWrittenFile()
{
    Parameters set = catalogue();
    const QString name = path(QStringLiteral("cat.zev"));
    QCOMPARE(set.saveToFile(name), QString());

    // Reading the saved catalogue back with QSettings shows the file is ordinary INI. The array
    // size must be the 66 catalogue entries, and the first and last entries keep catalogue order,
    // addresses and flags.
    QSettings ini(name, QSettings::IniFormat);
    QCOMPARE(ini.status(), QSettings::NoError);
    QCOMPARE(ini.value(QStringLiteral("Header/ZEVVersion")).toInt(), 110);
    QCOMPARE(ini.beginReadArray(QStringLiteral("QDT3Params")), 66);
    ini.setArrayIndex(0);
    QCOMPARE(ini.value(QStringLiteral("name")).toString(), QStringLiteral("QCFWVER"));
    QCOMPARE(ini.value(QStringLiteral("addr")).toInt(), 6014);
    QCOMPARE(ini.value(QStringLiteral("readonly")).toBool(), true);
    ini.setArrayIndex(65);
    QCOMPARE(ini.value(QStringLiteral("name")).toString(), QStringLiteral("BDD"));
    QCOMPARE(ini.value(QStringLiteral("addr")).toInt(), 912);
    ini.endArray();
}

void TestSettingsFile::roundTrip()
{
    Parameters set = catalogue();
    // Each entry gets its own value, min and max, so a field swapped between entries or lost on
    // load shows up.
    for (int i = 0; i < set.count(); ++i) {
        Parameter p = set.at(i);
        p.value = i * 1.25 - 3;
        p.min = -i;
        p.max = i * 1000.5;
        set.setAt(i, p);
    }
    const QString name = path(QStringLiteral("rt.zev"));
    QCOMPARE(set.saveToFile(name), QString());

    // Loading into a copy of the saved set makes the comparison cover every field the load either
    // keeps or overwrites.
    Parameters loaded = set;
    QCOMPARE(loaded.loadFromFile(name), QString());
    for (int i = 0; i < set.count(); ++i) {
        Parameter expected = set.at(i);
        // The load does not take these four identity values from the file; it sets them to -1 even
        // though the copy held other values.
        if (QStringList{"QCFWVER", "FWVER", "HWSERIAL", "BUILDREVISION"}.contains(expected.name))
            expected.value = -1;
        if (expected.name == QLatin1String("FOC")) // 50/3 needs more than 15 digits
            expected.scaling = 16.6666666666667;
        QVERIFY2(loaded.at(i) == expected, qPrintable(expected.name));
    }
}

void TestSettingsFile::quotedTextSurvives()
{
    // A name with characters that INI readers take as comment, list or escape marks.
    const QString odd = QStringLiteral(" odd; \"name\", a\\b ");
    Parameters set;
    Parameter p;
    p.name = odd;
    p.value = 3;
    set.append(p);
    const QString name = path(QStringLiteral("q.zev"));
    QCOMPARE(set.saveToFile(name), QString());

    QSettings ini(name, QSettings::IniFormat);
    // QSettings must read the name back unchanged, with its leading and trailing blanks, so the
    // writer has to quote and escape it.
    QCOMPARE(ini.value(QStringLiteral("QDT3Params/1/name")).toString(), odd);

    Parameters loaded = set;
    // The value is reset to 0 before loading, so reading 3 afterwards proves it came from the
    // file, matched by the odd name.
    p.value = 0;
    loaded.setAt(0, p);
    QCOMPARE(loaded.loadFromFile(name), QString());
    QCOMPARE(loaded.at(0).value, 3.0);
}

void TestSettingsFile::versionKeySpellings_data()
{
    QTest::addColumn<QByteArray>("header");
    // The version key may be written as ZEVVersion or DRCversion in any letter case, and the
    // header group name in any case. Both 100 and 110 load.
    QTest::newRow("ZEVVersion") << QByteArray("[Header]\r\nZEVVersion=110\r\n");
    QTest::newRow("zevversion") << QByteArray("[Header]\r\nzevversion=110\r\n");
    QTest::newRow("DRCversion") << QByteArray("[Header]\r\nDRCversion=110\r\n");
    QTest::newRow("DRCVERSION") << QByteArray("[Header]\r\nDRCVERSION=100\r\n");
    QTest::newRow("drcversion") << QByteArray("[Header]\r\ndrcversion=100\r\n");
    QTest::newRow("group in lower case") << QByteArray("[header]\r\nDRCversion=100\r\n");
}

void TestSettingsFile::versionKeySpellings()
{
    QFETCH(QByteArray, header);
    Parameters set = catalogue();
    const QString name = writeFixture(file(header, entry(1, "KVP", 202, "1", "7"), 1));
    QCOMPARE(set.loadFromFile(name), QString());
    // KVP becoming 7 proves the entries were read, not just the header accepted.
    QCOMPARE(set.get(QStringLiteral("KVP")).value, 7.0);
}

void TestSettingsFile::versions_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("message");
    // Only versions 100 and 110 load. Any other number, text that is not a number, a missing key,
    // or the key in another group all give the same message.
    QTest::newRow("110") << QByteArray("[Header]\r\nZEVVersion=110\r\n") << QString();
    QTest::newRow("100") << QByteArray("[Header]\r\nZEVVersion=100\r\n") << QString();
    QTest::newRow("111") << QByteArray("[Header]\r\nZEVVersion=111\r\n") << unsupported;
    QTest::newRow("0") << QByteArray("[Header]\r\nZEVVersion=0\r\n") << unsupported;
    QTest::newRow("not a number") << QByteArray("[Header]\r\nZEVVersion=abc\r\n") << unsupported;
    QTest::newRow("key missing") << QByteArray("[Header]\r\nVersion=110\r\n") << unsupported;
    QTest::newRow("key in another group") << QByteArray("[Other]\r\nZEVVersion=110\r\n") << unsupported;
}

void TestSettingsFile::versions()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, message);
    Parameters set = catalogue();
    const Parameters before = set;
    const QString name = writeFixture(file(header, entry(1, "KVP", 202, "1", "7"), 1));
    QCOMPARE(set.loadFromFile(name), message);
    // A refused file leaves KVP at the catalogue's 0 and the whole set equal to its copy from
    // before the load.
    QCOMPARE(set.get(QStringLiteral("KVP")).value, message.isEmpty() ? 7.0 : 0.0);
    if (!message.isEmpty())
        QVERIFY(set == before);
}

void TestSettingsFile::foreignTextForms()
{
    // Line feeds only, blanks around '=', comments, a quoted text and keys in other letter case,
    // as other INI writers produce them.
    const QByteArray text = "; written by hand\n"
                            "[Header]\n"
                            "DRCversion = 100\n"
                            "\n"
                            "[QDT3Params]\n"
                            "# the velocity gain\n"
                            "1\\Name = \"KVP\"\n"
                            "1\\ADDR=202\n"
                            "1\\Scaling=1\n"
                            "1\\readonly=TRUE\n"
                            "1\\value= 42.5\n"
                            "SIZE=1\n";
    Parameters set = catalogue();
    // The load must accept a version in the DRCversion spelling, comment lines, a quoted name,
    // blanks around '=' and field keys in any letter case.
    QCOMPARE(set.loadFromFile(writeFixture(text)), QString());
    const Parameter p = set.get(QStringLiteral("KVP"));
    QCOMPARE(p.value, 42.5);
    // The address comes from the ADDR key, so field keys are matched regardless of letter case.
    QCOMPARE(p.addr, 202);
    QVERIFY(p.readonly);
}

void TestSettingsFile::sizeZeroChangesNothing()
{
    Parameters set = catalogue();
    const Parameters before = set;
    const QString name = writeFixture(file(header110, entry(1, "KVP", 202, "1", "7"), 0));
    // The size line, not the entries present, decides how many entries are read. Size 0 loads
    // nothing, even with entry 1 present, and is not an error.
    QCOMPARE(set.loadFromFile(name), QString());
    QVERIFY(set == before);
}

void TestSettingsFile::unknownNameRefusedWhole()
{
    Parameters set = catalogue();
    const Parameters before = set;
    const QByteArray entries =
        entry(1, "KVP", 202, "1", "7") + entry(2, "XYZ", 999, "1", "1") + entry(3, "KVI", 200, "1", "8");
    // XYZ sits between two known entries, yet KVP before it is not applied either. The set equals
    // its old copy, so every entry is checked before anything changes.
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, 3))),
             QStringLiteral("Attempt to load a file with unknown parameter XYZ. Possibly Korvala "
                            "version too old, try later version."));
    QVERIFY(set == before);
}

void TestSettingsFile::refusedEntries_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("message");

    // Each row replaces one field of a valid two-entry file with bad text. The message names the
    // parameter, the key and the raw text as it was written.
    const QString tail = QStringLiteral(". The file was not loaded.");
    QTest::newRow("infinite value")
        << QByteArray("2\\value=8") << QByteArray("2\\value=inf")
        << "Attempt to load a file with a value that is not a finite number for parameter KVI: value=\"inf\"" + tail;
    QTest::newRow("NaN min")
        << QByteArray("2\\min=0") << QByteArray("2\\min=nan")
        << "Attempt to load a file with a value that is not a finite number for parameter KVI: min=\"nan\"" + tail;
    QTest::newRow("overflowing max")
        << QByteArray("2\\max=1000") << QByteArray("2\\max=1e999")
        << "Attempt to load a file with a value that is not a finite number for parameter KVI: max=\"1e999\"" + tail;
    QTest::newRow("garbled offset")
        << QByteArray("2\\offset=0") << QByteArray("2\\offset=zero")
        << "Attempt to load a file with a value that is not a finite number for parameter KVI: offset=\"zero\"" + tail;
    QTest::newRow("scaling 0")
        << QByteArray("2\\scaling=1") << QByteArray("2\\scaling=0")
        << QStringLiteral("Attempt to load a file with scaling 0 for parameter KVI") + tail;
    // The whole line, CRLF included, is removed, so entry 2 has no scaling key and is refused as
    // scaling 0.
    QTest::newRow("scaling missing")
        << QByteArray("2\\scaling=1\r\n") << QByteArray()
        << QStringLiteral("Attempt to load a file with scaling 0 for parameter KVI") + tail;
    QTest::newRow("garbled address")
        << QByteArray("2\\addr=200") << QByteArray("2\\addr=2x0")
        << "Attempt to load a file with an unreadable address for parameter KVI: addr=\"2x0\"" + tail;
    QTest::newRow("garbled flag")
        << QByteArray("2\\readonly=false") << QByteArray("2\\readonly=perhaps")
        << "Attempt to load a file with an unreadable flag for parameter KVI: readonly=\"perhaps\"" + tail;
    // The size line is checked as well as the entry fields.
    QTest::newRow("garbled size")
        << QByteArray("size=2") << QByteArray("size=two")
        << "Attempt to load a file with an unreadable parameter count: size=\"two\"" + tail;
}

void TestSettingsFile::refusedEntries()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, message);

    QByteArray text = file(header110, entry(1, "KVP", 202, "1", "7") + entry(2, "KVI", 200, "1", "8"), 2);
    // Guards against a from text that no longer occurs in the generated file, which would leave
    // the row testing nothing.
    QVERIFY(text.contains(from));
    text.replace(from, to);

    Parameters set = catalogue();
    const Parameters before = set;
    QCOMPARE(set.loadFromFile(writeFixture(text)), message);
    // Every refusal leaves the set equal to its state before the load.
    QVERIFY(set == before);
}

void TestSettingsFile::fieldsTakenFromFile()
{
    // CEI: scaling, offset, addr, readonly, min and max come from the file; the window hints and
    // supported devices stay as the catalogue has them.
    const QByteArray entries = "1\\name=CEI\r\n1\\addr=574\r\n1\\scaling=2.5\r\n1\\offset=-3\r\n"
                               "1\\readonly=true\r\n1\\value=4\r\n1\\min=-10\r\n1\\max=10\r\n";
    Parameters set = catalogue();
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, 1))), QString());
    const Parameter p = set.get(QStringLiteral("CEI"));
    // 574 differs from CEI's catalogue address 573 and belongs to no catalogued entry, so the
    // file's address is kept.
    QCOMPARE(p.addr, 574);
    QCOMPARE(p.scaling, 2.5);
    QCOMPARE(p.offset, -3.0);
    QVERIFY(p.readonly);
    QCOMPARE(p.value, 4.0);
    QCOMPARE(p.min, -10.0);
    QCOMPARE(p.max, 10.0);
    QVERIFY(p.hasWidget);
    QCOMPARE(p.deviceTypes, QStringLiteral("Lumo,Lumo Pro"));
    QCOMPARE(p.visibilityGroup, QStringLiteral("ELMODE"));
}

void TestSettingsFile::catalogueCompletesAndGuardsEntries_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("addr");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QString>("message");

    // A file entry without addr or readonly takes them from the catalogue. Identity and status
    // entries stay read-only whatever the file says.
    QTest::newRow("address left out")
        << without(entry(1, "KVP", 202, "1", "7"), {"addr"}) << "KVP" << 202 << false << QString();
    QTest::newRow("flag left out of an identity entry")
        << without(entry(1, "UID", 6003, "1", "7", "true"), {"readonly"}) << "UID" << 6003 << true << QString();
    QTest::newRow("both left out")
        << without(entry(1, "CEI", 573, "1", "7"), {"addr", "readonly"}) << "CEI" << 573 << false << QString();
    QTest::newRow("identity entry marked writable")
        << entry(1, "HWSERIAL", 6002, "1", "7", "false") << "HWSERIAL" << 6002 << true << QString();
    QTest::newRow("status entry marked writable")
        << entry(1, "PIF", 6055, "1", "7", "false") << "PIF" << 6055 << true << QString();
    // An address that belongs to another catalogued entry is replaced by the entry's own and
    // reported in the returned text. The load still succeeds, and KVP still takes value 7.
    QTest::newRow("address of an identity entry")
        << entry(1, "KVP", 6014, "1", "7") << "KVP" << 202 << false
        << QStringLiteral("Warning: the file gives parameter KVP the address 6014, which is QCFWVER's. KVP "
                          "was loaded with its own address 202.");
    QTest::newRow("address of another gain")
        << entry(1, "KVP", 200, "1", "7") + entry(2, "KVP", 201, "1", "7") << "KVP" << 202 << false
        << QStringLiteral("Warning: the file gives parameter KVP the address 200, which is KVI's. KVP was "
                          "loaded with its own address 202.");
    QTest::newRow("address no entry has") << entry(1, "CEI", 574, "1", "7") << "CEI" << 574 << false << QString();
    // The HWTYPE entry at KVP's address 202, with its flag left out, adds no remark. Only the KVP
    // and MT remarks appear, joined by <br> in file order.
    QTest::newRow("two remarks")
        << entry(1, "KVP", 6014, "1", "7") + without(entry(2, "HWTYPE", 202, "1", "7", "true"), {"readonly"})
               + entry(3, "MT", 201, "1", "7")
        << "MT" << 558 << false
        << QStringLiteral("Warning: the file gives parameter KVP the address 6014, which is QCFWVER's. KVP "
                          "was loaded with its own address 202.<br>Warning: the file gives parameter MT the "
                          "address 201, which is KPP's. MT was loaded with its own address 558.");
}

// Whatever a file says about addresses and flags, Apply writes no catalogued value anywhere but
// at its own address, and nothing the catalogue keeps read-only. The values still load.
void TestSettingsFile::catalogueCompletesAndGuardsEntries()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, name);
    QFETCH(int, addr);
    QFETCH(bool, readonly);
    QFETCH(QString, message);

    Parameters set = catalogue();
    // size counts the name lines, so rows holding several entries get a matching size line.
    const int size = int(entries.count("\\name="));
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, size))), message);
    const Parameter p = set.get(name);
    QCOMPARE(p.addr, addr);
    QCOMPARE(p.readonly, readonly);
    // HWSERIAL's file value is not taken over and stays -1; the other entries tested here take 7.
    QCOMPARE(p.value, name == QLatin1String("HWSERIAL") ? -1.0 : 7.0);
    // fresh supplies each index's catalogue flag and address, which relies on the load keeping the
    // catalogue order.
    const Parameters fresh = catalogue();
    QSet<qint32> catalogueAddresses;
    for (int i = 0; i < fresh.count(); ++i)
        catalogueAddresses.insert(fresh.at(i).addr);
    // For each writable entry after the load, the catalogue must also have it writable, and its
    // address must be its own or one no catalogued entry uses.
    for (int i = 0; i < set.count(); ++i) {
        const Parameter loaded = set.at(i);
        if (loaded.readonly)
            continue;
        QVERIFY2(!fresh.at(i).readonly, qPrintable(loaded.name));
        QVERIFY2(loaded.addr == fresh.at(i).addr || !catalogueAddresses.contains(loaded.addr),
                 qPrintable(loaded.name));
    }
}

void TestSettingsFile::uncataloguedEntryNeedsItsKeys_data()
{
    QTest::addColumn<QList<QByteArray>>("missing");
    QTest::addColumn<QString>("message");

    const QString tail = QStringLiteral(" for parameter ODD, which this Korvala version does not know. "
                                        "The file was not loaded.");
    QTest::newRow("address") << QList<QByteArray>{"addr"} << "Attempt to load a file without an address" + tail;
    QTest::newRow("flag") << QList<QByteArray>{"readonly"} << "Attempt to load a file without a read-only flag" + tail;
    // With both keys missing the message names the address, so the address is checked before the
    // flag.
    QTest::newRow("both") << QList<QByteArray>{"readonly", "addr"} << "Attempt to load a file without an address" + tail;
    QTest::newRow("neither") << QList<QByteArray>{} << QString();
}

// A parameter of the set that the catalogue does not hold has no address or flag to fall back
// on: its entry must bring both, or the file is refused.
void TestSettingsFile::uncataloguedEntryNeedsItsKeys()
{
    QFETCH(QList<QByteArray>, missing);
    QFETCH(QString, message);

    Parameters set = catalogue();
    // ODD is added after the catalogue with address 7000, so the catalogue has no entry to fall
    // back on for it.
    set.add(7000, QStringLiteral("ODD"), 1, 0, false, true, QStringLiteral("Brisk,Lumo,Lumo Pro"));
    const Parameters before = set;
    // The file gives ODD address 7001 rather than 7000, so after a successful load the address can
    // only have come from the file.
    const QByteArray entries = entry(1, "KVP", 202, "1", "7") + without(entry(2, "ODD", 7001, "1", "8"), missing);
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, 2))), message);
    if (message.isEmpty()) {
        QCOMPARE(set.get(QStringLiteral("ODD")).addr, 7001);
        QCOMPARE(set.get(QStringLiteral("ODD")).value, 8.0);
    } else {
        QVERIFY(set == before);
    }
}

void TestSettingsFile::identityValuesNotTakenOver()
{
    const QByteArray entries = entry(1, "QCFWVER", 6014, "1", "5", "true")
        + entry(2, "FWVER", 6010, "1", "6", "true") + entry(3, "HWSERIAL", 6002, "1", "7", "true")
        + entry(4, "BUILDREVISION", 6016, "1", "8", "true") + entry(5, "UID", 6003, "1", "9", "true");
    Parameters set = catalogue();
    // QCFWVER, FWVER, HWSERIAL and BUILDREVISION keep -1 whatever the file holds, while UID takes
    // the file's value 9.
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, 5))), QString());
    QCOMPARE(set.get(QStringLiteral("QCFWVER")).value, -1.0);
    QCOMPARE(set.get(QStringLiteral("FWVER")).value, -1.0);
    QCOMPARE(set.get(QStringLiteral("HWSERIAL")).value, -1.0);
    QCOMPARE(set.get(QStringLiteral("BUILDREVISION")).value, -1.0);
    QCOMPARE(set.get(QStringLiteral("UID")).value, 9.0);
}

void TestSettingsFile::deviceTypeWarning_data()
{
    QTest::addColumn<double>("connectedType");
    QTest::addColumn<QByteArray>("fileType");
    QTest::addColumn<QString>("message");

    // A file whose HWTYPE differs from the connected one gives a warning. Types it knows are
    // named; others are shown by number. The same type, or a connected type of 0, gives no
    // warning.
    QTest::newRow("Lumo file on Lumo Pro")
        << 11001.0 << QByteArray("11000")
        << QStringLiteral("Warning: the loaded file is saved on different device type <b>Lumo</b> "
                          "while connected device type is <b>Lumo Pro</b>. Some settings and "
                          "their value ranges may be incompatible. Apply button might cause "
                          "connection error if any parameter value is out of supported bounds.");
    QTest::newRow("unknown types are named by number")
        << 1101.0 << QByteArray("1100")
        << QStringLiteral("Warning: the loaded file is saved on different device type <b>Unknown "
                          "device type: 1100</b> while connected device type is <b>Unknown device "
                          "type: 1101</b>. Some settings and their value ranges may be "
                          "incompatible. Apply button might cause connection error if any "
                          "parameter value is out of supported bounds.");
    QTest::newRow("same type") << 11001.0 << QByteArray("11001") << QString();
    QTest::newRow("no drive read yet") << 0.0 << QByteArray("11000") << QString();
}

void TestSettingsFile::deviceTypeWarning()
{
    QFETCH(double, connectedType);
    QFETCH(QByteArray, fileType);
    QFETCH(QString, message);

    Parameters set = catalogue();
    Parameter type = set.get(QStringLiteral("HWTYPE"));
    type.value = connectedType;
    set.set(type);
    const QByteArray entries =
        entry(1, "HWTYPE", 6020, "1", fileType.constData(), "true") + entry(2, "KVP", 202, "1", "7");
    // The warning does not stop the load: KVP still takes 7, while HWTYPE keeps the connected
    // value because the file's type is only compared, not taken over.
    QCOMPARE(set.loadFromFile(writeFixture(file(header110, entries, 2))), message);
    QCOMPARE(set.get(QStringLiteral("KVP")).value, 7.0);
    QCOMPARE(set.get(QStringLiteral("HWTYPE")).value, connectedType);
}

void TestSettingsFile::saveKeepsForeignKeys()
{
    // Saving over an existing file rewrites the version and the parameter group but keeps other
    // keys. Comment and the Other group stay and DRCversion gives way to ZEVVersion. 1\Name=OLD
    // goes, 70\name=STALE beyond the new size stays, and size becomes 1.
    const QString name = writeFixture("[Header]\r\nDRCversion=100\r\nComment=bench 3\r\n\r\n"
                                      "[Other]\r\nowner=line 4\r\n\r\n"
                                      "[QDT3Params]\r\n1\\Name=OLD\r\n70\\name=STALE\r\nsize=70\r\n");
    Parameters set;
    Parameter p;
    p.name = QStringLiteral("KVP");
    set.append(p);
    // A default Parameter is written with readonly true, scaling 1 and every other number 0.
    QCOMPARE(set.saveToFile(name), QString());
    const QByteArray bytes = readAll(name);
    QCOMPARE(bytes,
             QByteArray("[Header]\r\nComment=bench 3\r\nZEVVersion=110\r\n\r\n"
                        "[Other]\r\nowner=line 4\r\n\r\n"
                        "[QDT3Params]\r\n1\\addr=0\r\n1\\max=0\r\n1\\min=0\r\n1\\name=KVP\r\n"
                        "1\\offset=0\r\n1\\readonly=true\r\n1\\scaling=1\r\n1\\value=0\r\n"
                        "70\\name=STALE\r\nsize=1\r\n"));
}

void TestSettingsFile::saveRefusesNonFiniteNumbers()
{
    const QString name = writeFixture("[Header]\r\nZEVVersion=110\r\n");
    Parameters set = catalogue();
    Parameter p = set.get(QStringLiteral("KVP"));
    p.value = std::nan("");
    set.set(p);
    // A NaN value makes the save fail with a message that names the parameter, and the existing
    // file keeps its old bytes.
    QCOMPARE(set.saveToFile(name), QStringLiteral("Error writing settings to file ") + name
                 + QStringLiteral(": parameter KVP holds a number that is not finite."));
    QCOMPARE(readAll(name), QByteArray("[Header]\r\nZEVVersion=110\r\n"));
}

void TestSettingsFile::saveFailureLeavesNoFile()
{
    const QString name = path(QStringLiteral("missing/folder/s.zev"));
    // A missing folder gives the plain error text, and no file appears at that path.
    QCOMPARE(catalogue().saveToFile(name), QStringLiteral("Error writing settings to file ") + name);
    QVERIFY(!QFile::exists(name));
}

// A file system that takes only part of the file (full, or a size limit) must not get the
// shortened file in place of the old one.
void TestSettingsFile::writeCutShortKeepsTheOldFile()
{
    const QString name = path(QStringLiteral("s.zev"));
    Parameters set = catalogue();
    QCOMPARE(set.saveToFile(name), QString());
    const QByteArray before = readAll(name);
    // The catalogue file must be larger than the 4096-byte limit, or the limited save below would
    // succeed.
    QVERIFY(before.size() > 4096);

    Parameter kvp = set.get(QStringLiteral("KVP"));
    kvp.value = 77;
    set.set(kvp);
    QString result;
    {
        const FileSizeLimit limit(4096);
        QVERIFY(limit.active);
        result = set.saveToFile(name);
    }

    QCOMPARE(result, QStringLiteral("Error writing settings to file ") + name);
    QCOMPARE(readAll(name), before);
    // Only s.zev is left in the folder, so no temporary or partial file from the failed save
    // remains.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("s.zev")});
}

void TestSettingsFile::malformedFileIsReadError()
{
    Parameters set = catalogue();
    const Parameters before = set;
    const QString garbled = writeFixture(file(header110, entry(1, "KVP", 202, "1", "7"), 1)
                                         + "this line is no setting\r\n");
    QCOMPARE(set.loadFromFile(garbled), QStringLiteral("Error reading settings from file ") + garbled);
    // The explicit length 31 keeps the NUL byte and the byte after it in the fixture.
    const QString binary = writeFixture(QByteArray("[Header]\r\nZEVVersion=110\r\n\x01\x02=\0\x03", 31),
                                        QStringLiteral("b.zev"));
    QCOMPARE(set.loadFromFile(binary), QStringLiteral("Error reading settings from file ") + binary);
    // A missing or empty file gives the unsupported-version text, and none of these failed loads
    // changes the set.
    QCOMPARE(set.loadFromFile(path(QStringLiteral("absent.zev"))), unsupported);
    QCOMPARE(set.loadFromFile(writeFixture(QByteArray(), QStringLiteral("empty.zev"))), unsupported);
    QVERIFY(set == before);
}

// The largest file the loader takes, the catalogue over and over: every entry is read, and the last
// occurrence of a key counts, in whatever letter case it is written.
void TestSettingsFile::fileAtTheSizeCapLoads()
{
    // The file is built to end just under this cap of 16 MiB.
    const qint64 cap = 16 * 1024 * 1024;
    const Parameters start = catalogue();
    QByteArray text = header110 + "\r\n[QDT3Params]\r\n";
    QHash<QString, int> lastIndex;
    int size = 0;
    for (;;) {
        QByteArray round;
        for (int i = 0; i < start.count(); ++i) {
            const Parameter p = start.at(i);
            // n numbers the entries from 1 across all rounds, and each entry's value is n itself,
            // so a loaded value shows which occurrence won.
            const int n = size + i + 1;
            round += entry(n, qPrintable(p.name), p.addr, "1", QByteArray::number(n).constData(),
                           p.readonly ? "true" : "false");
        }
        // The 40 bytes leave room for the KVP line and the size line added after the loop.
        if (text.size() + round.size() + 40 > cap)
            break;
        text += round;
        // A name's last index is recorded only once its round is actually added to the text.
        for (int i = 0; i < start.count(); ++i)
            lastIndex.insert(start.at(i).name, size + i + 1);
        size += start.count();
    }
    // This line sets KVP's value again under its last index, with the key in upper case and placed
    // after all other keys. -5 must therefore win over that entry's own value line.
    text += QByteArray::number(lastIndex.value(QStringLiteral("KVP"))) + "\\VALUE=-5\r\nsize=" + QByteArray::number(size)
        + "\r\n";
    // The file must end within 16 KiB below the cap, so the test really loads a file at the limit.
    QVERIFY(text.size() <= cap && text.size() > cap - 16 * 1024);

    Parameters set = start;
    QCOMPARE(set.loadFromFile(writeFixture(text)), QString());
    for (int i = 0; i < set.count(); ++i) {
        const QString name = set.at(i).name;
        double expected = lastIndex.value(name);
        // Identity entries stay -1 and HWTYPE stays 0, because the load does not take their values
        // from the file; every other entry must hold its last index.
        if (QStringList{"QCFWVER", "FWVER", "HWSERIAL", "BUILDREVISION"}.contains(name))
            expected = -1;
        else if (name == QLatin1String("HWTYPE"))
            expected = 0;
        else if (name == QLatin1String("KVP"))
            expected = -5;
        QVERIFY2(set.at(i).value == expected, qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
