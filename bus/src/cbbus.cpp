// The bus handle table, opening and closing buses, process-wide settings and the trace.
#include "cbinternal.h"
#include "cbport.h"

#include <cstdarg>
#include <cstring>

// Each port slot copies this value when its port opens, so a change through cbSetReadTimeout
// reaches only ports opened afterwards.
unsigned cbReadTimeoutMs = 500;
unsigned cbTraceLevel = 4;
// Mirrors whether traceSink is non-null, so the inline cbTraceOn can test it without reaching the
// file-local sink.
bool cbTraceSinkSet = false;

BusHandle cbHandles[CB_MAX_BUSES];
bool cbHandlesInitialised = false;

namespace {
FILE *traceSink = nullptr;
int lastOpenError = 0;

// Runs lazily on the first open; until then cbOpenHandle treats every handle as closed.
void initialiseHandles()
{
    if (cbHandlesInitialised)
        return;
    for (auto &h : cbHandles) {
        h.portSlot = CB_NO_SLOT;
        h.open = false;
        cbReceiverClear(h.rx);
        h.queueOverflow = false;
        h.name[0] = '\0';
        h.queueWrite = 0;
        h.returnRead = 0;
        h.cumulative = 0;
    }
    cbHandlesInitialised = true;
}
} // namespace

int cbBusOpen(const char *portName)
{
    initialiseHandles();
    lastOpenError = 0;
    int free = -1;
    // The lowest-numbered closed entry is taken, and its index is the handle number handed back.
    for (int i = 0; i < CB_MAX_BUSES && free < 0; ++i)
        if (!cbHandles[i].open)
            free = i;
    if (free < 0)
        return -1;
    BusHandle &h = cbHandles[free];
    h.portSlot = cbPortOpen(portName);
    // The handle stays closed, and the port layer's errno (ENOTTY for a non-terminal) is kept for
    // cbLastOpenError.
    if (h.portSlot == CB_NO_SLOT) {
        lastOpenError = cbPortLastError();
        return -1;
    }
    // Items queued on this handle before it was last closed must not reach the new bus.
    h.queueWrite = h.returnRead = 0;
    h.queueOverflow = false;
    // strncpy leaves no terminator when the name fills the buffer, so the next line cuts it to
    // CB_NAME_SIZE - 1 characters.
    strncpy(h.name, portName, CB_NAME_SIZE);
    h.name[CB_NAME_SIZE - 1] = '\0';
    h.open = true;
    return free;
}

CbStatus cbBusClose(int handle)
{
    BusHandle *bus = cbOpenHandle(handle);
    if (!bus)
        return CB_STATUS_NO_DEVICE;
    // The handle is freed before the port closes, so even a failed port close leaves it free for
    // reuse.
    bus->open = false;
    return cbPortClose(bus->portSlot) ? CB_STATUS_OK : CB_STATUS_BUS_ERROR;
}

int cbLastOpenError() { return lastOpenError; }

CbStatus cbSetReadTimeout(unsigned milliseconds)
{
    if (milliseconds > CB_MAX_READ_TIMEOUT_MS)
        return CB_STATUS_INVALID_PARAMETER;
    cbReadTimeoutMs = milliseconds;
    return CB_STATUS_OK;
}

unsigned cbReadTimeout() { return cbReadTimeoutMs; }

void cbSetTrace(unsigned level, FILE *sink)
{
    cbTraceLevel = level;
    traceSink = sink;
    cbTraceSinkSet = sink != nullptr;
}

void cbTrace(int handle, unsigned level, const char *format, ...)
{
    const BusHandle *bus = cbOpenHandle(handle);
    // Only open handles are traced, and vsnprintf cuts each message to 1023 characters.
    if (!bus || !traceSink || level > cbTraceLevel)
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(traceSink, "%s: %s", bus->name, message);
}

CbStatus cbCumulativeStatus(int handle)
{
    const BusHandle *bus = cbOpenHandle(handle);
    // A closed or out-of-range handle reads as 0, not as an error status.
    return bus ? bus->cumulative : 0;
}

void cbOrCumulativeStatus(int handle, CbStatus bits)
{
    if (BusHandle *bus = cbOpenHandle(handle))
        bus->cumulative |= bits;
}

void cbClearCumulativeStatus(int handle)
{
    if (BusHandle *bus = cbOpenHandle(handle))
        bus->cumulative = 0;
}

const char *cbBusName(int handle)
{
    const BusHandle *bus = cbOpenHandle(handle);
    return bus ? bus->name : nullptr;
}

const CbReceiver *cbReceiverOf(int handle)
{
    const BusHandle *bus = cbOpenHandle(handle);
    return bus ? &bus->rx : nullptr;
}
