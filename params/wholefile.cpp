#include "wholefile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Straight into the device or FIFO: no creation, no truncation, no rename.
bool writeInto(const QString &path, const QByteArray &bytes, QString &reason)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking for the open only: a FIFO without a reader fails with ENXIO instead of
    // waiting for one, and a terminal does not become the controlling one.
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = errno == ENXIO ? QStringLiteral("nothing reads from it") : systemReason(errno);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? systemReason(errno) : QStringLiteral("it took no more bytes");
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        reason = systemReason(errno);
        return false;
    }
    return true;
}

} // namespace

bool isSpecialFile(const QString &path)
{
    const QFileInfo info(path); // follows symbolic links
    return info.exists() && !info.isFile() && !info.isDir();
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    QString why;
    bool ok;
    if (QFileInfo(path).isDir()) {
        why = QStringLiteral("it is a folder");
        ok = false;
    } else if (isSpecialFile(path)) {
        ok = writeInto(path, bytes, why);
    } else {
        // Unbuffered, so that a write the file system cuts short (full, or over a size limit)
        // fails here: left to the flush inside commit(), the failure goes unreported and the
        // shortened file replaces the old one.
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (!ok) {
            why = file.errorString();
        } else if (file.write(bytes) != bytes.size()) {
            why = QStringLiteral("the file system took only part of it (full disk or size limit); any earlier file "
                                 "is unchanged");
            file.cancelWriting();
            ok = false;
        } else if (!file.commit()) {
            why = file.errorString();
            ok = false;
        }
    }
    if (!ok && reason)
        *reason = why;
    return ok;
}
