// Group 1, wire efficiency: the connection worker itself against korvala-vdrive --pace (reply
// bytes at the line rate, an answer only after the request has crossed the line, no
// turnaround). Each operation's time, from the worker starting the task to the signal that
// ends it, is divided by the time its bytes take on the line at 460800 baud, 8N1.
//
// The bytes are counted where the host's port layer reads and writes them: this program is
// linked with read() and write() wrapped, and in its statically linked code only the port
// layer calls them. The worker's own start lines ("Task 5") and result signals, taken on the
// worker's thread, mark where each operation begins and ends, with the worker thread's CPU
// time at each.
//
// Beside each figure stands the floor of the test rig: the same requests, as the worker wrote
// them, replayed by a bare master (write the request, read until the reply is whole, nothing
// else) against a fresh paced drive. What the floor loses to the line is the pseudo-terminal's
// and the drive's; what the worker loses beyond it is the host's.
#include "benchcommon.h"
#include "connection.h"
#include "drive.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

extern "C" {
ssize_t __real_read(int fd, void *buffer, size_t size);
ssize_t __real_write(int fd, const void *buffer, size_t size);

static std::atomic<unsigned long long> bytesIn{0};
static std::atomic<unsigned long long> bytesOut{0};

// Every packet the port layer writes, with its time, for the floor's replay.
struct Written {
    double t;
    std::vector<uint8_t> bytes;
};
static std::mutex writtenLock;
static std::vector<Written> written;
static double monoNow();

ssize_t __wrap_read(int fd, void *buffer, size_t size)
{
    const ssize_t n = __real_read(fd, buffer, size);
    if (n > 0)
        bytesIn += static_cast<unsigned long long>(n);
    return n;
}

ssize_t __wrap_write(int fd, const void *buffer, size_t size)
{
    const ssize_t n = __real_write(fd, buffer, size);
    if (n > 0) {
        bytesOut += static_cast<unsigned long long>(n);
        const auto *b = static_cast<const uint8_t *>(buffer);
        std::lock_guard<std::mutex> g(writtenLock);
        written.push_back({monoNow(), std::vector<uint8_t>(b, b + n)});
    }
    return n;
}
}

static double monoNow() { return monoSeconds(); }

namespace {

const double secondsPerByte = 10.0 / 460800.0;

// Taken on the worker's thread only, so `cpu` is that thread's CPU time.
struct Mark {
    double t = 0.0;
    double cpu = 0.0;
    unsigned long long in = 0, out = 0;
    static Mark now() { return Mark{monoSeconds(), threadCpuSeconds(), bytesIn.load(), bytesOut.load()}; }
};

struct Span {
    Mark begin, end;
    double seconds() const { return end.t - begin.t; }
    double cpuSeconds() const { return end.cpu - begin.cpu; }
    unsigned long long bytes() const { return (end.in - begin.in) + (end.out - begin.out); }
    double wireSeconds() const { return double(bytes()) * secondsPerByte; }
};

// What the worker's thread reports, read by the main thread.
struct Observations {
    std::mutex lock;
    std::condition_variable changed;
    Mark taskStart[32];
    Mark uploadStart;
    std::vector<Span> downloads, polls, captures, uploads;
    int connects = 0, disconnects = 0;
    bool upgradeDone = false;
    QString upgradeLast;

    bool waitUntil(const std::function<bool()> &done, double seconds)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::duration<double>(seconds), done);
    }
};

Observations seen;
QtMessageHandler previousHandler = nullptr;

