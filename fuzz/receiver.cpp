// The byte receiver with return-item decoding, on whatever a line may deliver.
//
// Bytes go one at a time through cbReceiverStep, as a bus handle's receiver takes them (an
// invalid packet resets it, as the library's error path does); after every complete packet its
// return items are taken to the end with cbTakeReturnItem, the function behind
// cbTakeReturnValue. A finding is a sanitizer report or a broken invariant below.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cbcrc.h"
#include "cbitem.h"
#include "cbreceiver.h"

namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void takeAll(const CbReceiver &rx)
{
    int pos = 0;
    int32_t value = 0;
    int type = 0;
    for (;;) {
        const int before = pos;
        if (cbTakeReturnItem(rx.payload, rx.expectedLength, &pos, &value, &type) != CB_STATUS_OK) {
            check(value == 0 && (pos == before || pos == rx.expectedLength));
            return;
        }
        const int size = cbItemSize(type);
        check(pos == before + size && pos <= rx.expectedLength);
        // The value encodes back into exactly the bytes it was decoded from.
        uint8_t again[4];
        check(cbEncodeItem(type, value, again) == size);
        check(std::memcmp(again, rx.payload + before, size_t(size)) == 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CbReceiver rx;
    cbReceiverClear(rx);
    rx.packetComplete = false;
    uint8_t header[3];
    int headerBytes = 0;
    for (size_t i = 0; i < size; ++i) {
        if (rx.state == RX_WAIT_ID)
            headerBytes = 0;
        if (rx.state == RX_WAIT_ID || rx.state == RX_WAIT_LENGTH || rx.state == RX_WAIT_ADDRESS)
            header[headerBytes++] = data[i];
        if (!cbReceiverStep(rx, data[i])) {
            cbReceiverClear(rx);
            rx.packetComplete = false;
            continue;
        }
        check(rx.receivedCount >= 0 && rx.receivedCount <= CB_MAX_PAYLOAD);
        if (!rx.packetComplete)
            continue;
        check(rx.expectedLength >= 0 && rx.expectedLength <= CB_MAX_PAYLOAD);
        check(headerBytes == (cbSizeClass(rx.id) == 4 ? 3 : 2));
        // A packet is complete only with a CRC over its header and payload.
        uint16_t crc = cbCrcOf(header, headerBytes);
        for (int k = 0; k < rx.expectedLength; ++k)
            crc = cbCrcUpdate(crc, rx.payload[k]);
        check(crc == static_cast<uint16_t>(rx.firstCrcByte * 256 + data[i]));
        takeAll(rx);
    }
    return 0;
}
