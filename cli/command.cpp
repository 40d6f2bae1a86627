#include "command.h"

#include "devicetype.h"
#include "portlist.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

Ctx::Ctx(const CliOptions &options, CliOutput &output, const CliIo &streams) : opt(options), out(output), io(streams)
{
    if (!opt.args.isEmpty()) {
        port = portOfListText(opt.args[0].trimmed());
        out.document().insert(QStringLiteral("port"), port);
    }
    if (opt.args.size() >= 2) {
        parseBusAddress(opt.args[1], address);
        out.document().insert(QStringLiteral("address"), address);
    }
}

int openDrive(Ctx &c, DriveSession &s, DriveMode mode)
{
    return openDrive(c, s, c.address, mode);
}

int openDrive(Ctx &c, DriveSession &s, int address, DriveMode mode)
{
    const Outcome o = s.open(c.port, address, mode == DriveMode::FirmwareOrLoader);
    return o.ok() ? ExitOk : fail(c, o);
}

int fail(Ctx &c, const Outcome &o)
{
    return c.out.finish(o.status, o.message);
}

// The errors that ended the connection since `from`.
Outcome lostOutcome(DriveSession &s, int from)
{
    const Outcome e = s.errorsOutcome(from);
    return e.ok() ? Outcome{ExitNoAnswer, QStringLiteral("The drive stopped answering.")} : e;
}


PollEnd waitForPoll(DriveSession &s, int from, int ms, const std::function<bool(const DrivePoll &)> &want,
                    DrivePoll &poll, Outcome &o, const std::function<void()> &tick)
{
    // An unanswered poll ends the wait too: the worker disconnects after it.
    const DriveSession::Wait w = s.waitUntil(
        [&] { return s.lost(from) || (s.lastPoll(from, poll) && (!poll.answered || want(poll))); }, ms, tick);
    if (w == DriveSession::Interrupted) {
        o = DriveSession::waitOutcome(w, ms);
        return PollEnd::Failed;
    }
    if (s.lost(from) || (poll.index >= from && !poll.answered)) {
        // A failed poll reports its error, then disconnects.
        s.waitUntil([&] { return s.lost(from); }, s.budget(1));
        o = lostOutcome(s, from);
        return PollEnd::Failed;
    }
    return w == DriveSession::Done ? PollEnd::Shown : PollEnd::Waited;
}

QString number(double v)
{
    return QString::number(v, 'g', 12);
}

QString modelName(const Parameters &p)
{
    return deviceTypeName(int(p.get(QStringLiteral("HWTYPE")).value), true);
}

bool supportedOn(const Parameter &p, int deviceType)
{
    return p.supportsDevice(deviceTypeName(deviceType, false));
}

QString parameterLine(const Parameter &p, int deviceType)
{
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

bool isStandardOutput(const QString &file)
{
    // The program's own fd 1 is not the user's standard output (see main.cpp), so these names
    // must not be opened as paths.
    return file == QLatin1String("-") || file == QLatin1String("/dev/stdout") || file == QLatin1String("/dev/fd/1") ||
           file == QLatin1String("/proc/self/fd/1");
}

QString outputName(const QString &file)
{
    return isStandardOutput(file) ? QStringLiteral("standard output") : file;
}

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

// A file the command will write: refused before anything is sent when its folder is missing or
// not writable, or when it is a folder, or a device or FIFO this user may not write. A device is
// opened once to ask the system (a terminal without a line, a device that is not there); a FIFO
// is not, since closing it would end what its reader reads. A device or FIFO is written into,
// so its folder does not matter.
QString writableProblem(const QString &file)
{
    if (isStandardOutput(file))
        return QString();
    const QByteArray path = QFile::encodeName(file);
    const auto refuse = [&](int error) { return QStringLiteral("Cannot write %1: %2.").arg(file, systemReason(error)); };
    struct stat st;
    if (stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return refuse(EISDIR);
        if (access(path.constData(), W_OK) != 0)
            return refuse(errno);
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            const int fd = open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return refuse(errno);
            close(fd);
        }
        if (!S_ISREG(st.st_mode))
            return QString();
    } else if (errno != ENOENT) {
        return refuse(errno);
    }
    // A new or regular file is replaced through a file beside it: its folder must take one.
    const QString dir = QFileInfo(file).absolutePath();
    if (access(QFile::encodeName(dir).constData(), W_OK) != 0)
        return QStringLiteral("Cannot write %1: %2 (the folder %3).").arg(file, systemReason(errno), dir);
    return QString();
}

bool saveBytes(const QString &file, const QByteArray &bytes, QString &problem)
{
    QString reason;
    if (writeWholeFile(file, bytes, &reason))
        return true;
    problem = QStringLiteral("Cannot write %1: %2").arg(file, reason);
    return false;
}

bool saveOutput(Ctx &c, const QString &file, const QByteArray &bytes, QString &problem)
{
    if (!isStandardOutput(file))
        return saveBytes(file, bytes, problem);
    c.out.results(bytes);
    problem.clear();
    return !c.out.outputFailed();
}

} // namespace cli
