// The commands of korvala-cli. Each one drives the worker through a DriveSession and maps its
// outcome to an exit status; none of them talks to the bus itself.
#include <QBuffer>

#include "cli.h"
#include "datafiles.h"

#include "captureexport.h"
#include "catalogue.h"
#include "connection.h"
#include "devicetype.h"
#include "drive.h"
#include "firmwarefile.h"
#include "options.h"
#include "output.h"
#include "plotimage.h"
#include "portlist.h"
#include "scopereport.h"
#include "session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cmath>

namespace {

// One run of a command: the options, the output and the streams are held by reference, so a Ctx
// must not outlive them. runCli fills port and address from the first two arguments; they stay
// empty and 0 when those arguments are absent.
struct Ctx
{
    const CliOptions &opt;
    CliOutput &out;
    const CliIo &io;
    QString port;
    int address = 0;
};

// Bus exchanges of a capture's download: the set-up, then 40 words a reply.
constexpr int captureDownloadExchanges = 1 + captureBufferWords / 40;
// Bus exchanges of a command the worker writes to the drive with the device errors behind it.
constexpr int commandExchanges = 2;

// ---- Words and numbers ----

QString number(double v)
{
    // Twelve significant digits in 'g' form: 0.1 prints as "0.1", and very large or very small
    // values switch to exponent form.
    return QString::number(v, 'g', 12);
}

QString modelName(const Parameters &p)
{
    // The HWTYPE parameter's value, truncated to int, picks the long model name.
    return deviceTypeName(int(p.get(QStringLiteral("HWTYPE")).value), true);
}

bool supportedOn(const Parameter &p, int deviceType)
{
    // Support is looked up by the short type name, which is the second argument false.
    return p.supportsDevice(deviceTypeName(deviceType, false));
}

// Written by an apply: supported on the drive and not read-only.
bool applied(const Parameter &p, int deviceType)
{
    // cmdLoad uses this rule both to count the parameters an apply writes and to limit its checks
    // to them.
    return supportedOn(p, deviceType) && !p.readonly;
}

QString parameterLine(const Parameter &p, int deviceType)
{
    // A parameter the drive does not support gets a one-line explanation in place of its value and
    // limits.
    if (!supportedOn(p, deviceType))
        return QStringLiteral("%1: not a parameter of the %2").arg(p.name, deviceTypeName(deviceType, true));
    QString line = QStringLiteral("%1 = %2 (min %3, max %4)").arg(p.name, number(p.value), number(p.min), number(p.max));
    if (p.readonly)
        line += QStringLiteral(", read-only");
    return line;
}

QJsonObject parameterJson(const Parameter &p, int deviceType)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), p.name);
    o.insert(QStringLiteral("supported"), supportedOn(p, deviceType));
    o.insert(QStringLiteral("value"), p.value);
    o.insert(QStringLiteral("min"), p.min);
    o.insert(QStringLiteral("max"), p.max);
    o.insert(QStringLiteral("readonly"), p.readonly);
    return o;
}

// One of the poll's texts with its flags: "●  Name" lines (set) or "○  Name", the reasons why
// the drive is not running marked with " !".
QJsonObject textJson(const QString &text, const QList<StatusFlag> &flags)
{
    // The JSON twin of one poll text: the text itself, plus each flag with its name, whether it is
    // on, and whether it is a reason for inactivity.
    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    QJsonArray list;
    for (const StatusFlag &f : flags) {
        QJsonObject j;
        j.insert(QStringLiteral("name"), f.name);
        j.insert(QStringLiteral("on"), f.on);
        j.insert(QStringLiteral("reasonForInactivity"), f.reason);
        list.append(j);
    }
    o.insert(QStringLiteral("flags"), list);
    return o;
}

// A file the command will write: refused before anything is sent when its folder is missing or
// not writable.
QString writableProblem(const QString &file)
{
    // A file that does not exist yet passes when its folder exists and is writable. An existing
    // path is refused when it is a folder or is not writable.
    const QFileInfo info(file);
    const QDir dir = info.absoluteDir();
    if (!dir.exists())
        return QStringLiteral("Cannot write %1: the folder %2 does not exist.").arg(file, dir.path());
    if (!QFileInfo(dir.path()).isWritable())
        return QStringLiteral("Cannot write %1: the folder %2 is not writable.").arg(file, dir.path());
    if (info.exists() && (info.isDir() || !info.isWritable()))
        return QStringLiteral("Cannot write %1: it is not a writable file.").arg(file);
    return QString();
}

// Unbuffered, so that a write the file system cuts short (full, or over a size limit) fails
// here, before the commit would replace an existing file with the short one.
bool saveBytes(const QString &file, const QByteArray &bytes, QString &problem)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit. isOpen is read
    // after the failure: true means the open worked but the write or commit came up short;
    // otherwise the open's own error is reported.
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(bytes) != bytes.size() || !f.commit()) {
        const bool opened = f.isOpen();
        problem = QStringLiteral("Cannot write %1: %2")
                      .arg(file, opened ? QStringLiteral("the file system took only part of it (full disk or size "
                                                         "limit); any earlier file is unchanged")
                                        : f.errorString());
        return false;
    }
    return true;
}

void addTarget(Ctx &c)
{
    // The port and address go into the JSON document before any drive work, so even a run that
    // fails names its target.
    c.out.document().insert(QStringLiteral("port"), c.port);
    c.out.document().insert(QStringLiteral("address"), c.address);
}

int fail(Ctx &c, const Outcome &o)
{
    return c.out.finish(o.status, o.message);
}

// The model, type, serial number and versions of the connected drive.
void readIdentity(DriveSession &s, QJsonObject &info, QStringList &lines)
{
    // The model and serial number come from the parameters downloaded at connect. The versions
    // come from the identity the worker recorded.
    const Parameters &d = s.parameters();
    const int type = s.deviceType();
    // The versions as the drive gave them at the connect.
    const Connection::DriveIdentity id = s.worker().driveIdentity();
    // The serial number is stored as a parameter value and truncated to a whole number here.
    const qint64 serial = qint64(d.get(QStringLiteral("HWSERIAL")).value);
    info.insert(QStringLiteral("model"), deviceTypeName(type, true));
    info.insert(QStringLiteral("typeId"), type);
    info.insert(QStringLiteral("serialNumber"), serial);
    info.insert(QStringLiteral("firmwareVersion"), id.firmwareVersion);
    info.insert(QStringLiteral("coreFirmwareVersion"), id.coreFirmwareVersion);
    info.insert(QStringLiteral("protocolVersion"), id.protocolVersion);
    lines << QStringLiteral("Model: ") + deviceTypeName(type, true)
          << QStringLiteral("Type id: %1").arg(type)
          << QStringLiteral("Serial number: %1").arg(serial)
          << QStringLiteral("Firmware version: %1").arg(id.firmwareVersion)
          << QStringLiteral("Core firmware version: %1").arg(id.coreFirmwareVersion)
          << QStringLiteral("Protocol version: %1").arg(id.protocolVersion);
}

