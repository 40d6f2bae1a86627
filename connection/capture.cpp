// Scope capture (start, completion, download) and the square-wave test stimulus stream.
#include "connection.h"

#include "drive.h"

#include "corabus.h"
#include "logging.h"

#include <cmath>

QList<CaptureData> Connection::channelTable(double countsPerAmpere)
{
    // Each row holds a channel's display name, key, unit, the factor from a raw sample to that
    // unit, its group, its bit in the capture-source mask and whether its samples are read as
    // unsigned.
    struct Row { const char *name, *key, *unit; double scale; const char *group; uint32_t mask; bool isUnsigned; };
    const double amps = 1.0 / countsPerAmpere;
    // The rows' order is the channel index that setCaptureSettings matches against channelSelected
    // and that the download interleaves by. Examples: with countsPerAmpere 100, a raw torque
    // sample of 250 shows as 2.5 A; a raw output voltage of 16383 shows as 100 %; a raw PWM value
    // of 8192 shows as 50. Only the bus voltage is read as unsigned.
    const Row rows[] = {
        {"Torque setpoint [A]", "torqueref", "A", amps, "Torque", captureSource::TorqueSetpoint, false},
        {"Torque achieved [A]", "torquemeas", "A", amps, "Torque", captureSource::TorqueAchieved, false},
        {"Velocity setpoint", "velreference", "vel", 1.0, "Velocity", captureSource::VelocitySetpoint, false},
        {"Velocity achieved", "velmeas", "vel", 1.0, "Velocity", captureSource::VelocityAchieved, false},
        {"Position setpoint", "posreference", "cnts", 1.0, "Position", captureSource::PositionSetpoint, false},
        {"Position achieved", "posmeas", "cnts", 1.0, "Position", captureSource::PositionAchieved, false},
        {"Tracking error", "posferror", "cnts", 1.0, "PositionFerror", captureSource::TrackingError, false},
        {"Output voltage [%]", "outputvolt", "%", 100.0 / 16383.0, "Other", captureSource::OutputVoltage, false},
        {"HV bus voltage [VDC]", "hvbusvolt", "V", 0.01, "Other", captureSource::BusVoltage, true},
        {"PWM1", "pwm1", "a.u.", 100.0 / 16384.0, "PWM", captureSource::Pwm1, false},
        {"PWM2", "pwm2", "a.u.", 100.0 / 16384.0, "PWM", captureSource::Pwm2, false},
        {"PWM3", "pwm3", "a.u.", 100.0 / 16384.0, "PWM", captureSource::Pwm3, false},
        {"Debug 1", "debug", "a.u.", 1.0, "Debug", captureSource::Debug1, false},
        {"Debug 2", "debug2", "a.u.", 1.0, "Debug", captureSource::Debug2, false},
        {"Flux current", "fluxcurrent", "A", amps, "Torque", captureSource::FluxCurrent, false},
        {"Flux voltage", "fluxvoltage", "%", 100.0 / 16383.0, "Other", captureSource::FluxVoltage, false},
    };
    // Fields not set here, such as `selected` and the samples, keep their defaults.
    QList<CaptureData> channels;
    for (const Row &r : rows) {
        CaptureData c;
        c.name = QString::fromLatin1(r.name);
        c.key = QString::fromLatin1(r.key);
        c.unit = QString::fromLatin1(r.unit);
        c.scale = r.scale;
        c.group = QString::fromLatin1(r.group);
        c.sourceMask = r.mask;
        c.unsignedSamples = r.isUnsigned;
        channels.append(c);
    }
    return channels;
}

void Connection::setCaptureSettings(double sampleRateHz, int triggerIndex, const QList<bool> &channelSelected)
{
    // The lock is the one startCapture takes to read these settings, so a capture never sees a
    // half-written change.
    std::lock_guard<std::mutex> lock(taskMutex);
    requestedSampleRate = sampleRateHz;
    // The register takes the trigger one above its index: index 0 is written as 1 when the capture
    // is armed.
    triggerValue = triggerIndex + 1;
    selectedCount = 0;
    for (int i = 0; i < captureChannels.size(); ++i) {
        // Channels beyond the end of channelSelected are deselected. When the count stays 0, the
        // next startCapture refuses to run.
        captureChannels[i].selected = i < channelSelected.size() && channelSelected[i];
        if (captureChannels[i].selected)
            ++selectedCount;
    }
}

