// The bits of the drive's status, fault, input and device status registers, and the codes of
// its limit reason. The texts the window shows for them live with the status snapshot.
#pragma once

#include <cstdint>

// reg::STATUS
namespace statusBit {
enum : uint32_t {
    TargetReached = 0x2,
    ErrorRecovering = 0x4,
    Run = 0x8,
    Enabled = 0x10,
    FaultStopped = 0x20,
    TrackingErrorWarn = 0x40,
    StoActive = 0x80,
    ReadyForUse = 0x100,
    Braking = 0x400,
    HomingActive = 0x800,
    Initialized = 0x1000,
    VoltagesGood = 0x2000,
    PermanentStop = 0x8000,
};
} // namespace statusBit

// reg::FAULTS
namespace faultBit {
enum : uint32_t {
    TrackingError = 0x2,
    OverCurrent = 0x4,
    Corabus = 0x8,
    Feedback = 0x10,
    OverTemperature = 0x20,
    UnderVoltage = 0x40,
    OverVoltage = 0x80,
    FirmwareError = 0x100,
    Hardware = 0x200,
    OverVelocity = 0x400,
    Init = 0x800,
    Motion = 0x1000,
    MotionRange = 0x2000,
    PowerStageForcedOff = 0x4000,
    InternalCommError = 0x8000,
};
} // namespace faultBit

// reg::PHYS_INPUTS
namespace inputBit {
enum : uint32_t {
    Gpi1 = 0x1, Gpi2 = 0x2, Gpi3 = 0x4, Gpi4 = 0x8, Gpi5 = 0x10,
    Hsin1 = 0x20, Hsin2 = 0x40,
    Ana1Digital = 0x80, Ana2Digital = 0x100,
    EncA = 0x200, EncB = 0x400, EncC = 0x800, EncD = 0x1000,
    HallU = 0x2000, HallV = 0x4000, HallW = 0x8000,
    Gpi6 = 0x100000,
};
} // namespace inputBit

// reg::ENABLE_INPUTS, and reg::SOFT_ENABLE's one bit.
namespace enableBit {
enum : uint32_t {
    Enable = 0x1,
    PosFeed = 0x2,
    NegFeed = 0x4,
    HomeSwitch = 0x8,
    ClearFaults = 0x10,
    // What "force enable" writes: the enable and both feed-enable inputs.
    Forced = Enable | PosFeed | NegFeed,
};
} // namespace enableBit

// reg::DEVICE_STATUS
namespace deviceStatusBit {
enum : int32_t {
    Nack = 0x1,             // command failed
    InvalidAddress = 0x2,
    InvalidValue = 0x4,
    ValueTooHigh = 0x8,
    ValueTooLow = 0x10,
};
} // namespace deviceStatusBit

// reg::LIMIT_REASON
namespace limitReason {
enum : uint32_t {
    None = 0,
    VoltageLimit = 1,
    Settings = 2,
    I2t = 3,
    Temperature = 4,
};
} // namespace limitReason