// Applies `set` (already handed to the worker) and reads the drive's values back: apply, device
// errors, the save when asked, then a download. Any refusal, or a drive that stops answering,
// stops the rest; the words say which of the two it was and what became of the save.
Outcome applyAndReadBack(DriveSession &s, bool save, Parameters &readBack)
{
    // The mark is taken before the four tasks are posted, so every event looked up below belongs
    // to this apply. The barrier waits for all of them with a budget of two parameter-set
    // exchanges.
    const int m = s.mark();
    s.post(Connection::TaskApply);
    s.post(Connection::TaskDeviceErrors);
    if (save)
        s.post(Connection::TaskSaveToDrive);
    s.post(Connection::TaskDownload);
    const Outcome b = s.barrier(2 * DriveSession::parameterSetExchanges);
    if (!b.ok())
        return b;
    QString refused = QStringLiteral("The drive refused the values; values it accepted stay in its working memory");
    refused += save ? QStringLiteral(", nothing was saved to its non-volatile memory.") : QStringLiteral(".");
    // The index of the finished save task, or -1 when it never finished or was not posted. That
    // task's flag tells whether the drive confirmed the save.
    const int saveEnd = s.finished(m, Connection::TaskSaveToDrive);
    const bool saved = saveEnd >= 0 && s.log()[saveEnd].flag;
    QString silent;
    // The words for a drive that fell silent depend on whether the save was already confirmed by
    // then.
    if (save && saved) {
        silent = QStringLiteral("The drive saved the values to its non-volatile memory, then stopped answering before "
                                "they were read back.");
    } else {
        silent = QStringLiteral("The drive stopped answering while the values were written and read back; values it "
                                "did not confirm may not have reached it");
        silent += save ? QStringLiteral(", and the save to its non-volatile memory was not confirmed.")
                       : QStringLiteral(".");
    }
    const Outcome e = s.errorsOutcome(m, refused, silent);
    if (!e.ok())
        return e;
    // The Params event carries the download's read-back values. Without it, the download never
    // reported.
    const int got = s.find(m, WorkerEvent::Params);
    if (got < 0)
        return {ExitNoAnswer, QStringLiteral("The drive stopped answering.")};
    // Even when the values read back correctly, an unconfirmed save fails the command with
    // ExitNoAnswer.
    if (save && !saved) {
        return {ExitNoAnswer, QStringLiteral("The values were applied and read back, but the drive did not confirm "
                                             "the save into its non-volatile memory.")};
    }
    readBack = s.log()[got].params;
    return {};
}

// The errors that ended the connection since `from`.
Outcome lostOutcome(DriveSession &s, int from)
{
    // When no recorded error explains the loss, a generic no-answer outcome stands in.
    const Outcome e = s.errorsOutcome(from);
    return e.ok() ? Outcome{ExitNoAnswer, QStringLiteral("The drive stopped answering.")} : e;
}

// ---- Commands ----

int cmdPorts(Ctx &c)
{
    // The port list's current index marks the preselected entry. An empty list still ends with
    // ExitOk and prints a hint.
    const PortList list = buildPortList(availableSerialPorts());
    QJsonArray ports;
    for (int i = 0; i < list.items.size(); ++i) {
        const PortListItem &item = list.items[i];
        c.out.line(item.text);
        QJsonObject o;
        o.insert(QStringLiteral("text"), item.text);
        o.insert(QStringLiteral("port"), item.port);
        o.insert(QStringLiteral("adapter"), item.adapter);
        o.insert(QStringLiteral("preselected"), i == list.current);
        ports.append(o);
    }
    c.out.document().insert(QStringLiteral("ports"), ports);
    if (list.items.isEmpty())
        c.out.message(QStringLiteral("No serial ports found. Plug in the bus adapter and check that its driver is "
                                     "loaded; a virtual drive (korvala-vdrive) prints its own port."));
    return c.out.finish(ExitOk);
}

int cmdScan(Ctx &c)
{
    // A scan names only a port, so only the port is recorded.
    c.out.document().insert(QStringLiteral("port"), c.port);
    DriveSession s(c.opt.trace);
    QList<NodeType> nodes;
    const Outcome o = s.scan(c.port, nodes);
    if (!o.ok())
        return fail(c, o);
    QJsonArray list;
    for (const NodeType &n : nodes) {
        c.out.line(busNodeText(n));
        QJsonObject j;
        j.insert(QStringLiteral("text"), busNodeText(n));
        j.insert(QStringLiteral("address"), n.address);
        j.insert(QStringLiteral("deviceType"), n.deviceType);
        j.insert(QStringLiteral("model"), deviceTypeName(n.deviceType, true));
        j.insert(QStringLiteral("firmwareUpgradeMode"), n.inFirmwareUpgradeMode);
        list.append(j);
    }
    c.out.document().insert(QStringLiteral("nodes"), list);
    // No answering node is a failure (ExitNoAnswer), even though the document still carries an
    // empty nodes list.
    if (nodes.isEmpty()) {
        return c.out.finish(ExitNoAnswer,
                            QStringLiteral("No drive answered on %1. Check the wiring, the bus termination and the "
                                           "drives' power, and that %1 is the drive bus.")
                                .arg(c.port));
    }
    return c.out.finish(ExitOk);
}

int cmdInfo(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    QJsonObject info;
    QStringList lines;
    readIdentity(s, info, lines);
    for (const QString &l : lines)
        c.out.line(l);
    c.out.document().insert(QStringLiteral("drive"), info);
    return c.out.finish(ExitOk);
}

int cmdGet(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    const Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    const Parameters &d = s.parameters();
    QStringList names;
    // Names follow PORT and ADDR, so they start at index 2. catalogueName maps each one to its
    // catalogue name. With no names given, every downloaded parameter is listed in download order.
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
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    // set starts as a copy of the downloaded values, and only the named parameters change in it.
    Parameters set = s.parameters();
    const int type = s.deviceType();
    QList<QPair<QString, double>> wanted;
    QStringList problems;
    for (int i = 2; i < c.opt.args.size(); ++i) {
        const QString &arg = c.opt.args[i];
        // For "IMAX=2.5", eq is 4, so the name is "IMAX" and the value is 2.5.
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        Parameter p = set.get(catalogueName(arg.left(eq)));
        const double v = arg.mid(eq + 1).trimmed().toDouble();
        if (!supportedOn(p, type)) {
            problems << QStringLiteral("%1 is not a parameter of the %2.").arg(p.name, deviceTypeName(type, true));
            continue;
        }
        // A parameter whose min exceeds max gets no range check. With min 0 and max 10, a value of
        // 12 is refused.
        if (p.min <= p.max && (v < p.min || v > p.max)) {
            problems << QStringLiteral("%1=%2 is outside the drive's limits (min %3, max %4).")
                            .arg(p.name, number(v), number(p.min), number(p.max));
            continue;
        }
        p.value = v;
        set.set(p);
        wanted.append({p.name, v});
    }
    // Every problem is gathered first, and a single one stops the whole request before anything
    // reaches the drive.
    if (!problems.isEmpty())
        return c.out.finish(ExitRefused, problems.join(QLatin1Char('\n')) + QStringLiteral("\nNothing was written."));

    s.worker().setParameters(set);
    Parameters back;
    o = applyAndReadBack(s, c.opt.save, back);
    if (!o.ok())
        return fail(c, o);
    QJsonArray list;
    QStringList differ;
    for (const auto &w : wanted) {
        const Parameter p = back.get(w.first);
        c.out.line(parameterLine(p, type));
        list.append(parameterJson(p, type));
        // Values are compared after toRaw. A requested value that the drive stores as the same raw
        // number counts as accepted, even when its decimal form differs.
        if (p.toRaw(p.value) != p.toRaw(w.second))
            differ << QStringLiteral("%1 reads back %2 instead of %3.").arg(p.name, number(p.value), number(w.second));
    }
    c.out.document().insert(QStringLiteral("parameters"), list);
    // This records the save that was asked for. applyAndReadBack has already failed the command if
    // the save was not confirmed.
    c.out.document().insert(QStringLiteral("saved"), c.opt.save);
    if (!differ.isEmpty())
        return c.out.finish(ExitRefused, differ.join(QLatin1Char('\n')));
    if (c.opt.save)
        c.out.message(QStringLiteral("Saved to the drive's non-volatile memory."));
    return c.out.finish(ExitOk);
}