void Connection::setStimulus(double level1, double duration1, double level2, double duration2, bool enable)
{
    std::lock_guard<std::mutex> lock(taskMutex);
    stimulusLevel1 = level1;
    stimulusDuration1 = duration1;
    stimulusLevel2 = level2;
    stimulusDuration2 = duration2;
    // Only turning off a running stimulus does anything here. Its time restarts at 0, so a later
    // start begins with the first level, and a stop task is posted. Turning it on only sets the
    // flag.
    if (!enable && stimulusEnabled) {
        stimulusEnabled = false;
        stimulusTime = 0.0;
        postTask(TaskStopStimulus, false);
    }
    stimulusEnabled = enable;
}

void Connection::startCapture()
{
    // The settings are taken under the lock; the exchanges run without it, so that the window's
    // next post (a disable, say) never waits for the line.
    int32_t mask = 0, divider = 0, trigger = 0;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        // With nothing selected, no exchange is made and the error is reported instead.
        if (selectedCount < 1) {
            fail(QStringLiteral("No scope channels selected. Select at least one."));
            return;
        }
        // The selection is frozen here. downloadCapture interleaves the words by this copy, not by
        // whatever the window selects while the drive captures.
        captureSelection.clear();
        for (CaptureData &c : captureChannels) {
            c.samples.clear();
            captureSelection.append(c.selected);
            if (c.selected)
                mask |= c.sourceMask;
        }
        // The divider comes from the rate the user asked for. Example: base 17500 Hz and 1000 Hz
        // requested give 17.5 - 1 = 16.5, which rounds to 17. The interval then becomes 18 /
        // 17500, about 1.03 ms, which is the rate the drive actually samples at.
        divider = rawForBus(std::round(baseSampleRate / requestedSampleRate - 1.0));
        sampleInterval = (divider + 1) / baseSampleRate;
        trigger = triggerValue;
    }
    emit updateCaptureButtonText(QStringLiteral("Scope waiting.."));
    qCDebug(lcConn).noquote() << "Samplerate value " + QString::number(divider);

    const uint8_t node = uint8_t(passNode & 0xFF);
    int32_t ignored = 0;
    orStatus(cbQueueParamWrite(busHandle, reg::CAPTURE_SOURCES, mask));
    orStatus(cbQueueParamWrite(busHandle, reg::CAPTURE_DIVIDER, divider));
    // Both writes go in one exchange, so one write result is taken for each, in the order they
    // were queued.
    orStatus(cbRunInstantQueue(busHandle, node));
    orStatus(cbTakeWriteResult(busHandle, &ignored));
    orStatus(cbTakeWriteResult(busHandle, &ignored));
    // Writing the trigger value arms the capture. If the drive does not take it, the button goes
    // back to its idle text and nothing is marked pending.
    if (!writeParam(reg::CAPTURE_STATE, trigger)) {
        emit updateCaptureButtonText(QStringLiteral("Start capture"));
        return;
    }
    std::lock_guard<std::mutex> lock(taskMutex);
    // This is set only after the arm was accepted. checkCaptureComplete ignores a Complete state
    // while this is false.
    capturePending = true;
}

void Connection::checkCaptureComplete(int32_t captureState)
{
    bool download = false;
    bool pending;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        pending = capturePending;
        // The flag is cleared in the same locked step that sees Complete, so a second Complete
        // reading cannot post a second download.
        if (pending && captureState == captureState::Complete) {
            capturePending = false;
            download = true;
        }
    }
    qCDebug(lcConn).noquote() << QStringLiteral("Pend scope ") +
                                     (pending ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(' ') +
                                     QString::number(captureState);
    if (download) {
        emit updateCaptureButtonText(QStringLiteral("Downloading.."));
        postTask(TaskDownloadCapture);
    }
}

