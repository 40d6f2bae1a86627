// Scope captures: capture, with the text file, the report page and the image.
#include "command.h"

#include "captureexport.h"
#include "datafiles.h"
#include "drive.h"
#include "plotimage.h"
#include "scopereport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QUrl>

#include <cmath>

namespace cli {

namespace {

// Bus exchanges of a capture's download: the set-up, then 40 words a reply.
constexpr int captureDownloadExchanges = 1 + captureBufferWords / 40;

} // namespace

// Checks every output before the drive is opened, then opens it and arms a capture with the chosen
// rate, trigger and channels. It waits in two phases, first for the buffer to fill and then for
// its download. It then writes the requested files and reports each selected channel's sample
// count, minimum and maximum, both as lines and in the JSON document.
int cmdCapture(Ctx &c)
{
    // One output may go to standard output; the summary lines then go to standard error, so
    // that what a pipe gets is the file alone.
    int toStdout = 0;
    // Counts the outputs that isStandardOutput reports as standard output; an option left empty is
    // counted only if isStandardOutput says so.
    for (const QString *file : {&c.opt.csv, &c.opt.html, &c.opt.png})
        toStdout += isStandardOutput(*file) ? 1 : 0;
    // Two outputs on one stream would mix their bytes, so this is refused as a usage error before
    // anything else happens.
    if (toStdout > 1)
        return c.out.finish(ExitUsage, QStringLiteral("only one of --csv, --html and --png can go to standard output"));
    if (toStdout > 0 && c.out.json())
        return c.out.finish(ExitUsage, QStringLiteral("--json cannot share standard output with a file written to -"));
    c.out.setResultLinesToErr(toStdout > 0);
    for (const QString *file : {&c.opt.csv, &c.opt.html, &c.opt.png}) {
        if (file->isEmpty())
            continue;
        // Each non-empty output path is checked here, so a bad path fails before the drive is
        // opened or any capture is started.
        const QString problem = writableProblem(*file);
        if (!problem.isEmpty())
            return c.out.finish(ExitRefused, problem + QStringLiteral(" Nothing was sent to the drive."));
    }
    // Drawing the image needs a QGuiApplication; with only a QCoreApplication running, --png is
    // refused before the bus is touched.
    if (!c.opt.png.isEmpty() && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return c.out.finish(ExitUsage, QStringLiteral("--png needs the program's graphics support"));

    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    const Parameters drive = s.parameters();
    const double base = s.worker().captureClockHz();
    // The rate is reached by dividing the capture clock by a whole number, so a rate above the
    // clock cannot be set.
    if (c.opt.rate > base)
        return c.out.finish(ExitUsage, QStringLiteral("--rate %1 is above the capture clock of the %2 (%3 Hz).")
                                           .arg(number(c.opt.rate), modelName(drive), number(base)));

    // One flag per entry of the channel table, in table order; setCaptureSettings gets this list
    // and count holds how many are set.
    QList<bool> selected;
    const QList<CaptureData> table = Connection::channelTable(drive::countsPerAmpere);
    int count = 0;
    for (const CaptureData &ch : table) {
        selected << c.opt.channels.contains(ch.key);
        count += selected.last() ? 1 : 0;
    }
    // Worked example: with a 20000 Hz clock and --rate 3000, 20000/3000 − 1 = 5.67 rounds to 6, so
    // interval = 7/20000 s = 0.35 ms and the real rate is about 2857 Hz.
    const double divider = std::round(base / c.opt.rate - 1.0);
    const double interval = (divider + 1.0) / base;
    // The buffer words are shared by the selected channels: a 2000-word buffer over 3 channels
    // gives ceil(666.7) = 667 samples each, so at 0.35 ms the capture lasts about 0.233 s.
    const double duration = std::ceil(double(captureBufferWords) / count) * interval;
    // The extra wait is 10 s without a trigger and 60 s with one; a positive --timeout replaces
    // both defaults.
    const double waitSeconds = c.opt.timeout > 0 ? c.opt.timeout : (c.opt.trigger == 0 ? 10.0 : 60.0);

    Connection &w = s.worker();
    w.setCaptureSettings(c.opt.rate, c.opt.trigger, selected);
    // The stimulus is switched on before the capture starts, so it can meet the trigger. After the
    // waits it is switched off again (last argument false), before any of the returns that follow.
    if (c.opt.stimulus)
        w.setStimulus(c.opt.stimulusLevel1, c.opt.stimulusDuration1, c.opt.stimulusLevel2, c.opt.stimulusDuration2,
                      true);
    // Events are looked up from this mark on, so answers from before the capture start cannot
    // satisfy the waits below.
    const int m = s.mark();
    s.post(Connection::TaskStartCapture);
    QElapsedTimer clock;
    clock.start();
    // The drive fills its buffer (after the trigger), the next poll notices, then the worker
    // downloads it in a task of its own. A refused start, or a lost drive, ends it early.
    const auto downloading = [](const WorkerEvent &e) { return e.text == QLatin1String("Downloading.."); };
    // The capture has ended when the download task has finished, when the start task has finished
    // with its flag false (a refused start), or when the drive was lost after the mark.
    const auto ended = [&] {
        const int start = s.finished(m, Connection::TaskStartCapture);
        return s.finished(m, Connection::TaskDownloadCapture) >= 0 || (start >= 0 && !s.log()[start].flag) ||
               s.lost(m);
    };
    // The idle poll that notices the end comes within a third of a second.
    int ms = int((duration + waitSeconds) * 1000) + DriveSession::pollIntervalMs + s.exchangeMs();
    // The first phase stops as soon as the worker reports its download text. The download then
    // gets its own budget, sized by bus exchanges rather than by the capture time.
    DriveSession::Wait wait = s.waitUntil([&] { return ended() || s.find(m, WorkerEvent::CaptureText, downloading) >= 0; },
                                          ms, [&] {
                                              // Without a trigger, progress is the elapsed time
                                              // over the expected duration. With a trigger, the
                                              // length of the wait cannot be told, so -1 is
                                              // passed.
                                              if (c.opt.trigger == 0)
                                                  c.out.progress(QStringLiteral("Capturing"),
                                                                 double(clock.elapsed()) / 1000.0 / duration);
                                              else
                                                  c.out.progress(QStringLiteral("Waiting for the trigger"), -1);
                                          });
    // Only a timeout of the first phase means the capture never filled. A timeout while
    // downloading is reported through waitOutcome further down.
    const bool triggerMissing = wait == DriveSession::TimedOut;
    if (wait == DriveSession::Done) {
        // The download budget covers captureDownloadExchanges: the set-up exchange plus one per
        // 40-word reply.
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
    // Covers an interruption or an expired download budget.
    if (wait != DriveSession::Done)
        return fail(c, DriveSession::waitOutcome(wait, ms));
    if (const Outcome o = s.errorsOutcome(m); !o.ok())
        return fail(c, o);
    // The samples arrive in the Plot event after the download. If there is none, the data never
    // came, even though the tasks ended.
    const int got = s.find(m, WorkerEvent::Plot);
    if (got < 0)
        return c.out.finish(ExitNoAnswer, QStringLiteral("The drive stopped answering."));
    const QList<CaptureData> channels = s.log()[got].capture;
    const QDateTime when = QDateTime::currentDateTime();

    QString problem;
    // If saveOutput fails with no problem text, the write itself failed and ExitOutput is
    // returned. A problem text means a refusal and is reported.
    if (!c.opt.csv.isEmpty() && !saveOutput(c, c.opt.csv, captureCsvText(channels).toUtf8(), problem))
        return problem.isEmpty() ? int(ExitOutput) : c.out.finish(ExitRefused, problem);
    if (!c.opt.html.isEmpty()) {
        QString page = buildScopeReport(channels, drive.toHtml(), modelName(drive), when);
        // The page loads its plotting scripts relative to the flot folder's examples; point it
        // there, so the file shows its plots wherever it is saved.
        const QString flot = flotFolder();
        // The base tag is added only when the plotting scripts are found in that folder; otherwise
        // the page is saved as built.
        if (QFileInfo(flot + QStringLiteral("/jquery.flot.js")).isFile()) {
            const QString baseTag = QStringLiteral("<base href=\"%1\">\n")
                                        .arg(QUrl::fromLocalFile(flot + QStringLiteral("/examples/")).toString());
            // The tag goes right after the "<head>\n" text. If the page lacks that exact text, it
            // is saved without one.
            page.replace(QStringLiteral("<head>\n"), QStringLiteral("<head>\n") + baseTag);
        }
        if (!saveOutput(c, c.opt.html, page.toUtf8(), problem))
            return problem.isEmpty() ? int(ExitOutput) : c.out.finish(ExitRefused, problem);
    }
    if (!c.opt.png.isEmpty()) {
        const QImage image = renderCapturePlots(channels, modelName(drive), when);
        QByteArray png;
        // The PNG is encoded into memory first, so saveOutput can write it like the other outputs,
        // standard output included.
        QBuffer buffer(&png);
        // If the buffer, the encoding or the save fails, outputFailed decides between ExitOutput
        // and a refusal. The refusal carries the save's problem text, or the drawing message when
        // there is none.
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
            !saveOutput(c, c.opt.png, png, problem))
            return c.out.outputFailed() ? int(ExitOutput)
                                        : c.out.finish(ExitRefused, problem.isEmpty() ? QStringLiteral("Cannot draw the plots.") : problem);
    }

    QJsonArray list;
    // The interval reported is the one computed from the divider above, not a value read back from
    // the drive.
    c.out.line(QStringLiteral("Sample interval %1 ms").arg(number(interval * 1000)));
    for (const CaptureData &ch : channels) {
        // The channel list holds unselected channels too; only the selected ones are reported.
        if (!ch.selected)
            continue;
        double lo = 0, hi = 0;
        QJsonArray samples;
        for (int i = 0; i < ch.samples.size(); ++i) {
            const QPointF &p = ch.samples[i];
            // The minimum and maximum are seeded from the first sample, so a channel with no
            // samples reports 0 for both.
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

} // namespace cli
