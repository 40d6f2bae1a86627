// A test's side of the line: the real bus library on the virtual drive's pseudo-terminal, with
// the few compositions the tests need (read with limits, write, read-and-clear device status).
#pragma once

#include <QtTest>

#include "corabus.h"
#include "virtualbus.h"

struct BusClient {
    int handle = -1;
    uint8_t node = 1;

    bool open(const VirtualBus &bus, unsigned timeoutMs = 300)
    {
        if (cbSetReadTimeout(timeoutMs) != CB_STATUS_OK)
            return false;
        handle = cbBusOpen(bus.devicePath().c_str());
        return handle >= 0;
    }
    ~BusClient()
    {
        if (handle >= 0)
            (void)cbBusClose(handle);
    }

    CbStatus read(uint16_t address, int32_t *value)
    {
        CbStatus st = cbQueueParamRead(handle, address);
        st |= cbRunInstantQueue(handle, node);
        st |= cbTakeReadResult(handle, value);
        return st;
    }
    // Value, minimum and maximum in one exchange.
    CbStatus readWithLimits(uint16_t address, int32_t *value, int32_t *min, int32_t *max)
    {
        CbStatus st = cbQueueParamRead(handle, address);
        st |= cbQueueParamRead(handle, static_cast<uint16_t>(address | 0x4000));
        st |= cbQueueParamRead(handle, static_cast<uint16_t>(address | 0x8000));
        st |= cbRunInstantQueue(handle, node);
        st |= cbTakeReadResult(handle, value);
        st |= cbTakeReadResult(handle, min);
        st |= cbTakeReadResult(handle, max);
        return st;
    }
    CbStatus write(uint16_t address, int32_t value)
    {
        int32_t ignored = 0;
        CbStatus st = cbQueueParamWrite(handle, address, value);
        st |= cbRunInstantQueue(handle, node);
        st |= cbTakeWriteResult(handle, &ignored);
        return st;
    }
    // Reads the device status word and clears it in one exchange.
    CbStatus takeDeviceStatus(int32_t *bits)
    {
        int32_t ignored = 0;
        CbStatus st = cbQueueParamRead(handle, 13);
        st |= cbQueueParamWrite(handle, 13, 0);
        st |= cbRunInstantQueue(handle, node);
        st |= cbTakeReadResult(handle, bits);
        st |= cbTakeWriteResult(handle, &ignored);
        return st;
    }
};
