// The drive's capture buffer: 2000 16-bit words recorded from the selected sources at the
// capture clock divided by (divider + 1), started at once or by one of three triggers, and
// read back word by word. Plain C++; owned by one VirtualDrive and used under its lock.
#pragma once

#include "drive.h"

#include <cstdint>


class VdCapture {
public:
    enum { WORDS = captureBufferWords };

    void reset();
    // True when every bit of `mask` names a capture source.
    static bool validSources(uint32_t mask);
    void setSources(uint32_t mask) { sources_ = mask; }
    void setDivider(int divider) { divider_ = divider < 0 ? 0 : divider; }
    // Starts a capture with a trigger mode (1..4), or stops one (0). The buffer is cleared.
    void arm(int trigger);
    // 0 when idle or complete, otherwise the trigger mode of the capture in progress.
    int state() const { return state_; }

    void fault() { trigger(captureTrigger::Fault); }
    void setpointChanged(int64_t from, int64_t to);

    // True when the next base step records a sample set; the drive then builds the words.
    bool wantsSample();
    void record(const int32_t words[captureSource::Count]);

    uint16_t word(int index) const;
    int recorded() const { return count_; }

private:
    void trigger(int mode);
    uint16_t buf_[WORDS] = {};
    uint32_t sources_ = 0;
    int divider_ = 0;
    int state_ = 0;
    bool triggered_ = false;
    int count_ = 0;
    int phase_ = 0;
};