int cmdDump(Ctx &c)
{
    addTarget(c);
    // The worker gets the absolute path, while messages and the JSON keep the name as the user
    // typed it.
    const QString file = QFileInfo(c.opt.args[2]).absoluteFilePath();
    c.out.document().insert(QStringLiteral("file"), c.opt.args[2]);
    // The target is checked before the drive is opened, so a bad path costs nothing on the bus.
    const QString problem = writableProblem(c.opt.args[2]);
    if (!problem.isEmpty())
        return c.out.finish(ExitRefused, problem + QStringLiteral(" Nothing was sent to the drive."));
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    s.worker().setSettingsFileName(file);
    const int m = s.mark();
    s.post(Connection::TaskSaveFile);
    // Once the barrier reports the task as run, the errors recorded since the mark decide the
    // outcome.
    o = s.barrier(0);
    if (o.ok())
        o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    c.out.document().insert(QStringLiteral("model"), modelName(s.parameters()));
    c.out.document().insert(QStringLiteral("parameters"), s.parameters().count());
    c.out.message(QStringLiteral("Saved the settings of the %1 at bus address %2 to %3.")
                      .arg(modelName(s.parameters()))
                      .arg(c.address)
                      .arg(c.opt.args[2]));
    return c.out.finish(ExitOk);
}

