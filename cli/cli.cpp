// The program behind main(): the command line parsed, the help, and the command run.
#include "cli.h"

#include "command.h"
#include "commandtable.h"

#include <QLoggingCategory>

namespace {

// A command whose results could not be written has failed, whatever it did besides: the
// reason goes to standard error, unless nobody reads standard output any more (a closed pipe,
// as when `head` has seen enough), which ends the program quietly as other shell tools do.
int outputStatus(const CliOutput &out, const CliIo &io, int status)
{
    if (!out.outputFailed())
        return status;
    // A command that failed for a reason of its own keeps its status and its message.
    if (!(io.outReaderGone && io.outReaderGone()))
        io.err->write(QStringLiteral("korvala-cli: cannot write the results to standard output: %1\n")
                          .arg(out.outputError())
                          .toUtf8());
    return status == ExitOk ? int(ExitOutput) : status;
}

} // namespace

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
    if (opt.version || opt.help) {
        CliOutput out(*io.out, *io.err, false, false);
        out.results(opt.version ? QByteArrayLiteral("korvala-cli " KORVALA_VERSION "\n")
                                : (opt.command.isEmpty() ? cliUsage() : commandUsage(opt.command)).toUtf8());
        return outputStatus(out, io, ExitOk);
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
        return outputStatus(out, io, cmd->run(c));
    return outputStatus(out, io, out.finish(ExitUsage, QStringLiteral("unknown command %1").arg(opt.command)));
}
