// korvala-cli run in-process against virtual drives on a pseudo-terminal: every command, the
// failures behind each exit status, settings cloned from one drive into another, and the JSON.
#include <QtTest>

#include <QImage>
#include <QProcess>
#include <QJsonArray>

#include "catalogue.h"
#include "cbitem.h"
#include "clirunner.h"
#include "firmwarefile.h"
#include "parameters.h"
#include "drive.h"
#include "vbusfixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The parameters an apply writes to a Lumo Pro: supported and not read-only.
QList<Parameter> writtenParameters()
{
    // Builds the whole catalogue into a fresh set, independent of any drive on the bus.
    Parameters set;
    buildCatalogue(set);
    QList<Parameter> list;
    // Keeps catalogue order; the size of the list is compared with the "applied" count that a load
    // reports.
    for (int i = 0; i < set.count(); ++i)
        if (set.at(i).supportsDevice("Lumo Pro") && !set.at(i).readonly)
            list << set.at(i);
    return list;
}

// An unreadable file gives an empty array, so a missing file fails a later comparison rather than
// this helper.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Whether a request writes parameter `address` (its address item, then a 32-bit value) or, with
// `write` false, reads it (parameter 9 set to it, as every read of the worker does).
bool touches(const CbReceiver &r, int address, bool write)
{
    // previousType starts at -1, so the first item can never count as one that follows an address.
    int pos = 0, type = 0, previousType = -1;
    int32_t value = 0, previous = 0;
    // The five-argument take also reports each item's type, and the walk stops at expectedLength
    // or at the first item that does not fit.
    while (cbTakeReturnItem(r.payload, r.expectedLength, &pos, &value, &type) == CB_STATUS_OK) {
        // A write matches an address item equal to `address` followed by a value32; a read matches
        // an address item 9 followed by any item whose value is `address`.
        if (previousType == CB_ITEM_ADDRESS &&
            (write ? previous == address && type == CB_ITEM_VALUE32 : previous == 9 && value == address))
            return true;
        // Only the item just before is remembered, so the address must come directly before its
        // value.
        previousType = type;
        previous = value;
    }
    return false;
}

// The request that completes `steps` in order: a positive step writes that parameter, a negative
// one reads it.
VdRequestTest completes(const QList<int> &steps)
{
    // The counter lives in a shared_ptr, so every copy of the returned callable advances and reads
    // the same progress.
    auto done = std::make_shared<qsizetype>(0);
    return [steps, done](const CbReceiver &r) {
        // Steps are matched strictly in order: a request counts only if it touches the next
        // pending step, and once all are done every later request returns true; with {554, -KVP},
        // the write of 554 brings the count to 1 and the next read of KVP brings it to 2.
        if (*done < steps.size() && touches(r, qAbs(steps[*done]), steps[*done] > 0))
            ++*done;
        return *done == steps.size();
    };
}

} // namespace

// Runs the command-line tool through runCommandLine against virtual drives that startBus puts on
// the bus; the temporary directory holds the settings, capture and firmware files the tests write.
class TestCli : public QObject, VBusFixture
{
    Q_OBJECT
    QTemporaryDir dir;

    // Names a file inside the test's temporary directory.
    QString path(const QString &name) const { return dir.filePath(name); }

    // The buses of the failure table.
    void startFor(const QString &kind)
    {
        // A single drive at bus address 1.
        if (kind == "one") {
            QVERIFY(startBus({virtualDrive(1)}));
        } else if (kind == "far") {
            // Address 30 lies beyond what the bus scan covers, so a scan finds no drive, while
            // commands given the address still reach it.
            QVERIFY(startBus({virtualDrive(30)}));
        } else if (kind == "loader") {
            // The third argument starts the drive in its firmware loader, which the scan reports
            // as firmware upgrade mode.
            QVERIFY(startBus({virtualDrive(1, 11001, true)}));
        } else if (kind == "old") {
            // Firmware version 1049 is the one the table expects to be rejected as too old.
            VirtualDriveConfig n = virtualDrive(1);
            n.firmwareVersion = n.firmwareCompat = 1049;
            QVERIFY(startBus({n}));
        } else if (kind == "fading") {
            // Answers the scan, the connect and part of the download, then nothing.
            QVERIFY(startBus({virtualDrive(1)}, {{VD_LINE_SILENT, 30}}));
        }
    }

private slots:
    // Fixes the documentation base so links in the status output, such as the fault location one,
    // are known in advance.
    void init() { qputenv("KORVALA_DOC_BASE", "http://docs.invalid"); }
    // Stops the bus after each test function and each data row, so every row starts without a bus.
    void cleanup() { stopBus(); }

