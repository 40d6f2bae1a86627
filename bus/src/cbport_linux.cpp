// Linux serial port layer: termios raw 8N1 at a fixed rate, exclusive use, bounded waits, and
// the low-latency flag of Linux serial drivers.
#include "cbport.h"

#include "cbinternal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum { READ_AHEAD = 256 };

struct PortSlot {
    uint8_t type;          // 1 = serial device, the only type the byte primitives accept
    bool inUse;
    int fd;
    unsigned readTimeoutMs;
    uint8_t tx[CB_TX_BUFFER];
    int32_t txCount;
    uint8_t rx[READ_AHEAD];  // bytes read from the device but not yet handed out
    int16_t rxHead;
    int16_t rxCount;
};

PortSlot slots[CB_MAX_PORTS];
bool slotsInitialised = false;
int lastError = 0;

void initialiseSlots()
{
    if (slotsInitialised)
        return;
    for (auto &s : slots) {
        s.type = 0;
        s.inUse = false;
        s.fd = -1;
        s.txCount = 0;
        s.rxHead = s.rxCount = 0;
    }
    slotsInitialised = true;
}

PortSlot *usableSlot(uint8_t slot)
{
    if (slot >= CB_MAX_PORTS || !slotsInitialised)
        return nullptr;
    PortSlot &s = slots[slot];
    return s.inUse && s.type == 1 ? &s : nullptr;
}

bool startsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

speed_t speedOf(int baudRate)
{
    switch (baudRate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    default: return B0;
    }
}

bool knownRate(int baudRate)
{
    static const int rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
                                57600, 115200, 128000, 256000, 460800};
    for (int r : rates)
        if (r == baudRate)
            return true;
    return false;
}

// COM<n> names the n-th serial port of the machine; other names are device paths already.
void devicePathOf(const char *portName, char *path, size_t size)
{
    if (startsWith(portName, "COM")) {
        char *end = nullptr;
        const long n = strtol(portName + 3, &end, 10);
        if (end != portName + 3 && *end == '\0' && n >= 1 && n <= 256) {
            snprintf(path, size, "/dev/ttyS%ld", n - 1);
            return;
        }
    }
    snprintf(path, size, "%s", portName);
}

// A link elsewhere (such as the virtual drive's --link) that names a device under /dev/.
bool linksIntoDev(const char *portName)
{
    char resolved[PATH_MAX];
    return portName[0] == '/' && realpath(portName, resolved) && startsWith(resolved, "/dev/");
}

// The pseudo-terminal multiplexer (/dev/ptmx) and the masters it hands out: opening one makes
// a new terminal pair with nobody on the far side, so it never leads to a drive.
bool ptyMultiplexer(dev_t device)
{
    return device == makedev(5, 2) || (major(device) >= 128 && major(device) <= 135);
}

// Whether the kernel's tty layer drives this character device. Its sysfs entry names the class.
// Pseudo-terminal slaves have none (majors 136..143); any other device without one (a system
// without sysfs) is looked up in the tty layer's own table of drivers and their device numbers.
bool ttyDevice(dev_t device)
{
    if (ptyMultiplexer(device))
        return false;
    if (major(device) >= 136 && major(device) <= 143)
        return true;
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *slash = strrchr(target, '/');
        return strcmp(slash ? slash + 1 : target, "tty") == 0;
    }
    FILE *drivers = fopen("/proc/tty/drivers", "re");
    if (!drivers)
        return false;
    // "name  /dev/prefix  major  minor[-last]  type", for example
    // "pty_slave  /dev/pts  136 0-1048575 pty:slave".
    bool found = false;
    char line[256];
    while (!found && fgets(line, sizeof line, drivers)) {
        unsigned driverMajor = 0, first = 0, last = 0;
        char minors[32];
        if (sscanf(line, "%*s %*s %u %31s", &driverMajor, minors) != 2)
            continue;
        if (sscanf(minors, "%u-%u", &first, &last) == 1)
            last = first;
        found = driverMajor == major(device) && minor(device) >= first && minor(device) <= last;
    }
    fclose(drivers);
    return found;
}

// Whether `path` names a terminal, told from the path alone: opening a device can act on it (a
// watchdog starts counting down, a tape rewinds), so nothing is opened before this holds. Links
// are followed (/dev/serial/by-id/...). 0, or the error number: ENOTTY for anything that is not
// a terminal.
int checkTerminal(const char *path, dev_t &device)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode) || !ttyDevice(st.st_rdev))
        return ENOTTY;
    device = st.st_rdev;
    return 0;
}

// Gives the port back. The exclusive-use flag belongs to the terminal, not to this descriptor: a
// terminal that outlives the close (a pseudo-terminal whose other side stays open, as the virtual
// drive's does) would otherwise refuse every later open by an ordinary user as busy.
void releasePort(int fd)
{
    (void)ioctl(fd, TIOCNXCL);
    close(fd);
}

// `held`: this open has already made the port its own (the lock and the exclusive-use flag);
// before that, the flag may be another program's and stays as it is.
int fail(int fd, const char *message, int error, bool held = false)
{
    lastError = error;
    puts(message);
    fflush(stdout);
    if (fd >= 0 && held)
        releasePort(fd);
    else if (fd >= 0)
        close(fd);
    return -1;
}

// USB serial adapters hold received bytes back for their latency timer (16 ms by default),
// which would dominate every exchange; ask the driver to pass them on at once.
void requestLowLatency(int fd)
{
    serial_struct serial;
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
}

} // namespace

int cbPortLastError() { return lastError; }

