// The command line of korvala-cli and the plain words of the worker's HTML texts: everything
// decided before a port is opened.
#include <QtTest>

#include "clirunner.h"
#include "commandtable.h"
#include "options.h"
#include "output.h"
#include "windowtexts.h"

// Qt test cases for the command-line front end, each calling its functions directly without
// opening a port. Table-driven cases feed argument lists to parseCliOptions and require either an
// empty message or one containing an expected fragment. Other cases walk the command table against
// the help texts and lookup, and run whole command lines through runCommandLine to check exit
// status, standard output, standard error and the JSON document. The remaining cases check
// CliOutput's progress bar on a terminal and a non-terminal, and htmlToPlainText on worker-style
// HTML.
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    // Refused lines come first and accepted ones last; a fragment need only appear somewhere in
    // the message, so a row like the rate one pins just the option name and leaves the rest of the
    // wording free.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem"); // a part of the message, empty for a sound line
        QTest::newRow("nothing") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"probe", "COM3"} << "unknown command probe";
        QTest::newRow("unknown option") << QStringList{"scan", "COM3", "--fast"} << "unknown option --fast";
        QTest::newRow("too few") << QStringList{"info", "COM3"} << "too few arguments for info: korvala-cli info PORT ADDR";
        QTest::newRow("too many") << QStringList{"scan", "COM3", "1"} << "too many arguments for scan";
        // 0 and 256 sit just outside the accepted 1..255 range, and the "one" row checks that a
        // word is refused rather than read as a number.
        QTest::newRow("address 0") << QStringList{"info", "COM3", "0"} << "0 is not a bus address (1..255)";
        QTest::newRow("address 256") << QStringList{"info", "COM3", "256"} << "256 is not a bus address";
        QTest::newRow("address text") << QStringList{"info", "COM3", "one"} << "one is not a bus address";
        QTest::newRow("option of another command") << QStringList{"get", "COM3", "1", "--save"} << "get does not take --save";
        QTest::newRow("value missing") << QStringList{"capture", "COM3", "1", "--channels"} << "--channels needs a value";
        QTest::newRow("unknown parameter") << QStringList{"get", "COM3", "1", "KVP", "NOPE"} << "unknown parameter NOPE";
        QTest::newRow("set without value") << QStringList{"set", "COM3", "1", "KVP"} << "KVP: expected NAME=VALUE";
        QTest::newRow("set with text") << QStringList{"set", "COM3", "1", "KVP=fast"} << "fast is not a number";
        QTest::newRow("set read-only") << QStringList{"set", "COM3", "1", "HWSERIAL=5"} << "HWSERIAL is read-only";
        QTest::newRow("capture without channels") << QStringList{"capture", "COM3", "1"} << "capture needs --channels";
        QTest::newRow("unknown channel") << QStringList{"capture", "COM3", "1", "--channels", "torqueref,speed"}
                                         << "unknown channel speed";
        QTest::newRow("rate below 1") << QStringList{"capture", "COM3", "1", "--channels=velmeas", "--rate=0.5"} << "--rate";
        QTest::newRow("unknown trigger") << QStringList{"capture", "COM3", "1", "--channels=velmeas", "--trigger", "edge"}
                                         << "--trigger is one of";
        QTest::newRow("stimulus of three") << QStringList{"capture", "COM3", "1", "--channels=velmeas", "--stimulus", "1,2,3"}
                                           << "--stimulus needs L1,D1,L2,D2";
        // Only D1 is 0 here and D2 is 1, so a single zero duration is enough to refuse the
        // stimulus.
        QTest::newRow("stimulus without time") << QStringList{"capture", "COM3", "1", "--channels=velmeas", "--stimulus=1,0,3,1"}
                                               << "durations D1 and D2 must be above 0";
        QTest::newRow("updates without watch") << QStringList{"status", "COM3", "1", "--updates", "3"}
                                               << "--updates goes with --watch";
        QTest::newRow("flag with a value") << QStringList{"load", "COM3", "1", "f.zev", "--save=yes"} << "--save takes no value";

        QTest::newRow("ports") << QStringList{"ports"} << "";
        // Options may come before the command word, a lower-case parameter name is accepted, 255
        // is the highest address and a negative value passes for set.
        QTest::newRow("options anywhere") << QStringList{"--json", "set", "COM3", "255", "kvp=-5", "--save", "--trace"} << "";
        QTest::newRow("capture") << QStringList{"capture", "/dev/ttyUSB0", "3", "--channels", "torqueref,posmeas",
                                                "--stimulus", "-100,0.5,100,0.5", "--trigger=setpoint-positive"}
                                 << "";
        // Both help forms are accepted without a port or address.
        QTest::newRow("help of a command") << QStringList{"flash", "--help"} << "";
        QTest::newRow("help word") << QStringList{"help", "capture"} << "";
    }

    // parseCliOptions fills opt and returns its complaint as text, empty when the line is sound;
    // the message is printed when the check fails.
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        CliOptions opt;
        const QString got = parseCliOptions(args, opt);
        if (problem.isEmpty())
            QVERIFY2(got.isEmpty(), qPrintable(got));
        else
            QVERIFY2(got.contains(problem), qPrintable(got));
    }

    void parsedValues()
    {
        CliOptions opt;
        // A port name containing spaces is a single argument, and posmeas is given twice in the
        // channel list.
        QCOMPARE(parseCliOptions({"capture", "COM3 Corabus V2 adapter", "3", "--json", "--channels", "posmeas,torqueref,posmeas",
                                  "--rate", "500", "--trigger", "setpoint", "--stimulus", "-100,0.5,100,1.5", "--png",
                                  "p.png", "--timeout=2.5"},
                                 opt),
                 QString());
        QCOMPARE(opt.command, QString("capture"));
        QVERIFY(opt.json);
        // The repeated channel is dropped and first-seen order is kept: posmeas,torqueref,posmeas
        // becomes posmeas,torqueref.
        QCOMPARE(opt.channels, (QStringList{"posmeas", "torqueref"}));
        QCOMPARE(opt.rate, 500.0);
        // The word setpoint is stored as the integer 2.
        QCOMPARE(opt.trigger, 2);
        QVERIFY(opt.stimulus);
        QCOMPARE(opt.stimulusLevel1, -100.0);
        // From -100,0.5,100,1.5 the first value is level 1 and the last is duration 2, matching
        // the L1,D1,L2,D2 order.
        QCOMPARE(opt.stimulusDuration2, 1.5);
        QCOMPARE(opt.png, QString("p.png"));
        // The --name=value form is read the same as a separate value.
        QCOMPARE(opt.timeout, 2.5);
        // catalogueName maps a name typed in lower case to the spelling the catalogue uses.
        QCOMPARE(catalogueName("overrideaddr1"), QString("overrideAddr1"));
    }

    // One table names every command for the parser, the help and the dispatch: each entry has
    // its help, a line in the overview and a handler, and a word not in the table is refused as
    // usage before anything runs.
    void commandTable()
    {
        // Collects names already seen, so a second entry with the same name fails the check.
        QStringList names;
        for (const CliCommand &c : cliCommands()) {
            const QString name = QString::fromLatin1(c.name);
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
            QVERIFY2(c.run, qPrintable(name));
            QVERIFY2(QString::fromLatin1(c.synopsis).startsWith(name), qPrintable(name));
            // Each synopsis must appear in the overview on its own line, indented by two spaces.
            QVERIFY2(cliUsage().contains("\n  " + QString::fromLatin1(c.synopsis)), qPrintable(name));
            QVERIFY2(commandUsage(name).startsWith("Usage: korvala-cli [--json] [--trace] " + QString::fromLatin1(c.synopsis) +
                                                   "\n" + QString::fromLatin1(c.details)),
                     qPrintable(name));
            // Lookup must return the address of the table entry itself, not an equal copy.
            QCOMPARE(findCliCommand(name), &c);
        }
        QCOMPARE(findCliCommand("probe"), nullptr);

        // runCommandLine runs a whole line and keeps its status, standard output and standard
        // error; json() reads the document written with --json.
        const CliRun r = runCommandLine({"--json", "probe", "COM3", "1"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith("korvala-cli: unknown command probe"), qPrintable(r.err));
        QCOMPARE(r.json().value("exitStatus").toInt(), 2);
    }

    // The commands that write files say how to send one to standard output, and the overview
    // names the status of a standard output that cannot be written.
    void helpNamesStandardOutput()
    {
        for (const QString name : {"dump", "capture"})
            QVERIFY2(commandUsage(name).contains("FILE - (or /dev/stdout) writes"), qPrintable(name));
        QVERIFY(cliUsage().contains("A file named -\n"));
        // The overview's status list must give 1 for a standard output that cannot be written, on
        // a line indented by two spaces.
        QVERIFY(cliUsage().contains("\n  1  standard output cannot be written"));
    }

    // Usage errors end before anything is opened, with status 2 and, with --json, a document.
    void usageErrorsExitWithTwo()
    {
        // The port name does not exist, so status 2 with the address message shows the line is
        // refused before any opening of the port is attempted.
        CliRun r = runCommandLine({"--json", "info", "/dev/ttyKORVALA_MISSING", "300"});
        QCOMPARE(r.status, 2);
        const QJsonObject doc = r.json();
        QCOMPARE(doc.value("exitStatus").toInt(), 2);
        QVERIFY(doc.value("error").toString().contains("300 is not a bus address"));
        QVERIFY(r.err.startsWith("korvala-cli: 300 is not a bus address"));

        r = runCommandLine({"capture", "--help"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.startsWith("Usage: korvala-cli [--json] [--trace] capture PORT ADDR --channels KEY,..."));

        // The same version as the window's welcome page.
        r = runCommandLine({"--version"});
        QCOMPARE(r.status, 0);
        // The printed version must equal the one the window uses, followed by a newline.
        QCOMPARE(r.out, "korvala-cli " + WindowTexts::version() + "\n");
    }

    // The progress bar is drawn on a terminal only, and cleared before a message.
    void progressOnTerminalsOnly()
    {
        // The same calls run once as a plain stream and once as a terminal, to compare the two.
        for (const bool terminal : {false, true}) {
            QBuffer out, err;
            out.open(QIODevice::WriteOnly);
            err.open(QIODevice::WriteOnly);
            CliOutput o(out, err, false, terminal);
            o.progress("Uploading", 0.5);
            o.message("Done!");
            const QByteArray text = err.data();
            // Off a terminal the progress call writes nothing, so only the message reaches
            // standard error.
            if (!terminal) {
                QCOMPARE(text, QByteArray("Done!\n"));
                continue;
            }
            QVERIFY(text.startsWith("\rUploading "));
            // A fraction of 0.5 fills 15 of the 30 cells and shows 50%.
            QVERIFY(text.contains("[###############---------------]  50%"));
            // A carriage return, 79 spaces and another carriage return wipe the bar line before
            // the message is written on it.
            QVERIFY(text.endsWith("\r" + QByteArray(79, ' ') + "\rDone!\n"));
            // Progress and messages go to the error stream only, so standard output stays empty.
            QVERIFY(out.data().isEmpty());
        }
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        // Entities become characters, each &nbsp; becomes a plain space, the bold and font tags
        // vanish but keep their text " !", and the trailing <br> leaves no newline.
        QTest::newRow("bullets and the mark")
            << "&#9679;&nbsp;&nbsp;Initialized<br>&#9675;&nbsp;&nbsp;Enabled<b><font style=\"color:#e00\"> !</font></b><br>"
            << "\u25CF  Initialized\n\u25CB  Enabled !";
        QTest::newRow("units") << "Device temperature&nbsp;&nbsp;31 &deg;C<br>Actual current limit&nbsp;&nbsp;&plusmn;12.5 A<br>"
                                  "Last limit reason&nbsp;&nbsp;I<sup>2</sup>t<br>"
                               << "Device temperature  31 \u00B0C\nActual current limit  \u00B112.5 A\nLast limit reason  I\u00B2t";
        // A link whose text is "?" is replaced by its address alone.
        QTest::newRow("help link") << "Fault location ID 1 101 <a href=http://docs.invalid/wiki/Fault_location>?</a>"
                                   << "Fault location ID 1 101 http://docs.invalid/wiki/Fault_location";
        // A link with other text becomes "text (address)", and &lt;, &gt; and &amp; are decoded.
        QTest::newRow("named link") << "See <a href=\"http://x.invalid/a\">troubleshooting</a> &lt;now&gt; &amp; later"
                                    << "See troubleshooting (http://x.invalid/a) <now> & later";
        // When the link text equals its address, the address is written once.
        QTest::newRow("same text and address")
            << "Disconnected. See troubleshooting at <a href=\"http://x.invalid/t\">http://x.invalid/t</a>"
            << "Disconnected. See troubleshooting at http://x.invalid/t";
        // The space before the <br> after "Device errors:" is dropped, the inner blank line stays,
        // and the final <br> adds nothing.
        QTest::newRow("blank lines kept, trailing ones dropped") << "a<br><br>Device errors: <br>* Value too high<br>"
                                                                << "a\n\nDevice errors:\n* Value too high";
    }

    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        // The whole converted text must match exactly, not just contain the expected part.
        QCOMPARE(htmlToPlainText(html), plain);
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
