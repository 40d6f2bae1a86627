// The virtual drive's request handling on whatever requests a master may send.
//
// The input is cut into requests: a control byte (command and how far the drive's clock moves
// first), a length byte and that many payload bytes (at most 120, as the receiver allows). The
// first input byte picks the drive: its model and whether it starts in its loader. Every reply
// must be one valid packet of at most 120 payload bytes, carry the reply id of its command, and
// hold no more return items than the request held items. A finding is a sanitizer report (the
// drive's model runs on the values the requests write), a broken rule below or a time-out.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "cbcommands.h"
#include "cbitem.h"
#include "cbreceiver.h"
#include "virtualdrive.h"

namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int itemCount(const uint8_t *items, int length)
{
    int n = 0;
    for (int pos = 0; pos < length; pos += cbItemSize(cbItemTypeOf(items[pos])))
        ++n;
    return n;
}

void checkReply(const CbReceiver &request, const uint8_t *reply, int size)
{
    check(size <= CB_MAX_PAYLOAD + 5);
    CbReceiver rx;
    cbReceiverClear(rx);
    rx.packetComplete = false;
    for (int i = 0; i < size; ++i) {
        check(cbReceiverStep(rx, reply[i]));
        check(rx.packetComplete == (i == size - 1));
    }
    check(rx.address == request.address);
    switch (request.id) {
    case CBCMD_INSTANT_CMD: check(rx.id == CBCMD_INSTANT_CMD_RET); break;
    case CBCMD_BUFFERED_CMD: check(rx.id == CBCMD_BUFFERED_CMD_RET); break;
    case CBCMD_GET_CLOCK: check(rx.id == CBCMD_GET_CLOCK_RET); return;
    default: check(false);
    }
    check(itemCount(rx.payload, rx.expectedLength) <= itemCount(request.payload, request.expectedLength));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int models[] = {11001, 11000, 11002, 11400, 4000, 5000, 6000};
    VirtualDriveConfig config;
    config.address = 1;
    config.deviceType = models[(data[0] & 0x7F) % 7];
    config.inLoader = data[0] & 0x80;
    VirtualDrive drive(config);

    static const uint8_t ids[] = {CBCMD_INSTANT_CMD, CBCMD_BUFFERED_CMD, CBCMD_GET_CLOCK, 0x10};
    size_t pos = 1;
    double now = 0.0;
    uint8_t reply[CB_MAX_PAYLOAD + 8];
    while (pos + 2 <= size) {
        const uint8_t control = data[pos];
        const int length = data[pos + 1] % (CB_MAX_PAYLOAD + 1);
        pos += 2;
        if (pos + size_t(length) > size)
            break;
        CbReceiver request;
        cbReceiverClear(request);
        request.address = 0;
        request.id = ids[control & 3];
        request.expectedLength = static_cast<int16_t>(request.id == CBCMD_GET_CLOCK ? 0 : length);
        std::memcpy(request.payload, data + pos, size_t(length));
        pos += size_t(length);

        int n;
        {
            std::lock_guard<std::mutex> g(drive.lock());
            // Up to 63 ms of the drive's time pass before the request, 2 s in all: the model
            // runs 20000 steps a second, and the fuzzer's speed is what finds things.
            now = std::min(now + (control >> 2) * 1e-3, 2.0);
            drive.advanceToLocked(now);
            // Addressed to the drive wherever it answers now (a loader that started new
            // firmware answers at 16), as the serving thread hands a drive only what is
            // addressed to it.
            while (!drive.answersLocked(request.address) && request.address < 255)
                ++request.address;
            n = drive.handleLocked(request, reply);
        }
        if (n > 0)
            checkReply(request, reply, n);
        else
            check(request.id == 0x10 || drive.isSilent()); // only a restarting drive says nothing
    }
    return 0;
}