// The run loop writes "Task <id>" as each task starts; the lines themselves are dropped.
void messages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg) {
        if (text.startsWith(QLatin1String("Task "))) {
            const int task = text.mid(5).toInt();
            if (task > 0 && task < 32) {
                const Mark m = Mark::now();
                std::lock_guard<std::mutex> g(seen.lock);
                seen.taskStart[task] = m;
            }
        }
        return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

void observe(Connection &conn)
{
    // Without a receiver object these run on the worker's thread, as the signal is emitted.
    QObject::connect(&conn, &Connection::parametersRetreived, [](const Parameters &, bool fromFile) {
        if (fromFile)
            return;
        const Mark m = Mark::now();
        std::lock_guard<std::mutex> g(seen.lock);
        seen.downloads.push_back({seen.taskStart[Connection::TaskConnect], m});
        seen.changed.notify_all();
    });
    QObject::connect(&conn, &Connection::setpointChanged, [](double) {
        const Mark m = Mark::now();
        std::lock_guard<std::mutex> g(seen.lock);
        seen.polls.push_back({seen.taskStart[Connection::TaskStatusPoll], m});
        seen.changed.notify_all();
    });
    QObject::connect(&conn, &Connection::plotReady, [](const QList<CaptureData> &) {
        const Mark m = Mark::now();
        std::lock_guard<std::mutex> g(seen.lock);
        seen.captures.push_back({seen.taskStart[Connection::TaskDownloadCapture], m});
        seen.changed.notify_all();
    });
    QObject::connect(&conn, &Connection::firmwareUpgradeMsg, [](const QString &text, bool done) {
        const Mark m = Mark::now();
        std::lock_guard<std::mutex> g(seen.lock);
        if (text.startsWith(QLatin1String("Done. Uploading new IO side firmware")))
            seen.uploadStart = m;
        else if (text == QLatin1String("Done!") && seen.uploadStart.t > 0) {
            seen.uploads.push_back({seen.uploadStart, m});
            seen.uploadStart = Mark();
        }
        if (done) {
            seen.upgradeDone = true;
            seen.upgradeLast = text;
        }
        seen.changed.notify_all();
    });
    QObject::connect(&conn, &Connection::statusChanged, [](bool connected, const QString &) {
        std::lock_guard<std::mutex> g(seen.lock);
        if (connected)
            ++seen.connects;
        else
            ++seen.disconnects;
        seen.changed.notify_all();
    });
}

size_t countOf(const std::vector<Span> &v)
{
    std::lock_guard<std::mutex> g(seen.lock);
    return v.size();
}

int countOf(const int &n)
{
    std::lock_guard<std::mutex> g(seen.lock);
    return n;
}

bool disconnectWorker(Connection &conn)
{
    const int before = countOf(seen.disconnects);
    conn.postTask(Connection::TaskDisconnect);
    return seen.waitUntil([&] { return seen.disconnects > before; }, 10.0);
}

bool connectAndDownload(Connection &conn, const QString &port)
{
    const size_t before = countOf(seen.downloads);
    conn.connectToNode(port, 1);
    conn.requestDownload();
    return seen.waitUntil([&] { return seen.downloads.size() > before; }, 30.0);
}

// The packets the worker wrote during `span`.
std::vector<std::vector<uint8_t>> requestsOf(const Span &span)
{
    std::vector<std::vector<uint8_t>> out;
    std::lock_guard<std::mutex> g(writtenLock);
    for (const Written &w : written)
        if (w.t >= span.begin.t && w.t <= span.end.t)
            out.push_back(w.bytes);
    return out;
}

// Bytes the reply whose first bytes are `b` will have in all, or 0 while unknown.
size_t replySize(const std::vector<uint8_t> &b)
{
    if (b.empty())
        return 0;
    switch (b[0] & 6) {
    case 0: return 4;
    case 2: return 6;
    case 4: return b.size() >= 2 ? size_t(b[1]) + 5 : 0;
    default: return b.size(); // not a reply: stop here
    }
}

// The bare master: replays `requests` against a fresh drive started with `driveArgs` and gives
// the time of the exchanges ÷ the time of their bytes on the line, or 0 when it failed.
double replayRatio(const std::vector<std::vector<uint8_t>> &requests,
                   const std::vector<std::string> &driveArgs)
{
    Child bus;
    if (requests.empty() || !spawnChild(programBeside("korvala-vdrive"), driveArgs, bus))
        return 0.0;
    double ratio = 0.0;
    const int fd = open(bus.firstLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio;
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        unsigned long long bytes = 0;
        bool ok = true;
        double t0 = monoSeconds();
        // The first pass wakes the fresh drive up; the second is timed.
        for (int pass = 0; pass < 2 && ok; ++pass) {
        bytes = 0;
        t0 = monoSeconds();
        for (const auto &request : requests) {
            if (__real_write(fd, request.data(), request.size()) != ssize_t(request.size())) {
                ok = false;
                break;
            }
            bytes += request.size();
            std::vector<uint8_t> reply;
            uint8_t chunk[256];
            while (ok && (replySize(reply) == 0 || reply.size() < replySize(reply))) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 1000) <= 0) {
                    ok = false;
                    break;
                }
                const ssize_t n = __real_read(fd, chunk, sizeof chunk);
                if (n > 0)
                    reply.insert(reply.end(), chunk, chunk + n);
            }
            bytes += reply.size();
        }
        }
        if (ok && bytes > 0)
            ratio = (monoSeconds() - t0) / (double(bytes) * secondsPerByte);
    }
    if (fd >= 0)
        close(fd);
    stopChild(bus);
    return ratio;
}

