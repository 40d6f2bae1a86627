// The program behind main(): the command line parsed, the help, and the command run.
#include "cli.h"

#include "command.h"

#include <QLoggingCategory>

bool cliNeedsGui(const QStringList &args)
{
    for (const QString &a : args)
        if (a == QLatin1String("--png") || a.startsWith(QLatin1String("--png=")))
            return true;
    return false;
}

int runCli(const QStringList &args, const CliIo &io)
{
    CliOptions opt;
    const QString problem = parseCliOptions(args, opt);
    if (!problem.isEmpty()) {
        CliOutput out(*io.out, *io.err, args.contains(QStringLiteral("--json")), false);
        return out.finish(ExitUsage, problem);
    }
    if (opt.version) {
        io.out->write(QByteArrayLiteral("korvala-cli " KORVALA_VERSION "\n"));
        return ExitOk;
    }
    if (opt.help) {
        io.out->write((opt.command.isEmpty() ? cliUsage() : commandUsage(opt.command)).toUtf8());
        return ExitOk;
    }
    // The worker's diagnostics are for the packet trace only.
    QLoggingCategory::setFilterRules(opt.trace ? QStringLiteral("korvala.*.debug=true")
                                               : QStringLiteral("korvala.*.debug=false"));
    DriveSession::resetInterrupt();

    CliOutput out(*io.out, *io.err, opt.json, io.errIsTerminal);
    out.document().insert(QStringLiteral("command"), opt.command);
    cli::Ctx c(opt, out, io);

    const QString &cmd = opt.command;
    if (cmd == QLatin1String("ports")) return cli::cmdPorts(c);
    if (cmd == QLatin1String("scan")) return cli::cmdScan(c);
    if (cmd == QLatin1String("info")) return cli::cmdInfo(c);
    if (cmd == QLatin1String("get")) return cli::cmdGet(c);
    if (cmd == QLatin1String("set")) return cli::cmdSet(c);
    if (cmd == QLatin1String("dump")) return cli::cmdDump(c);
    if (cmd == QLatin1String("load")) return cli::cmdLoad(c);
    if (cmd == QLatin1String("status")) return cli::cmdStatus(c);
    if (cmd == QLatin1String("capture")) return cli::cmdCapture(c);
    if (cmd == QLatin1String("flash")) return cli::cmdFlash(c);
    if (cmd == QLatin1String("enable")) return cli::cmdEnable(c);
    if (cmd == QLatin1String("disable")) return cli::cmdDisable(c);
    if (cmd == QLatin1String("clear-faults")) return cli::cmdClearFaults(c);
    if (cmd == QLatin1String("home")) return cli::cmdHome(c);
    if (cmd == QLatin1String("restart")) return cli::cmdRestart(c);
    if (cmd == QLatin1String("measure")) return cli::cmdMeasure(c);
    return out.finish(ExitUsage, QStringLiteral("unknown command %1").arg(cmd));
}
