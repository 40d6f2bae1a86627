/*
 * Checks a korvala-cli command line against the command table and builds the help texts from that
 * same table. parseCliOptions works in passes. First it splits the words from the options and
 * checks each option's name and whether it has a value. Next it applies the global flags and looks
 * up the command, and it stops early when help was asked for. After that it checks each option
 * against the command's bits and its value, then the argument count, the bus address, the
 * parameter arguments, the required options and the pairing of --updates with --watch. The first
 * problem found is returned as text, and it always ends with where to find help.
 */
#include "options.h"

#include "catalogue.h"
#include "commandtable.h"
#include "connection.h"
#include "drive.h"
#include "parameters.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Appended to the overview, and to a command's help when the command takes at least one argument.
const char *const portAddr =
    "PORT is a port as 'korvala-cli ports' lists it (e.g. /dev/ttyUSB0, COM3); ADDR is the\n"
    "drive's bus address (1..255) as 'korvala-cli scan PORT' shows it.\n";

struct OptionSpec
{
    const char *name;
    // Options with bit 0 are skipped in the per-command check. They can never satisfy or fail a
    // command's required bits.
    unsigned bit;      // 0 for the global options
    // A non-null value makes the parser take the text after '=' or the next word. The same text
    // also fills the "needs" message for a missing required option.
    const char *value; // what its value is, or null for an option without one
};

// Lookup is a linear scan by exact name. When several required options are missing, the first one
// in this order is the one reported.
const OptionSpec options[] = {
    {"--json", 0, nullptr},
    {"--trace", 0, nullptr},
    {"--help", 0, nullptr},
    {"--version", 0, nullptr},
    {"--save", OptSave, nullptr},
    {"--watch", OptWatch, nullptr},
    {"--updates", OptUpdates, "N"},
    {"--channels", OptChannels, "KEY,..."},
    {"--rate", OptRate, "HZ"},
    {"--trigger", OptTrigger, "MODE"},
    {"--stimulus", OptStimulus, "L1,D1,L2,D2"},
    {"--csv", OptCsv, "FILE"},
    {"--html", OptHtml, "FILE"},
    {"--png", OptPng, "FILE"},
    {"--timeout", OptTimeout, "S"},
};

QString seeHelp(const QString &command)
{
    return command.isEmpty() ? QStringLiteral(" (see korvala-cli --help)")
                             : QStringLiteral(" (see korvala-cli %1 --help)").arg(command);
}

// The text is trimmed before conversion, and any result that is not finite is rejected, so every
// numeric option gets a real number.
bool parseNumber(const QString &text, double &out)
{
    bool ok = false;
    out = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(out);
}

// Returns an empty text when the argument is acceptable. With withValue, the argument must be
// NAME=VALUE with a name before the '=': "KVP=120" passes, while "=5" and "KVP" fail. The
// read-only check applies only when a value would be written.
QString checkParameterArgument(const QString &arg, bool withValue)
{
    QString name = arg;
    if (withValue) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return QStringLiteral("%1: expected NAME=VALUE, e.g. KVP=120").arg(arg);
        name = arg.left(eq);
        double v;
        if (!parseNumber(arg.mid(eq + 1), v))
            return QStringLiteral("%1: %2 is not a number").arg(arg, arg.mid(eq + 1));
    }
    // The name is matched regardless of case; the catalogue's own spelling is then used in the
    // read-only lookup and in the message.
    const QString known = catalogueName(name);
    if (known.isEmpty())
        return QStringLiteral("unknown parameter %1; 'korvala-cli get PORT ADDR' lists them all").arg(name);
    if (withValue) {
        Parameters catalogue;
        buildCatalogue(catalogue);
        if (catalogue.get(known).readonly)
            return QStringLiteral("%1 is read-only: the drive sets it itself").arg(known);
    }
    return QString();
}

} // namespace

