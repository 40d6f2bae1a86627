// Test helper: the far end of a pseudo-terminal, played by the test itself.
// The bus library opens the slave side by its path; the test reads requests from and writes
// replies to the master side.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

class PtyPeer
{
public:
    PtyPeer()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slavePath = QByteArray(ptsname(master));
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPeer() { hangUp(); }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool ok() const { return master >= 0 && !slavePath.isEmpty(); }
    const char *path() const { return slavePath.constData(); }

    void write(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                waitFor(POLLOUT, 100);
        }
    }

    // Reads what arrives until `count` bytes came or the line stayed silent for `quietMs`.
    QByteArray read(int count = 4096, int quietMs = 50) const
    {
        QByteArray got;
        char buf[512];
        while (got.size() < count) {
            const ssize_t n = ::read(master, buf, size_t(qMin<qsizetype>(sizeof buf, count - got.size())));
            if (n > 0) {
                got.append(buf, n);
                continue;
            }
            if (!waitFor(POLLIN, quietMs))
                break;
        }
        return got;
    }

    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

private:
    bool waitFor(short events, int ms) const
    {
        pollfd p{master, events, 0};
        return poll(&p, 1, ms) > 0 && (p.revents & events);
    }

    int master = -1;
    QByteArray slavePath;
};

// A packet framed with CRC-16/ARC computed bit by bit (independently of the library's tables).
inline QByteArray framed(const QByteArray &body)
{
    uint16_t crc = 0;
    for (char c : body) {
        crc ^= static_cast<uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    QByteArray out = body;
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}
