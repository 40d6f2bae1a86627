// The program behind main(): the command line parsed, the help, and the command run.
#include "cli.h"

#include "command.h"
#include "commandtable.h"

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

    const CliCommand *cmd = findCliCommand(opt.command);
    if (cmd)
        return cmd->run(c);
    return out.finish(ExitUsage, QStringLiteral("unknown command %1").arg(opt.command));
}