void report(const char *figure, const std::vector<Span> &spans,
            const std::vector<std::string> &driveArgs, int floorReps)
{
    std::vector<double> ratios, measured, wire, cpuPerExchange;
    const Span *sample = nullptr;
    for (const Span &span : spans) {
        if (span.bytes() == 0)
            continue;
        ratios.push_back(span.seconds() / span.wireSeconds());
        measured.push_back(span.seconds() * 1e3);
        wire.push_back(span.wireSeconds() * 1e3);
        const size_t exchanges = requestsOf(span).size();
        if (exchanges > 0)
            cpuPerExchange.push_back(span.cpuSeconds() / double(exchanges) * 1e6);
        sample = &span;
    }
    if (!sample) {
        printRow("1 wire", figure, "no result", "≤ 1.05", "missed");
        return;
    }
    const double r = median(ratios);
    char detail[256];
    snprintf(detail, sizeof detail, "%s (%.1f ms for %.1f ms, %llu bytes in %zu exchanges; median of %zu)",
             fixed(r, 3).c_str(), median(measured), median(wire), sample->bytes(),
             requestsOf(*sample).size(), ratios.size());
    printRow("1 wire", figure, detail, "≤ 1.05", verdictAtMost(r, 1.05));

    const auto requests = requestsOf(*sample);
    std::vector<double> floors;
    for (int i = 0; i < floorReps; ++i)
        if (const double f = replayRatio(requests, driveArgs); f > 0)
            floors.push_back(f);
    char host[256];
    snprintf(host, sizeof host, "rig floor %s; worker CPU %.0f µs per exchange",
             floors.empty() ? "?" : fixed(median(floors), 3).c_str(), median(cpuPerExchange));
    printRow("1 wire", std::string(figure) + ": the same requests from a bare master", host);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(messages);
    const std::string drive = programBeside("korvala-vdrive");
    const int downloads = 7, polls = 15, captures = 5, uploads = 3;

    Child bus;
    if (!spawnChild(drive, {"--pace"}, bus)) {
        fprintf(stderr, "korvala-bench-wire: cannot start %s\n", drive.c_str());
        return 1;
    }
    const QString port = QString::fromStdString(bus.firstLine);

    int failures = 0;
    {
        Connection conn;
        observe(conn);

        // Connect and full parameter download, from a closed port each time.
        for (int i = 0; i < downloads; ++i) {
            if (!connectAndDownload(conn, port) || !disconnectWorker(conn)) {
                ++failures;
                break;
            }
        }

        // Status polls and capture downloads on one connection.
        if (connectAndDownload(conn, port)) {
            for (int i = 0; i < polls; ++i) {
                const size_t before = countOf(seen.polls);
                conn.postTask(Connection::TaskStatusPoll);
                if (!seen.waitUntil([&] { return seen.polls.size() > before; }, 10.0))
                    ++failures;
            }
            QList<bool> one(captureSource::Count, false);
            one[0] = true; // one channel: all 2000 words are its samples
            conn.setCaptureSettings(17500.0, 0, one);
            for (int i = 0; i < captures; ++i) {
                const size_t before = countOf(seen.captures);
                conn.postTask(Connection::TaskStartCapture);
                if (!seen.waitUntil([&] { return seen.captures.size() > before; }, 20.0))
                    ++failures;
            }
            disconnectWorker(conn);
        } else {
            ++failures;
        }
        stopChild(bus);

        // The upload phase of a 64 KiB I/O image, each time on a fresh drive in its loader.
        const QString file = QDir::temp().filePath(QStringLiteral("korvala-bench-64k.qdf"));
        if (runToEnd(programBeside("korvala-mkqdf"), {"--io-words", "32768", file.toStdString()}) != 0) {
            fprintf(stderr, "korvala-bench-wire: cannot write %s\n", qPrintable(file));
            ++failures;
        }
        for (int i = 0; i < uploads; ++i) {
            Child loader;
            if (!spawnChild(drive, {"--pace", "--node", "255:loader"}, loader)) {
                ++failures;
                break;
            }
            {
                std::lock_guard<std::mutex> g(seen.lock);
                seen.upgradeDone = false;
                seen.uploadStart = Mark();
            }
            const int connectsBefore = countOf(seen.connects);
            conn.connectToNode(QString::fromStdString(loader.firstLine), drive::loaderAddress);
            if (!seen.waitUntil([&] { return seen.connects > connectsBefore; }, 10.0)) {
                ++failures;
                stopChild(loader);
                break;
            }
            conn.setFirmwareFileName(file);
            conn.postTask(Connection::TaskFirmwareUpgrade);
            if (!seen.waitUntil([&] { return seen.upgradeDone; }, 120.0))
                ++failures;
            disconnectWorker(conn);
            stopChild(loader);
        }
        QFile::remove(file);
    }

    printf("\nGroup 1: wire efficiency, measured time ÷ time of the bytes on the line (the worker "
           "against korvala-vdrive --pace, no turnaround)\n\n");
    printf("| group | figure | value | goal | verdict |\n|---|---|---|---|---|\n");
    const std::vector<std::string> paced{"--pace"}, loader{"--pace", "--node", "255:loader"};
    report("connect + full parameter download", seen.downloads, paced, 5);
    report("one status poll", seen.polls, paced, 9);
    report("scope download of 2000 words", seen.captures, paced, 5);
    report("upload phase of a 64 KiB I/O image", seen.uploads, loader, 3);
    if (failures)
        fprintf(stderr, "korvala-bench-wire: %d operations did not finish\n", failures);
    return 0;
}
