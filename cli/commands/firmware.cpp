// Firmware upgrades: flash, through the drive's firmware loader.
#include "command.h"

#include "devicetype.h"
#include "drive.h"
#include "firmwarefile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace cli {

// Checks the file against the drive type and restarts the drive into its loader if it is not
// already there. It uploads both images while tracking progress lines, then finds the drive again
// at its one-time address and prints its identity.
int cmdFlash(Ctx &c)
{
    // The third argument is the file as given. The absolute path is used for reading, and the
    // given name for messages and the JSON document.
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
    // check loads the file for a device type; an empty result means it fits. It sets checked, so a
    // fit found from the scan is not tested again after opening.
    auto check = [&](int type) -> Outcome {
        const QString result = firmware.load(file, type);
        checked = result.isEmpty();
        if (checked)
            return {};
        return {ExitRefused, QStringLiteral("Error: %1 (%2, for the %3). Nothing was sent to the drive.")
                                 .arg(result, name, deviceTypeName(type, true))};
    };
    Outcome o;
    if (drive::isScannedAddress(c.address)) {
        QList<NodeType> nodes;
        o = s.scan(c.port, nodes);
        if (!o.ok())
            return fail(c, o);
        const NodeType *node = nullptr;
        // If the scan lists the same address more than once, the last match is used.
        for (const NodeType &n : nodes)
            if (n.address == c.address)
                node = &n;
        if (!node)
            return c.out.finish(ExitNoAnswer, DriveSession::noDriveText(c.port, c.address, nodes));
        o = check(node->deviceType);
        if (!o.ok())
            return fail(c, o);
    }
    // FirmwareOrLoader lets the open succeed on a drive that is already in its loader.
    if (const int status = openDrive(c, s, DriveMode::FirmwareOrLoader); status != ExitOk)
        return status;
    // A running drive not checked from a scan is checked with the type the open session reports.
    if (!checked && !s.inLoader()) {
        o = check(s.deviceType());
        if (!o.ok())
            return fail(c, o);
    }

    // A drive already in its loader keeps its address, so nothing else has to set this.
    int loaderAddress = c.address;
    if (!s.inLoader()) {
        c.out.message(QStringLiteral("Restarting the drive into its firmware loader..."));
        const int m = s.mark();
        // Same pattern as the restart command: the restart and the disconnect are both waited for.
        s.post(Connection::TaskRestartToLoader);
        s.post(Connection::TaskDisconnect);
        o = s.barrier(2, s.waits().restartMs);
        if (o.ok())
            o = s.errorsOutcome(m);
        if (!o.ok())
            return fail(c, o);
        // The loader answers at the drive's address, or at one of its own (251..255).
        NodeType loader;
        o = s.scanUntil(
            c.port,
            [&](const NodeType &n) {
                // Only a node in firmware-upgrade mode counts, so the drive's running firmware
                // answering again does not end the scan.
                return n.inFirmwareUpgradeMode && (n.address == c.address || n.address > drive::lastFirmwareAddress);
            },
            s.comebackMs(), loader);
        if (o.status == ExitNoAnswer && o.message.isEmpty())
            o.message = QStringLiteral("The drive did not come back in its firmware loader within %1 s. Power it "
                                       "off and on, then find it with: korvala-cli scan %2")
                            .arg(s.comebackMs() / 1000)
                            .arg(c.port);
        if (!o.ok())
            return fail(c, o);
        // Every later open, and every message about the loader, uses the address the scan found.
        loaderAddress = loader.address;
        if (const int status = openDrive(c, s, loaderAddress, DriveMode::FirmwareOrLoader); status != ExitOk)
            return status;
        // The scan saw a loader, but the open found running firmware, so the session is closed and
        // the command refuses.
        if (!s.inLoader()) {
            s.close();
            return c.out.finish(ExitRefused, QStringLiteral("The drive at bus address %1 did not start its firmware "
                                                            "loader.")
                                                 .arg(loaderAddress));
        }
    }

    // The upload: the worker's progress lines, with the byte counts driving the progress bar.
    auto uploadBytes = [](qsizetype words) { return 64.0 * double((words + 31) / 32); };
    // Sizes round up to whole 32-word blocks of 64 bytes each: 100 words make 4 blocks, or 256
    // bytes.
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
        // The budget covers two exchanges: the error read and the upgrade's first reply.
        const int ms = s.budget(2);
        const DriveSession::Wait w = s.waitUntil(
            [&] {
                // Ends on the first upgrade progress event, or when the upgrade task finishes
                // without one because it was dropped after stale errors.
                return s.find(m, WorkerEvent::Firmware) >= 0 || s.finished(m, Connection::TaskFirmwareUpgrade) >= 0;
            },
            ms);
        if (w != DriveSession::Done)
            return fail(c, DriveSession::waitOutcome(w, ms));
        // No progress line means the upgrade was dropped. Only a no-answer stops the command here;
        // refusals found by the error read are the expected stale ones. The loader is then
        // reopened, still checked, and the upgrade is posted again with a fresh mark.
        if (s.find(m, WorkerEvent::Firmware) < 0) {
            const Outcome stale = s.errorsOutcome(m);
            if (stale.status == ExitNoAnswer)
                return fail(c, stale);
            if (const int status = openDrive(c, s, loaderAddress, DriveMode::FirmwareOrLoader); status != ExitOk)
                return status;
            if (!s.inLoader())
                return c.out.finish(ExitRefused, QStringLiteral("The drive at bus address %1 left its firmware loader.")
                                                     .arg(loaderAddress));
            m = s.mark();
            s.post(Connection::TaskFirmwareUpgrade);
        }
    }
    // shown walks the log from the mark across ticks, so each event is handled once.
    int shown = m;
    QString phase = QStringLiteral("Erasing");
    double fraction = -1;
    // Erasing and programming report no byte counts, so their progress is timed by phaseClock. The
    // quiet clock restarts at every firmware event.
    QElapsedTimer phaseClock;
    phaseClock.start();
    QElapsedTimer quiet;
    quiet.start();
    // The longest silence of the worker during an upgrade: the core's programming wait, or a
    // block of uploads between two progress lines.
    const int silenceMs = s.waits().coreProgramMs + s.budget(32);
    bool timedOut = false;
    const DriveSession::Wait w = s.waitUntil(
        [&] {
            for (; shown < s.log().size(); ++shown) {
                const WorkerEvent &e = s.log()[shown];
                if (e.kind != WorkerEvent::Firmware)
                    continue;
                quiet.restart();
                const QString text = htmlToPlainText(e.text);
                // Byte-count lines only move the fraction and are not printed. Their total is the
                // core image size during the core upload and the I/O image size otherwise; 12800
                // of 25600 gives 0.5.
                static const QRegularExpression bytes(QStringLiteral("^Uploaded bytes: (\\d+)$"));
                const QRegularExpressionMatch b = bytes.match(text);
                if (b.hasMatch()) {
                    const double total = phase == QLatin1String("Uploading the core image") ? coreBytes : ioBytes;
                    fraction = total > 0 ? b.captured(1).toDouble() / total : -1;
                    continue;
                }
                c.out.message(text);
                // The phase is chosen by prefixes of the raw text, markup included, while the
                // printed line is the plain text.
                if (e.text.startsWith(QLatin1String("Done. Uploading")))
                    phase = QStringLiteral("Uploading the I/O side image"), fraction = 0;
                else if (e.text.startsWith(QLatin1String("<b>STEP2")))
                    phase = QStringLiteral("Uploading the core image"), fraction = 0;
                else if (e.text.startsWith(QLatin1String("Flashing QuarnelCore")))
                    phase = QStringLiteral("Programming the core"), fraction = 0, phaseClock.restart();
                else if (e.text.startsWith(QLatin1String("Erasing")))
                    phase = QStringLiteral("Erasing"), phaseClock.restart();
            }
            // A finished task ends the wait whether it succeeded or not; success is judged after
            // the wait.
            if (s.finished(m, Connection::TaskFirmwareUpgrade) >= 0)
                return true;
            // The limit is set by silence, not by total time; the day-long limit only bounds the
            // wait itself.
            timedOut = quiet.elapsed() > silenceMs;
            return timedOut;
        },
        24 * 3600 * 1000,
        [&] {
            if (phase == QLatin1String("Erasing"))
                c.out.progress(phase, double(phaseClock.elapsed()) / s.waits().eraseMs);
            else if (phase == QLatin1String("Programming the core"))
                c.out.progress(phase, double(phaseClock.elapsed()) / s.waits().coreProgramMs);
            else
                c.out.progress(phase, fraction);
        });
    // Every failure from here on leaves the drive in its loader, so each message ends with this
    // note.
    const QString stays = QStringLiteral("\nThe drive waits in its firmware loader at bus address %1: run flash again "
                                         "with a sound file, or power it off and on.")
                              .arg(loaderAddress);
    if (w == DriveSession::Interrupted)
        return c.out.finish(ExitInterrupted, QStringLiteral("Interrupted during the firmware upgrade.") + stays);
    if (timedOut)
        return c.out.finish(ExitNoAnswer, QStringLiteral("The firmware upgrade stopped reporting progress.") + stays);
    // The first firmware event with its flag set carries the final text shown if the upgrade
    // failed.
    const int doneAt = s.find(m, WorkerEvent::Firmware, [](const WorkerEvent &e) { return e.flag; });
    const QString final = doneAt >= 0 ? s.log()[doneAt].text : QString();
    const int end = s.finished(m, Connection::TaskFirmwareUpgrade);
    // A communication-error line anywhere after the mark makes the failure a no-answer; otherwise
    // it is a refusal.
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
    // The new firmware is sought at addressAfterUpgrade and outside upgrade mode.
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
    // DriveMode::Firmware no longer accepts a loader here.
    if (const int status = openDrive(c, s, drive::addressAfterUpgrade, DriveMode::Firmware); status != ExitOk)
        return status;
    QJsonObject info;
    QStringList lines;
    // The identity lines are printed after the note about the temporary address.
    readIdentity(s, info, lines);
    c.out.line(
        QStringLiteral("Bus address: %1 (until the drive is powered off and on)").arg(drive::addressAfterUpgrade));
    for (const QString &l : lines)
        c.out.line(l);
    c.out.document().insert(QStringLiteral("newAddress"), drive::addressAfterUpgrade);
    c.out.document().insert(QStringLiteral("drive"), info);
    return c.out.finish(ExitOk);
}

} // namespace cli
