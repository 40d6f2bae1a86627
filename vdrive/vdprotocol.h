// The drive side of Corabus V2: takes requests apart with the bus library's receiver, walks the
// sub-command items of instant and buffered commands, and builds reply packets with their CRC.
// Plain C++ without locks; the serving thread owns one framer per line, and the item walk runs
// under the lock of the drive it addresses.
#pragma once

#include <cstdint>

#include "cbreceiver.h"

// What an item walk writes to and reads from: a drive node, or its command buffer.
class VdItemTarget {
public:
    virtual ~VdItemTarget() = default;
    // Writes `value` to `address` and runs what the parameter does. Returns the refusal bits
    // of the device status word (0 when accepted); the target records them itself.
    virtual int32_t writeItem(uint16_t address, int32_t value) = 0;
    // Records refusal bits that the walk itself found (an item it could not execute).
    virtual void refuse(int32_t bits) = 0;
    // The return data form (parameter 10) and the value of the parameter parameter 9 names.
    virtual int returnForm() const = 0;
    virtual int32_t returnValue() = 0;
};

// Executes the items of one request in order and writes one return item per item into
// `reply` (at most CB_MAX_PAYLOAD bytes). `selected` is the address the value items write to;
// it lasts from request to request. An item whose return item would not fit, a truncated item
// and an item of the 1-byte type are not executed and are refused with NACK; the walk stops at
// the first item that does not fit. Returns the reply's payload length.
int vdRunItems(const uint8_t *items, int length, uint16_t &selected, VdItemTarget &target,
               uint8_t *reply);

// Builds a packet (id, length byte for size class 4, address, payload, CRC low byte first)
// into `out`, which must hold CB_MAX_PAYLOAD + 5 bytes. Returns the packet's size.
int vdBuildPacket(uint8_t id, uint8_t address, const uint8_t *payload, int length,
                  uint8_t *out);

// Frames the byte stream of a line into packets. A byte that makes the packet invalid (size
// class 6, a 121st payload byte, a CRC mismatch) drops the packet; a partial packet is also
// dropped when the line has been quiet for `gapMs` before the next byte arrives, so a burst of
// garbage never swallows the requests after it.
class VdFramer {
public:
    explicit VdFramer(double gapMs = 20.0);
    // Feeds one byte received at `nowMs`. Returns true when it completed a valid packet; its id,
    // address, length and payload are then in packet().
    bool feed(uint8_t byte, double nowMs);
    const CbReceiver &packet() const { return rx_; }
    // Bytes dropped as invalid since construction (garbage, bad CRC, oversized packets).
    unsigned long droppedPackets() const { return dropped_; }
    // Time the first byte of the packet in progress (or just completed) arrived.
    double packetStartMs() const { return startMs_; }

private:
    CbReceiver rx_;
    double gapMs_;
    double lastByteMs_ = -1e300;
    double startMs_ = 0;
    unsigned long dropped_ = 0;
};
