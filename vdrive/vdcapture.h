// The drive's capture buffer: 2000 16-bit words recorded from the selected sources at the
// capture clock divided by (divider + 1), started at once or by one of three triggers, and
// read back word by word. Plain C++; owned by one VirtualDrive and used under its lock.
#pragma once

#include <cstdint>

enum VdTrigger { VD_TRIG_NONE = 0, VD_TRIG_NOW = 1, VD_TRIG_FAULT = 2, VD_TRIG_SETPOINT = 3,
                 VD_TRIG_SETPOINT_UP = 4 };

// One word per capture source, in the order of their source bits.
enum { VD_CAPTURE_SOURCES = 16 };
extern const uint32_t vdCaptureSourceBits[VD_CAPTURE_SOURCES];

class VdCapture {
public:
    enum { WORDS = 2000 };

    void reset();
    // True when every bit of `mask` names a capture source.
    static bool validSources(uint32_t mask);
    void setSources(uint32_t mask) { sources_ = mask; }
    void setDivider(int divider) { divider_ = divider < 0 ? 0 : divider; }
    // Starts a capture with a trigger mode (1..4), or stops one (0). The buffer is cleared.
    void arm(int trigger);
    // 0 when idle or complete, otherwise the trigger mode of the capture in progress.
    int state() const { return state_; }

    void fault() { trigger(VD_TRIG_FAULT); }
    void setpointChanged(int64_t from, int64_t to);

    // True when the next base step records a sample set; the drive then builds the words.
    bool wantsSample();
    void record(const int32_t words[VD_CAPTURE_SOURCES]);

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
