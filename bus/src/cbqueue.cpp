// The per-handle command queue, parameter read/write compositions and return values.
#include "cbinternal.h"

namespace {

// The two parameter addresses that cbQueueParamRead writes before the value it reads: 0 goes to
// PARAM_RETURN_FORM and the wanted address goes to PARAM_RETURN_ADDRESS.
enum : uint16_t { PARAM_RETURN_ADDRESS = 9, PARAM_RETURN_FORM = 10 };

// Appends one encoded item at queueWrite in rx.payload, the same buffer whose received bytes later
// serve as return data. An item type outside CB_ITEM_VALUE32..CB_ITEM_ADDRESS is refused before
// the queue is touched.
CbStatus queueItem(BusHandle *bus, int itemType, int32_t value)
{
    if (itemType < CB_ITEM_VALUE32 || itemType > CB_ITEM_ADDRESS)
        return CB_STATUS_INVALID_PARAMETER;
    const int size = cbItemSize(itemType);
    // The size is checked before encoding, so the encoder never writes past CB_MAX_PAYLOAD. With
    // queueWrite at CB_MAX_PAYLOAD - 2, an item of size 3 is refused. queueOverflow then stays set
    // and queueWrite stays where it was, so the items already queued remain whole.
    if (bus->queueWrite + size > CB_MAX_PAYLOAD) {
        bus->queueOverflow = true;
        return CB_STATUS_DATA_LENGTH;
    }
    // queueWrite advances by the byte count cbEncodeItem reports having written.
    bus->queueWrite = static_cast<int16_t>(
        bus->queueWrite + cbEncodeItem(itemType, value, bus->rx.payload + bus->queueWrite));
    return CB_STATUS_OK;
}

// Return data exist only up to the payload buffer's end, whatever a length byte claimed.
int returnEnd(const BusHandle *bus)
{
    return bus->rx.expectedLength < CB_MAX_PAYLOAD ? bus->rx.expectedLength : int(CB_MAX_PAYLOAD);
}

// Decodes the next item from returnRead up to returnEnd. pos is stored back whatever the status,
// so a failed parse leaves returnRead where cbTakeReturnItem stopped. *value receives decoded even
// on failure; it is 0 unless the decoder set it.
CbStatus takeReturnValue(int handle, BusHandle *bus, int32_t *value)
{
    const int end = returnEnd(bus);
    int pos = bus->returnRead;
    int type = CB_ITEM_VALUE32;
    int32_t decoded = 0;
    const CbStatus status = cbTakeReturnItem(bus->rx.payload, end, &pos, &decoded, &type);
    bus->returnRead = static_cast<int16_t>(pos);
    if (value)
        *value = decoded;
    if (status != CB_STATUS_OK) {
        cbTrace(handle, 4, "Packet receive error, return data coudn't be parsed\n");
        return status;
    }
    // The trace format is picked by the item type that cbTakeReturnItem reported. Both the lookup
    // and the formatting are skipped when level-4 tracing is off.
    static const char *const formats[4] = {"RET32B: %d\n", "RET24B: %d\n", "RET16B: %d\n",
                                           "RET_OTHER: %d\n"};
    if (cbTraceOn(4))
        cbTrace(handle, 4, formats[type], decoded);
    return CB_STATUS_OK;
}

// Takes `count` items in a row and hands back only the last value. cbTakeWriteResult takes 2 and
// cbTakeReadResult takes 4, the same numbers of items that cbQueueParamWrite and cbQueueParamRead
// queue.
CbStatus takeResults(int handle, BusHandle *bus, int count, int32_t *value)
{
    int32_t last = 0;
    // Starts with no bits set, so the result is the union of the status bits of every take. A
    // failure in an early take stays visible even when the later takes succeed.
    CbStatus status = 0;
    for (int i = 0; i < count; ++i)
        status |= takeReturnValue(handle, bus, &last);
    if (value)
        *value = last;
    return status;
}

} // namespace

// Each public entry below resolves the handle first, answers CB_STATUS_NO_DEVICE when the handle
// has no bus, and passes every other result through cbRecord.
CbStatus cbQueueItem(int handle, int itemType, int32_t value)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, queueItem(bus, itemType, value));
}

CbStatus cbQueueParamWrite(int handle, uint16_t address, int32_t value)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    // The bitwise OR evaluates every queueItem call, so one failing item does not stop the others
    // from being tried. The statuses merge into one mask.
    return cbRecord(bus, queueItem(bus, CB_ITEM_ADDRESS, address) |
                             queueItem(bus, CB_ITEM_VALUE32, value));
}

CbStatus cbQueueParamRead(int handle, uint16_t address)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    // The address is cast to int16_t before it is queued as a 24-bit value, so an address of 40000
    // goes in as -25536.
    return cbRecord(bus, queueItem(bus, CB_ITEM_ADDRESS, PARAM_RETURN_FORM) |
                             queueItem(bus, CB_ITEM_VALUE24, 0) |
                             queueItem(bus, CB_ITEM_ADDRESS, PARAM_RETURN_ADDRESS) |
                             queueItem(bus, CB_ITEM_VALUE24, static_cast<int16_t>(address)));
}

CbStatus cbRunInstantQueue(int handle, uint8_t address)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    // The instant run and the buffered run differ only in the command that cbRunQueue sends.
    return cbRecord(bus, cbRunQueue(handle, bus, CBCMD_INSTANT_CMD, address));
}

CbStatus cbRunBufferedQueue(int handle, uint8_t address)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, cbRunQueue(handle, bus, CBCMD_BUFFERED_CMD, address));
}

CbStatus cbTakeReturnValue(int handle, int32_t *value)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, takeReturnValue(handle, bus, value));
}

CbStatus cbTakeWriteResult(int handle, int32_t *value)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, takeResults(handle, bus, 2, value));
}

CbStatus cbTakeReadResult(int handle, int32_t *value)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    return cbRecord(bus, takeResults(handle, bus, 4, value));
}

CbStatus cbReturnBytesLeft(int handle, int *count)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    if (count)
        *count = returnEnd(bus) - bus->returnRead;
    return cbRecord(bus, CB_STATUS_OK);
}

// Exposes the queued bytes, which live in rx.payload. Without a bus it returns 0 and leaves *bytes
// untouched.
int cbQueuedBytes(int handle, const uint8_t **bytes)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return 0;
    if (bytes)
        *bytes = bus->rx.payload;
    return bus->queueWrite;
}
