// Library-private state: the bus handle table and the process-wide settings.
#pragma once

#include "corabus.h"

struct BusHandle {
    uint8_t portSlot;   // CB_NO_SLOT when the port failed to open
    bool open;
    CbReceiver rx;      // rx.payload doubles as the command queue
    bool queueOverflow;
    char name[CB_NAME_SIZE];
    int16_t queueWrite;
    int16_t returnRead;
    CbStatus cumulative;
};

// The handle table (cbbus.cpp); initialised on the first open.
extern BusHandle cbHandles[CB_MAX_BUSES];
extern bool cbHandlesInitialised;

// The open handle with this number, or null when it is out of range or closed. Inline, as is
// cbRecord: every public call on a handle passes through both.
inline BusHandle *cbOpenHandle(int handle)
{
    if (handle < 0 || handle >= CB_MAX_BUSES || !cbHandlesInitialised || !cbHandles[handle].open)
        return nullptr;
    return &cbHandles[handle];
}

// ORs `status` into the handle's cumulative word and returns it; every public call on an
// open handle ends here.
inline CbStatus cbRecord(BusHandle *bus, CbStatus status)
{
    bus->cumulative |= status;
    return status;
}

extern unsigned cbReadTimeoutMs;
extern unsigned cbTraceLevel;
extern bool cbTraceSinkSet;

// Whether a trace line of `level` would be written anywhere. Checked before the byte-level
// lines, which would otherwise cost a call with a variable argument list for every byte.
inline bool cbTraceOn(unsigned level) { return cbTraceSinkSet && level <= cbTraceLevel; }

// Sends the queued items with command `id` and receives the reply (cbpacket.cpp).
CbStatus cbRunQueue(int handle, BusHandle *bus, uint8_t id, uint8_t address);
