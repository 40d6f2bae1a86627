#include "vdcmdbuffer.h"

#include "drive.h"

void VdCommandBuffer::clear()
{
    queue_.clear();
    clock_ = 0;
    returnAddress = 0;
    returnForm = 0;
    selected = 0;
}

bool VdCommandBuffer::push(uint16_t address, int32_t value)
{
    if (freeBytes() < ENTRY_BYTES)
        return false;
    queue_.push_back({address, value});
    return true;
}

void VdCommandBuffer::advance(double dt, double period,
                              const std::function<void(uint16_t, int32_t)> &execute)
{
    if (queue_.empty()) {
        clock_ = 0; // the next stream starts with its first setpoint at once
        return;
    }
    clock_ -= dt;
    while (clock_ <= 0 && !queue_.empty()) {
        // Writes up to and including the next setpoint run now; the setpoint holds one period.
        while (!queue_.empty()) {
            const Entry e = queue_.front();
            queue_.pop_front();
            execute(e.address, e.value);
            if (e.address == reg::SETPOINT || e.address == reg::SETPOINT_INC) {
                clock_ += period;
                break;
            }
        }
    }
    if (queue_.empty() && clock_ < 0)
        clock_ = 0;
}
