// Drive commands: enable, disable, clear-faults, home, restart, measure.
#include "command.h"

#include "drive.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace cli {

namespace {

// Bus exchanges of a command the worker writes to the drive with the device errors behind it.
constexpr int commandExchanges = 2;

// Posts the command with a read of the device errors behind it and waits until both have run.
Outcome command(DriveSession &s, const std::function<void()> &post, const QString &refusal)
{
    // Errors are read from this mark on, so only refusals raised after this command was posted
    // count against it.
    const int from = s.mark();
    post();
    // The device-error read is queued behind the command, so a refusal the drive records for the
    // command shows up in this same read.
    s.post(Connection::TaskDeviceErrors);
    // The barrier waits for both queued exchanges, the command's and the error read's
    // (commandExchanges = 2).
    const Outcome b = s.barrier(commandExchanges);
    if (!b.ok())
        return b;
    // The second text is used when the answer is lost, because by then the drive may already have
    // carried out the command.
    return s.errorsOutcome(from, refusal,
                           QStringLiteral("The drive stopped answering: whether it carried out the request is not known."));
}

// The power stage takes a moment to start or stop; the polls show when it has.
constexpr int powerStageMs = 3000;

// Shared by enable and disable. It posts the request with an error read behind it, then trusts the
// drive's own polls, not the command's answer, to tell whether the power stage really changed.
int switchEnable(Ctx &c, bool enable)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    Outcome o = command(
        s,
        [&] {
            s.worker().setEnableRequest(enable);
            // Disabling also resets the force-enable setting; enabling leaves that setting as it
            // is.
            if (!enable)
                s.worker().setForceEnable(false);
            s.post(Connection::TaskEnable);
        },
        QStringLiteral("The drive refused the request."));
    if (!o.ok())
        return fail(c, o);
    DrivePoll poll;
    // This mark is taken after the command has finished, so only polls taken after the request can
    // prove the new state.
    const int after = s.mark();
    // The wait stops at the first poll whose enabled state matches the request. Otherwise it runs
    // for powerStageMs, and poll keeps the latest poll seen.
    const PollEnd end = waitForPoll(
        s, after, powerStageMs, [&](const DrivePoll &p) { return p.enabled() == enable; }, poll, o);
    if (end == PollEnd::Failed)
        return fail(c, o);
    // A negative index means no poll arrived at all within powerStageMs. A poll that arrived with
    // the wrong state is handled just below instead.
    if (poll.index < 0)
        return fail(c, DriveSession::waitOutcome(DriveSession::TimedOut, powerStageMs));
    const bool on = poll.enabled();
    c.out.document().insert(QStringLiteral("enabled"), on);
    // The drive answered but stayed in the old state. The message adds any reasons the poll shows,
    // and for disable a hint about the enable input.
    if (on != enable) {
        QString text = enable ? QStringLiteral("The drive did not enable.") : QStringLiteral("The drive is still enabled.");
        const QStringList why = poll.reasons();
        if (!why.isEmpty())
            text += QStringLiteral(" Reasons it shows: ") + why.join(QStringLiteral(", ")) + QLatin1Char('.');
        if (!enable)
            text += QStringLiteral(" It may not require the software enable; remove its enable input.");
        text += QStringLiteral(" Details: korvala-cli status %1 %2").arg(c.port).arg(c.address);
        return c.out.finish(ExitRefused, text);
    }
    c.out.message(enable ? QStringLiteral("The drive is enabled.") : QStringLiteral("The drive is disabled."));
    return c.out.finish(ExitOk);
}

} // namespace

int cmdEnable(Ctx &c) { return switchEnable(c, true); }
int cmdDisable(Ctx &c) { return switchEnable(c, false); }

// Sends the clear request, then takes the verdict from the first idle poll after it, so faults
// whose cause remains are reported as still present.
int cmdClearFaults(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    Outcome o = command(s, [&] { s.post(Connection::TaskClearFaults); },
                        QStringLiteral("The drive refused to clear its faults."));
    if (!o.ok())
        return fail(c, o);
    // A fault whose cause remains comes back at the drive's next supervision; the verdict is
    // taken from the idle poll that follows, a third of a second later.
    DrivePoll poll;
    // The budget covers one poll's exchanges plus one poll interval, enough for at least one fresh
    // poll to arrive.
    const int ms = s.budget(DriveSession::pollExchanges, DriveSession::pollIntervalMs);
    // Any poll is accepted: the first one after the mark is the verdict.
    const PollEnd end = waitForPoll(s, s.mark(), ms, [](const DrivePoll &) { return true; }, poll, o);
    if (end == PollEnd::Failed)
        return fail(c, o);
    // Waited means no poll came within the budget, so it is reported as a timeout.
    if (end == PollEnd::Waited)
        return fail(c, DriveSession::waitOutcome(DriveSession::TimedOut, ms));
    const QStringList faults = poll.activeFaults();
    QJsonArray list;
    for (const QString &f : faults)
        list.append(f);
    c.out.document().insert(QStringLiteral("faults"), list);
    // An empty list is written to the JSON document too, so a reader always finds the faults key.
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
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    Outcome o = command(s, [&] { s.post(Connection::TaskStartHoming); },
                        QStringLiteral("The drive refused to start homing: it homes only when homing is configured "
                                       "(HOMING) and it runs enabled in position control."));
    if (!o.ok())
        return fail(c, o);
    // The default is 120 s, and a positive --timeout replaces it; the value is converted to
    // milliseconds.
    const int ms = int((c.opt.timeout > 0 ? c.opt.timeout : 120.0) * 1000);
    DrivePoll poll;
    // The wait stops when the poll shows homing has ended or any fault is active. Progress has no
    // fraction, because the length of a homing run cannot be told.
    const PollEnd end = waitForPoll(
        s, s.mark(), ms, [](const DrivePoll &p) { return !p.homing() || !p.activeFaults().isEmpty(); }, poll, o,
        [&] { c.out.progress(QStringLiteral("Homing"), -1); });
    // A user interruption comes back as Failed with ExitInterrupted. It is singled out so homing
    // is aborted for it as for a timeout, while other failures return without an abort.
    const bool interrupted = end == PollEnd::Failed && o.status == ExitInterrupted;
    if (end == PollEnd::Waited || interrupted) {
        // Homing is not left running unattended.
        s.post(Connection::TaskAbortHoming);
        // The abort is waited for before the message is printed; its outcome is not checked.
        s.barrier(commandExchanges);
        if (interrupted)
            return c.out.finish(ExitInterrupted, QStringLiteral("Interrupted; homing was aborted."));
        // The seconds shown use integer division, e.g. 90500 ms shows as 90 s.
        return c.out.finish(ExitRefused, QStringLiteral("Homing did not finish within %1 s and was aborted. Check the "
                                                        "homing settings, or allow longer with --timeout.")
                                             .arg(ms / 1000));
    }
    if (end == PollEnd::Failed)
        return fail(c, o);
    // Homing ended, but active faults mean it stopped on a fault rather than finishing.
    const QStringList faults = poll.activeFaults();
    if (!faults.isEmpty())
        return c.out.finish(ExitRefused,
                            QStringLiteral("Homing stopped with faults: %1.").arg(faults.join(QStringLiteral(", "))));
    c.out.message(QStringLiteral("Homing finished."));
    return c.out.finish(ExitOk);
}

