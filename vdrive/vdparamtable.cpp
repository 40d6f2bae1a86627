// The parameter tables of the virtual drive: firmware and loader. Units are the drive's raw
// units: currents in mA, voltages in 0.01 V, positions in encoder counts, velocities in counts
// per control period (1/2500 s), accelerations in counts per control period squared; the
// trajectory limits and homing distances are in setpoint units (divided by DIV).
#include "drive.h"
#include "vdparams.h"

using namespace reg;

namespace {

// Works out to 536870911; the tables use it as a symmetric limit, -BIG to BIG, for positions,
// setpoints and debug values.
constexpr int32_t BIG = (1 << 29) - 1; // largest value a 4-byte item carries
// LIVE joins VD_LIVE with VD_RO, so bus writes to measured values are refused with NACK. FAULTS,
// ENABLE_INPUTS, CAPTURE_STATE and HOMING_CONTROL carry VD_LIVE alone, so checkWrite's read-only
// test lets writes to them through.
constexpr unsigned NV = VD_NV, RO = VD_RO, LIVE = VD_LIVE | VD_RO, LUMO = VD_LUMO,
                   RST = VD_RESTART;

// Each entry is {address, default, minimum, maximum, flags}, and order does not matter because
// VdParameters::reset sorts them. The entries with a maximum of 0 would accept only 0 until reset
// overwrites their limits: MCC, MMC and HMT take the model's peak current, and FOV and FUV take
// its bus voltages. The OVERRIDE_ADDR1 and OVERRIDE_VAL1 rows with +1 and +2 give three
// consecutive address slots and three consecutive value slots, all non-volatile.
const std::vector<VdParamDef> firmware = {
    {APP_RUNNING, 1, 0, 1, RO},
    {PROTOCOL, 25, 0, 255, RO},
    {PROTOCOL_COMPAT, 25, 0, 255, RO},
    {CMDBUF_FREE, 0, 0, 2048, LIVE},
    {CMDBUF_PERIOD, 100, 1, 10000, 0},
    {RETURN_ADDRESS, 0, -32768, 32767, 0},
    {RETURN_FORM, 0, 0, 3, 0},
    {DEVICE_STATUS, 0, 0, 31, 0},
    {CBO, 0, 0, 240, NV | LUMO | RST},
    {SESSION, 0, 0, 65535, 0},
    {PHYS_INPUTS, 0, 0, 0x1FFFFF, LIVE},
    {ANALOG_IN1, 0, -16384, 16383, LIVE},
    {ANALOG_IN2, 0, -16384, 16383, LIVE},
    {ANALOG_ENC_A, 0, -16384, 16383, LIVE},
    {ANALOG_ENC_B, 0, -16384, 16383, LIVE},
    {KVI, 30, 0, 32767, NV},
    {KPP, 300, 0, 32767, NV},
    {KVP, 80, 0, 32767, NV},
    {VFF, 1000, 0, 4000, NV},
    {AFF, 0, 0, 32767, NV},
    {PFF, 1024, 0, 1024, NV},
    {AD, 0, 0, 6, NV},
    {MR, 1200, 10, 100000, NV},
    {ML, 2500, 10, 100000, NV},
    {MCC, 4000, 100, 0, NV},   // maximum from the model
    {MMC, 10000, 100, 0, NV},  // maximum from the model
    {HMT, 2000, 0, 0, NV},     // maximum from the model
    {FOC, 50, 0, 100, NV},
    {MTC, 600, 1, 10000, NV},
    {TBW, 7, 0, 11, NV},
    {AXS, 100000, 1, BIG, NV},
    {AXT, 3, 0, 4, NV},
    {FBD, 1, 0, 5, NV | RST},
    {FB2D, 0, 0, 5, NV | RST},
    {FFT, 25, 0, 25000, NV},
    {FEV, 800, 0, 16383, NV},
    {LSF, 0, 0, 3, NV},
    {SETPOINT_INC, 0, -BIG, BIG, 0},
    {SETPOINT, 0, -BIG, BIG, 0},
    {FAULTS, 0, 0, 0xFFFF, VD_LIVE},
    {STATUS, 0, 0, 0xFFFF, LIVE},
    {COMMAND, 0, 0, 0xFFFF, 0},
    {FPT, 4000, 0, BIG, NV},
    {FVT, 400, 0, 16383, NV},
    {CRV, 50, 1, 16383, NV},
    {MT, 3, 0, 4, NV | RST},
    {CM, 1, 1, 3, NV},
    {MUL, 1, 1, 32767, NV},
    {DIV, 1, 1, 32767, NV},
    {CRI, 0, 0, 6, NV},
    {CAO, 0, -16384, 16384, NV},
    {FBR, 10000, 1, 1 << 20, NV | RST},
    {MPC, 4, 1, 100, NV | RST},
    {FLAGS, 0x0001, 0, 0xFFFF, NV},
    {FMO, 0, 0, BIG, NV},
    {FOV, 0, 0, 0, NV},        // from the model
    {FUV, 0, 0, 0, NV},        // from the model
    {MMS, 4000, 1, 100000, NV},
    {CEI, 0, 0, 1, NV | LUMO | RST},
    {CAL, 2, 1, 16383, NV},
    {CSD, 4, 1, 16383, NV},
    {CVL, 200, 1, 16383, NV},
    {HMA, 1, 1, 16383, NV},
    {HMV, 40, 1, 16383, NV},
    {HOMING, 0, 0, 0xFF, NV},
    {HMH, 2000, 1, BIG, NV},
    {HMF, 0, -BIG, BIG, NV},
    {HHL, 0, -BIG, BIG, NV},
    {HLL, 0, -BIG, BIG, NV},
    {BUS_VOLTAGE, 0, 0, 65535, LIVE},
    {OUTPUT_CURRENT, 0, -32768, 32767, LIVE},
    {VELOCITY, 0, -32768, 32767, LIVE},
    {POSITION, 0, -BIG, BIG, LIVE},
    {BER, 100, 0, 10000, NV},
    {BED, 100, 0, 10000, NV},
    {BDD, 8, 1, 16, NV},
    {SOFT_ENABLE, 0, 0, 1, 0},
    {ENABLE_INPUTS, 0, 0, 31, VD_LIVE},
    {CAPTURE_STATE, 0, 0, 4, VD_LIVE},
    {CAPTURE_DIVIDER, 0, 0, 10000, 0},
    {CAPTURE_SOURCES, 0, 0, 0x1FFFFFF, 0},
    {CAPTURE_INDEX, 0, 0, 1999, 0},
    {CAPTURE_WORD, 0, 0, 65535, LIVE},
    {SERIAL, 0, 0, BIG, RO},
    {UID, 0, 0, BIG, RO | LUMO},
    {FIRMWARE, 0, 0, 65535, RO},
    {FIRMWARE_COMPAT, 0, 0, 65535, RO},
    {CORE, 0, 0, 65535, RO},
    {CORE_COMPAT, 0, 0, 65535, RO},
    {BUILD_REVISION, 0x5A3C, 0, 0xFFFF, RO | LUMO},
    {DEVICE_TYPE, 0, 0, 65535, RO},
    {LOOP_RATE, 2500, 0, 65535, RO},
    {HOMING_CONTROL, 0, 0, 1, VD_LIVE},
    {TEMPERATURE, 0, -5000, 20000, LIVE},
    {CURRENT_LIMIT, 0, 0, BIG, LIVE},
    {LIMIT_REASON, 0, 0, 4, LIVE},
    {DEBUG0, 0, -BIG, BIG, LIVE},
    {DEBUG1, 0, -BIG, BIG, LIVE},
    {DEBUG2, 0, -BIG, BIG, LIVE},
    {DEBUG3, 0, -BIG, BIG, LIVE},
    {MEASURE_RESULT, 0, 0, 1000, RO},
    {DEBUG5, 0, -BIG, BIG, LIVE},
    {FAULT_LOCATION1, 0, 0, 65535, RO},
    {FAULT_LOCATION2, 0, 0, 65535, RO},
    {OVERRIDE_ADDR1, 0, 0, 16383, NV},
    {OVERRIDE_ADDR1 + 1, 0, 0, 16383, NV},
    {OVERRIDE_ADDR1 + 2, 0, 0, 16383, NV},
    {OVERRIDE_VAL1, 0, -BIG, BIG, NV},
    {OVERRIDE_VAL1 + 1, 0, -BIG, BIG, NV},
    {OVERRIDE_VAL1 + 2, 0, -BIG, BIG, NV},
};

// No session parameter here: a loader refuses a host that ends a firmware session with it.
const std::vector<VdParamDef> loader = {
    {APP_RUNNING, 0, 0, 1, RO | VD_LOADER},
    {PROTOCOL, 22, 0, 255, RO | VD_LOADER},
    {PROTOCOL_COMPAT, 20, 0, 255, RO | VD_LOADER},
    {RETURN_ADDRESS, 0, -32768, 32767, VD_LOADER},
    {RETURN_FORM, 0, 0, 3, VD_LOADER},
    {DEVICE_STATUS, 0, 0, 31, VD_LOADER},
    {LOADER_COMMAND, 0, 0, 255, VD_LOADER},
    {LOADER_DATA, 0, 0, 65535, VD_LOADER},
    {FAULTS, 0, 0, 0xFFFF, VD_LIVE | VD_LOADER},
    {SERIAL, 0, 0, BIG, RO | VD_LOADER},
    {FIRMWARE, 0, 0, 65535, RO | VD_LOADER},
    {FIRMWARE_COMPAT, 0, 0, 65535, RO | VD_LOADER},
    {DEVICE_TYPE, 0, 0, 65535, RO | VD_LOADER},
};

} // namespace

// Returns references to file-scope tables that live for the whole program; VdParameters copies the
// entries before adjusting any limits.
const std::vector<VdParamDef> &vdFirmwareTable() { return firmware; }
// No loader entry carries VD_NV or VD_LUMO. A loader node therefore keeps every entry whatever the
// model, has an empty nvImage, and restores nothing from one.
const std::vector<VdParamDef> &vdLoaderTable() { return loader; }
