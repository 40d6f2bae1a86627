// Older names of the drive's vocabulary, kept for the tests that still use them.
#pragma once

#include "drive.h"

namespace vdaddr = reg;

enum : int32_t {
    VD_CMD_SAVE = driveCommand::Save,
    VD_CMD_RESTART = driveCommand::Restart,
    VD_CMD_STOP_STREAM = driveCommand::StopStream,
    VD_CMD_RESTART_LOADER = driveCommand::RestartToLoader,
    VD_CMD_MEASURE_RL = driveCommand::MeasureMotor,
    VD_LDR_ERASE = loaderCommand::EraseIo,
};
