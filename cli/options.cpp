#include "options.h"

#include "catalogue.h"
#include "connection.h"
#include "drive.h"
#include "parameters.h"

#include <cmath>

namespace {

enum Option : unsigned {
    OptSave = 1u << 0,
    OptWatch = 1u << 1,
    OptUpdates = 1u << 2,
    OptChannels = 1u << 3,
    OptRate = 1u << 4,
    OptTrigger = 1u << 5,
    OptStimulus = 1u << 6,
    OptCsv = 1u << 7,
    OptHtml = 1u << 8,
    OptPng = 1u << 9,
    OptTimeout = 1u << 10,
};

struct CommandSpec
{
    const char *name;
    const char *synopsis;
    int minArgs;
    int maxArgs; // -1: no limit
    unsigned options;
    const char *summary;
    const char *details;
};

const char *const portAddr =
    "PORT is a port as 'korvala-cli ports' lists it (e.g. /dev/ttyUSB0, COM3); ADDR is the\n"
    "drive's bus address (1..255) as 'korvala-cli scan PORT' shows it.\n";

const CommandSpec commands[] = {
    {"ports", "ports", 0, 0, 0, "list the serial ports as the window lists them",
     "Lists the serial ports the window offers, one per line, with the same adapter\n"
     "recognition: a Corabus V2 adapter is named after the port. The port to give the other\n"
     "commands is the text up to the first blank.\n"},
    {"scan", "scan PORT", 1, 1, 0, "list the drives that answer on PORT",
     "Searches the bus on PORT (addresses 1..20 and 251..255) and prints each drive found, one\n"
     "per line, as the window's node list words it. No drive found: exit status 4.\n"},
    {"info", "info PORT ADDR", 2, 2, 0, "model, type id, serial number and versions",
     "Connects to the drive and prints its model, type id, serial number, firmware, core\n"
     "firmware and protocol versions. A drive whose versions this program does not support is\n"
     "refused with the reason (exit status 5).\n"},
    {"get", "get PORT ADDR [NAME...]", 2, -1, 0, "parameter values with their limits",
     "Prints each named parameter (all of them without names) in display units with the\n"
     "drive's minimum and maximum. Names are the parameter mnemonics (KVP, MMC, ...), in any\n"
     "letter case.\n"},
    {"set", "set PORT ADDR NAME=VALUE... [--save]", 3, -1, OptSave, "apply parameter values",
     "Writes the values (display units) to the drive, checks the drive's device errors and\n"
     "reads the values back. Values outside the drive's limits are refused before anything is\n"
     "written. --save then stores the settings in the drive's non-volatile memory.\n"},
    {"dump", "dump PORT ADDR FILE.zev", 3, 3, 0, "save the drive's settings to a file",
     "Reads every parameter and writes the settings file FILE.zev, as the window's\n"
     "'Save settings to file' does.\n"},
    {"load", "load PORT ADDR FILE.zev [--save]", 3, 3, OptSave, "apply a settings file",
     "Loads FILE.zev, applies it to the drive, checks the drive's device errors and reads every\n"
     "written value back. A file saved on another device type is applied with a warning. A file\n"
     "that cannot be read, or with values outside this drive's limits, is refused before\n"
     "anything is written. --save then stores the settings in the drive's non-volatile memory.\n"},
    {"status", "status PORT ADDR [--watch [--updates N]]", 2, 2, OptWatch | OptUpdates,
     "the status, fault and input texts",
     "Prints the drive's status, fault and input texts as the window's status page shows them.\n"
     "Lines marked '!' are reasons why the drive is not running. --watch prints them again\n"
     "after every poll (about three times a second) until interrupted, or N times with\n"
     "--updates N; with --json every update is one JSON document on its own line.\n"},
    {"capture", "capture PORT ADDR --channels KEY,... [OPTIONS]", 2, 2,
     OptChannels | OptRate | OptTrigger | OptStimulus | OptCsv | OptHtml | OptPng | OptTimeout,
     "capture scope signals",
     "Captures the chosen signals in the drive's capture buffer and downloads them.\n"
     "  --channels KEY,...   torqueref, torquemeas, velreference, velmeas, posreference,\n"
     "                       posmeas, posferror, outputvolt, hvbusvolt, pwm1, pwm2, pwm3,\n"
     "                       debug, debug2, fluxcurrent, fluxvoltage\n"
     "  --rate HZ            samples per second of each channel (default 2500, at most the\n"
     "                       drive's capture clock: 17500 Hz Brisk, 20000 Hz Lumo)\n"
     "  --trigger MODE       instant (default), fault, setpoint, setpoint-positive\n"
     "  --stimulus L1,D1,L2,D2  run the square-wave test stimulus while capturing: level L1\n"
     "                       for D1 seconds, then L2 for D2 seconds (setpoint units); the drive\n"
     "                       follows it only while enabled\n"
     "  --csv FILE           the capture text file (semicolon-separated)\n"
     "  --html FILE          the test report page with its plots and the parameter table\n"
     "  --png FILE           the plots as an image\n"
     "  --timeout S          how long to wait for the trigger (default 60 s; instant: the\n"
     "                       capture's own duration plus 10 s)\n"
     "Without output files the channels are summarised; --json also carries every sample.\n"},
    {"flash", "flash PORT ADDR FILE.qdf", 3, 3, 0, "install firmware",
     "Checks FILE.qdf against the drive's device type, restarts the drive into its firmware\n"
     "loader when it runs its firmware, uploads and programs the file, and reports the drive's\n"
     "new versions. The new firmware answers at bus address 16 until the drive is powered off\n"
     "and on. Test images for the virtual drive: korvala-mkqdf --help.\n"},
    {"enable", "enable PORT ADDR", 2, 2, 0, "enable the drive",
     "Requests the software enable and waits for the drive to report Enabled. If it does not,\n"
     "the reasons the drive shows are printed (exit status 5).\n"},
    {"disable", "disable PORT ADDR", 2, 2, 0, "disable the drive",
     "Withdraws the software enable and waits for the drive to stop reporting Enabled.\n"},
    {"clear-faults", "clear-faults PORT ADDR", 2, 2, 0, "clear the drive's faults",
     "Clears the fault register; faults that are still present afterwards are printed (exit\n"
     "status 5).\n"},
    {"home", "home PORT ADDR [--timeout S]", 2, 2, OptTimeout, "run the homing sequence",
     "Starts homing and waits until the drive reports it finished (default at most 120 s).\n"},
    {"restart", "restart PORT ADDR", 2, 2, 0, "restart the drive",
     "Restarts the drive (unsaved settings are lost) and waits until it answers again.\n"},
    {"measure", "measure PORT ADDR", 2, 2, 0, "measure the motor's resistance and inductance",
     "Runs the drive's motor resistance and inductance measurement (about 8 s) and prints the\n"
     "measured MR and ML.\n"},
};

const CommandSpec *findCommand(const QString &name)
{
    for (const CommandSpec &c : commands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

struct OptionSpec
{
    const char *name;
    unsigned bit; // 0 for the global options
    bool takesValue;
};

const OptionSpec options[] = {
    {"--json", 0, false},      {"--trace", 0, false},         {"--help", 0, false},
    {"--version", 0, false},
    {"--save", OptSave, false}, {"--watch", OptWatch, false}, {"--updates", OptUpdates, true},
    {"--channels", OptChannels, true}, {"--rate", OptRate, true}, {"--trigger", OptTrigger, true},
    {"--stimulus", OptStimulus, true}, {"--csv", OptCsv, true},  {"--html", OptHtml, true},
    {"--png", OptPng, true},   {"--timeout", OptTimeout, true},
};

QString seeHelp(const QString &command)
{
    return command.isEmpty() ? QStringLiteral(" (see korvala-cli --help)")
                             : QStringLiteral(" (see korvala-cli %1 --help)").arg(command);
}

bool parseNumber(const QString &text, double &out)
{
    bool ok = false;
    out = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(out);
}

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

QString catalogueName(const QString &name)
{
    Parameters catalogue;
    buildCatalogue(catalogue);
    for (int i = 0; i < catalogue.count(); ++i)
        if (catalogue.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return catalogue.at(i).name;
    return QString();
}

bool parseBusAddress(const QString &text, int &address)
{
    bool ok = false;
    const int a = text.toInt(&ok, 10);
    if (!ok || a < 1 || a > 255)
        return false;
    address = a;
    return true;
}

QString parseCliOptions(const QStringList &args, CliOptions &out)
{
    out = CliOptions();
    // Options may stand anywhere; the first word that is not an option is the command.
    QList<QPair<const OptionSpec *, QString>> given;
    QStringList words;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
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
        if (known->takesValue && !hasValue) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(name) + seeHelp(QString());
            value = args[++i];
        } else if (!known->takesValue && hasValue) {
            return QStringLiteral("%1 takes no value").arg(name) + seeHelp(QString());
        }
        given.append({known, value});
    }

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
    if (out.command == QLatin1String("help")) {
        // "korvala-cli help [COMMAND]" is the same as --help.
        out.help = true;
        out.command = words.isEmpty() ? QString() : words.first();
        if (!out.command.isEmpty() && !findCommand(out.command))
            return QStringLiteral("unknown command %1").arg(out.command) + seeHelp(QString());
        return QString();
    }
    const CommandSpec *cmd = findCommand(out.command);
    if (!cmd)
        return QStringLiteral("unknown command %1").arg(out.command) + seeHelp(QString());
    out.args = words;
    if (out.help)
        return QString();

    const QString c = out.command;
    for (const auto &g : given) {
        const OptionSpec &o = *g.first;
        const QString &v = g.second;
        if (o.bit == 0)
            continue;
        if (!(cmd->options & o.bit))
            return QStringLiteral("%1 does not take %2").arg(c, QLatin1String(o.name)) + seeHelp(c);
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
            if (!parseNumber(v, number) || number < 1)
                return QStringLiteral("--rate needs a number of samples per second, 1 or more") + seeHelp(c);
            out.rate = number;
            break;
        case OptTrigger: {
            const QStringList modes = {QStringLiteral("instant"), QStringLiteral("fault"),
                                       QStringLiteral("setpoint"), QStringLiteral("setpoint-positive")};
            out.trigger = int(modes.indexOf(v));
            if (out.trigger < 0)
                return QStringLiteral("--trigger is one of instant, fault, setpoint, setpoint-positive") + seeHelp(c);
            break;
        }
        case OptStimulus: {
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
            if (!parseNumber(v, number) || number <= 0 || number > 86400)
                return QStringLiteral("--timeout needs a number of seconds above 0") + seeHelp(c);
            out.timeout = number;
            break;
        default: break;
        }
    }
    const int n = int(out.args.size());
    if (n < cmd->minArgs || (cmd->maxArgs >= 0 && n > cmd->maxArgs)) {
        return (n < cmd->minArgs ? QStringLiteral("too few arguments for %1: ")
                                 : QStringLiteral("too many arguments for %1: "))
                   .arg(c) +
               QStringLiteral("korvala-cli ") + QLatin1String(cmd->synopsis) + seeHelp(c);
    }
    if (n >= 2) {
        int address = 0;
        if (!parseBusAddress(out.args[1], address))
            return QStringLiteral("%1 is not a bus address (1..255)").arg(out.args[1]) + seeHelp(c);
    }
    if (c == QLatin1String("get") || c == QLatin1String("set")) {
        for (int i = 2; i < n; ++i) {
            const QString problem = checkParameterArgument(out.args[i], c == QLatin1String("set"));
            if (!problem.isEmpty())
                return problem + seeHelp(c);
        }
    }
    if (c == QLatin1String("capture") && out.channels.isEmpty())
        return QStringLiteral("capture needs --channels KEY,...") + seeHelp(c);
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
    for (const CommandSpec &c : commands) {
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
        "  2  usage: a wrong command line\n"
        "  3  the port cannot be opened\n"
        "  4  no drive answered, or the communication was lost\n"
        "  5  the drive or the file was refused (versions, device type, file errors, device errors)\n"
        "\n"
        "Messages and progress go to standard error; results to standard output.\n"
        "Test firmware files for the virtual drive (korvala-vdrive) are made by korvala-mkqdf.\n");
    return text;
}

QString commandUsage(const QString &command)
{
    const CommandSpec *c = findCommand(command);
    if (!c)
        return QString();
    QString text = QStringLiteral("Usage: korvala-cli [--json] [--trace] ") + QLatin1String(c->synopsis) +
                   QStringLiteral("\n") + QLatin1String(c->details);
    if (c->minArgs > 0)
        text += QStringLiteral("\n") + QLatin1String(portAddr);
    return text;
}
