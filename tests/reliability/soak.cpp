// The soak: the worker against a virtual drive for a long time, as a tuning session keeps it
// busy: status polls about three times a second, the test stimulus streamed all the time, and
// one capture after another. Counts what the worker reported and follows the process's resident
// memory; prints a line per minute and a summary, and fails when anything was reported.
//   korvala-soak [MINUTES]      (default 10; scripts/soak runs it)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include "workerfixture.h"

namespace {

// Resident memory of this process in KiB (VmRSS), or -1.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? QByteArray(argv[1]).toDouble() : 10.0;
    if (!(minutes > 0)) {
        std::fprintf(stderr, "usage: korvala-soak [MINUTES]\n");
        return 2;
    }

    WorkerFixture f;
    if (!f.startBus())
        return 1;
    f.startWorker();
    QSignalSpy polls(f.sig.get(), &WorkerSignals::statusRegisterUpdated);
    if (!f.connectAndDownload()) {
        std::fprintf(stderr, "could not connect to the virtual drive\n");
        return 1;
    }
    f.conn->setStimulus(200, 0.25, -200, 0.25, true);
    QList<bool> channels(16, false);
    channels[0] = channels[3] = channels[5] = true; // torque setpoint, velocity and position achieved
    f.conn->setCaptureSettings(2500, 0, channels);

    // The spies' records are counted and dropped as the soak goes, so that what they hold does
    // not grow with it.
    qlonglong pollCount = 0;
    int noData = 0;
    const auto countPolls = [&] {
        for (const auto &args : polls)
            noData += args.at(0).toString() == QLatin1String("No connection, no data") ? 1 : 0;
        pollCount += polls.size();
        polls.clear();
    };
    const auto disconnects = [&] {
        qsizetype n = 0;
        for (const auto &args : *f.status)
            n += args.at(0).toBool() ? 0 : 1;
        return qlonglong(n);
    };

    const qint64 totalMs = qint64(minutes * 60000.0);
    QElapsedTimer clock;
    clock.start();
    int captures = 0, stalls = 0;
    long rssAfterFirstMinute = -1, rssMax = 0;
    const long rssStart = residentKiB();
    std::printf("minute  captures     polls  exchanges  errors  disconnects  RSS KiB\n");
    qint64 nextReport = 60000;
    while (clock.elapsed() < totalMs) {
        f.plots->clear();
        f.conn->postTask(Connection::TaskStartCapture);
        if (f.waitFor(*f.plots, 0, 30000))
            ++captures;
        else
            ++stalls;
        // A breath between captures, as an operator takes one: the worker polls meanwhile.
        QTest::qWait(1000);
        countPolls();
        const long rss = residentKiB();
        rssMax = std::max(rssMax, rss);
        if (clock.elapsed() >= nextReport || clock.elapsed() >= totalMs) {
            if (rssAfterFirstMinute < 0)
                rssAfterFirstMinute = rss;
            std::printf("%6lld  %8d  %8lld  %9lu  %6lld  %11lld  %7ld\n", clock.elapsed() / 60000, captures,
                        pollCount, f.drive()->exchanges(), qlonglong(f.errors->size()), disconnects(), rss);
            std::fflush(stdout);
            nextReport += 60000;
        }
    }
    const long rssEnd = residentKiB();
    const qlonglong errors = f.errors->size();

    std::printf("\nsoak of %.1f min: %d captures, %lld status polls, %lu exchanges with the drive\n",
                double(clock.elapsed()) / 60000.0, captures, pollCount, f.drive()->exchanges());
    std::printf("errors reported %lld, disconnects %lld, polls without data %d, captures that stalled %d\n",
                errors, disconnects(), noData, stalls);
    std::printf("resident memory: %ld KiB at start, %ld KiB after the first minute, %ld KiB at the end "
                "(%+ld KiB since the first minute), at most %ld KiB\n",
                rssStart, rssAfterFirstMinute, rssEnd, rssEnd - rssAfterFirstMinute, rssMax);
    // The stimulus kept streaming: the drive follows one of its two levels.
    const int32_t setpoint = f.drive()->setpoint();
    std::printf("stimulus: the drive's setpoint is %d at the end\n", setpoint);
    for (const QString &e : f.errorTexts())
        std::printf("error: %s\n", qPrintable(e));
    f.conn->setStimulus(200, 0.25, -200, 0.25, false);
    const bool streaming = setpoint == 200 || setpoint == -200;
    return errors == 0 && disconnects() == 0 && noData == 0 && stalls == 0 && streaming ? 0 : 1;
}
