/*
 * The capture runs as a small state machine. arm() clears the buffer and stores the trigger mode
 * in state_, and a trigger event sets triggered_ only when it matches that mode. wantsSample()
 * then admits one sample set per divider_+1 calls, until record() fills the buffer and drops
 * state_ to 0.
 */
#include "vdcapture.h"

void VdCapture::reset()
{
    state_ = 0;
    triggered_ = false;
    count_ = 0;
    phase_ = 0;
}

bool VdCapture::validSources(uint32_t mask)
{
    uint32_t all = 0;
    for (uint32_t bit : captureSource::All)
        all |= bit;
    return (mask & ~all) == 0;
}

void VdCapture::arm(int trigger)
{
    for (uint16_t &w : buf_)
        w = 0;
    count_ = 0;
    phase_ = 0;
    state_ = trigger;
    // Mode Now records at once; every other mode waits for its trigger().
    triggered_ = trigger == captureTrigger::Now;
    if (trigger != captureTrigger::None && sources_ == 0)
        state_ = 0; // nothing to record: complete at once
}

void VdCapture::trigger(int mode)
{
    if (state_ == mode && !triggered_)
        triggered_ = true;
}

void VdCapture::setpointChanged(int64_t from, int64_t to)
{
    if (from == to)
        return;
    trigger(captureTrigger::Setpoint);
    if (to > from)
        trigger(captureTrigger::SetpointUp);
}

bool VdCapture::wantsSample()
{
    if (state_ == 0 || !triggered_)
        return false;
    // With divider 2 the calls return true, false, false, true: one sample per three base steps.
    // The first call after triggering samples at once, because phase_ starts at 0.
    if (phase_ > 0) {
        --phase_;
        return false;
    }
    phase_ = divider_;
    return true;
}

void VdCapture::record(const int32_t words[captureSource::Count])
{
    // Only selected sources are stored, each as its low 16 bits; a set cut short by a full buffer
    // stays partial.
    for (int i = 0; i < captureSource::Count && count_ < WORDS; ++i)
        if (sources_ & captureSource::All[i])
            buf_[count_++] = static_cast<uint16_t>(words[i] & 0xFFFF);
    if (count_ >= WORDS)
        state_ = 0;
}

uint16_t VdCapture::word(int index) const
{
    return index >= 0 && index < WORDS ? buf_[index] : 0;
}