int cmdLoad(Ctx &c)
{
    addTarget(c);
    const QString name = c.opt.args[2];
    const QString file = QFileInfo(name).absoluteFilePath();
    c.out.document().insert(QStringLiteral("file"), name);
    // The file is read once before the drive is touched, so a file that cannot be loaded costs
    // nothing on the bus.
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
        return c.out.finish(ExitRefused, QStringLiteral("Cannot read %1. Nothing was written to the drive.").arg(name));
    {
        // A fresh catalogue loads the file locally. A result that starts with "Warning" lets the
        // load go on; any other non-empty result ends it.
        Parameters probe;
        buildCatalogue(probe);
        const QString result = probe.loadFromFile(file);
        // A message that already ends with '.' gets only a space before the closing sentence.
        if (!result.isEmpty() && !result.startsWith(QLatin1String("Warning")))
            return c.out.finish(ExitRefused, htmlToPlainText(result) +
                                                 (result.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                                                 QStringLiteral("Nothing was written to the drive."));
    }

    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    // A copy of the connected drive's parameters taken before the load, whose limits judge the
    // file's values below.
    const Parameters drive = s.parameters();
    const int type = s.deviceType();

    s.worker().setSettingsFileName(file);
    const int m = s.mark();
    s.post(Connection::TaskLoadFile);
    o = s.barrier(0);
    if (!o.ok())
        return fail(c, o);
    // The refusal text is left empty here. Only a lost drive (ExitNoAnswer) ends the command at
    // this point; refusals and warnings are sorted in the loop below.
    o = s.errorsOutcome(m, QString(),
                        QStringLiteral("The drive stopped answering before the settings were written; nothing was "
                                       "written to it."));
    if (o.status == ExitNoAnswer)
        return fail(c, o);
    QJsonArray warnings;
    QStringList refusals;
    // Warnings are printed and kept in the JSON. Every other error counts as a refusal.
    for (const QString &e : s.errorsSince(m)) {
        if (e.startsWith(QLatin1String("Warning"))) {
            c.out.message(htmlToPlainText(e));
            warnings.append(htmlToPlainText(e));
        } else {
            refusals << htmlToPlainText(e);
        }
    }
    c.out.document().insert(QStringLiteral("warnings"), warnings);
    // Only a Params event with its flag set carries the file's values as the worker accepted them.
    // Without one, the load counts as refused even when there is no error text.
    const int got = s.find(m, WorkerEvent::Params, [](const WorkerEvent &e) { return e.flag; });
    if (!refusals.isEmpty() || got < 0) {
        return c.out.finish(ExitRefused, refusals.join(QLatin1Char('\n')) +
                                             QStringLiteral(" Nothing was written to the drive."));
    }
    const Parameters loaded = s.log()[got].params;

    // This drive's own limits decide, not the ones stored in the file.
    QStringList outside;
    int count = 0;
    for (int i = 0; i < loaded.count(); ++i) {
        const Parameter p = loaded.at(i);
        const Parameter limits = drive.get(p.name);
        if (!applied(p, type))
            continue;
        ++count;
        // The same range rule as cmdSet applies, now with this drive's limits. A parameter whose
        // min exceeds max is not checked.
        if (limits.min <= limits.max && (p.value < limits.min || p.value > limits.max))
            outside << QStringLiteral("  %1 = %2 (this drive: min %3, max %4)")
                           .arg(p.name, number(p.value), number(limits.min), number(limits.max));
    }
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
        // Each applied parameter is compared in raw units against the value the file asked for.
        if (r.toRaw(r.value) != p.toRaw(p.value))
            differ << QStringLiteral("  %1 reads back %2 instead of %3").arg(p.name, number(r.value), number(p.value));
    }
    c.out.document().insert(QStringLiteral("applied"), count);
    c.out.document().insert(QStringLiteral("saved"), c.opt.save);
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

// The poll's three texts with their flags, as one JSON document carries them.
void insertPoll(QJsonObject &doc, const DrivePoll &poll)
{
    // Fills in the poll's three sections: status, faults and inputs, each with its flags.
    const DrivePoll::Texts t = poll.texts();
    doc.insert(QStringLiteral("status"), textJson(t.status, poll.statusFlags()));
    doc.insert(QStringLiteral("faults"), textJson(t.faults, poll.faultFlags()));
    doc.insert(QStringLiteral("inputs"), textJson(t.inputs, poll.inputFlags()));
}

void printPoll(Ctx &c, const DrivePoll &poll, bool clearScreen)
{
    // In JSON mode each poll becomes a document of its own, with a timestamp, emitted at once; the
    // run's document is not used.
    if (c.out.json()) {
        QJsonObject doc;
        doc.insert(QStringLiteral("command"), QStringLiteral("status"));
        doc.insert(QStringLiteral("port"), c.port);
        doc.insert(QStringLiteral("address"), c.address);
        doc.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        insertPoll(doc, poll);
        c.out.emitDocument(doc);
        return;
    }
    const DrivePoll::Texts t = poll.texts();
    // The ANSI sequences move the cursor home and erase the screen, so each poll redraws in place.
    if (clearScreen)
        c.io.out->write("\x1b[H\x1b[2J");
    c.out.line(QStringLiteral("Status"));
    c.out.line(t.status);
    c.out.line();
    c.out.line(QStringLiteral("Faults"));
    c.out.line(t.faults);
    c.out.line();
    c.out.line(QStringLiteral("Inputs"));
    c.out.line(t.inputs);
}

// Shown means the wanted poll came, Waited means time ran out, and Failed means the drive was lost
// or the run was interrupted.
enum class PollEnd { Shown, Waited, Failed };

// Waits until a poll after `from` shows what `want` looks for (Shown) or `ms` pass (Waited);
// `poll` is then the last poll, if any came. Failed: the drive was lost, or the user
// interrupted; `o` says which.
PollEnd waitForPoll(DriveSession &s, int from, int ms, const std::function<bool(const DrivePoll &)> &want,
                    DrivePoll &poll, Outcome &o, const std::function<void()> &tick = nullptr)
{
    // An unanswered poll ends the wait too: the worker disconnects after it.
    const DriveSession::Wait w = s.waitUntil(
        [&] { return s.lost(from) || (s.lastPoll(from, poll) && (!poll.answered || want(poll))); }, ms, tick);
    // An interrupt wins over any poll that may have arrived.
    if (w == DriveSession::Interrupted) {
        o = DriveSession::waitOutcome(w, ms);
        return PollEnd::Failed;
    }
    // poll.index >= from limits the unanswered-poll check to a poll that belongs to this wait.
    if (s.lost(from) || (poll.index >= from && !poll.answered)) {
        // A failed poll reports its error, then disconnects.
        s.waitUntil([&] { return s.lost(from); }, s.budget(1));
        o = lostOutcome(s, from);
        return PollEnd::Failed;
    }
    // Done means the condition held. Anything else that gets this far is a timeout.
    return w == DriveSession::Done ? PollEnd::Shown : PollEnd::Waited;
}

// The next poll after `from` that the drive answered; false when it is lost or the wait ends.
bool nextPoll(DriveSession &s, int from, DrivePoll &poll, Outcome &o)
{
    // Any answered poll satisfies the wait. Running out of time is turned into a timeout outcome,
    // so a false return always carries a reason in `o`.
    const int ms = s.budget(DriveSession::pollExchanges, DriveSession::pollIntervalMs);
    const PollEnd end = waitForPoll(s, from, ms, [](const DrivePoll &) { return true; }, poll, o);
    if (end == PollEnd::Waited)
        o = DriveSession::waitOutcome(DriveSession::TimedOut, ms);
    return end == PollEnd::Shown;
}

int cmdStatus(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    // The first poll is asked for at once; the worker polls every third of a second after it.
    DrivePoll poll;
    // The mark is taken before the poll is requested, so the requested poll comes after it.
    const int m = s.mark();
    s.post(Connection::TaskStatusPoll);
    if (!nextPoll(s, m, poll, o))
        return fail(c, o);
    // A one-shot status goes into the run's document as JSON, or is printed as text.
    if (!c.opt.watch) {
        if (c.out.json())
            insertPoll(c.out.document(), poll);
        else
            printPoll(c, poll, false);
        return c.out.finish(ExitOk);
    }

    // Every poll of the worker's idle tick, until the count is reached, the user interrupts or
    // the drive is lost.
    c.out.setCompact(true);
    // The screen is cleared only for text on a terminal. Otherwise a blank line separates one poll
    // from the next.
    const bool clear = c.io.outIsTerminal && !c.out.json();
    for (int shown = 1;; ++shown) {
        if (shown > 1 && !clear)
            c.out.line();
        printPoll(c, poll, clear);
        // --updates 0 means no limit. With --updates N, the N-th shown poll ends the watch.
        if (c.opt.updates > 0 && shown >= c.opt.updates)
            return ExitOk;
        // The next wait starts after the poll just shown, so the same poll is never shown twice.
        if (!nextPoll(s, poll.index + 1, poll, o))
            return o.status == ExitInterrupted ? ExitOk : fail(c, o); // an interrupt is the usual end of watching
    }
}

int cmdCapture(Ctx &c)
{
    addTarget(c);
    // Every named output file is checked before the drive is opened.
    for (const QString *file : {&c.opt.csv, &c.opt.html, &c.opt.png}) {
        if (file->isEmpty())
            continue;
        const QString problem = writableProblem(*file);
        if (!problem.isEmpty())
            return c.out.finish(ExitRefused, problem + QStringLiteral(" Nothing was sent to the drive."));
    }
    // --png needs a QGuiApplication instance, which cliNeedsGui asks main to create.
    if (!c.opt.png.isEmpty() && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return c.out.finish(ExitUsage, QStringLiteral("--png needs the program's graphics support"));

    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    const Parameters drive = s.parameters();
    const double base = s.worker().captureClockHz();
    // A requested rate above the capture clock cannot be reached by any divider.
    if (c.opt.rate > base)
        return c.out.finish(ExitUsage, QStringLiteral("--rate %1 is above the capture clock of the %2 (%3 Hz).")
                                           .arg(number(c.opt.rate), modelName(drive), number(base)));

    QList<bool> selected;
    // One selection flag per channel-table entry, in table order, taken from the --channels keys.
    // count is the number of selected channels.
    const QList<CaptureData> table = Connection::channelTable(drive::countsPerAmpere);
    int count = 0;
    for (const CaptureData &ch : table) {
        selected << c.opt.channels.contains(ch.key);
        count += selected.last() ? 1 : 0;
    }
    // Example: a 10000 Hz clock and --rate 3000 give 10000 / 3000 - 1 = 2.33, rounded to a divider
    // of 2. The interval is then 3 / 10000 s = 0.3 ms, so the real rate is about 3333 Hz.
    const double divider = std::round(base / c.opt.rate - 1.0);
    const double interval = (divider + 1.0) / base;
    // The buffer's words are shared among the selected channels, rounded up per channel. With 3
    // channels, each gets ceil(words / 3) samples, one per interval.
    const double duration = std::ceil(double(captureBufferWords) / count) * interval;
    // Without --timeout, the wait is 10 s for an untriggered capture (trigger 0) and 60 s for a
    // triggered one.
    const double waitSeconds = c.opt.timeout > 0 ? c.opt.timeout : (c.opt.trigger == 0 ? 10.0 : 60.0);

    Connection &w = s.worker();
    w.setCaptureSettings(c.opt.rate, c.opt.trigger, selected);
    // The stimulus is switched on (last argument true) for the capture and switched off below if
    // the drive is still connected.
    if (c.opt.stimulus)
        w.setStimulus(c.opt.stimulusLevel1, c.opt.stimulusDuration1, c.opt.stimulusLevel2, c.opt.stimulusDuration2,
                      true);
    const int m = s.mark();
    s.post(Connection::TaskStartCapture);
    QElapsedTimer clock;
    clock.start();
    // The drive fills its buffer (after the trigger), the next poll notices, then the worker
    // downloads it in a task of its own. A refused start, or a lost drive, ends it early.
    const auto downloading = [](const WorkerEvent &e) { return e.text == QLatin1String("Downloading.."); };
    // The capture is over when the download task has finished, when the start task finished with
    // its flag false (refused), or when the drive is lost.
    const auto ended = [&] {
        const int start = s.finished(m, Connection::TaskStartCapture);
        return s.finished(m, Connection::TaskDownloadCapture) >= 0 || (start >= 0 && !s.log()[start].flag) ||
               s.lost(m);
    };
    // The idle poll that notices the end comes within a third of a second.
    int ms = int((duration + waitSeconds) * 1000) + DriveSession::pollIntervalMs + s.exchangeMs();
    // The first phase lasts until the worker reports "Downloading..". Its progress bar shows
    // elapsed time over the capture's duration when untriggered, and stays indeterminate (-1)
    // while waiting for a trigger.
    DriveSession::Wait wait = s.waitUntil([&] { return ended() || s.find(m, WorkerEvent::CaptureText, downloading) >= 0; },
                                          ms, [&] {
                                              if (c.opt.trigger == 0)
                                                  c.out.progress(QStringLiteral("Capturing"),
                                                                 double(clock.elapsed()) / 1000.0 / duration);
                                              else
                                                  c.out.progress(QStringLiteral("Waiting for the trigger"), -1);
                                          });
    // Only a timeout in the first phase counts as a missing trigger or an incomplete capture.
    const bool triggerMissing = wait == DriveSession::TimedOut;
    if (wait == DriveSession::Done) {
        // The download gets a budget of its own, measured in bus exchanges.
        ms = s.budget(captureDownloadExchanges);
        wait = s.waitUntil(ended, ms, [&] { c.out.progress(QStringLiteral("Downloading the capture"), -1); });
    }
    if (c.opt.stimulus && s.connected())
        w.setStimulus(c.opt.stimulusLevel1, c.opt.stimulusDuration1, c.opt.stimulusLevel2, c.opt.stimulusDuration2,
                      false);
    if (triggerMissing) {
        s.barrier(0);
        return c.out.finish(ExitNoAnswer,
                            c.opt.trigger == 0
                                ? QStringLiteral("The capture did not complete within %1 s.").arg(number(duration + waitSeconds))
                                : QStringLiteral("No capture within %1 s: the trigger did not come. Make the drive "
                                                 "meet the trigger (or use --stimulus), or wait longer with --timeout.")
                                      .arg(number(duration + waitSeconds)));
    }
    // A timeout or interrupt during the download fails with the wait's own outcome.
    if (wait != DriveSession::Done)
        return fail(c, DriveSession::waitOutcome(wait, ms));
    o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    // The Plot event carries the downloaded channels.
    const int got = s.find(m, WorkerEvent::Plot);
    if (got < 0)
        return c.out.finish(ExitNoAnswer, QStringLiteral("The drive stopped answering."));
    const QList<CaptureData> channels = s.log()[got].capture;
    const QDateTime when = QDateTime::currentDateTime();

    QString problem;
    // The files are written in the order CSV, HTML, PNG. The first failure ends the command, and
    // files already written stay.
    if (!c.opt.csv.isEmpty() && !saveBytes(c.opt.csv, captureCsvText(channels).toUtf8(), problem))
        return c.out.finish(ExitRefused, problem);
    if (!c.opt.html.isEmpty()) {
        QString page = buildScopeReport(channels, drive.toHtml(), modelName(drive), when);
        // The page loads its plotting scripts relative to the flot folder's examples; point it
        // there, so the file shows its plots wherever it is saved.
        const QString flot = flotFolder();
        // The base tag is added only when the flot folder holds jquery.flot.js, and only to a page
        // that contains "<head>" followed by a newline.
        if (QFileInfo(flot + QStringLiteral("/jquery.flot.js")).isFile()) {
            const QString baseTag = QStringLiteral("<base href=\"%1\">\n")
                                        .arg(QUrl::fromLocalFile(flot + QStringLiteral("/examples/")).toString());
            page.replace(QStringLiteral("<head>\n"), QStringLiteral("<head>\n") + baseTag);
        }
        if (!saveBytes(c.opt.html, page.toUtf8(), problem))
            return c.out.finish(ExitRefused, problem);
    }
    if (!c.opt.png.isEmpty()) {
        const QImage image = renderCapturePlots(channels, modelName(drive), when);
        QByteArray png;
        QBuffer buffer(&png);
        // An empty problem means the drawing or the PNG encoding failed rather than the save.
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
            !saveBytes(c.opt.png, png, problem))
            return c.out.finish(ExitRefused, problem.isEmpty() ? QStringLiteral("Cannot draw the plots.") : problem);
    }

    QJsonArray list;
    // Each selected channel gets one summary line. min and max are seeded from its first sample,
    // so an empty channel shows 0 and 0.
    c.out.line(QStringLiteral("Sample interval %1 ms").arg(number(interval * 1000)));
    for (const CaptureData &ch : channels) {
        if (!ch.selected)
            continue;
        double lo = 0, hi = 0;
        QJsonArray samples;
        for (int i = 0; i < ch.samples.size(); ++i) {
            const QPointF &p = ch.samples[i];
            lo = i == 0 ? p.y() : qMin(lo, p.y());
            hi = i == 0 ? p.y() : qMax(hi, p.y());
            samples.append(QJsonArray{p.x(), p.y()});
        }
        c.out.line(QStringLiteral("%1 (%2): %3 samples, min %4, max %5")
                       .arg(ch.key, ch.name)
                       .arg(ch.samples.size())
                       .arg(number(lo), number(hi)));
        QJsonObject j;
        j.insert(QStringLiteral("key"), ch.key);
        j.insert(QStringLiteral("name"), ch.name);
        j.insert(QStringLiteral("unit"), ch.unit);
        j.insert(QStringLiteral("group"), ch.group);
        j.insert(QStringLiteral("samples"), samples);
        list.append(j);
    }
    c.out.document().insert(QStringLiteral("sampleInterval"), interval);
    c.out.document().insert(QStringLiteral("channels"), list);
    return c.out.finish(ExitOk);
}

int cmdFlash(Ctx &c)
{
    addTarget(c);
    const QString name = c.opt.args[2];
    const QString file = QFileInfo(name).absoluteFilePath();
    c.out.document().insert(QStringLiteral("file"), name);
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
        return c.out.finish(ExitRefused, QStringLiteral("Cannot read %1. Nothing was sent to the drive.").arg(name));

    // The file is checked against the drive's type before the drive is restarted into its
    // loader, so a wrong file leaves the drive running. The scan tells the type of a loader too.
    DriveSession s(c.opt.trace);
    FirmwareFile firmware;
    bool checked = false;
    // Loads the firmware file for the given type. checked records success, so the check is not
    // repeated after the open.
    auto check = [&](int type) -> Outcome {
        const QString result = firmware.load(file, type);
        checked = result.isEmpty();
        if (checked)
            return {};
        return {ExitRefused, QStringLiteral("Error: %1 (%2, for the %3). Nothing was sent to the drive.")
                                 .arg(result, name, deviceTypeName(type, true))};
    };
    Outcome o;
    // A scanned address is looked up by scan first, which also reports the type of a drive already
    // in its loader.
    if (drive::isScannedAddress(c.address)) {
        QList<NodeType> nodes;
        o = s.scan(c.port, nodes);
        if (!o.ok())
            return fail(c, o);
        const NodeType *node = nullptr;
        for (const NodeType &n : nodes)
            if (n.address == c.address)
                node = &n;
        if (!node)
            return c.out.finish(ExitNoAnswer, DriveSession::noDriveText(c.port, c.address, nodes));
        o = check(node->deviceType);
        if (!o.ok())
            return fail(c, o);
    }
    // The third argument lets the session accept a drive that answers in its loader.
    o = s.open(c.port, c.address, true);
    if (!o.ok())
        return fail(c, o);
    // A drive reached without the scan is checked by the type it reports on connect.
    if (!checked && !s.inLoader()) {
        o = check(s.deviceType());
        if (!o.ok())
            return fail(c, o);
    }

    int loaderAddress = c.address;
    if (!s.inLoader()) {
        c.out.message(QStringLiteral("Restarting the drive into its firmware loader..."));
        const int m = s.mark();
        s.post(Connection::TaskRestartToLoader);
        s.post(Connection::TaskDisconnect);
        // The barrier covers the two tasks, restart and disconnect, within the drive's restart
        // time.
        o = s.barrier(2, s.waits().restartMs);
        if (o.ok())
            o = s.errorsOutcome(m);
        if (!o.ok())
            return fail(c, o);
        // The loader answers at the drive's address, or at one of its own (251..255).
        NodeType loader;
        // The loader is accepted at the drive's own address or at any address above
        // drive::lastFirmwareAddress.
        o = s.scanUntil(
            c.port,
            [&](const NodeType &n) {
                return n.inFirmwareUpgradeMode && (n.address == c.address || n.address > drive::lastFirmwareAddress);
            },
            s.comebackMs(), loader);
        // scanUntil gave no words, so the command supplies the advice to power-cycle the drive and
        // scan for it.
        if (o.status == ExitNoAnswer && o.message.isEmpty())
            o.message = QStringLiteral("The drive did not come back in its firmware loader within %1 s. Power it "
                                       "off and on, then find it with: korvala-cli scan %2")
                            .arg(s.comebackMs() / 1000)
                            .arg(c.port);
        if (!o.ok())
            return fail(c, o);
        loaderAddress = loader.address;
        o = s.open(c.port, loaderAddress, true);
        if (!o.ok())
            return fail(c, o);
        // The drive answered, but not in its loader, so the session is closed and the request
        // refused.
        if (!s.inLoader()) {
            s.close();
            return c.out.finish(ExitRefused, QStringLiteral("The drive at bus address %1 did not start its firmware "
                                                            "loader.")
                                                 .arg(loaderAddress));
        }
    }

    // The upload: the worker's progress lines, with the byte counts driving the progress bar.
    auto uploadBytes = [](qsizetype words) { return 64.0 * double((words + 31) / 32); };
    const double ioBytes = uploadBytes(firmware.ioFirmware.size());
    const double coreBytes = uploadBytes(firmware.coreFirmware.size());
    // A loader keeps refusals in its device status word until they are read, and the erase step
    // would count any it finds as its own. Right after a restart it holds one: the disconnect
    // that follows the restart writes the session parameter, which a loader does not have. So
    // the device errors are read first, as the window does after connecting; if there were any,
    // the worker disconnects (dropping the upgrade behind them) and the upgrade starts afresh.
    s.worker().setFirmwareFileName(file);
    int m = s.mark();
    s.post(Connection::TaskDeviceErrors);
    s.post(Connection::TaskFirmwareUpgrade);
    {
        const int ms = s.budget(2);
        const DriveSession::Wait w = s.waitUntil(
            [&] {
                // The upgrade has started once a Firmware event appears. A finished upgrade task
                // without one means the task was dropped behind the stale errors.
                return s.find(m, WorkerEvent::Firmware) >= 0 || s.finished(m, Connection::TaskFirmwareUpgrade) >= 0;
            },
            ms);
        if (w != DriveSession::Done)
            return fail(c, DriveSession::waitOutcome(w, ms));
        // With no Firmware event, stale errors caused the disconnect: the session reopens the
        // loader and posts the upgrade again from a new mark.
        if (s.find(m, WorkerEvent::Firmware) < 0) {
            const Outcome stale = s.errorsOutcome(m);
            if (stale.status == ExitNoAnswer)
                return fail(c, stale);
            o = s.open(c.port, loaderAddress, true);
            if (!o.ok())
                return fail(c, o);
            if (!s.inLoader())
                return c.out.finish(ExitRefused, QStringLiteral("The drive at bus address %1 left its firmware loader.")
                                                     .arg(loaderAddress));
            m = s.mark();
            s.post(Connection::TaskFirmwareUpgrade);
        }
    }
    // shown is the next log index to read. It persists across calls of the condition, so each
    // event is handled once.
    int shown = m;
    QString phase = QStringLiteral("Erasing");
    double fraction = -1;
    QElapsedTimer phaseClock;
    phaseClock.start();
    QElapsedTimer quiet;
    quiet.start();
    // The longest silence of the worker during an upgrade: the core's programming wait, or a
    // block of uploads between two progress lines.
    const int silenceMs = s.waits().coreProgramMs + s.budget(32);
    bool timedOut = false;
    // The 24-hour limit leaves completion, an interrupt or a stall as the only real ends of the
    // wait.
    const DriveSession::Wait w = s.waitUntil(
        [&] {
            for (; shown < s.log().size(); ++shown) {
                const WorkerEvent &e = s.log()[shown];
                if (e.kind != WorkerEvent::Firmware)
                    continue;
                quiet.restart();
                const QString text = htmlToPlainText(e.text);
                static const QRegularExpression bytes(QStringLiteral("^Uploaded bytes: (\\d+)$"));
                const QRegularExpressionMatch b = bytes.match(text);
                // "Uploaded bytes" lines only move the bar, as a fraction of the current image's
                // total: 128 of 256 bytes gives 0.5.
                if (b.hasMatch()) {
                    const double total = phase == QLatin1String("Uploading the core image") ? coreBytes : ioBytes;
                    fraction = total > 0 ? b.captured(1).toDouble() / total : -1;
                    continue;
                }
                c.out.message(text);
                // The phase follows prefixes of the worker's raw text. The raw text is used
                // because "<b>STEP2" includes markup.
                if (e.text.startsWith(QLatin1String("Done. Uploading")))
                    phase = QStringLiteral("Uploading the I/O side image"), fraction = 0;
                else if (e.text.startsWith(QLatin1String("<b>STEP2")))
                    phase = QStringLiteral("Uploading the core image"), fraction = 0;
                else if (e.text.startsWith(QLatin1String("Flashing QuarnelCore")))
                    phase = QStringLiteral("Programming the core"), fraction = 0, phaseClock.restart();
                else if (e.text.startsWith(QLatin1String("Erasing")))
                    phase = QStringLiteral("Erasing"), phaseClock.restart();
            }
            if (s.finished(m, Connection::TaskFirmwareUpgrade) >= 0)
                return true;
            timedOut = quiet.elapsed() > silenceMs;
            return timedOut;
        },
        24 * 3600 * 1000,
        [&] {
            // Erasing and core programming show elapsed time against their expected durations, so
            // the bar can pass 1 when they run long. Uploads show the byte fraction.
            if (phase == QLatin1String("Erasing"))
                c.out.progress(phase, double(phaseClock.elapsed()) / s.waits().eraseMs);
            else if (phase == QLatin1String("Programming the core"))
                c.out.progress(phase, double(phaseClock.elapsed()) / s.waits().coreProgramMs);
            else
                c.out.progress(phase, fraction);
        });
    // Appended to each failure after the restart, since the drive is left waiting in its loader.
    const QString stays = QStringLiteral("\nThe drive waits in its firmware loader at bus address %1: run flash again "
                                         "with a sound file, or power it off and on.")
                              .arg(loaderAddress);
    if (w == DriveSession::Interrupted)
        return c.out.finish(ExitInterrupted, QStringLiteral("Interrupted during the firmware upgrade.") + stays);
    if (timedOut)
        return c.out.finish(ExitNoAnswer, QStringLiteral("The firmware upgrade stopped reporting progress.") + stays);
    // A Firmware event with its flag set carries the worker's final words on the upgrade.
    const int doneAt = s.find(m, WorkerEvent::Firmware, [](const WorkerEvent &e) { return e.flag; });
    const QString final = doneAt >= 0 ? s.log()[doneAt].text : QString();
    const int end = s.finished(m, Connection::TaskFirmwareUpgrade);
    // Any "Communication error flags" text since the mark makes the failure ExitNoAnswer.
    // Otherwise the drive refused, ExitRefused.
    if (end < 0 || !s.log()[end].flag) {
        bool communication = false;
        for (int i = m; i < s.log().size(); ++i)
            communication = communication || s.log()[i].text.contains(QLatin1String("Communication error flags"));
        s.close();
        return c.out.finish(communication ? ExitNoAnswer : ExitRefused,
                            (final.isEmpty() ? QStringLiteral("The drive stopped answering.") : htmlToPlainText(final)) +
                                stays);
    }
    // The new firmware starts with a one-time address.
    o = s.close();
    if (!o.ok())
        return fail(c, o);
    NodeType started;
    // The new firmware must answer at drive::addressAfterUpgrade, outside its loader.
    o = s.scanUntil(
        c.port, [](const NodeType &n) { return n.address == drive::addressAfterUpgrade && !n.inFirmwareUpgradeMode; },
        s.comebackMs(), started);
    if (o.status == ExitNoAnswer && o.message.isEmpty())
        o.message = QStringLiteral("The firmware was installed, but the drive did not answer at bus address %1 within "
                                   "%2 s. Power it off and on, then find it with: korvala-cli scan %3")
                        .arg(drive::addressAfterUpgrade)
                        .arg(s.comebackMs() / 1000)
                        .arg(c.port);
    if (!o.ok())
        return fail(c, o);
    // The session reopens at the temporary address to read the new identity.
    o = s.open(c.port, drive::addressAfterUpgrade);
    if (!o.ok())
        return fail(c, o);
    QJsonObject info;
    QStringList lines;
    readIdentity(s, info, lines);
    c.out.line(QStringLiteral("Bus address: %1 (until the drive is powered off and on)").arg(drive::addressAfterUpgrade));
    for (const QString &l : lines)
        c.out.line(l);
    c.out.document().insert(QStringLiteral("newAddress"), drive::addressAfterUpgrade);
    c.out.document().insert(QStringLiteral("drive"), info);
    return c.out.finish(ExitOk);
}

// Posts the command with a read of the device errors behind it and waits until both have run.
Outcome command(DriveSession &s, const std::function<void()> &post, const QString &refusal)
{
    // The mark comes before the posts, so both the command and its error read are judged together.
    const int from = s.mark();
    post();
    s.post(Connection::TaskDeviceErrors);
    const Outcome b = s.barrier(commandExchanges);
    if (!b.ok())
        return b;
    // The refusal text is used when the drive refused. The second text is used when the drive fell
    // silent, since then it is unknown whether the command took effect.
    return s.errorsOutcome(from, refusal,
                           QStringLiteral("The drive stopped answering: whether it carried out the request is not known."));
}

// The power stage takes a moment to start or stop; the polls show when it has.
constexpr int powerStageMs = 3000;

int switchEnable(Ctx &c, bool enable)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    o = command(
        s,
        [&] {
            s.worker().setEnableRequest(enable);
            // A disable also clears the force-enable request.
            if (!enable)
                s.worker().setForceEnable(false);
            s.post(Connection::TaskEnable);
        },
        QStringLiteral("The drive refused the request."));
    if (!o.ok())
        return fail(c, o);
    DrivePoll poll;
    // Polls are taken only after the command has run.
    const int after = s.mark();
    const PollEnd end = waitForPoll(
        s, after, powerStageMs, [&](const DrivePoll &p) { return p.enabled() == enable; }, poll, o);
    if (end == PollEnd::Failed)
        return fail(c, o);
    // A negative index means no poll came at all.
    if (poll.index < 0)
        return fail(c, DriveSession::waitOutcome(DriveSession::TimedOut, powerStageMs));
    const bool on = poll.enabled();
    c.out.document().insert(QStringLiteral("enabled"), on);
    if (on != enable) {
        QString text = enable ? QStringLiteral("The drive did not enable.") : QStringLiteral("The drive is still enabled.");
        const QStringList why = poll.reasons();
        if (!why.isEmpty())
            text += QStringLiteral(" Reasons it shows: ") + why.join(QStringLiteral(", ")) + QLatin1Char('.');
        // A drive that stays enabled may not be using the software enable at all.
        if (!enable)
            text += QStringLiteral(" It may not require the software enable; remove its enable input.");
        text += QStringLiteral(" Details: korvala-cli status %1 %2").arg(c.port).arg(c.address);
        return c.out.finish(ExitRefused, text);
    }
    c.out.message(enable ? QStringLiteral("The drive is enabled.") : QStringLiteral("The drive is disabled."));
    return c.out.finish(ExitOk);
}