    void scanWordsNodesAsTheNodeList()
    {
        // The second drive runs its loader at address 255 with type 4002, so the output shows both
        // a normal drive and one in upgrade mode.
        QVERIFY(startBus({virtualDrive(1), virtualDrive(255, 4002, true)}));
        // The tool runs in-process, and its standard output, standard error and exit status are
        // captured in the result.
        const CliRun r = runCommandLine({"scan", port()});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString("Quarnel Devices Lumo Pro at bus address 1\n"
                                "Quarnel Devices Brisk at bus address 255 in firmware upgrade mode\n"));
        // With --json the same two drives appear as nodes in address order, next to an "ok" flag.
        const CliRun j = runCommandLine({"scan", port(), "--json"});
        const QJsonArray nodes = j.json().value("nodes").toArray();
        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[1].toObject().value("address").toInt(), 255);
        QCOMPARE(nodes[1].toObject().value("deviceType").toInt(), 4002);
        QCOMPARE(nodes[1].toObject().value("firmwareUpgradeMode").toBool(), true);
        QCOMPARE(j.json().value("ok").toBool(), true);
    }

    void failuresGiveTheirExitStatus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("args"); // PORT stands for the bus's port
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // From the table: 2 is a usage error, 3 a missing port, 4 no answer or lost communication,
        // and 5 a refusal, either by the drive or of a file.
        QTest::newRow("port missing") << "" << QStringList{"info", "/dev/ttyKORVALA_MISSING", "1"} << 3
                                      << "/dev/ttyKORVALA_MISSING does not exist";
        // When the address given has no drive, the message lists the drives the scan did find.
        QTest::newRow("no drive at the address") << "one" << QStringList{"info", "PORT", "3"} << 4
                                                 << "No drive answered at bus address 3 on PORT. Found: Quarnel Devices "
                                                    "Lumo Pro at bus address 1.";
        QTest::newRow("no drive on the bus") << "far" << QStringList{"scan", "PORT"} << 4 << "No drive answered on PORT.";
        QTest::newRow("silent address beyond the scan") << "far" << QStringList{"get", "PORT", "40", "KVP"} << 4
                                                        << "No drive answered at bus address 40 on PORT.";
        QTest::newRow("firmware too old") << "old" << QStringList{"info", "PORT", "1"} << 5
                                          << "Device firmware version too old, not supported by this software version.";
        QTest::newRow("loader takes no commands") << "loader" << QStringList{"get", "PORT", "1", "KVP"} << 5
                                                  << "runs its firmware loader and takes no other commands. Install "
                                                     "firmware with: korvala-cli flash PORT 1 FILE.qdf";
        // The silent-line fault starts partway through the session, so the command fails with
        // communication error flags rather than with no answer.
        QTest::newRow("communication lost") << "fading" << QStringList{"get", "PORT", "1", "KVP"} << 4
                                            << "Communication error flags:";
        QTest::newRow("drive refuses a value") << "one" << QStringList{"set", "PORT", "1", "CRI=5"} << 5
                                               << "The drive refused the values";
        // The limits in the message are the ones the drive reports for KVP.
        QTest::newRow("value outside the limits") << "one" << QStringList{"set", "PORT", "1", "KVP=40000"} << 5
                                                  << "KVP=40000 is outside the drive's limits (min 0, max 32767).";
        QTest::newRow("settings file missing") << "one" << QStringList{"load", "PORT", "1", "/nonexistent/a.zev"} << 5
                                               << "Cannot read /nonexistent/a.zev.";
        QTest::newRow("dump folder missing") << "one" << QStringList{"dump", "PORT", "1", "/nonexistent/a.zev"} << 5
                                             << "Cannot write /nonexistent/a.zev: No such file or directory (the folder /nonexistent).";
        // A value that does not parse fails as usage, before the port COM3 would be opened.
        QTest::newRow("usage") << "" << QStringList{"set", "COM3", "1", "KVP=x"} << 2 << "x is not a number";
        // A file that cannot be written is refused with the system's reason before the port is
        // even opened (COM3 does not exist: opening it would give 3).
        QTest::newRow("dump into a folder") << "" << QStringList{"dump", "COM3", "1", "/tmp"} << 5
                                            << "Cannot write /tmp: Is a directory. Nothing was sent to the drive.";
        // /dev/null is not a directory, so the system's reason is ENOTDIR's text.
        QTest::newRow("dump through a file") << "" << QStringList{"dump", "COM3", "1", "/dev/null/a.zev"} << 5
                                             << "Cannot write /dev/null/a.zev: Not a directory.";
        QTest::newRow("capture below a missing folder")
            << "" << QStringList{"capture", "COM3", "1", "--channels", "velmeas", "--html", "/nonexistent/a.html"} << 5
            << "Cannot write /nonexistent/a.html: No such file or directory (the folder /nonexistent).";
        // Standard output takes one file, and not beside the JSON document.
        QTest::newRow("two files on standard output")
            << "" << QStringList{"capture", "COM3", "1", "--channels", "velmeas", "--csv", "-", "--html", "/dev/stdout"}
            << 2 << "only one of --csv, --html and --png can go to standard output";
        // The test function prepends --json to every row, which is what makes "-" collide with the
        // JSON document here.
        QTest::newRow("a file on standard output beside --json") << "" << QStringList{"dump", "COM3", "1", "-"} << 2
                                                                 << "--json cannot share standard output";
    }

    void failuresGiveTheirExitStatus()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        startFor(kind);
        // Only rows with a started bus have a port to put in place of PORT; the others keep their
        // literal names.
        if (bus) {
            args.replaceInStrings("PORT", port());
            message.replace("PORT", port());
        }
        // The message goes to standard error, and with --json into the one document as well.
        const CliRun r = runCommandLine(QStringList{"--json"} + args);
        // On failure the captured standard error is printed to show what the tool actually said.
        QVERIFY2(r.err.startsWith("korvala-cli: ") && r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.status, status);
        QCOMPARE(r.json().value("ok").toBool(), false);
        QCOMPARE(r.json().value("exitStatus").toInt(), status);
        QVERIFY(r.json().value("error").toString().contains(message));
    }

    // A drive that stops answering refused nothing: the words and the exit status say which of
    // the two happened, and what became of the values and the save.
    void silenceIsNoRefusal_data()
    {
        // Each row lists the steps, in order, after which the drive goes silent; a positive step
        // writes that parameter and a negative one reads it back.
        QTest::addColumn<QStringList>("args");    // PORT: the bus's port; FILE: a settings file of the drive
        QTest::addColumn<QList<int>>("silentFrom"); // the drive is silent from the request completing these
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");     // how the message starts
        const int kvp = reg::KVP;
        const QString unconfirmed = "The drive stopped answering while the values were written and read back; values "
                                    "it did not confirm may not have reached it";
        const QString unknown = "The drive stopped answering: whether it carried out the request is not known.\n";
        QTest::newRow("apply") << QStringList{"set", "PORT", "1", "KVP=130"} << QList<int>{kvp} << 4
                               << unconfirmed + ".\n";
        // With --save, silence during the apply also means the save was not confirmed.
        QTest::newRow("apply before a save") << QStringList{"set", "PORT", "1", "KVP=130", "--save"} << QList<int>{kvp}
                                             << 4 << unconfirmed + ", and the save to its non-volatile memory was not "
                                                                   "confirmed.\n";
        QTest::newRow("save") << QStringList{"load", "PORT", "1", "FILE", "--save"} << QList<int>{554} << 4
                              << unconfirmed + ", and the save to its non-volatile memory was not confirmed.\n";
        // Silence starts only after the write of 554 and a read of KVP that follows it, so the
        // message reports the values as saved but not read back.
        QTest::newRow("read-back after the save") << QStringList{"load", "PORT", "1", "FILE", "--save"}
                                                  << QList<int>{554, -kvp} << 4
                                                  << "The drive saved the values to its non-volatile memory, then "
                                                     "stopped answering before they were read back.\n";
        QTest::newRow("apply of a settings file") << QStringList{"load", "PORT", "1", "FILE"} << QList<int>{kvp} << 4
                                                  << unconfirmed + ".\n";
        // A single request whose answer is lost can't be confirmed or refused, so these commands
        // say the outcome is not known.
        QTest::newRow("disable") << QStringList{"disable", "PORT", "1"} << QList<int>{2533} << 4 << unknown;
        QTest::newRow("clear faults") << QStringList{"clear-faults", "PORT", "1"} << QList<int>{552} << 4 << unknown;
        QTest::newRow("start homing") << QStringList{"home", "PORT", "1"} << QList<int>{7532} << 4 << unknown;
        // With no steps, no fault is armed; the drive answers and refuses CRI=5, giving 5 instead
        // of 4.
        QTest::newRow("refused value") << QStringList{"set", "PORT", "1", "CRI=5", "--save"} << QList<int>{} << 5
                                       << "The drive refused the values; values it accepted stay in its working memory, "
                                          "nothing was saved to its non-volatile memory.\n";
        QTest::newRow("refused homing") << QStringList{"home", "PORT", "1"} << QList<int>{} << 5
                                        << "The drive refused to start homing";
    }

    void silenceIsNoRefusal()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, silentFrom);
        QFETCH(int, status);
        QFETCH(QString, message);
        QVERIFY(startBus({virtualDrive(1)}));
        args.replaceInStrings("PORT", port());
        // Rows that load a file first dump the same drive with KVP at 140, so the load writes real
        // values from a valid settings file.
        if (args.contains("FILE")) {
            QCOMPARE(drive()->setParameter(reg::KVP, 140), 0);
            QCOMPARE(runCommandLine({"dump", port(), "1", path("drive.zev")}).status, 0);
            args.replaceInStrings("FILE", path("drive.zev"));
        }
        // The silent-line fault takes effect from the request that completes the row's steps.
        if (!silentFrom.isEmpty())
            bus->armFault({VD_LINE_SILENT, 0}, completes(silentFrom));
        const CliRun r = runCommandLine(args);
        QVERIFY2(r.err.startsWith("korvala-cli: " + message), qPrintable(r.err));
        QCOMPARE(r.status, status);
        // The fault must have struck in the silence rows and must not have in the refusal rows, so
        // each message is tied to its cause.
        QCOMPARE(bus->armedFaultHit(), !silentFrom.isEmpty());
    }

    void infoReadsIdentityAndVersions()
    {
        // Gives each version field a distinct number, so a value reported under the wrong key is
        // caught.
        VirtualDriveConfig n = virtualDrive(3, 11000);
        n.firmwareVersion = 1051;
        n.firmwareCompat = 1050;
        n.coreVersion = 1050;
        n.protocolVersion = 24;
        n.protocolCompat = 25;
        QVERIFY(startBus({n}));
        const CliRun r = runCommandLine({"info", port(), "3", "--json"});
        QCOMPARE(r.status, 0);
        const QJsonObject d = r.json().value("drive").toObject();
        QCOMPARE(d.value("model").toString(), QString("Quarnel Devices Lumo"));
        QCOMPARE(d.value("typeId").toInt(), 11000);
        // The serial number is read from the virtual drive itself and compared as a 64-bit
        // integer.
        QCOMPARE(d.value("serialNumber").toInteger(), qint64(drive()->parameter(reg::SERIAL)));
        QCOMPARE(d.value("firmwareVersion").toInt(), 1051);
        QCOMPARE(d.value("coreFirmwareVersion").toInt(), 1050);
        QCOMPARE(d.value("protocolVersion").toInt(), 24);
        // The plain listing prints the same fields as "Name: value" lines in a fixed order.
        const CliRun plain = runCommandLine({"info", port(), "3"});
        QVERIFY(plain.out.startsWith("Model: Quarnel Devices Lumo\nType id: 11000\nSerial number: "));
        QVERIFY(plain.out.contains("\nFirmware version: 1051\nCore firmware version: 1050\nProtocol version: 24\n"));
    }

    void setAppliesReadsBackAndSaves()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        VirtualDrive *d = drive();
        // Parameter names are matched regardless of case, and MMC=12.5 is stored as 12500, a scale
        // of 1000.
        CliRun r = runCommandLine({"set", port(), "1", "kvp=123", "MMC=12.5", "--save"});
        QCOMPARE(r.status, 0);
        // The MMC maximum is the drive's value at 0x8000 | MMC, scaled by the same 1000.
        QCOMPARE(r.out, QString("KVP = 123 (min 0, max 32767)\nMMC = 12.5 (min 0.1, max %1)\n")
                            .arg(d->parameter(0x8000 | reg::MMC) / 1000.0));
        QCOMPARE(d->parameter(reg::KVP), 123);
        QCOMPARE(d->parameter(reg::MMC), 12500);
        // The non-volatile image shows that the --save reached it.
        QCOMPARE(d->nvImage()[reg::KVP], 123);

        // A refused value: reported, and nothing saved.
        r = runCommandLine({"set", port(), "1", "KVP=124", "CRI=5", "--save"});
        QCOMPARE(r.status, 5);
        QVERIFY(r.err.contains("* Invalid param value"));
        QVERIFY(r.err.contains("nothing was saved"));
        QCOMPARE(d->parameter(reg::CRI), 0);
        QCOMPARE(d->nvImage()[reg::KVP], 123);

        // Parameters come back in the order asked; FWVER is marked unsupported on this drive.
        r = runCommandLine({"get", port(), "1", "KVP", "FWVER", "--json"});
        QCOMPARE(r.status, 0);
        const QJsonArray list = r.json().value("parameters").toArray();
        QCOMPARE(list[0].toObject().value("value").toDouble(), double(d->parameter(reg::KVP)));
        QCOMPARE(list[1].toObject().value("supported").toBool(), false);
    }

    void dumpThenLoadClonesADrive()
    {
        QVERIFY(startBus({virtualDrive(1), virtualDrive(2)}));
        VirtualDrive *source = drive(0), *target = drive(1);
        // Moves eight parameters away from their starting values on the source, so the copy is
        // visible on the target.
        for (auto [addr, value] : {std::pair{reg::KVP, 150}, {reg::KVI, 44}, {reg::KPP, 380}, {reg::MMC, 12000},
                                   {reg::MCC, 5000}, {reg::FEV, 700}, {reg::AD, 2}, {reg::TBW, 5}})
            QCOMPARE(source->setParameter(addr, value), 0);

        const QString file = path("golden.zev");
        CliRun r = runCommandLine({"dump", port(), "1", file});
        QCOMPARE(r.status, 0);
        r = runCommandLine({"load", port(), "2", file, "--save", "--json"});
        QCOMPARE(r.status, 0);
        // The load must apply every supported, writable parameter of the catalogue.
        QCOMPARE(r.json().value("applied").toInt(), writtenParameters().size());
        const std::map<uint16_t, int32_t> saved = target->nvImage();
        for (const Parameter &p : writtenParameters()) {
            const auto addr = uint16_t(p.addr);
            QVERIFY2(target->parameter(addr) == source->parameter(addr), qPrintable(p.name));
            // Only addresses present in the target's non-volatile image are checked there.
            if (saved.count(addr))
                QVERIFY2(saved.at(addr) == source->parameter(addr), qPrintable(p.name));
        }

        // The two drives now read alike, but for their identities.
        auto listing = [&](const QString &address) {
            QStringList lines = runCommandLine({"get", port(), address}).out.split('\n');
            lines.removeIf([](const QString &l) { return l.startsWith("HWSERIAL ") || l.startsWith("UID "); });
            return lines;
        };
        QCOMPARE(listing("2"), listing("1"));
    }

    void loadRefusesBeforeWriting_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("touchesTheBus");
        QTest::addColumn<QString>("message");
        // Each row edits a freshly dumped file by replacing `from` with `to`, so the rest of the
        // file stays valid.
        QTest::newRow("not a settings file") << QByteArray("[Header]") << QByteArray("garbage") << false
                                             << "Error reading settings from file";
        QTest::newRow("another format version") << QByteArray("ZEVVersion=110") << QByteArray("ZEVVersion=120") << false
                                                << "Unsupported file type or version. Try with later Korvala version.";
        QTest::newRow("unknown parameter") << QByteArray("=KVI\r\n") << QByteArray("=KVX\r\n") << false
                                           << "Attempt to load a file with unknown parameter KVX.";
        // "value=150" is the KVP line, since KVP was set to 150; checking limits needs the drive's
        // own limits, so this row may use the bus.
        QTest::newRow("outside this drive's limits") << QByteArray("value=150\r\n") << QByteArray("value=99999\r\n") << true
                                                     << "KVP = 99999 (this drive: min 0, max 32767)";
    }

    void loadRefusesBeforeWriting()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, touchesTheBus);
        QFETCH(QString, message);
        QVERIFY(startBus({virtualDrive(1), virtualDrive(2)}));
        QCOMPARE(drive(0)->setParameter(reg::KVP, 150), 0);
        QCOMPARE(drive(0)->setParameter(reg::KVI, 44), 0);
        const QString file = path("edited.zev");
        QCOMPARE(runCommandLine({"dump", port(), "1", file}).status, 0);
        QByteArray text = readAll(file);
        QVERIFY(text.contains(from));
        writeAll(file, text.replace(from, to));

        // The exchange count before the load shows whether the rejected file reached the drive at
        // all.
        const unsigned long before = drive(1)->exchanges();
        const int kvi = drive(1)->parameter(reg::KVI);
        const CliRun r = runCommandLine({"load", port(), "2", file});
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains("Nothing was written to the drive."));
        // KVI, which the file holds at 44, keeps its old value, showing nothing was written.
        QCOMPARE(drive(1)->parameter(reg::KVI), kvi);
        // Errors found in the file alone must not cause even one exchange.
        if (!touchesTheBus)
            QCOMPARE(drive(1)->exchanges(), before);
    }

    void loadWarnsOfAnotherDeviceType()
    {
        // The file comes from a type 11000 drive and is loaded into a type 11001 one, so the types
        // differ.
        QVERIFY(startBus({virtualDrive(1, 11000), virtualDrive(2, 11001)}));
        QCOMPARE(drive(0)->setParameter(reg::KVP, 150), 0);
        const QString file = path("lumo.zev");
        QCOMPARE(runCommandLine({"dump", port(), "1", file}).status, 0);
        const CliRun r = runCommandLine({"load", port(), "2", file, "--json"});
        // A different device type only warns: the load still succeeds and KVP is copied.
        QCOMPARE(r.status, 0);
        const QString warning = "Warning: the loaded file is saved on different device type Lumo while connected "
                                "device type is Lumo Pro. Some settings and their value ranges may be incompatible.";
        QVERIFY2(r.err.contains(warning), qPrintable(r.err));
        // The warning also heads the "warnings" array of the JSON document.
        QVERIFY(r.json().value("warnings").toArray().first().toString().startsWith(warning));
        QCOMPARE(drive(1)->parameter(reg::KVP), 150);
    }

    void statusShowsThePollTexts()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        drive()->setSupplyVolts(48.0);
        CliRun r = runCommandLine({"status", port(), "1"});
        QCOMPARE(r.status, 0);
        // The filled circle marks a flag that is on and the empty circle one that is off, as the
        // JSON "on" field below confirms for Initialized.
        QVERIFY2(r.out.startsWith("Status\n\u25CF  Initialized\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("\nHV bus voltage  48.0 VDC\n"));
        QVERIFY(r.out.contains("\n\nFaults\n\u25CB  Tracking error\n"));
        QVERIFY(r.out.contains("Fault location ID 1 0 http://docs.invalid/wiki/Fault_location\n"));
        QVERIFY(r.out.contains("\n\nInputs\n\u25CB  GPI 1\n"));

        // Watching with three updates and --json writes one JSON document per line, three in all.
        r = runCommandLine({"status", port(), "1", "--watch", "--updates", "3", "--json"});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines) {
            const QJsonObject doc = QJsonDocument::fromJson(line.toUtf8()).object();
            const QJsonObject first = doc.value("status").toObject().value("flags").toArray().first().toObject();
            QCOMPARE(first.value("name").toString(), QString("Initialized"));
            QCOMPARE(first.value("on").toBool(), true);
        }
    }

    // `-`, /dev/stdout and /dev/fd/1 all name the user's standard output: it carries the file
    // alone, the same bytes a named file gets, and the confirmation stays on standard error.
    void dumpWritesStandardOutput()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        QCOMPARE(drive()->setParameter(reg::KVP, 140), 0);
        const QString file = path("drive.zev");
        QCOMPARE(runCommandLine({"dump", port(), "1", file}).status, 0);
        // Every name must give the named file's bytes on standard output, with the confirmation on
        // standard error.
        for (const QString name : {"-", "/dev/stdout", "/dev/fd/1"}) {
            const CliRun r = runCommandLine({"dump", port(), "1", name});
            QCOMPARE(r.status, 0);
            QCOMPARE(r.out.toUtf8(), readAll(file));
            QVERIFY2(r.err.contains("at bus address 1 to standard output."), qPrintable(r.err));
        }
        // The reference file contains KVP's value of 140, so the dumped bytes really hold the
        // drive's settings.
        QVERIFY(readAll(file).contains("value=140"));
    }

    void captureWritesOneFileToStandardOutput()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        drive()->setSupplyVolts(48.0);
        // The CSV goes to standard output, so any other text has to go elsewhere.
        const CliRun r = runCommandLine({"capture", port(), "1", "--channels", "hvbusvolt,torqueref", "--csv", "-"});
        QCOMPARE(r.status, 0);
        const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
        // A header line plus 1000 sample rows.
        QCOMPARE(rows.size(), 1001);
        // Columns follow capture order, torque first, not the order given in --channels.
        QCOMPARE(rows[0], QString("Time;Torque setpoint [A];HV bus voltage [VDC]"));
        // rows[2] is the second sample, one sample interval after the first.
        QCOMPARE(rows[2], QString("0.0004;0;48"));
        // The summary moved to standard error.
        QVERIFY2(r.err.contains("hvbusvolt (") && r.err.contains("Sample interval"), qPrintable(r.err));
    }

    // Results that cannot be written fail the command, with the reason on standard error.
    void unwritableStandardOutputFails_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("result lines") << QStringList{"get", "PORT", "1", "KVP"};
        QTest::newRow("settings file") << QStringList{"dump", "PORT", "1", "-"};
        QTest::newRow("JSON document") << QStringList{"info", "PORT", "1", "--json"};
        QTest::newRow("help") << QStringList{"--help"};
    }

    // Calls runCli directly with its own output devices instead of runCommandLine.
    void unwritableStandardOutputFails()
    {
        QFETCH(QStringList, args);
        QVERIFY(startBus({virtualDrive(1)}));
        args.replaceInStrings("PORT", port());
        QBuffer out, err; // standard output refuses every write, as a full disk does
        // A buffer opened read-only refuses every write, which is how a full standard output is
        // simulated.
        out.open(QIODevice::ReadOnly);
        err.open(QIODevice::WriteOnly);
        CliIo io;
        io.out = &out;
        io.err = &err;
        // Exit status 1 marks results that could not be written.
        QCOMPARE(runCli(args, io), 1);
        QVERIFY2(err.data().contains("korvala-cli: cannot write the results to standard output: "), err.data());
    }

    // A device this user cannot open is refused at once with the system's reason, before the
    // port is opened.
    void unopenableDeviceIsRefusedAtOnce()
    {
        // Opening /dev/tty only fails without a controlling terminal; with one, the tool could
        // write there and the case can't be shown.
        const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            QSKIP("this test has a controlling terminal");
        }
        // errno still holds the failed open's error, and the tool is expected to report the same
        // reason.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        // The port doesn't exist, yet the status is 5 and not 3, because the output file is
        // checked first.
        const CliRun r = runCommandLine({"dump", "/dev/ttyKORVALA_MISSING", "1", "/dev/tty"});
        QCOMPARE(r.status, 5);
        QCOMPARE(r.err, "korvala-cli: Cannot write /dev/tty: " + reason + ". Nothing was sent to the drive.\n");
    }

    // The real program: its standard output is a full disk, or a pipe whose reader has gone.
    void programEndsWhenStandardOutputFails()
    {
        // The directory of the built programs is fixed when the test is built.
        const QString bin = QStringLiteral(KORVALA_TEST_BIN_DIR);
        // At an address the bus scan does not cover, the command connects without scanning: no
        // 25 ms probes for a loaded machine to miss.
        QProcess vdrive;
        // The virtual drive prints its pseudo-terminal port as its first line of output.
        vdrive.start(bin + "/korvala-vdrive", {"--node", "30"});
        QVERIFY(vdrive.waitForStarted());
        QVERIFY(vdrive.waitForReadyRead(10000));
        const QString drivePort = QString::fromUtf8(vdrive.readLine()).trimmed();
        QVERIFY(drivePort.startsWith("/dev/"));
        const QString cli = bin + "/korvala-cli";

        QProcess full;
        // Writing to /dev/full fails with ENOSPC, so even --version must end with status 1 and
        // that reason.
        full.setStandardOutputFile("/dev/full");
        full.start(cli, {"--version"});
        QVERIFY(full.waitForFinished(30000));
        QCOMPARE(full.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(full.readAllStandardError()),
                 "korvala-cli: cannot write the results to standard output: " +
                     QString::fromLocal8Bit(strerror(ENOSPC)) + "\n");

        // Watching ends once `head` has its lines, quietly; without that the wait runs out.
        QProcess shell;
        // bash -c binds the tool's path to $0 and the port to $1; PIPESTATUS[0] is the tool's own
        // exit status after head closes the pipe.
        shell.start("bash", {"-c", "\"$0\" status \"$1\" 30 --watch | head -n 3; echo \"status ${PIPESTATUS[0]}\"",
                             cli, drivePort});
        QVERIFY(shell.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QByteArray messages = shell.readAllStandardError();
        QVERIFY2(messages.isEmpty(), messages.constData());
        QCOMPARE(lines, (QStringList{"Status", lines.value(1), lines.value(2), "status 1"}));
        // Stops the virtual drive so no process outlives the test.
        vdrive.terminate();
        QVERIFY(vdrive.waitForFinished(10000));
    }

    void watchEndsWhenTheDriveIsLost()
    {
        // The line goes silent after 160, which leaves room for several watch updates before the
        // loss.
        QVERIFY(startBus({virtualDrive(1)}, {{VD_LINE_SILENT, 160}}));
        const CliRun r = runCommandLine({"status", port(), "1", "--watch"});
        QCOMPARE(r.status, 4);
        QVERIFY(r.err.contains("Communication error flags:"));
        // At least two full updates were printed before the watch ended with status 4.
        QVERIFY(r.out.count("\nFaults\n") >= 2);
    }

    void captureWritesTheTextFileReportAndImage()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        drive()->setSupplyVolts(48.0);
        const QString csv = path("c.csv"), html = path("c.html"), png = path("c.png");
        const CliRun r = runCommandLine({"capture", port(), "1", "--channels", "hvbusvolt,torqueref", "--rate", "2500", "--csv", csv,
                           "--html", html, "--png", png, "--json"});
        QCOMPARE(r.status, 0);
        const QJsonArray channels = r.json().value("channels").toArray();
        QCOMPARE(channels.size(), 2);
        // Channels appear in capture order, so torqueref comes first.
        QCOMPARE(channels[0].toObject().value("key").toString(), QString("torqueref")); // capture order
        QCOMPARE(channels[1].toObject().value("samples").toArray().size(), 1000);
        const QJsonArray second = channels[1].toObject().value("samples").toArray()[1].toArray();
        // At 2500 samples per second the interval is 1/2500 = 0.0004 s, the time of the second
        // sample.
        QCOMPARE(second[0].toDouble(), 0.0004);
        QCOMPARE(second[1].toDouble(), 48.0);

        const QStringList rows = QString::fromUtf8(readAll(csv)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1001);
        QCOMPARE(rows[0], QString("Time;Torque setpoint [A];HV bus voltage [VDC]"));
        QCOMPARE(rows[2], QString("0.0004;0;48"));

        const QString page = QString::fromUtf8(readAll(html));
        QVERIFY(page.contains("<div id=\"Torque\""));
        QVERIFY(page.contains("<div id=\"Other\""));
        QVERIFY(page.contains("Quarnel Devices Lumo Pro&nbsp;&nbsp;|&nbsp;&nbsp;"));
        QVERIFY(page.contains("<td>KVP</td>"));
        // The scripts are found from wherever the page is opened.
        QVERIFY(page.contains("<base href=\"" + QUrl::fromLocalFile(QCoreApplication::applicationDirPath()).toString() +
                              "/flot/examples/\">"));

        const QImage image(png);
        QCOMPARE(image.width(), 1100);
        QVERIFY(image.height() > 800); // a heading and two plots
        // The first series of each plot in the report's first colour.
        int drawn = 0;
        // Counts pixels in exactly the report's first colour; more than 1000 shows the first
        // series of the plots was drawn.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += image.pixel(x, y) == qRgb(0x1f, 0x5f, 0x99) ? 1 : 0;
        QVERIFY2(drawn > 1000, qPrintable(QString::number(drawn)));
    }

    void captureWithoutTriggerEnds()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        const QString csv = path("never.csv");
        // With a fault trigger and a one-second timeout on a drive that has no fault, the trigger
        // never comes.
        const CliRun r = runCommandLine({"capture", port(), "1", "--channels", "velmeas", "--trigger", "fault", "--timeout", "1",
                           "--csv", csv});
        QCOMPARE(r.status, 4);
        QVERIFY(r.err.contains("the trigger did not come"));
        // A capture that ends without a trigger leaves no CSV file behind.
        QVERIFY(!QFile::exists(csv));
    }

    void flashRefusesAWrongFileAndLeavesTheDriveRunning_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // A hundred words of the same value make a small firmware image.
        const QList<quint16> io(100, 0x1234);
        QByteArray corrupt = firmwareFileBytes(11001, io, nullptr);
        // Flipping one bit at byte 30 is enough for the file to be reported as corrupted.
        corrupt[30] = char(corrupt[30] ^ 1);
        QTest::newRow("corrupted") << corrupt << "Error: File corrupted";
        // The firmware is built for type 4000, while 11001 is the type that installs on
        // virtualDrive(1), as flashInstallsThroughTheLoader shows.
        QTest::newRow("another device type") << firmwareFileBytes(4000, io, nullptr)
                                             << "Error: Selected firmware file not meant for the connected device type";
        QTest::newRow("not a firmware file") << QByteArray("QDF?") << "Error: Unknown file type";
    }

    void flashRefusesAWrongFileAndLeavesTheDriveRunning()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QVERIFY(startBus({virtualDrive(1)}));
        const QString file = path("wrong.qdf");
        writeAll(file, bytes);
        const CliRun r = runCommandLine({"flash", port(), "1", file});
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.contains("Nothing was sent to the drive."));
        // A rejected file leaves the drive outside its loader and at its old address.
        QVERIFY(!drive()->inLoader());
        QCOMPARE(drive()->address(), 1);
    }

    void flashInstallsThroughTheLoader()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        QList<quint16> io;
        // i * 7919 wraps modulo 65536 and gives varied words, so a misplaced word shows in the
        // comparison below.
        for (int i = 0; i < 700; ++i)
            io << quint16(i * 7919);
        const QString file = path("new.qdf");
        writeAll(file, firmwareFileBytes(11001, io, nullptr));
        const CliRun r = runCommandLine({"flash", port(), "1", file, "--json"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(r.err.contains("Restarting the drive into its firmware loader..."));
        QVERIFY(r.err.contains("I/O side flash contents verified and passed"));
        // After flashing, the drive answers at address 16 rather than 1, reporting firmware
        // version 1052.
        QCOMPARE(r.json().value("newAddress").toInt(), 16);
        QCOMPARE(r.json().value("drive").toObject().value("firmwareVersion").toInt(), 1052);
        QCOMPARE(drive()->address(), 16);
        QVERIFY(!drive()->inLoader());
        int words = 0;
        const std::vector<uint16_t> flash = drive()->loaderIoFlash(&words);
        // 700 words fill 22 blocks of 32, which is 704, and the last four words are filled with
        // 0xEEEE.
        QCOMPARE(words, 704); // whole blocks of 32 words, the last one filled up
        for (int i = 0; i < 704; ++i)
            QCOMPARE(flash[size_t(i)], i < 700 ? io[i] : quint16(0xEEEE));
    }

    void driveCommands()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        VirtualDrive *d = drive();
        QCOMPARE(runCommandLine({"enable", port(), "1"}).status, 0);
        QVERIFY(d->isEnabled());
        QCOMPARE(runCommandLine({"disable", port(), "1"}).status, 0);
        QVERIFY(!d->isEnabled());

        // Homing is refused while it is not configured, and runs to its end when it is.
        CliRun r = runCommandLine({"home", port(), "1"});
        QCOMPARE(r.status, 5);
        QVERIFY(r.err.contains("* Command fail (NACK)"));
        QCOMPARE(runCommandLine({"set", port(), "1", "HOMING=136"}).status, 0);
        QCOMPARE(runCommandLine({"enable", port(), "1"}).status, 0);
        // A finished homing leaves the set-point at the home offset (HMF, 0 here).
        QCOMPARE(d->setParameter(reg::SETPOINT, 20000), 0);
        r = runCommandLine({"home", port(), "1", "--timeout", "60"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(r.err.contains("Homing finished."));
        QCOMPARE(d->setpoint(), 0);

        // A fault whose cause remains survives the clearing.
        const double limit = d->parameter(reg::FOV) / 100.0;
        d->setSupplyVolts(limit + 20);
        QTRY_VERIFY(d->faultWord() != 0);
        r = runCommandLine({"clear-faults", port(), "1"});
        // Clearing while the cause remains fails with status 5 and names the fault still present.
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains("Faults still present after clearing: Over voltage."), qPrintable(r.err));
        d->setSupplyVolts(48);
        // Waits until the bus voltage is under the limit before clearing again, so the second
        // clear succeeds.
        QTRY_VERIFY(d->busVolts() < limit);
        QCOMPARE(runCommandLine({"clear-faults", port(), "1"}).status, 0);
        QCOMPARE(d->faultWord(), 0u);
    }

    void restartAndMeasure()
    {
        QVERIFY(startBus({virtualDrive(1)}));
        VirtualDrive *d = drive();
        // KVP is changed but not saved, so the restart must bring back a different value.
        QCOMPARE(d->setParameter(reg::KVP, 99), 0); // not saved: gone after the restart
        CliRun r = runCommandLine({"restart", port(), "1"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.contains("Restarted; the drive answers again at bus address 1."));
        QVERIFY(d->parameter(reg::KVP) != 99);

        r = runCommandLine({"measure", port(), "1", "--json"});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QJsonArray list = r.json().value("parameters").toArray();
        // Measure reports MR, then ML, each in thousandths on the drive, hence the division by
        // 1000.
        QCOMPARE(list[0].toObject().value("name").toString(), QString("MR"));
        QCOMPARE(list[0].toObject().value("value").toDouble(), d->parameter(reg::MR) / 1000.0);
        QCOMPARE(list[1].toObject().value("value").toDouble(), d->parameter(reg::ML) / 1000.0);
    }
};

QTEST_MAIN(TestCli)
#include "test_cli.moc"
