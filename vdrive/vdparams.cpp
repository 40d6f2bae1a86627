/*
 * Builds one node's parameter table from the shared firmware or loader table, adjusted for the
 * model. Values are kept in a vector parallel to the definitions, which are sorted by address so
 * every lookup is a binary search. reset must run before the other calls. checkWrite judges bus
 * writes, store bypasses all checks, and nvImage/loadNvImage move the VD_NV values to and from a
 * map.
 */
#include "vdparams.h"

#include "drive.h"

#include <algorithm>

void VdParameters::reset(const VdModelLimits &model, bool loader)
{
    defs_.clear();
    for (const VdParamDef &d : loader ? vdLoaderTable() : vdFirmwareTable()) {
        // VD_LUMO entries are left out entirely on other models, so they then look like unknown
        // addresses.
        if ((d.flags & VD_LUMO) && !model.lumoFamily)
            continue;
        VdParamDef def = d;
        switch (def.addr) {
        case reg::MCC:
        case reg::MMC:
        case reg::HMT:
            // The default is lowered to the model's peak if it is above it; for example, the MCC
            // default of 4000 becomes 3000 on a 3000 mA model.
            def.max = model.peakCurrentMa;
            def.def = std::min(def.def, model.peakCurrentMa);
            break;
        case reg::FOV:
            def.def = def.max = model.busOverVoltage;
            break;
        case reg::FUV:
            def.def = model.busUnderVoltage;
            def.max = model.busOverVoltage;
            break;
        default:
            break;
        }
        defs_.push_back(def);
    }
    // Required by indexOf's lower_bound; the source tables need not be in address order.
    std::sort(defs_.begin(), defs_.end(),
              [](const VdParamDef &a, const VdParamDef &b) { return a.addr < b.addr; });
    values_.resize(defs_.size());
    for (size_t i = 0; i < defs_.size(); ++i)
        values_[i] = defs_[i].def;
}

int VdParameters::indexOf(uint16_t addr) const
{
    auto it = std::lower_bound(defs_.begin(), defs_.end(), addr,
                               [](const VdParamDef &d, uint16_t a) { return d.addr < a; });
    // lower_bound returns the first entry not below addr, so an absent address lands on a larger
    // one or the end.
    if (it == defs_.end() || it->addr != addr)
        return -1;
    return static_cast<int>(it - defs_.begin());
}

const VdParamDef *VdParameters::find(uint16_t addr) const
{
    const int i = indexOf(addr);
    return i < 0 ? nullptr : &defs_[static_cast<size_t>(i)];
}

int32_t VdParameters::value(uint16_t addr) const
{
    const int i = indexOf(addr);
    return i < 0 ? 0 : values_[static_cast<size_t>(i)];
}

void VdParameters::store(uint16_t addr, int32_t v)
{
    const int i = indexOf(addr);
    if (i >= 0)
        values_[static_cast<size_t>(i)] = v;
}

int32_t VdParameters::checkWrite(uint16_t addr, int32_t v) const
{
    const VdParamDef *d = find(addr);
    if (!d)
        return deviceStatusBit::InvalidAddress;
    if (d->flags & VD_RO)
        return deviceStatusBit::Nack;
    if (v > d->max)
        return deviceStatusBit::ValueTooHigh;
    if (v < d->min)
        return deviceStatusBit::ValueTooLow;
    return 0;
}

std::map<uint16_t, int32_t> VdParameters::nvImage() const
{
    std::map<uint16_t, int32_t> image;
    for (size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].flags & VD_NV)
            image[defs_[i].addr] = values_[i];
    return image;
}

void VdParameters::loadNvImage(const std::map<uint16_t, int32_t> &image)
{
    for (const auto &[addr, v] : image) {
        const VdParamDef *d = find(addr);
        // Values outside this model's limits are skipped and keep their default, for example one
        // saved under a model with a higher peak current.
        if (d && (d->flags & VD_NV) && v >= d->min && v <= d->max)
            store(addr, v);
    }
}