int cmdEnable(Ctx &c) { return switchEnable(c, true); }
int cmdDisable(Ctx &c) { return switchEnable(c, false); }

int cmdClearFaults(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    o = command(s, [&] { s.post(Connection::TaskClearFaults); }, QStringLiteral("The drive refused to clear its faults."));
    if (!o.ok())
        return fail(c, o);
    // A fault whose cause remains comes back at the drive's next supervision; the verdict is
    // taken from the idle poll that follows, a third of a second later.
    DrivePoll poll;
    // One poll interval plus its exchanges gives the next idle poll time to arrive.
    const int ms = s.budget(DriveSession::pollExchanges, DriveSession::pollIntervalMs);
    const PollEnd end = waitForPoll(s, s.mark(), ms, [](const DrivePoll &) { return true; }, poll, o);
    if (end == PollEnd::Failed)
        return fail(c, o);
    if (end == PollEnd::Waited)
        return fail(c, DriveSession::waitOutcome(DriveSession::TimedOut, ms));
    const QStringList faults = poll.activeFaults();
    QJsonArray list;
    for (const QString &f : faults)
        list.append(f);
    c.out.document().insert(QStringLiteral("faults"), list);
    if (!faults.isEmpty()) {
        return c.out.finish(ExitRefused,
                            QStringLiteral("Faults still present after clearing: %1. Remove their cause, then clear "
                                           "again; details: korvala-cli status %2 %3")
                                .arg(faults.join(QStringLiteral(", ")), c.port)
                                .arg(c.address));
    }
    c.out.message(QStringLiteral("No faults."));
    return c.out.finish(ExitOk);
}