void Connection::downloadCapture()
{
    // 40 three-byte words fill a reply.
    enum { Words = captureBufferWords, Block = 40 };
    const uint8_t node = uint8_t(passNode & 0xFF);
    qCDebug(lcConn).noquote() << "SCOPE INIT SCOPE INIT SCOPE INIT SCOPE INIT SCOPE INIT ";
    orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::RETURN_FORM));
    orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, returnForm::Value24));
    orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::RETURN_ADDRESS));
    orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, reg::CAPTURE_WORD));
    orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::CAPTURE_INDEX));
    orStatus(cbRunInstantQueue(busHandle, node));
    // The set-up queue held five items, and one return value is taken and dropped for each.
    for (int i = 0; i < 5; ++i)
        orStatus(cbTakeReturnValue(busHandle, nullptr));
    // Words read after a failed exchange would belong to another one: no plot of them.
    const auto failed = [this] {
        if (!exchangeFailed())
            return false;
        emit updateCaptureButtonText(QStringLiteral("Start capture"));
        return true;
    };
    if (failed())
        return;

    QList<CaptureData> channels;
    {
        // The channels are copied under the lock and filled without it. captureChannels itself
        // never receives the samples; only the copy is plotted.
        std::lock_guard<std::mutex> lock(taskMutex);
        channels = captureChannels;
    }
    // The channels that were selected when the capture started, in capture order.
    QList<int> order;
    for (int i = 0; i < channels.size(); ++i) {
        channels[i].samples.clear();
        // `order` lists the selected indices in ascending order, which is the order words are
        // distributed in.
        channels[i].selected = i < captureSelection.size() && captureSelection[i];
        if (channels[i].selected)
            order.append(i);
    }
    qCDebug(lcConn).noquote() << "SCOPE READ SCOPE READ SCOPE READ SCOPE READ SCOPE READ SCOPE READ ";
    const int c = int(order.size());
    // When no channel was selected at the start, no word is read and the channels are plotted with
    // no samples.
    if (c > 0) {
        for (int start = 0; start < Words; start += Block) {
            const int end = qMin<int>(start + Block, Words);
            for (int i = start; i < end; ++i)
                orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, i));
            orStatus(cbRunInstantQueue(busHandle, node));
            for (int n = start; n < end; ++n) {
                int32_t value = 0;
                orStatus(cbTakeReturnValue(busHandle, &value));
                distributeCaptureWord(channels, order, n, value, sampleInterval);
            }
            // This is checked after each block. A failure stops the download without emitting a
            // plot.
            if (failed())
                return;
        }
    }
    qCDebug(lcConn).noquote() << "SCOPE DONE SCOPE DONE SCOPE DONE SCOPE DONE";
    emit plotReady(channels);
    emit updateCaptureButtonText(QStringLiteral("Start capture"));
}

void Connection::distributeCaptureWord(QList<CaptureData> &channels, const QList<int> &order, int n,
                                       int32_t value, double interval)
{
    // Words are interleaved over the captured channels in capture order: word n is sample
    // n / c (whole) of channel n % c.
    const int c = int(order.size());
    // Example: with order {0, 3, 8} (c = 3), word 7 goes to channel 3 as its sample 2, placed at
    // time 2 × interval. The caller only calls this with at least one channel, so the modulo never
    // divides by 0.
    CaptureData &channel = channels[order[n % c]];
    // Only the low 16 bits count. 0xFFFF reads as -1 when signed and as 65535 when unsigned; for
    // the bus voltage that is 655.35 V.
    const double raw = channel.unsignedSamples ? double(uint16_t(value)) : double(int16_t(value));
    const int sample = n / c;
    channel.samples.append(QPointF(interval * sample, raw * channel.scale));
}