int openComPort(const char *portName, int baudRate)
{
    lastError = 0;
    if (!knownRate(baudRate) || speedOf(baudRate) == B0) {
        puts("invalid baudrate");
        fflush(stdout);
        return -1;
    }
    char path[128];
    devicePathOf(portName, path, sizeof path);

    dev_t device = 0;
    if (const int error = checkTerminal(path, device))
        return fail(-1, "unable to open comport", error);
    // Non-blocking so that a port whose modem lines are down never stalls the open; every
    // read and write below waits in poll() with its own bound instead.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(-1, "unable to open comport", errno);
    // The name may have been pointed elsewhere since it was checked.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != device)
        return fail(fd, "unable to open comport", ENOTTY);
    // Exclusive use: TIOCEXCL keeps other openers out (root ignores it), the lock keeps out
    // every program that also locks, root or not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(fd, "unable to open comport", errno == EWOULDBLOCK ? EBUSY : errno);

    termios tio;
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0)
        return fail(fd, "unable to set comport dcb settings", errno);
    (void)ioctl(fd, TIOCEXCL);
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speedOf(baudRate)) != 0 || cfsetospeed(&tio, speedOf(baudRate)) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail(fd, "unable to set comport cfg settings", errno, true);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK))
        return fail(fd, "unable to set comport time-out settings", errno, true);
    requestLowLatency(fd);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

uint8_t cbPortOpen(const char *portName)
{
    initialiseSlots();
    lastError = 0;
    int free = -1;
    for (int i = 0; i < CB_MAX_PORTS && free < 0; ++i)
        if (!slots[i].inUse)
            free = i;
    if (free < 0 || !portName)
        return CB_NO_SLOT;
    if (!startsWith(portName, "COM") && !startsWith(portName, "/dev/") && !linksIntoDev(portName))
        return CB_NO_SLOT;
    const int fd = openComPort(portName, CB_BAUD_RATE);
    if (fd < 0)
        return CB_NO_SLOT;
    PortSlot &s = slots[free];
    s.fd = fd;
    s.type = 1;
    s.txCount = 0;
    s.rxHead = s.rxCount = 0;
    s.readTimeoutMs = cbReadTimeoutMs;
    s.inUse = true;
    return static_cast<uint8_t>(free);
}

bool cbPortClose(uint8_t slot)
{
    PortSlot *s = usableSlot(slot);
    if (!s)
        return false;
    releasePort(s->fd);
    s->fd = -1;
    s->inUse = false;
    s->txCount = 0;
    s->rxHead = s->rxCount = 0;
    return true;
}

bool cbPortQueueByte(uint8_t slot, uint8_t byte)
{
    PortSlot *s = usableSlot(slot);
    if (!s || s->txCount >= CB_TX_BUFFER)
        return false;
    s->tx[s->txCount++] = byte;
    return true;
}

bool cbPortQueueBytes(uint8_t slot, const uint8_t *bytes, int count)
{
    PortSlot *s = usableSlot(slot);
    if (!s || count < 0 || count > CB_TX_BUFFER - s->txCount)
        return false;
    std::copy(bytes, bytes + count, s->tx + s->txCount);
    s->txCount += count;
    return true;
}

void cbPortDiscard(uint8_t slot)
{
    if (PortSlot *s = usableSlot(slot))
        s->txCount = 0;
}

bool cbPortFlush(uint8_t slot)
{
    PortSlot *s = usableSlot(slot);
    if (!s)
        return false;
    const int total = s->txCount;
    s->txCount = 0;
    const long long deadline = nowMs() + 50 + 50LL * total;
    int written = 0;
    while (written < total) {
        const ssize_t n = write(s->fd, s->tx + written, static_cast<size_t>(total - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const long long left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{s->fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
    return true;
}

int cbPortPeek(uint8_t slot, const uint8_t **bytes)
{
    PortSlot *s = usableSlot(slot);
    if (!s)
        return 0;
    if (s->rxCount == 0) {
        const long long deadline = nowMs() + s->readTimeoutMs;
        // The buffer is empty because everything read so far has been handed out: right after
        // a request, or while a reply trickles in at the line rate, the next byte is seldom
        // there yet. Waiting before reading spends no read on finding nothing.
        bool waitFirst = true;
        for (;;) {
            if (!waitFirst) {
                const ssize_t n = read(s->fd, s->rx, READ_AHEAD);
                if (n > 0) {
                    s->rxHead = 0;
                    s->rxCount = static_cast<int16_t>(n);
                    break;
                }
                // 0 bytes: nothing there yet, or the other end hung up; an error other than
                // "try again" ends the wait as well.
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return 0;
            }
            const long long left = deadline - nowMs();
            if (left <= 0 && !waitFirst)
                return 0;
            if (left <= 0) {
                waitFirst = false; // no time to wait: one read still looks
                continue;
            }
            waitFirst = false;
            pollfd p{s->fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR)
                return 0;
            if (ready > 0 && !(p.revents & POLLIN))
                return 0; // hung up or error with nothing left to read
        }
    }
    *bytes = s->rx + s->rxHead;
    return s->rxCount;
}

void cbPortConsume(uint8_t slot, int count)
{
    PortSlot *s = usableSlot(slot);
    if (!s || count <= 0)
        return;
    count = std::min<int>(count, s->rxCount);
    s->rxHead = static_cast<int16_t>(s->rxHead + count);
    s->rxCount = static_cast<int16_t>(s->rxCount - count);
}

bool cbPortReadByte(uint8_t slot, uint8_t *byte)
{
    const uint8_t *bytes = nullptr;
    if (cbPortPeek(slot, &bytes) == 0)
        return false;
    *byte = bytes[0];
    cbPortConsume(slot, 1);
    return true;
}