int cmdHome(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    o = command(s, [&] { s.post(Connection::TaskStartHoming); },
                QStringLiteral("The drive refused to start homing: it homes only when homing is configured (HOMING) "
                               "and it runs enabled in position control."));
    if (!o.ok())
        return fail(c, o);
    // Without --timeout, homing gets 120 s.
    const int ms = int((c.opt.timeout > 0 ? c.opt.timeout : 120.0) * 1000);
    DrivePoll poll;
    const PollEnd end = waitForPoll(
        s, s.mark(), ms, [](const DrivePoll &p) { return !p.homing() || !p.activeFaults().isEmpty(); }, poll, o,
        [&] { c.out.progress(QStringLiteral("Homing"), -1); });
    // Only an interrupt is set apart from the other failures, because it still leads to an abort.
    const bool interrupted = end == PollEnd::Failed && o.status == ExitInterrupted;
    if (end == PollEnd::Waited || interrupted) {
        // Homing is not left running unattended.
        s.post(Connection::TaskAbortHoming);
        // The abort's outcome is not checked, and the message that follows states what happened.
        s.barrier(commandExchanges);
        if (interrupted)
            return c.out.finish(ExitInterrupted, QStringLiteral("Interrupted; homing was aborted."));
        return c.out.finish(ExitRefused, QStringLiteral("Homing did not finish within %1 s and was aborted. Check the "
                                                        "homing settings, or allow longer with --timeout.")
                                             .arg(ms / 1000));
    }
    // The remaining failures are a lost drive.
    if (end == PollEnd::Failed)
        return fail(c, o);
    const QStringList faults = poll.activeFaults();
    if (!faults.isEmpty())
        return c.out.finish(ExitRefused, QStringLiteral("Homing stopped with faults: %1.").arg(faults.join(QStringLiteral(", "))));
    c.out.message(QStringLiteral("Homing finished."));
    return c.out.finish(ExitOk);
}