int cmdRestart(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    const int m = s.mark();
    // The restart and the disconnect behind it are both waited for, with restartMs as the
    // allowance.
    s.post(Connection::TaskRestart);
    s.post(Connection::TaskDisconnect);
    Outcome o = s.barrier(2, s.waits().restartMs);
    if (o.ok())
        o = s.errorsOutcome(m);
    if (!o.ok())
        return fail(c, o);
    // For an address isScannedAddress accepts, the drive is found again by repeated scans within
    // comebackMs. Any other address is simply opened again.
    if (drive::isScannedAddress(c.address)) {
        NodeType back;
        o = s.scanUntil(c.port, [&](const NodeType &n) { return n.address == c.address; }, s.comebackMs(), back);
        // A no-answer from scanUntil without its own text gets a message that names the restart.
        if (o.status == ExitNoAnswer && o.message.isEmpty())
            o.message = QStringLiteral("The drive did not answer again within %1 s after its restart.")
                            .arg(s.comebackMs() / 1000);
        if (!o.ok())
            return fail(c, o);
    } else if (const int status = openDrive(c, s); status != ExitOk) {
        return status;
    }
    c.out.message(QStringLiteral("Restarted; the drive answers again at bus address %1.").arg(c.address));
    return c.out.finish(ExitOk);
}

int cmdMeasure(Ctx &c)
{
    DriveSession s(c.opt.trace);
    if (const int status = openDrive(c, s); status != ExitOk)
        return status;
    // The measurement, then the download of its results that the worker posts when it succeeded.
    const int m = s.mark();
    s.post(Connection::TaskMeasureMotor);
    QElapsedTimer clock;
    // The budget covers the command and the download of a parameter set, plus measureMs for the
    // measurement itself.
    const int ms = s.budget(commandExchanges + DriveSession::parameterSetExchanges, s.waits().measureMs);
    const DriveSession::Wait w = s.waitUntil(
        [&] {
            // Done once the measurement task has finished and one of three things holds: it
            // reported failure, so no download follows; the download searched from its position
            // has finished; or the drive was lost.
            const int measured = s.finished(m, Connection::TaskMeasureMotor);
            if (measured < 0)
                return false;
            return !s.log()[measured].flag || s.finished(measured, Connection::TaskDownload) >= 0 || s.lost(m);
        },
        ms,
        [&] {
            // Progress starts only when the worker reports busy with its flag set. The clock
            // starts on that first tick, so with measureMs 20000, 5 s after it the fraction is
            // 0.25.
            if (s.find(m, WorkerEvent::Busy, [](const WorkerEvent &e) { return e.flag; }) < 0)
                return;
            if (!clock.isValid())
                clock.start();
            c.out.progress(QStringLiteral("Measuring the motor"), double(clock.elapsed()) / s.waits().measureMs);
        });
    if (w != DriveSession::Done)
        return fail(c, DriveSession::waitOutcome(w, ms));
    if (const Outcome o = s.errorsOutcome(m); !o.ok())
        return fail(c, o);
    // The measured values come from the Params event of the download. Without one, the outcome is
    // built by lostOutcome.
    const int got = s.find(m, WorkerEvent::Params);
    if (got < 0)
        return fail(c, lostOutcome(s, m));
    const Parameters measured = s.log()[got].params;
    QJsonArray list;
    // Only MR and ML are reported, each as a text line and as a JSON entry in the device type's
    // format.
    for (const QString &name : {QStringLiteral("MR"), QStringLiteral("ML")}) {
        const Parameter p = measured.get(name);
        c.out.line(parameterLine(p, s.deviceType()));
        list.append(parameterJson(p, s.deviceType()));
    }
    c.out.document().insert(QStringLiteral("parameters"), list);
    return c.out.finish(ExitOk);
}

} // namespace cli
