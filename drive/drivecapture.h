// The capture buffer's sources (bits of reg::CAPTURE_SOURCES), in the order their words are
// recorded, its triggers (values written to reg::CAPTURE_STATE) and its size.
#pragma once

#include <cstdint>

namespace captureSource {
enum : uint32_t {
    TorqueSetpoint = 0x2,
    TorqueAchieved = 0x4,
    VelocitySetpoint = 0x8,
    VelocityAchieved = 0x10,
    PositionSetpoint = 0x20,
    PositionAchieved = 0x40,
    TrackingError = 0x80,
    OutputVoltage = 0x100,
    BusVoltage = 0x200,
    Pwm1 = 0x10000,
    Pwm2 = 0x20000,
    Pwm3 = 0x40000,
    Debug1 = 0x80000,
    Debug2 = 0x100000,
    FluxCurrent = 0x800000,
    FluxVoltage = 0x1000000,
};

constexpr int Count = 16;
// Every source, in recording order.
constexpr uint32_t All[Count] = {
    TorqueSetpoint, TorqueAchieved, VelocitySetpoint, VelocityAchieved, PositionSetpoint,
    PositionAchieved, TrackingError, OutputVoltage, BusVoltage, Pwm1, Pwm2, Pwm3, Debug1, Debug2,
    FluxCurrent, FluxVoltage,
};
} // namespace captureSource

namespace captureTrigger {
enum : int32_t {
    None = 0,
    Now = 1,
    Fault = 2,
    Setpoint = 3,           // any set-point change
    SetpointUp = 4,         // a rising set-point
};
} // namespace captureTrigger

// 16-bit words the capture buffer holds, shared by the selected sources.
constexpr int captureBufferWords = 2000;