int cmdRestart(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    const int m = s.mark();
    s.post(Connection::TaskRestart);
    s.post(Connection::TaskDisconnect);
    // The barrier waits for the restart and the disconnect within the drive's restart time.
    o = s.barrier(2, s.waits().restartMs);
    if (o.ok())
        o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    // A scanned address is watched by scanning until the drive answers. Any other address is
    // simply opened again.
    if (drive::isScannedAddress(c.address)) {
        NodeType back;
        o = s.scanUntil(c.port, [&](const NodeType &n) { return n.address == c.address; }, s.comebackMs(), back);
        if (o.status == ExitNoAnswer && o.message.isEmpty())
            o.message = QStringLiteral("The drive did not answer again within %1 s after its restart.")
                            .arg(s.comebackMs() / 1000);
    } else {
        o = s.open(c.port, c.address);
    }
    if (!o.ok())
        return fail(c, o);
    c.out.message(QStringLiteral("Restarted; the drive answers again at bus address %1.").arg(c.address));
    return c.out.finish(ExitOk);
}

int cmdMeasure(Ctx &c)
{
    addTarget(c);
    DriveSession s(c.opt.trace);
    Outcome o = s.open(c.port, c.address);
    if (!o.ok())
        return fail(c, o);
    // The measurement, then the download of its results that the worker posts when it succeeded.
    const int m = s.mark();
    s.post(Connection::TaskMeasureMotor);
    QElapsedTimer clock;
    // The budget covers the command, the download of the results, and the measurement's own
    // duration.
    const int ms = s.budget(commandExchanges + DriveSession::parameterSetExchanges, s.waits().measureMs);
    const DriveSession::Wait w = s.waitUntil(
        [&] {
            const int measured = s.finished(m, Connection::TaskMeasureMotor);
            if (measured < 0)
                return false;
            // The wait ends at a refused measurement, at a download finished after it, or at a
            // lost drive.
            return !s.log()[measured].flag || s.finished(measured, Connection::TaskDownload) >= 0 || s.lost(m);
        },
        ms,
        [&] {
            // The bar starts only once a Busy event with its flag set appears, and its clock
            // starts then.
            if (s.find(m, WorkerEvent::Busy, [](const WorkerEvent &e) { return e.flag; }) < 0)
                return;
            if (!clock.isValid())
                clock.start();
            c.out.progress(QStringLiteral("Measuring the motor"), double(clock.elapsed()) / s.waits().measureMs);
        });
    if (w != DriveSession::Done)
        return fail(c, DriveSession::waitOutcome(w, ms));
    o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    // The Params event holds the downloaded results. Without it, the lost-drive outcome explains
    // why.
    const int got = s.find(m, WorkerEvent::Params);
    if (got < 0)
        return fail(c, lostOutcome(s, m));
    const Parameters measured = s.log()[got].params;
    QJsonArray list;
    // Only MR and ML are reported from the measurement's results.
    for (const QString &name : {QStringLiteral("MR"), QStringLiteral("ML")}) {
        const Parameter p = measured.get(name);
        c.out.line(parameterLine(p, s.deviceType()));
        list.append(parameterJson(p, s.deviceType()));
    }
    c.out.document().insert(QStringLiteral("parameters"), list);
    return c.out.finish(ExitOk);
}

} // namespace

