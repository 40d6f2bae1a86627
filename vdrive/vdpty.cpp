#include "vdpty.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

bool makeRaw(int fd)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B460800);
    cfsetospeed(&tio, B460800);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

bool VdPty::open(std::string *error)
{
    close();
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        if (error)
            *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        if (error)
            *error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
        ::close(fd);
        return false;
    }
    // The master's settings are the slave's: raw, so that no byte is echoed or translated
    // whichever side opens first. The slave is set again by the program that opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const bool raw = makeRaw(fd) && (slave < 0 || makeRaw(slave));
    if (slave >= 0)
        ::close(slave);
    if (!raw) {
        if (error)
            *error = std::string("cannot set the pseudo-terminal to raw mode: ") + strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = name;
    return true;
}

void VdPty::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int VdPty::read(uint8_t *buffer, int size, int timeoutMs)
{
    if (fd_ < 0)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return 0;
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(size));
    if (n > 0)
        return static_cast<int>(n);
    // Nobody has the slave side open (EIO), or it has just been closed.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;
}

int VdPty::bytesCrossed(double seconds)
{
    if (!(seconds > 0))
        return 0;
    // The small allowance keeps a wait that ends exactly on a byte's time from counting one
    // byte short through rounding.
    return static_cast<int>(seconds / byteSeconds() + 1e-9);
}

bool VdPty::write(const uint8_t *bytes, int count, bool pace)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto perByte = std::chrono::duration<double>(byteSeconds());
    int written = 0;
    auto lastProgress = start;
    while (written < count) {
        int allowed = count - written;
        if (pace) {
            // Bytes that have crossed the line by now; sleep until the next one has.
            const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            allowed = std::min(count, bytesCrossed(elapsed)) - written;
            if (allowed <= 0) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<clock::duration>(
                                                          perByte * (written + 1)));
                continue;
            }
        }
        const ssize_t n = ::write(fd_, bytes + written, static_cast<size_t>(allowed));
        if (n > 0) {
            written += static_cast<int>(n);
            lastProgress = clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (clock::now() - lastProgress > std::chrono::milliseconds(200))
            return false;
        pollfd p{fd_, POLLOUT, 0};
        (void)poll(&p, 1, 10);
    }
    return true;
}