// Builds a fresh catalogue on every call and returns the first entry whose name matches regardless
// of case.
QString catalogueName(const QString &name)
{
    Parameters catalogue;
    buildCatalogue(catalogue);
    for (int i = 0; i < catalogue.count(); ++i)
        if (catalogue.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return catalogue.at(i).name;
    return QString();
}

// Decimal only. For example, "255" is accepted, while "0", "256" and "0x10" are refused. On
// failure address is left as it was.
bool parseBusAddress(const QString &text, int &address)
{
    bool ok = false;
    const int a = text.toInt(&ok, 10);
    // One byte on the bus; 0 addresses no drive.
    if (!ok || a < 1 || a > std::numeric_limits<uint8_t>::max())
        return false;
    address = a;
    return true;
}

QString parseCliOptions(const QStringList &args, CliOptions &out)
{
    // Clears every field first, so nothing from an earlier call or an earlier default survives
    // into the result.
    out = CliOptions();
    // Options may stand anywhere; the first word that is not an option is the command.
    QList<QPair<const OptionSpec *, QString>> given;
    QStringList words;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // "-h" is the only single-dash option. Any other word, including "-5", is a positional
        // word.
        if (a == QLatin1String("-h")) {
            out.help = true;
            continue;
        }
        if (!a.startsWith(QLatin1String("--"))) {
            words << a;
            continue;
        }
        QString name = a, value;
        bool hasValue = false;
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        // "--rate=2500" splits at the first '='. "--csv=" counts as having a value, and that value
        // is empty.
        if (eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            hasValue = true;
        }
        const OptionSpec *known = nullptr;
        for (const OptionSpec &o : options)
            if (name == QLatin1String(o.name))
                known = &o;
        if (!known)
            return QStringLiteral("unknown option %1").arg(name) + seeHelp(QString());
        const bool takesValue = known->value != nullptr;
        // The next word is taken even when it starts with "--". So "--csv --json" makes "--json"
        // the file name.
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(name) + seeHelp(QString());
            value = args[++i];
        } else if (!takesValue && hasValue) {
            return QStringLiteral("%1 takes no value").arg(name) + seeHelp(QString());
        }
        // Options are kept in the order given. A repeated option is handled twice, so its later
        // value overwrites the earlier one.
        given.append({known, value});
    }

    // The global flags are applied before the command is known, so --help and --version work even
    // when no command is given.
    for (const auto &g : given) {
        if (g.first->name == QLatin1String("--json"))
            out.json = true;
        else if (g.first->name == QLatin1String("--trace"))
            out.trace = true;
        else if (g.first->name == QLatin1String("--help"))
            out.help = true;
        else if (g.first->name == QLatin1String("--version"))
            out.version = true;
    }
    if (words.isEmpty()) {
        if (out.help || out.version)
            return QString();
        return QStringLiteral("no command given") + seeHelp(QString());
    }
    out.command = words.takeFirst();
    // Only the first word after "help" is used. The command's own options are not checked on this
    // path.
    if (out.command == QLatin1String("help")) {
        // "korvala-cli help [COMMAND]" is the same as --help.
        out.help = true;
        out.command = words.isEmpty() ? QString() : words.first();
        if (!out.command.isEmpty() && !findCliCommand(out.command))
            return QStringLiteral("unknown command %1").arg(out.command) + seeHelp(QString());
        return QString();
    }
    const CliCommand *cmd = findCliCommand(out.command);
    if (!cmd)
        return QStringLiteral("unknown command %1").arg(out.command) + seeHelp(QString());
    out.args = words;
    // With help, the per-command option checks are skipped: "capture --help --rate 0" shows the
    // help and does not report an error.
    if (out.help)
        return QString();

    const QString c = out.command;
    unsigned takes = 0;
    for (const auto &g : given) {
        const OptionSpec &o = *g.first;
        const QString &v = g.second;
        if (o.bit == 0)
            continue;
        if (!(cmd->options & o.bit))
            return QStringLiteral("%1 does not take %2").arg(c, QLatin1String(o.name)) + seeHelp(c);
        takes |= o.bit;
        double number = 0;
        switch (o.bit) {
        case OptSave: out.save = true; break;
        case OptWatch: out.watch = true; break;
        case OptUpdates:
            if (!parseNumber(v, number) || number < 1 || number != std::floor(number) || number > 1e9)
                return QStringLiteral("--updates needs a whole number of updates, 1 or more") + seeHelp(c);
            out.updates = int(number);
            break;
        case OptChannels: {
            // Keys are trimmed and compared exactly with the channel table's keys. Empty items are
            // skipped, and repeats are dropped, keeping the first place: " a , a" gives just "a".
            const QList<CaptureData> table = Connection::channelTable(drive::countsPerAmpere);
            out.channels.clear();
            for (const QString &key : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString k = key.trimmed();
                bool known = false;
                for (const CaptureData &ch : table)
                    known = known || ch.key == k;
                if (!known)
                    return QStringLiteral("unknown channel %1").arg(k) + seeHelp(c);
                if (!out.channels.contains(k))
                    out.channels << k;
            }
            if (out.channels.isEmpty())
                return QStringLiteral("--channels needs at least one channel key") + seeHelp(c);
            break;
        }
        case OptRate:
            // Any finite rate of at least 1 is accepted, including fractional rates.
            if (!parseNumber(v, number) || number < 1)
                return QStringLiteral("--rate needs a number of samples per second, 1 or more") + seeHelp(c);
            out.rate = number;
            break;
        case OptTrigger: {
            const QStringList modes = {QStringLiteral("instant"), QStringLiteral("fault"),
                                       QStringLiteral("setpoint"), QStringLiteral("setpoint-positive")};
            // The index in this list is the stored trigger code, so it must stay in step with the
            // 0..3 meaning in CliOptions. Matching is exact and case-sensitive.
            out.trigger = int(modes.indexOf(v));
            if (out.trigger < 0)
                return QStringLiteral("--trigger is one of instant, fault, setpoint, setpoint-positive") + seeHelp(c);
            break;
        }
        case OptStimulus: {
            // Empty parts are not skipped. "1,,2,3" therefore has four parts, one of them empty,
            // and fails to parse. The levels may have any sign.
            const QStringList parts = v.split(QLatin1Char(','));
            double n[4];
            bool ok = parts.size() == 4;
            for (int k = 0; ok && k < 4; ++k)
                ok = parseNumber(parts[k], n[k]);
            if (!ok)
                return QStringLiteral("--stimulus needs L1,D1,L2,D2, e.g. 100,0.5,-100,0.5") + seeHelp(c);
            if (n[1] <= 0 || n[3] <= 0)
                return QStringLiteral("--stimulus: the durations D1 and D2 must be above 0 s") + seeHelp(c);
            out.stimulus = true;
            out.stimulusLevel1 = n[0];
            out.stimulusDuration1 = n[1];
            out.stimulusLevel2 = n[2];
            out.stimulusDuration2 = n[3];
            break;
        }
        case OptCsv: out.csv = v; break;
        case OptHtml: out.html = v; break;
        case OptPng: out.png = v; break;
        case OptTimeout:
            // Accepted range is above 0 up to 86400 seconds, so a timeout of 0 or one over a day
            // is refused.
            if (!parseNumber(v, number) || number <= 0 || number > 86400)
                return QStringLiteral("--timeout needs a number of seconds above 0") + seeHelp(c);
            out.timeout = number;
            break;
        default: break;
        }
    }
    const int n = int(out.args.size());
    // The count is checked only after the options, so a bad option value is reported before a
    // wrong argument count.
    if (n < cmd->minArgs || (cmd->maxArgs >= 0 && n > cmd->maxArgs)) {
        return (n < cmd->minArgs ? QStringLiteral("too few arguments for %1: ")
                                 : QStringLiteral("too many arguments for %1: "))
                   .arg(c) +
               QStringLiteral("korvala-cli ") + QLatin1String(cmd->synopsis) + seeHelp(c);
    }
    // The second positional argument is ADDR whenever there are at least two. PORT is not checked
    // here.
    if (n >= 2) {
        int address = 0;
        if (!parseBusAddress(out.args[1], address))
            return QStringLiteral("%1 is not a bus address (1..255)").arg(out.args[1]) + seeHelp(c);
    }
    // Parameter names or NAME=VALUE pairs follow PORT and ADDR, so checking starts at index 2.
    if (cmd->arguments != CliCommand::Arguments::Fixed) {
        for (int i = 2; i < n; ++i) {
            const QString problem =
                checkParameterArgument(out.args[i], cmd->arguments == CliCommand::Arguments::ParameterValues);
            if (!problem.isEmpty())
                return problem + seeHelp(c);
        }
    }
    // takes holds only the options actually given, so each required option has to appear on the
    // command line.
    for (const OptionSpec &o : options)
        if ((cmd->required & o.bit) && !(takes & o.bit))
            return QStringLiteral("%1 needs %2 %3").arg(c, QLatin1String(o.name), QLatin1String(o.value)) + seeHelp(c);
    // updates is above 0 only when --updates was given, so --updates without --watch is refused.
    if (out.updates > 0 && !out.watch)
        return QStringLiteral("--updates goes with --watch") + seeHelp(c);
    return QString();
}

