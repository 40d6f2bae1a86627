// Virtual drives for a test: a bus of them on a pseudo-terminal that the test starts and that
// ends with the fixture, and the test's own client on that line (the real bus library).
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <string>
#include <vector>

#include "corabus.h"
#include "virtualbus.h"

// One drive of a virtual bus: a Lumo Pro (11001) unless `type` says otherwise, in its firmware
// loader when `inLoader`.
inline VirtualDriveConfig virtualDrive(int address, int type = 11001, bool inLoader = false)
{
    VirtualDriveConfig d;
    d.address = address;
    d.deviceType = type;
    d.inLoader = inLoader;
    return d;
}

struct VBusFixture {
    std::unique_ptr<VirtualBus> bus;

    // Starts a fresh bus, ending the one before. False, with the reason as a warning, when the
    // pseudo-terminal cannot be opened.
    bool startBus(const VirtualBusConfig &config = VirtualBusConfig())
    {
        bus = std::make_unique<VirtualBus>(config);
        std::string why;
        if (!bus->start(&why)) {
            qWarning("virtual bus: %s", why.c_str());
            return false;
        }
        return true;
    }
    bool startBus(const std::vector<VirtualDriveConfig> &drives, const std::vector<VdLineFault> &faults = {})
    {
        VirtualBusConfig config;
        config.nodes = drives;
        config.faults = faults;
        return startBus(config);
    }
    void stopBus() { bus.reset(); }

    // The pseudo-terminal's path, as a port name for the worker or korvala-cli.
    QString port() const { return QString::fromStdString(bus->devicePath()); }
    VirtualDrive *drive(int index = 0) const { return bus->drive(index); }
};

// A test's side of the line: the real bus library on the virtual bus's pseudo-terminal, with
// the few compositions the tests need (read with limits, write, read-and-clear device status).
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
    BusClient() = default;
    BusClient(const BusClient &) = delete;
    BusClient &operator=(const BusClient &) = delete;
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
