// The byte receiver of Corabus V2 packets: a state machine fed one byte at a time.
//
// One receiver lives in every bus handle (master side); the virtual drive runs its own to take
// requests apart. The receiver checks the payload length against the 120-byte bound before it
// stores a byte and checks the CRC at the packet's last byte. Not thread-safe; the owner of the
// receiver is its only caller.
#pragma once

#include <cstdint>

enum { CB_MAX_PAYLOAD = 120 };

enum CbRxState : uint8_t {
    RX_WAIT_ID = 0,
    RX_WAIT_ADDRESS = 1,
    RX_WAIT_LENGTH = 2,
    RX_WAIT_PAYLOAD = 3,
    RX_WAIT_CRC_FIRST = 4,
    RX_WAIT_CRC_SECOND = 5,
};

struct CbReceiver {
    uint8_t state;
    uint8_t previousState;
    int16_t expectedLength;   // -1 while unknown
    int16_t receivedCount;
    uint8_t payload[CB_MAX_PAYLOAD];
    uint8_t id;
    uint8_t address;          // 255 when none
    uint16_t crc;
    uint16_t firstCrcByte;    // 0xFFFF when none
    bool packetComplete;
};

// Puts the receiver into its waiting state (id 0, address 255, expected length -1, no CRC
// byte) and marks the packet complete, as after a reset.
void cbReceiverClear(CbReceiver &rx);

// Advances the receiver by one byte. Returns false when the byte makes the packet invalid
// (size class 6, a 121st payload byte, a CRC mismatch); the caller then resets the receiver.
// After the byte that completes a valid packet, packetComplete is set and the packet's id,
// address, expectedLength and payload stay in place until the next packet starts.
bool cbReceiverStep(CbReceiver &rx, uint8_t byte);

// Feeds up to `count` bytes, one cbReceiverStep each, and stops after the byte that completes
// a packet or makes it invalid. Returns the number of bytes taken; `invalid` tells whether the
// last one was refused.
int cbReceiverFeed(CbReceiver &rx, const uint8_t *bytes, int count, bool *invalid);

// Size class of a command id: 0 no payload, 2 exactly two payload bytes, 4 a length byte
// follows the id, 6 invalid.
inline int cbSizeClass(uint8_t id) { return id & 6; }