QString cliUsage()
{
    QString text = QStringLiteral(
        "Usage: korvala-cli [--json] [--trace] COMMAND [ARGUMENTS]\n"
        "Configures Quarnel Devices servo drives (Brisk, Lumo, Lumo Pro) from scripts and\n"
        "production lines, with the same connection, files and reports as the Korvala window.\n"
        "\n"
        "Commands:\n");
    // Synopses are padded to a 42-wide column, after two spaces of indent, so summaries line up at
    // column 44. A synopsis of 42 characters or more gets a line of its own, and its summary
    // starts on the next line under that column.
    for (const CliCommand &c : cliCommands()) {
        QString synopsis = QString::fromLatin1(c.synopsis);
        if (synopsis.size() >= 42)
            synopsis += QStringLiteral("\n") + QString(44, QLatin1Char(' '));
        else
            synopsis = synopsis.leftJustified(42);
        text += QStringLiteral("  ") + synopsis + QLatin1String(c.summary) + QLatin1Char('\n');
    }
    text += QStringLiteral("\n") + QLatin1String(portAddr) + QStringLiteral(
        "\n"
        "Options:\n"
        "  --json      print one JSON document on standard output (status --watch: one per\n"
        "              update), also when the command fails\n"
        "  --trace     print the bus packet trace and the worker's diagnostics on standard error\n"
        "  --help      show this text, or a command's help: korvala-cli COMMAND --help\n"
        "  --version   show the program's version\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  standard output cannot be written (a full disk: with a message; a closed pipe, as\n"
        "     after `| head`: silently)\n"
        "  2  usage: a wrong command line\n"
        "  3  the port cannot be opened\n"
        "  4  no drive answered, or the communication was lost\n"
        "  5  the drive or the file was refused (versions, device type, file errors, device errors)\n"
        "\n"
        "Messages and progress go to standard error; results to standard output. A file named -\n"
        "(dump, capture --csv/--html/--png) is written to standard output instead, with the\n"
        "command's result lines moved to standard error.\n"
        "Test firmware files for the virtual drive (korvala-vdrive) are made by korvala-mkqdf.\n");
    return text;
}

QString commandUsage(const QString &command)
{
    const CliCommand *c = findCliCommand(command);
    if (!c)
        return QString();
    // An unknown command gives an empty text (returned above), which the caller can tell apart
    // from a real help text.
    QString text = QStringLiteral("Usage: korvala-cli [--json] [--trace] ") + QLatin1String(c->synopsis) +
                   QStringLiteral("\n") + QLatin1String(c->details);
    if (c->minArgs > 0)
        text += QStringLiteral("\n") + QLatin1String(portAddr);
    return text;
}