double Connection::nextStimulusSample()
{
    std::lock_guard<std::mutex> lock(taskMutex);
    // Time advances before the level is chosen, so the first sample falls one period after the
    // start.
    stimulusTime += 1.0 / stimulusRate;
    const double phase = std::fmod(stimulusTime, stimulusDuration1 + stimulusDuration2);
    // Example: at 1000 samples/s with durations 0.01 and 0.02, the period is 0.03. At 0.005 s the
    // first level is chosen; at 0.015 s the second. A phase exactly equal to the first duration
    // already gives the second level.
    return stimulusDuration1 > phase ? stimulusLevel1 : stimulusLevel2;
}

void Connection::streamStimulus()
{
    const uint8_t node = uint8_t(passNode & 0xFF);
    bool started;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        started = stimulusStarted;
    }
    // Until the first sample has been queued, each call starts again at step 0 and redoes the
    // set-up.
    if (!started)
        streamStep = 0;
    if (exchangeFailed())
        return;

    const bool setup = streamStep == 0;
    if (setup)
        orStatus(cbQueueParamWrite(busHandle, reg::CMDBUF_PERIOD, int32_t(10000.0 / stimulusRate)));
    orStatus(cbQueueParamRead(busHandle, reg::CMDBUF_FREE));
    orStatus(cbRunInstantQueue(busHandle, node));
    int32_t free = 0;
    // The results are taken in the order they were queued: the write first, then the read.
    if (setup)
        orStatus(cbTakeWriteResult(busHandle, nullptr));
    orStatus(cbTakeReadResult(busHandle, &free));
    if (setup)
        bufferFreeAtStart = free;
    qCDebug(lcConn).noquote() << "buffree " + QString::number(free);

    // Example: 1200 free at the start, a lead time of 0.1 s and 1000 samples/s give 1200 - 400 =
    // 800. The threshold is never below 120.
    int32_t threshold = int32_t(bufferFreeAtStart + (-4.0 * stimulusLeadTime * stimulusRate));
    if (threshold <= 119)
        threshold = 120;
    // Each pass counts 120 as used. Starting with 1000 free and a threshold of 800, two passes run
    // (1000, 880, then 760 stops the loop).
    while (free >= threshold) {
        free -= 120;
        for (int item = 0; item < 30; ++item) {
            // streamStep carries over between passes and calls. Steps 0 to 4 queue the return
            // address, the return form and the setpoint address once per start, so the first pass
            // carries 25 samples and every later pass 30.
            switch (streamStep) {
            case 0: orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::RETURN_ADDRESS)); break;
            case 1: orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, reg::CMDBUF_FREE)); break;
            case 2: orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::RETURN_FORM)); break;
            case 3: orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, returnForm::Value16)); break;
            case 4: orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::SETPOINT)); break;
            default: {
                orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE32, rawForBus(nextStimulusSample())));
                std::lock_guard<std::mutex> lock(taskMutex);
                // Once a sample has been queued, later calls keep streamStep and skip the set-up.
                stimulusStarted = true;
                break;
            }
            }
            if (busStatus != CB_STATUS_OK)
                qCDebug(lcConn).noquote() << "stat " + QString::number(busStatus);
            ++streamStep;
        }
        orStatus(cbRunBufferedQueue(busHandle, node));
        int left = 0;
        // The comma expression refreshes `left` before each test. Return values are drained while
        // more than one byte remains.
        while ((void)cbReturnBytesLeft(busHandle, &left), left > 1) {
            int32_t value = 0;
            orStatus(cbTakeReturnValue(busHandle, &value));
            (void)cbReturnBytesLeft(busHandle, &left);
            qCDebug(lcConn).noquote() << "retval " + QString::number(value) + " bytesleft " + QString::number(left);
        }
        qCDebug(lcConn).noquote() << "Filled";
        if (busStatus & ~CbStatus(CB_STATUS_OK))
            break; // the drive stopped answering: the report after the task disconnects
    }
    // After a failed exchange, the clock is not read.
    if (exchangeFailed())
        return;
    uint16_t clock = 0;
    orStatus(cbReadClock(busHandle, node, &clock));
}
