#include "vdcapture.h"

const uint32_t vdCaptureSourceBits[VD_CAPTURE_SOURCES] = {
    0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200,
    0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x800000, 0x1000000,
};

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
    for (uint32_t bit : vdCaptureSourceBits)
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
    triggered_ = trigger == VD_TRIG_NOW;
    if (trigger != VD_TRIG_NONE && sources_ == 0)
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
    trigger(VD_TRIG_SETPOINT);
    if (to > from)
        trigger(VD_TRIG_SETPOINT_UP);
}

bool VdCapture::wantsSample()
{
    if (state_ == 0 || !triggered_)
        return false;
    if (phase_ > 0) {
        --phase_;
        return false;
    }
    phase_ = divider_;
    return true;
}

void VdCapture::record(const int32_t words[VD_CAPTURE_SOURCES])
{
    for (int i = 0; i < VD_CAPTURE_SOURCES && count_ < WORDS; ++i)
        if (sources_ & vdCaptureSourceBits[i])
            buf_[count_++] = static_cast<uint16_t>(words[i] & 0xFFFF);
    if (count_ >= WORDS)
        state_ = 0;
}

uint16_t VdCapture::word(int index) const
{
    return index >= 0 && index < WORDS ? buf_[index] : 0;
}
