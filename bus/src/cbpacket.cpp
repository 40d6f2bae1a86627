// Sending packets, the receiver on a bus handle, raw command exchanges and the clock query.
#include "cbcrc.h"
#include "cbinternal.h"
#include "cbport.h"

namespace {

enum { DRAIN_LIMIT = 4096, MAX_STRAY_REPLIES = 4 };

bool queueTraced(int handle, uint8_t slot, uint8_t byte, uint16_t *crc, const char *what)
{
    const bool traced = cbTraceOn(3);
    if (traced)
        cbTrace(handle, 3, "%s", what);
    if (!cbPortQueueByte(slot, byte)) {
        if (traced)
            cbTrace(handle, 3, "  sending byte %02x failed\n", byte);
        return false;
    }
    if (traced)
        cbTrace(handle, 3, "  sent byte %02x\n", byte);
    if (crc)
        *crc = cbCrcUpdate(*crc, byte);
    return true;
}

CbStatus sendPacket(int handle, BusHandle *bus, uint8_t id, uint8_t address, uint8_t length,
                    const uint8_t *payload)
{
    if (cbTraceOn(2))
        cbTrace(handle, 2, "> %s (id=%d, addr=%d, payload=%d)\n", cbCommandName(id), id, address,
                length);
    const uint8_t slot = bus->portSlot;
    if (!cbTraceOn(3)) {
        // Untraced, the packet goes into the transmit buffer in three runs instead of a call
        // per byte; what reaches the line is the same.
        uint8_t head[3];
        int headSize = 0;
        head[headSize++] = id;
        if (id & 4)
            head[headSize++] = length;
        head[headSize++] = address;
        uint16_t crc = 0;
        for (int i = 0; i < headSize; ++i)
            crc = cbCrcUpdate(crc, head[i]);
        for (int i = 0; i < length; ++i)
            crc = cbCrcUpdate(crc, payload[i]);
        const uint8_t tail[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
        if (!cbPortQueueBytes(slot, head, headSize) || !cbPortQueueBytes(slot, payload, length) ||
            !cbPortQueueBytes(slot, tail, 2)) {
            cbPortDiscard(slot);
            return CB_STATUS_BUS_ERROR;
        }
        return cbPortFlush(slot) ? CB_STATUS_OK : CB_STATUS_BUS_ERROR;
    }
    uint16_t crc = 0;
    bool ok = queueTraced(handle, slot, id, &crc, "ID ");
    if (ok && (id & 4))
        ok = queueTraced(handle, slot, length, &crc, "Nparams ");
    ok = ok && queueTraced(handle, slot, address, &crc, "ADDR ");
    for (int i = 0; ok && i < length; ++i)
        ok = queueTraced(handle, slot, payload[i], &crc, "DATA ");
    ok = ok && queueTraced(handle, slot, static_cast<uint8_t>(crc >> 8), nullptr, "CRC ");
    ok = ok && queueTraced(handle, slot, static_cast<uint8_t>(crc & 0xFF), nullptr, "CRC ");
    if (!ok) {
        // A half-built packet must never go out in front of the next one.
        cbPortDiscard(slot);
        return CB_STATUS_BUS_ERROR;
    }
    return cbPortFlush(slot) ? CB_STATUS_OK : CB_STATUS_BUS_ERROR;
}

CbStatus resetReceiver(BusHandle *bus, bool drain)
{
    if (drain) {
        // Bounded, so that a line that never falls silent cannot hold the caller forever.
        uint8_t byte;
        for (int n = 0; n < DRAIN_LIMIT && cbPortReadByte(bus->portSlot, &byte); ++n) {
        }
    }
    cbReceiverClear(bus->rx);
    bus->queueOverflow = false;
    bus->queueWrite = 0;
    bus->returnRead = 0;
    return CB_STATUS_COMMUNICATION;
}

CbStatus receiveByte(BusHandle *bus, uint8_t byte)
{
    if (!cbReceiverStep(bus->rx, byte))
        return resetReceiver(bus, true);
    return CB_STATUS_OK;
}

// Reads the reply to a request with id `requestId` (-1 when there is none to relate it to).
// A packet carrying the request's own id is no reply but the request itself, echoed by a
// half-duplex adapter: it is passed over once, and the drive's reply read after it. Taking
// the echo for the reply would hand out the request's items as values and leave the real
// reply on the line to be taken for the next exchange's.
CbStatus receivePacket(int handle, BusHandle *bus, int requestId = -1, int requestAddress = -1)
{
    if (cbTraceOn(3))
        cbTrace(handle, 3, "  Reading reply packet\n");
    const uint8_t slot = bus->portSlot;
    bool echoSkipped = false;
    int strayReplies = 0;
    for (;;) {
        // The bytes come in runs from the port's read-ahead buffer; only those up to the end
        // of the packet are taken, so whatever follows it stays on the line's side.
        const uint8_t *bytes = nullptr;
        const int available = cbPortPeek(slot, &bytes);
        if (available == 0) {
            resetReceiver(bus, false);
            if (cbTraceOn(3))
                cbTrace(handle, 3, "  cbRawCommand RX read byte failed\n");
            return CB_STATUS_COMMUNICATION;
        }
        int used = 0;
        while (used < available) {
            // Traced, every byte is shown before the receiver takes it.
            const bool traced = cbTraceOn(3);
            if (traced)
                cbTrace(handle, 3, "  got byte %02x \n", bytes[used]);
            bool invalid = false;
            used += cbReceiverFeed(bus->rx, bytes + used, traced ? 1 : available - used, &invalid);
            if (invalid) {
                cbPortConsume(slot, used);
                return resetReceiver(bus, true);
            }
            if (!bus->rx.packetComplete)
                continue;
            if (bus->rx.id == requestId && !echoSkipped) {
                if (cbTraceOn(3))
                    cbTrace(handle, 3, "  skipping echoed request\n");
                echoSkipped = true;
                continue;
            }
            // A reply from another node is a late answer to an earlier request (a drive that
            // answered after its time-out during a scan): taking it would credit this node
            // with that drive's values. It is passed over, a few at most.
            if (requestAddress >= 0 && bus->rx.address != requestAddress) {
                if (++strayReplies > MAX_STRAY_REPLIES) {
                    cbPortConsume(slot, used);
                    return resetReceiver(bus, true);
                }
                if (cbTraceOn(3))
                    cbTrace(handle, 3, "  skipping reply from node %d\n", bus->rx.address);
                continue;
            }
            cbPortConsume(slot, used);
            if (cbTraceOn(2))
                cbTrace(handle, 2, "< %s (id=%d, addr=%d, payload=%d)\n", cbCommandName(bus->rx.id),
                        bus->rx.id, bus->rx.address, bus->rx.expectedLength);
            return CB_STATUS_OK;
        }
        cbPortConsume(slot, used);
    }
}

} // namespace

CbStatus cbSendPacket(int handle, uint8_t id, uint8_t address, uint8_t length,
                      const uint8_t *payload)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, sendPacket(handle, bus, id, address, length, payload));
}

