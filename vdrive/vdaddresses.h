// Parameter addresses of the virtual drive, by the names the drive's own code uses.
// Catalogue settings carry their window mnemonic; registers carry what they do.
// Shared by every part of the drive; plain constants.
#pragma once

#include <cstdint>

namespace vdaddr {
enum : uint16_t {
    APP_RUNNING = 2,          // 1 firmware running, 0 firmware loader
    PROTOCOL = 3,
    PROTOCOL_COMPAT = 4,
    CMDBUF_FREE = 6,          // free bytes of the command buffer
    CMDBUF_PERIOD = 8,        // sample period of buffered setpoints, 100 us units
    RETURN_ADDRESS = 9,
    RETURN_FORM = 10,
    DEVICE_STATUS = 13,
    CBO = 14,
    SESSION = 15,
    PHYS_INPUTS = 128,
    ANALOG_IN1 = 168, ANALOG_IN2 = 169, ANALOG_ENC_A = 170, ANALOG_ENC_B = 171,
    LOADER_COMMAND = 191,
    LOADER_DATA = 192,
    KVI = 200, KPP = 201, KVP = 202, VFF = 220, AFF = 221, PFF = 222, AD = 230,
    MR = 405, ML = 406, MCC = 410, MMC = 411, HMT = 415, FOC = 421, MTC = 430,
    TBW = 490, AXS = 491, AXT = 492, FBD = 493, FB2D = 494, FFT = 495, FEV = 496, LSF = 498,
    SETPOINT_INC = 550,
    SETPOINT = 551,
    FAULTS = 552,
    STATUS = 553,
    COMMAND = 554,
    FPT = 555, FVT = 556, CRV = 557, MT = 558, CM = 559, MUL = 560, DIV = 561, CRI = 562,
    CAO = 563, FBR = 565, MPC = 566, FLAGS = 567, FMO = 568, FOV = 569, FUV = 570, MMS = 572,
    CEI = 573,
    CAL = 800, CSD = 801, CVL = 802, HMA = 803, HMV = 804, HOMING = 806, HMH = 808, HMF = 823,
    HHL = 835, HLL = 836,
    BUS_VOLTAGE = 900, OUTPUT_CURRENT = 901, VELOCITY = 902, POSITION = 903,
    BER = 910, BED = 911, BDD = 912,
    SOFT_ENABLE = 2533,
    ENABLE_INPUTS = 2534,
    CAPTURE_STATE = 5011,
    CAPTURE_DIVIDER = 5012,
    CAPTURE_SOURCES = 5020,
    CAPTURE_INDEX = 5333,
    CAPTURE_WORD = 5334,
    SERIAL = 6002, UID = 6003,
    FIRMWARE = 6010, FIRMWARE_COMPAT = 6011, CORE = 6014, CORE_COMPAT = 6015,
    BUILD_REVISION = 6016, DEVICE_TYPE = 6020, LOOP_RATE = 6055,
    HOMING_CONTROL = 7532,
    TEMPERATURE = 8007, CURRENT_LIMIT = 8008, LIMIT_REASON = 8009,
    DEBUG0 = 8100, MEASURE_RESULT = 8104, DEBUG5 = 8105,
    FAULT_LOCATION1 = 8110, FAULT_LOCATION2 = 8111,
    OVERRIDE_ADDR1 = 8120, OVERRIDE_VAL1 = 8125,
};
} // namespace vdaddr

// Commands of the drive command register (COMMAND).
enum : int32_t {
    VD_CMD_SAVE = 1,
    VD_CMD_RESTART = 2,
    VD_CMD_STOP_STREAM = 4,
    VD_CMD_RESTART_LOADER = 64,
    VD_CMD_MEASURE_RL = 256,
};

// Commands of the loader command register (LOADER_COMMAND).
enum : int32_t {
    VD_LDR_ERASE = 1,
    VD_LDR_PROGRAM_BLOCK = 2,
    VD_LDR_CHECK = 3,
    VD_LDR_START = 4,
    VD_LDR_PROGRAM_CORE = 5,
    VD_LDR_WRITE_PROTECT = 7,
};
