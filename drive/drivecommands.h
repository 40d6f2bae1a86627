// The codes written to the drive's command registers and the values of its control registers.
#pragma once

#include <cstdint>

// The drive command register (reg::COMMAND).
namespace driveCommand {
enum : int32_t {
    Save = 1,               // settings into non-volatile memory
    Restart = 2,
    StopStream = 4,         // empties the command buffer: the test stimulus stops
    RestartToLoader = 64,
    MeasureMotor = 256,     // resistance and inductance; result in reg::MEASURE_RESULT
};
} // namespace driveCommand

// The loader command register (reg::LOADER_COMMAND).
namespace loaderCommand {
enum : int32_t {
    EraseIo = 1,
    ProgramIoBlock = 2,     // the block just uploaded
    CheckIo = 3,            // a mismatch sets loaderFault::ChecksumMismatch
    StartFirmware = 4,
    ProgramCore = 5,        // the uploaded QuarnelCore image
    WriteProtect = 7,
};
} // namespace loaderCommand

// The loader's fault register (reg::FAULTS while in the loader).
namespace loaderFault {
enum : int32_t {
    Busy = 0x1,
    ChecksumMismatch = 0x80,
};
} // namespace loaderFault

// The homing control register (reg::HOMING_CONTROL).
namespace homingControl {
enum : int32_t {
    Abort = 0,
    Start = 1,
};
} // namespace homingControl

// The form of the item the drive returns for every item it receives (reg::RETURN_FORM). In the
// first three it carries the value of the parameter at reg::RETURN_ADDRESS.
namespace returnForm {
enum : int32_t {
    Value32 = 0,            // 4 bytes: parameter reads
    Value24 = 1,            // 3 bytes: capture buffer read-out
    Value16 = 2,            // 2 bytes: set-point streaming
    CommandStatus = 3,      // 1 byte, the command's status: 0 accepted
};
} // namespace returnForm

// The result of the resistance and inductance measurement (reg::MEASURE_RESULT).
namespace measureResult {
enum : int32_t {
    Running = 100,
    Ok = 800,
    Faulted = 801,
    NoEnableInput = 802,
    Moving = 803,
    Voltage = 804,
};
} // namespace measureResult

// The capture state register (reg::CAPTURE_STATE): written with a trigger, reads Complete once
// the buffer is full.
namespace captureState {
enum : int32_t {
    Complete = 0,
};
} // namespace captureState