// Matches both "--png FILE" and "--png=FILE".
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
        // The options could not be parsed, so JSON is chosen by a literal "--json" among the
        // arguments.
        CliOutput out(*io.out, *io.err, args.contains(QStringLiteral("--json")), false);
        return out.finish(ExitUsage, problem);
    }
    // Version and help write straight to standard output, without the JSON document.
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
    // The interrupt flag is reset at the start of each run, so an earlier interrupt does not end
    // this one.
    DriveSession::resetInterrupt();

    CliOutput out(*io.out, *io.err, opt.json, io.errIsTerminal);
    out.document().insert(QStringLiteral("command"), opt.command);
    Ctx c{opt, out, io, QString(), 0};
    if (!opt.args.isEmpty())
        c.port = portOfListText(opt.args[0].trimmed());
    if (opt.args.size() >= 2)
        parseBusAddress(opt.args[1], c.address);

    const QString &cmd = opt.command;
    // Dispatch by exact command word. Any other word ends with a usage error.
    if (cmd == QLatin1String("ports")) return cmdPorts(c);
    if (cmd == QLatin1String("scan")) return cmdScan(c);
    if (cmd == QLatin1String("info")) return cmdInfo(c);
    if (cmd == QLatin1String("get")) return cmdGet(c);
    if (cmd == QLatin1String("set")) return cmdSet(c);
    if (cmd == QLatin1String("dump")) return cmdDump(c);
    if (cmd == QLatin1String("load")) return cmdLoad(c);
    if (cmd == QLatin1String("status")) return cmdStatus(c);
    if (cmd == QLatin1String("capture")) return cmdCapture(c);
    if (cmd == QLatin1String("flash")) return cmdFlash(c);
    if (cmd == QLatin1String("enable")) return cmdEnable(c);
    if (cmd == QLatin1String("disable")) return cmdDisable(c);
    if (cmd == QLatin1String("clear-faults")) return cmdClearFaults(c);
    if (cmd == QLatin1String("home")) return cmdHome(c);
    if (cmd == QLatin1String("restart")) return cmdRestart(c);
    if (cmd == QLatin1String("measure")) return cmdMeasure(c);
    return out.finish(ExitUsage, QStringLiteral("unknown command %1").arg(cmd));
}
