/*
 * Parses the bus's framed packets one byte at a time: an id byte, an optional length byte, an
 * address byte, the payload, then a two-byte checksum sent high byte first. The CRC runs over
 * every byte before the checksum. cbReceiverStep moves the state machine on by one byte.
 * cbReceiverFeed takes a buffer, copies payload bytes in runs, and stops after the byte that
 * completes a packet or after the first byte the machine rejects. It returns how many bytes it
 * used. The received payload stays in rx.payload after completion, and the queue code reads its
 * return data from there.
 */
#include "cbreceiver.h"

#include "cbcrc.h"

#include <algorithm>

// packetComplete is true, meaning no packet is in progress. 0xFFFF in firstCrcByte lies outside
// every byte value, and address 255 is the cleared value.
void cbReceiverClear(CbReceiver &rx)
{
    rx.state = RX_WAIT_ID;
    rx.previousState = RX_WAIT_ID;
    rx.expectedLength = -1;
    rx.receivedCount = 0;
    rx.id = 0;
    rx.address = 255;
    rx.crc = 0;
    rx.firstCrcByte = 0xFFFF;
    rx.packetComplete = true;
}

namespace {

// The size class of the id byte chooses the frame layout: class 0 has no payload, class 2 has two
// payload bytes, and class 4 takes its length from the next byte. Every other class rejects the
// id.
inline bool step(CbReceiver &rx, uint8_t byte)
{
    rx.previousState = rx.state;
    rx.packetComplete = false;
    switch (rx.state) {
    case RX_WAIT_ID:
        rx.crc = cbCrcUpdate(rx.crc, byte);
        rx.id = byte;
        switch (cbSizeClass(byte)) {
        case 0: rx.expectedLength = 0; rx.state = RX_WAIT_ADDRESS; return true;
        case 2: rx.expectedLength = 2; rx.state = RX_WAIT_ADDRESS; return true;
        case 4: rx.expectedLength = -1; rx.state = RX_WAIT_LENGTH; return true;
        default: return false;
        }
    case RX_WAIT_LENGTH:
        rx.crc = cbCrcUpdate(rx.crc, byte);
        rx.expectedLength = byte;
        rx.state = RX_WAIT_ADDRESS;
        return true;
    case RX_WAIT_ADDRESS:
        rx.crc = cbCrcUpdate(rx.crc, byte);
        rx.address = byte;
        // A packet with expectedLength 0 goes from the address straight to the checksum.
        rx.state = rx.receivedCount < rx.expectedLength ? RX_WAIT_PAYLOAD : RX_WAIT_CRC_FIRST;
        return true;
    case RX_WAIT_PAYLOAD:
        rx.crc = cbCrcUpdate(rx.crc, byte);
        // A length byte can claim up to 255, but the payload buffer ends at CB_MAX_PAYLOAD. A byte
        // past that point is rejected.
        if (rx.receivedCount >= CB_MAX_PAYLOAD)
            return false;
        rx.payload[rx.receivedCount++] = byte;
        if (rx.receivedCount >= rx.expectedLength)
            rx.state = RX_WAIT_CRC_FIRST;
        return true;
    case RX_WAIT_CRC_FIRST:
        rx.firstCrcByte = byte;
        rx.state = RX_WAIT_CRC_SECOND;
        return true;
    case RX_WAIT_CRC_SECOND:
        // The two checksum bytes form one 16-bit value, high byte first: 0x12 then 0x34 give
        // 0x1234, and this must equal the running CRC.
        if (static_cast<uint16_t>(rx.firstCrcByte * 256 + byte) != rx.crc)
            return false;
        rx.packetComplete = true;
        // Only the count and the CRC are reset for the next packet. The payload and expectedLength
        // remain for the return-data readers.
        rx.receivedCount = 0;
        rx.crc = 0;
        rx.state = RX_WAIT_ID;
        return true;
    default:
        return false;
    }
}

} // namespace

bool cbReceiverStep(CbReceiver &rx, uint8_t byte) { return step(rx, byte); }

// Returns the number of bytes consumed. It stops right after a completed packet, so the caller can
// read that packet's payload before more bytes overwrite it. On a rejected byte, *invalid is set
// and the count includes the bad byte.
int cbReceiverFeed(CbReceiver &rx, const uint8_t *bytes, int count, bool *invalid)
{
    *invalid = false;
    int i = 0;
    while (i < count) {
        // Payload bytes in one run: what a step per byte does, without the dispatch. The run
        // ends at the packet's payload length and at the buffer's bound, where the steps take
        // over again (and refuse a 121st byte).
        const int run = rx.state != RX_WAIT_PAYLOAD
                            ? 0
                            : std::min({count - i, rx.expectedLength - rx.receivedCount,
                                        CB_MAX_PAYLOAD - rx.receivedCount});
        if (run > 0) {
            uint16_t crc = rx.crc;
            uint8_t *out = rx.payload + rx.receivedCount;
            for (int k = 0; k < run; ++k) {
                crc = cbCrcUpdate(crc, bytes[i + k]);
                out[k] = bytes[i + k];
            }
            rx.crc = crc;
            rx.receivedCount = static_cast<int16_t>(rx.receivedCount + run);
            // The bulk path leaves the same flags that the same bytes would leave through step().
            rx.previousState = RX_WAIT_PAYLOAD;
            rx.packetComplete = false;
            if (rx.receivedCount >= rx.expectedLength)
                rx.state = RX_WAIT_CRC_FIRST;
            i += run;
            continue;
        }
        if (!step(rx, bytes[i++])) {
            *invalid = true;
            return i;
        }
        if (rx.packetComplete)
            return i;
    }
    return count;
}
