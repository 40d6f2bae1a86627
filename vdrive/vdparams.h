// Parameter memory of one virtual drive node: every address the node knows, with its default,
// minimum, maximum and flags, the stored values, and the checks a bus write must pass.
// Plain C++ without locks; owned by one VirtualDrive and used only under that drive's lock.
// Live registers (status, measured values) are answered by the drive, not stored here.
#pragma once

#include "drive.h"

#include <cstdint>
#include <map>
#include <vector>

enum VdParamFlag : unsigned {
    VD_RO = 1u,       // written only by the drive itself; a bus write is refused (NACK)
    VD_NV = 2u,       // kept in non-volatile memory: saved by command 1, restored at start
    VD_LUMO = 4u,     // exists on the Lumo family only
    VD_RESTART = 8u,  // takes effect at the next start; a change sets "permanent stop"
    VD_LIVE = 16u,    // the value comes from the running drive (status, measurements)
    VD_LOADER = 32u,  // the firmware loader's table, not the firmware's
};

struct VdParamDef {
    uint16_t addr;
    int32_t def;
    int32_t min;
    int32_t max;
    unsigned flags;
};

// Model-dependent defaults and limits applied on top of the common table.
struct VdModelLimits {
    bool lumoFamily;
    int32_t peakCurrentMa;   // upper limit of MMC, MCC and HMT
    int32_t busOverVoltage;  // FOV default and maximum, 0.01 V
    int32_t busUnderVoltage; // FUV default, 0.01 V
};

class VdParameters {
public:
    // Loads the firmware's table (or the loader's) with every value at its default.
    void reset(const VdModelLimits &model, bool loader);

    const VdParamDef *find(uint16_t addr) const;
    bool exists(uint16_t addr) const { return find(addr) != nullptr; }

    int32_t value(uint16_t addr) const;     // 0 for an unknown address
    void store(uint16_t addr, int32_t v);   // no checks: the drive's own updates

    // The refusal bits a bus write of `v` to `addr` earns from the table alone (unknown
    // address, read-only, outside the limits); 0 when the table lets it through.
    int32_t checkWrite(uint16_t addr, int32_t v) const;

    // The non-volatile image: every VD_NV value.
    std::map<uint16_t, int32_t> nvImage() const;
    // Restores the values of an image that this table knows; the rest keep their defaults.
    void loadNvImage(const std::map<uint16_t, int32_t> &image);

private:
    std::vector<VdParamDef> defs_; // sorted by address
    std::vector<int32_t> values_;
    int indexOf(uint16_t addr) const;
};

// The tables themselves (vdparamtable.cpp).
const std::vector<VdParamDef> &vdFirmwareTable();
const std::vector<VdParamDef> &vdLoaderTable();