CbStatus cbReceiveByte(int handle, uint8_t byte)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, receiveByte(bus, byte));
}

CbStatus cbReceivePacket(int handle)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, receivePacket(handle, bus));
}

CbStatus cbResetReceiver(int handle, bool drain)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, resetReceiver(bus, drain));
}

CbStatus cbRawCommand(int handle, uint8_t id, uint8_t address, uint8_t length,
                      const uint8_t *payload)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    CbStatus status = sendPacket(handle, bus, id, address, length, payload);
    if (status == CB_STATUS_OK)
        status = receivePacket(handle, bus, id, address);
    return cbRecord(bus, status);
}

CbStatus cbReadClock(int handle, uint8_t address, uint16_t *clock)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    CbStatus status = sendPacket(handle, bus, CBCMD_GET_CLOCK, address, 0, nullptr);
    if (status == CB_STATUS_OK)
        status = receivePacket(handle, bus, CBCMD_GET_CLOCK, address);
    if (status == CB_STATUS_OK) {
        if (bus->rx.expectedLength < 2)
            status = CB_STATUS_DATA_LENGTH; // a reply of another kind carries no clock
        else if (clock)
            *clock = static_cast<uint16_t>(bus->rx.payload[0] + 256 * bus->rx.payload[1]);
        bus->rx.receivedCount = 0;
    }
    return cbRecord(bus, status);
}

// The command queue shares the receiver's payload buffer; running it is an exchange too.
CbStatus cbRunQueue(int handle, BusHandle *bus, uint8_t id, uint8_t address)
{
    if (bus->queueOverflow) {
        bus->queueWrite = bus->returnRead = 0;
        bus->queueOverflow = false;
        return CB_STATUS_OK;
    }
    const auto length = static_cast<uint8_t>(bus->queueWrite);
    bus->queueWrite = bus->returnRead = 0;
    CbStatus status = sendPacket(handle, bus, id, address, length, bus->rx.payload);
    if (status != CB_STATUS_OK) {
        // The queue is gone with the failed send; its reply state says "no return data".
        bus->rx.expectedLength = -1;
        return status;
    }
    status = receivePacket(handle, bus, id, address);
    if (status == CB_STATUS_OK)
        bus->queueOverflow = false;
    return status;
}
