// The drive's parameter addresses. Catalogue settings carry their window mnemonic (KVP, MMC,
// ...); registers carry what they do. The worker, the command line, the virtual drive and the
// benchmarks all address the drive by these names.
//
// A parameter read of `a | MinimumOf` returns the minimum of parameter `a`, `a | MaximumOf`
// its maximum.
#pragma once

#include <cstdint>

namespace reg {
enum : uint16_t {
    APP_RUNNING = 2,          // 1 firmware running, 0 firmware loader
    PROTOCOL = 3,             // Corabus protocol version
    PROTOCOL_COMPAT = 4,      // oldest protocol version the drive is compatible with
    CMDBUF_FREE = 6,          // free bytes of the command buffer
    CMDBUF_PERIOD = 8,        // sample period of buffered set-points, 100 us units
    RETURN_ADDRESS = 9,       // the parameter whose value the drive returns
    RETURN_FORM = 10,         // the form of the returned data (returnForm below)
    DEVICE_STATUS = 13,       // device error bits, cleared by writing 0
    CBO = 14,
    SESSION = 15,             // written 0 when a session with the drive starts and ends
    PHYS_INPUTS = 128,
    ANALOG_IN1 = 168, ANALOG_IN2 = 169, ANALOG_ENC_A = 170, ANALOG_ENC_B = 171,
    LOADER_COMMAND = 191,     // the loader's command register (loaderCommand below)
    LOADER_DATA = 192,        // the loader's upload window
    KVI = 200, KPP = 201, KVP = 202, VFF = 220, AFF = 221, PFF = 222, AD = 230,
    MR = 405, ML = 406, MCC = 410, MMC = 411, HMT = 415, FOC = 421, MTC = 430,
    TBW = 490, AXS = 491, AXT = 492, FBD = 493, FB2D = 494, FFT = 495, FEV = 496, LSF = 498,
    SETPOINT_INC = 550,       // writing adds to the set-point
    SETPOINT = 551,
    FAULTS = 552,             // fault bits (faultBit below); writing 0 clears them
    STATUS = 553,             // status bits (statusBit below)
    COMMAND = 554,            // the drive command register (driveCommand below)
    FPT = 555, FVT = 556, CRV = 557, MT = 558, CM = 559, MUL = 560, DIV = 561, CRI = 562,
    CAO = 563, FBR = 565, MPC = 566, FLAGS = 567, FMO = 568, FOV = 569, FUV = 570, MMS = 572,
    CEI = 573,
    CAL = 800, CSD = 801, CVL = 802, HMA = 803, HMV = 804, HOMING = 806, HMH = 808, HMF = 823,
    HHL = 835, HLL = 836,
    BUS_VOLTAGE = 900, OUTPUT_CURRENT = 901, VELOCITY = 902, POSITION = 903,
    BER = 910, BED = 911, BDD = 912,
    SOFT_ENABLE = 2533,
    ENABLE_INPUTS = 2534,     // enable input bits (enableBit below)
    CAPTURE_STATE = 5011,     // written with the trigger to start; reads 0 when complete
    CAPTURE_DIVIDER = 5012,
    CAPTURE_SOURCES = 5020,   // mask of captureSource bits
    CAPTURE_INDEX = 5333,
    CAPTURE_WORD = 5334,
    SERIAL = 6002, UID = 6003,
    FIRMWARE = 6010, FIRMWARE_COMPAT = 6011, CORE = 6014, CORE_COMPAT = 6015,
    BUILD_REVISION = 6016, DEVICE_TYPE = 6020, LOOP_RATE = 6055,
    HOMING_CONTROL = 7532,    // homingControl below
    TEMPERATURE = 8007, CURRENT_LIMIT = 8008, LIMIT_REASON = 8009,
    DEBUG0 = 8100, DEBUG1 = 8101, DEBUG2 = 8102, DEBUG3 = 8103, MEASURE_RESULT = 8104, DEBUG5 = 8105,
    FAULT_LOCATION1 = 8110, FAULT_LOCATION2 = 8111,
    OVERRIDE_ADDR1 = 8120, OVERRIDE_VAL1 = 8125, // three address and value pairs from here
};

// Address flags of a parameter read.
enum : uint16_t {
    MinimumOf = 0x4000,
    MaximumOf = 0x8000,
};
} // namespace reg
