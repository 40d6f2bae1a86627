// Parameters and settings files: get, set, dump, load.
#include "command.h"

#include "catalogue.h"
#include "devicetype.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>

namespace cli {

namespace {

// Written by an apply: supported on the drive and not read-only.
bool applied(const Parameter &p, int deviceType)
{
    // cmdLoad counts, range-checks and compares on read-back only the parameters this test passes,
    // so read-only or unsupported entries in a file are skipped without a word.
    return supportedOn(p, deviceType) && !p.readonly;
}

// Applies `set` (already handed to the worker) and reads the drive's values back: apply, device
// errors, the save when asked, then a download. Any refusal, or a drive that stops answering,
// stops the rest; the words say which of the two it was and what became of the save.
Outcome applyAndReadBack(DriveSession &s, bool save, Parameters &readBack)
{
    // The mark is taken before anything is posted, so finished, find and errorsOutcome look only
    // at events logged by these tasks and not at earlier ones from openDrive.
    const int m = s.mark();
    // The order matters: device errors are read after the apply so refusals from it show up, the
    // save comes only after that check, and the download last, so the read-back shows what the
    // drive holds after everything else.
    s.post(Connection::TaskApply);
    s.post(Connection::TaskDeviceErrors);
    if (save)
        s.post(Connection::TaskSaveToDrive);
    s.post(Connection::TaskDownload);
    // A failed or timed-out wait is returned unchanged, before any message about refusal or save
    // is built.
    const Outcome b = s.barrier(2 * DriveSession::parameterSetExchanges);
    if (!b.ok())
        return b;
    QString refused = QStringLiteral("The drive refused the values; values it accepted stay in its working memory");
    refused += save ? QStringLiteral(", nothing was saved to its non-volatile memory.") : QStringLiteral(".");
    // A save counts as confirmed only when its task finished after the mark and that log entry's
    // flag is set. When no save was asked for, saved is false and the second wording of the silent
    // message is used.
    const int saveEnd = s.finished(m, Connection::TaskSaveToDrive);
    const bool saved = saveEnd >= 0 && s.log()[saveEnd].flag;
    QString silent;
    if (save && saved) {
        silent = QStringLiteral("The drive saved the values to its non-volatile memory, then stopped answering before "
                                "they were read back.");
    } else {
        silent = QStringLiteral("The drive stopped answering while the values were written and read back; values it "
                                "did not confirm may not have reached it");
        silent += save ? QStringLiteral(", and the save to its non-volatile memory was not confirmed.")
                       : QStringLiteral(".");
    }
    // errorsOutcome picks the refused text when the drive reported device errors and the silent
    // text when it stopped answering; either stops the rest here.
    const Outcome e = s.errorsOutcome(m, refused, silent);
    if (!e.ok())
        return e;
    // The Params event after the mark is the download's result; without one the values were never
    // read back.
    const int got = s.find(m, WorkerEvent::Params);
    if (got < 0)
        return {ExitNoAnswer, QStringLiteral("The drive stopped answering.")};
    // Values that were applied and read back still fail when the asked-for save was not confirmed,
    // so a caller cannot take a missing save for success.
    if (save && !saved) {
        return {ExitNoAnswer, QStringLiteral("The values were applied and read back, but the drive did not confirm "
                                             "the save into its non-volatile memory.")};
    }
    // readBack is written only on success and left untouched on every failure.
    readBack = s.log()[got].params;
    return {};
}

} // namespace

// Names come from the arguments after PORT and ADDR. Each one passes through catalogueName before
// the lookup, and with none given every parameter of the set is listed in the set's order.
int cmdGet(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    const Parameters &d = s.parameters();
    QStringList names;
    for (int i = 2; i < c.opt.args.size(); ++i)
        names << catalogueName(c.opt.args[i]);
    if (names.isEmpty())
        for (int i = 0; i < d.count(); ++i)
            names << d.at(i).name;
    QJsonArray list;
    for (const QString &name : names) {
        const Parameter p = d.get(name);
        c.out.line(parameterLine(p, s.deviceType()));
        list.append(parameterJson(p, s.deviceType()));
    }
    c.out.document().insert(QStringLiteral("model"), modelName(d));
    c.out.document().insert(QStringLiteral("parameters"), list);
    return c.out.finish(ExitOk);
}

int cmdSet(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    // A copy of the session's parameters, in which only the accepted arguments change; the whole
    // set is handed to the worker afterwards.
    Parameters set = s.parameters();
    const int type = s.deviceType();
    QList<QPair<QString, double>> wanted;
    QStringList problems;
    for (int i = 2; i < c.opt.args.size(); ++i) {
        const QString &arg = c.opt.args[i];
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        Parameter p = set.get(catalogueName(arg.left(eq)));
        const double v = arg.mid(eq + 1).trimmed().toDouble();
        if (!supportedOn(p, type)) {
            problems << QStringLiteral("%1 is not a parameter of the %2.").arg(p.name, deviceTypeName(type, true));
            continue;
        }
        // The range is checked only when min <= max; a parameter whose min is above its max takes
        // any value. With min 0 and max 100, 150 is refused and 100 is accepted.
        if (p.min <= p.max && (v < p.min || v > p.max)) {
            problems << QStringLiteral("%1=%2 is outside the drive's limits (min %3, max %4).")
                            .arg(p.name, number(v), number(p.min), number(p.max));
            continue;
        }
        p.value = v;
        set.set(p);
        wanted.append({p.name, v});
    }
    // All arguments are checked before anything is written, so one bad argument stops the whole
    // command and the drive is not touched.
    if (!problems.isEmpty())
        return c.out.finish(ExitRefused, problems.join(QLatin1Char('\n')) + QStringLiteral("\nNothing was written."));

    // The worker must hold the new set before applyAndReadBack posts the apply task.
    s.worker().setParameters(set);
    Parameters back;
    if (const Outcome o = applyAndReadBack(s, c.opt.save, back); !o.ok())
        return fail(c, o);
    QJsonArray list;
    QStringList differ;
    for (const auto &w : wanted) {
        const Parameter p = back.get(w.first);
        c.out.line(parameterLine(p, type));
        list.append(parameterJson(p, type));
        // Values are compared after toRaw, so two display values that map to the same raw drive
        // value do not count as a difference.
        if (p.toRaw(p.value) != p.toRaw(w.second))
            differ << QStringLiteral("%1 reads back %2 instead of %3.").arg(p.name, number(p.value), number(w.second));
    }
    c.out.document().insert(QStringLiteral("parameters"), list);
    c.out.document().insert(QStringLiteral("saved"), c.opt.save);
    // Read-back differences end with ExitRefused, but the lines and JSON entries for every wanted
    // parameter have already been written.
    if (!differ.isEmpty())
        return c.out.finish(ExitRefused, differ.join(QLatin1Char('\n')));
    if (c.opt.save)
        c.out.message(QStringLiteral("Saved to the drive's non-volatile memory."));
    return c.out.finish(ExitOk);
}

int cmdDump(Ctx &c)
{
    // args[2] is the file argument after PORT and ADDR.
    const QString name = c.opt.args[2];
    const bool toStdout = isStandardOutput(name);
    c.out.document().insert(QStringLiteral("file"), name);
    // Refused before anything else, because the JSON document and the file's text would both go to
    // standard output.
    if (toStdout && c.out.json())
        return c.out.finish(ExitUsage, QStringLiteral("--json cannot share standard output with a file written to -"));
    // Checked before the drive is opened, so an unwritable file costs nothing on the bus.
    const QString problem = writableProblem(name);
    if (!problem.isEmpty())
        return c.out.finish(ExitRefused, problem + QStringLiteral(" Nothing was sent to the drive."));
    // The worker writes the settings file by name: for standard output, into a private folder
    // first, then its bytes are copied out.
    QTemporaryDir scratch;
    // The temporary folder is only needed for standard output; it is removed when scratch goes out
    // of scope, so the file is read back before returning.
    if (toStdout && !scratch.isValid())
        return c.out.finish(ExitRefused, QStringLiteral("Cannot make a temporary folder: %1").arg(scratch.errorString()));
    // An absolute path, because the worker is given only the name and opens the file itself.
    const QString file = toStdout ? scratch.filePath(QStringLiteral("settings.zev")) : QFileInfo(name).absoluteFilePath();
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    s.worker().setSettingsFileName(file);
    const int m = s.mark();
    s.post(Connection::TaskSaveFile);
    Outcome o = s.barrier(0);
    // Device errors are looked at only when the wait itself succeeded.
    if (o.ok())
        o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    if (toStdout) {
        QFile saved(file);
        if (!saved.open(QIODevice::ReadOnly))
            return c.out.finish(ExitRefused, QStringLiteral("Cannot read %1: %2").arg(file, saved.errorString()));
        // The file's bytes are copied unchanged; a failed write to standard output ends with
        // ExitOutput before the confirmation.
        c.out.results(saved.readAll());
        if (c.out.outputFailed())
            return ExitOutput;
    }
    c.out.document().insert(QStringLiteral("model"), modelName(s.parameters()));
    c.out.document().insert(QStringLiteral("parameters"), s.parameters().count());
    c.out.message(QStringLiteral("Saved the settings of the %1 at bus address %2 to %3.")
                      .arg(modelName(s.parameters()))
                      .arg(c.address)
                      .arg(outputName(name)));
    return c.out.finish(ExitOk);
}

int cmdLoad(Ctx &c)
{
    const QString name = c.opt.args[2];
    const QString file = QFileInfo(name).absoluteFilePath();
    c.out.document().insert(QStringLiteral("file"), name);
    // The file is read once before the drive is touched, so a file that cannot be loaded costs
    // nothing on the bus.
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
        return c.out.finish(ExitRefused, QStringLiteral("Cannot read %1. Nothing was written to the drive.").arg(name));
    {
        // A fresh catalogue, separate from any drive, used only to see whether the file loads. A
        // result starting with "Warning", such as a file from another device type, is let through.
        Parameters probe;
        buildCatalogue(probe);
        const QString result = probe.loadFromFile(file);
        // Error texts come as HTML and are turned into plain text; if the text already ends in a
        // full stop only a space is added before the closing sentence, otherwise ". ".
        if (!result.isEmpty() && !result.startsWith(QLatin1String("Warning")))
            return c.out.finish(ExitRefused, htmlToPlainText(result) +
                                                 (result.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                                                 QStringLiteral("Nothing was written to the drive."));
    }

    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    // A copy of the drive's own parameters, taken before the load task runs, whose limits decide
    // the range check below.
    const Parameters drive = s.parameters();
    const int type = s.deviceType();

    s.worker().setSettingsFileName(file);
    const int m = s.mark();
    s.post(Connection::TaskLoadFile);
    Outcome o = s.barrier(0);
    if (!o.ok())
        return fail(c, o);
    // Only a drive that stopped answering ends the command here; refusals and warnings are sorted
    // one by one from errorsSince below.
    o = s.errorsOutcome(m, QString(),
                        QStringLiteral("The drive stopped answering before the settings were written; nothing was "
                                       "written to it."));
    if (o.status == ExitNoAnswer)
        return fail(c, o);
    QJsonArray warnings;
    QStringList refusals;
    for (const QString &e : s.errorsSince(m)) {
        if (e.startsWith(QLatin1String("Warning"))) {
            c.out.message(htmlToPlainText(e));
            warnings.append(htmlToPlainText(e));
        } else {
            refusals << htmlToPlainText(e);
        }
    }
    c.out.document().insert(QStringLiteral("warnings"), warnings);
    // Only a Params event whose flag is set counts as a loaded set; without one, or with any
    // refusal, nothing is applied.
    const int got = s.find(m, WorkerEvent::Params, [](const WorkerEvent &e) { return e.flag; });
    if (!refusals.isEmpty() || got < 0) {
        return c.out.finish(ExitRefused, refusals.join(QLatin1Char('\n')) +
                                             QStringLiteral(" Nothing was written to the drive."));
    }
    const Parameters loaded = s.log()[got].params;

    // This drive's own limits decide, not the ones stored in the file.
    QStringList outside;
    // Counts only the parameters an apply writes; this is the number reported as "applied".
    int count = 0;
    for (int i = 0; i < loaded.count(); ++i) {
        const Parameter p = loaded.at(i);
        const Parameter limits = drive.get(p.name);
        if (!applied(p, type))
            continue;
        ++count;
        // The same rule as in cmdSet: limits apply only when min <= max. With this drive at 0..50,
        // a file value of 60 is listed and nothing is written.
        if (limits.min <= limits.max && (p.value < limits.min || p.value > limits.max))
            outside << QStringLiteral("  %1 = %2 (this drive: min %3, max %4)")
                           .arg(p.name, number(p.value), number(limits.min), number(limits.max));
    }
    // Every out-of-range value is listed together before the apply, so the drive receives either
    // the whole file or nothing.
    if (!outside.isEmpty()) {
        return c.out.finish(ExitRefused, QStringLiteral("%1 holds values outside this drive's limits:\n").arg(name) +
                                             outside.join(QLatin1Char('\n')) +
                                             QStringLiteral("\nNothing was written to the drive."));
    }

    Parameters back;
    o = applyAndReadBack(s, c.opt.save, back);
    if (!o.ok())
        return fail(c, o);
    QStringList differ;
    for (int i = 0; i < loaded.count(); ++i) {
        const Parameter p = loaded.at(i);
        if (!applied(p, type))
            continue;
        const Parameter r = back.get(p.name);
        // Each side is converted with its own toRaw, so only differences that survive conversion
        // to the drive's raw value are reported.
        if (r.toRaw(r.value) != p.toRaw(p.value))
            differ << QStringLiteral("  %1 reads back %2 instead of %3").arg(p.name, number(r.value), number(p.value));
    }
    c.out.document().insert(QStringLiteral("applied"), count);
    c.out.document().insert(QStringLiteral("saved"), c.opt.save);
    // The counts and the save flag are already in the document, so a JSON reader sees them even
    // when the command ends with ExitRefused.
    if (!differ.isEmpty())
        return c.out.finish(ExitRefused, QStringLiteral("The drive holds other values than %1:\n").arg(name) +
                                             differ.join(QLatin1Char('\n')));
    c.out.message(QStringLiteral("Applied %1 parameters of %2 to the %3 at bus address %4 and read them back%5.")
                      .arg(count)
                      .arg(name, modelName(drive))
                      .arg(c.address)
                      .arg(c.opt.save ? QStringLiteral("; saved to its non-volatile memory") : QString()));
    return c.out.finish(ExitOk);
}

} // namespace cli
