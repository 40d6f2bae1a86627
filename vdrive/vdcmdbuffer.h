// The drive's command buffer: value items of buffered commands wait here and are executed in
// order, one setpoint (a write to the absolute or incremental setpoint) per sample period;
// other writes in between run as they are reached. Free space is counted in bytes, four per
// waiting value. Plain C++; owned by one VirtualDrive and used under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

class VdCommandBuffer {
public:
    enum { CAPACITY = 2048, ENTRY_BYTES = 4 };

    void clear();
    int freeBytes() const { return CAPACITY - ENTRY_BYTES * static_cast<int>(queue_.size()); }
    bool empty() const { return queue_.empty(); }
    // Queues a write; false when the buffer is full.
    bool push(uint16_t address, int32_t value);

    // Advances by dt seconds with the given sample period (seconds), calling `execute` for
    // every write whose turn has come.
    void advance(double dt, double period,
                 const std::function<void(uint16_t, int32_t)> &execute);

    // The buffered commands' own return address and form (their items 9 and 10), so that the
    // replies to a stream do not depend on what instant commands select in between.
    int32_t returnAddress = 0;
    int returnForm = 0;
    uint16_t selected = 0;

private:
    struct Entry {
        uint16_t address;
        int32_t value;
    };
    std::deque<Entry> queue_;
    double clock_ = 0;
};
