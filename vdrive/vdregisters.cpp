// What the drive's parameters do when they are read and written: the device status word,
// limits at 0x4000|a and 0x8000|a, live registers, commands, setpoints, and the settings that
// the servo loops take over.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <algorithm>
#include <cmath>

using namespace reg;

namespace {
// TBW list in Hz; the last entry ("Unlimited") is the power stage's own limit.
const double bandwidthHz[] = {100, 150, 220, 330, 470, 680, 1000, 1500, 2200, 3300, 4700, 1e9};
// Indexed by the AD setting, which applySettingsLocked clamps to 0..6.
const double deadbandCounts[] = {0, 1, 2, 4, 8, 16, 32};
// Caps the TBW choice: every entry above 2000 Hz, including the "Unlimited" 1e9, ends up as 2000
// Hz.
constexpr double STAGE_BANDWIDTH_HZ = 2000;
} // namespace

// Refusal bits are ORed into DEVICE_STATUS, so they add up over several refused writes until
// DEVICE_STATUS itself is written.
void VirtualDrive::refuseLocked(int32_t bits)
{
    State &s = *s_;
    s.params.store(DEVICE_STATUS, s.params.value(DEVICE_STATUS) | bits);
}

int32_t VirtualDrive::readLocked(uint16_t address16)
{
    State &s = *s_;
    // For example, 0x4123 reads the minimum of base 0x0123, and 0xC123 reads 0.
    const auto base = static_cast<uint16_t>(address16 & 0x3FFF);
    const VdParamDef *d = s.params.find(base);
    // An address without a definition reads 0 in every view.
    if (!d)
        return 0;
    switch (address16 >> 14) {
    case 1: return d->min;
    case 2: return d->max;
    case 3: return 0;
    default: break;
    }
    // VD_LIVE parameters are computed from the drive's current state; all others return their
    // stored value.
    return (d->flags & VD_LIVE) ? readLiveLocked(base) : s.params.value(base);
}

int32_t VirtualDrive::readLiveLocked(uint16_t address)
{
    State &s = *s_;
    const VdServo &sv = *s.servo;
    const VdSignals &g = sv.signals();
    auto analogRaw = [&](int i) {
        // Maps ±10 V to ±16384 with the top capped at 16383, so 5 V reads 8192 and 10 V reads
        // 16383.
        return static_cast<int32_t>(std::lround(std::clamp(s.analog[i] / 10.0 * 16384.0,
                                                           -16384.0, 16383.0)));
    };
    switch (address) {
    case CMDBUF_FREE: return s.cmdbuf.freeBytes();
    case PHYS_INPUTS: return static_cast<int32_t>(s.physInputs);
    case ANALOG_IN1: return analogRaw(0);
    case ANALOG_IN2: return analogRaw(1);
    case ANALOG_ENC_A: return analogRaw(2);
    case ANALOG_ENC_B: return analogRaw(3);
    case FAULTS:
        // In loader mode this register shows the loader's status at the current time, not the
        // fault word.
        return s.loaderMode ? s.loader.status(s.time) : static_cast<int32_t>(s.faults);
    case STATUS: return static_cast<int32_t>(statusLocked());
    // Bus voltage is reported in 0.01 V units, so 48.0 V reads 4800. Temperature is scaled the
    // same way, and the current limit and DEBUG0 are in thousandths of an ampere.
    case BUS_VOLTAGE: return static_cast<int32_t>(std::lround(sv.motor().busVolts * 100));
    case OUTPUT_CURRENT: return static_cast<int32_t>(std::lround(g.torqueMeas * drive::countsPerAmpere));
    case VELOCITY: return static_cast<int32_t>(std::lround(g.velMeas));
    case POSITION: return static_cast<int32_t>(std::llround(sv.positionCounts()));
    case ENABLE_INPUTS: return static_cast<int32_t>(enableInputsLocked());
    case CAPTURE_STATE: return s.capture.state();
    case CAPTURE_WORD: return s.capture.word(s.params.value(CAPTURE_INDEX));
    case HOMING_CONTROL: return s.homingPhase != VD_HOME_IDLE ? 1 : 0;
    case TEMPERATURE: return static_cast<int32_t>(std::lround(sv.motor().temperature * 100));
    case CURRENT_LIMIT: return static_cast<int32_t>(std::lround(sv.currentLimit() * 1000));
    case LIMIT_REASON: return sv.limitReason();
    case DEBUG0: return static_cast<int32_t>(std::lround(g.torqueRef * 1000));
    case DEBUG1: return static_cast<int32_t>(std::lround(g.velRef));
    case DEBUG2: return static_cast<int32_t>(std::llround(g.posRef - g.posMeas));
    case DEBUG3: return static_cast<int32_t>(std::lround(sv.i2t() * 1000));
    case DEBUG5: return s.homingPhase;
    default: return s.params.value(address);
    }
}

int32_t VirtualDrive::writeLocked(uint16_t address, int32_t value)
{
    State &s = *s_;
    // checkWrite runs first, and any refusal it returns skips both the special handling and the
    // store.
    int32_t bits = s.params.checkWrite(address, value);
    if (!bits) {
        // writeSpecialLocked sets handled itself. A false value with no bits means the ordinary
        // store below still has to run.
        bool handled = false;
        bits = writeSpecialLocked(address, value, handled);
        if (!bits && !handled) {
            const VdParamDef *d = s.params.find(address);
            // Only an actual change of a VD_RESTART parameter stops the drive; writing the value
            // it already has does nothing.
            if ((d->flags & VD_RESTART) && s.params.value(address) != value)
                s.permanentStop = true; // runs again only after a restart
            s.params.store(address, value);
            // A write to a VD_NV parameter reconfigures the servo loops at once.
            if (d->flags & VD_NV)
                applySettingsLocked();
        }
    }
    if (bits)
        refuseLocked(bits);
    return bits;
}

int32_t VirtualDrive::writeSpecialLocked(uint16_t address, int32_t value, bool &handled)
{
    State &s = *s_;
    // Cases that only check the value set handled back to false, so an accepted value still goes
    // through the ordinary store in writeLocked.
    handled = true;
    switch (address) {
    case RETURN_ADDRESS:
        s.params.store(address, value);
        // The return address is stored even when it is refused; only its low 14 bits are checked
        // against the defined parameters.
        return s.params.exists(static_cast<uint16_t>(value & 0x3FFF)) ? 0 : int32_t(deviceStatusBit::InvalidAddress);
    case DEVICE_STATUS:
        s.params.store(address, value);
        return 0;
    case LOADER_COMMAND:
        return s.loader.command(value, s.time);
    case LOADER_DATA:
        return s.loader.upload(value, s.time);
    case FAULTS:
        // Only 0 clears faults, and never in loader mode. Clearing also zeroes both fault
        // locations and the tracking-error counters.
        if (s.loaderMode || value != 0)
            return deviceStatusBit::InvalidValue;
        s.faults = 0;
        s.params.store(FAULT_LOCATION1, 0);
        s.params.store(FAULT_LOCATION2, 0);
        s.posTrackTicks = s.velTrackTicks = 0;
        return 0;
    case COMMAND:
        switch (value) {
        case 0: return 0;
        case driveCommand::Save:
            // Save copies the live parameters into the saved image and raises nvSaved for
            // takeNvSaved.
            s.nv = s.params.nvImage();
            s.nvSaved = true;
            return 0;
        case driveCommand::Restart:
            restartLocked(false, config_.restartSeconds);
            return 0;
        case driveCommand::StopStream:
            s.cmdbuf.clear();
            return 0;
        case driveCommand::RestartToLoader:
            restartLocked(true, config_.restartSeconds);
            return 0;
        case driveCommand::MeasureMotor:
            return startMeasurementLocked();
        default:
            return deviceStatusBit::InvalidValue;
        }
    case SETPOINT:
        setSetpointLocked(value);
        return 0;
    case SETPOINT_INC:
        // The increment is added in 64 bits and then clamped by setSetpointLocked, so it cannot
        // wrap around.
        setSetpointLocked(s.setpoint + value);
        return 0;
    case ENABLE_INPUTS:
        s.forcedInputs = static_cast<uint32_t>(value);
        return 0;
    case CAPTURE_STATE:
        // Sources and divider are read from their parameters when the capture is armed, so
        // changing them takes effect on the next arm.
        s.capture.setSources(static_cast<uint32_t>(s.params.value(CAPTURE_SOURCES)));
        s.capture.setDivider(s.params.value(CAPTURE_DIVIDER));
        s.capture.arm(value);
        return 0;
    case CAPTURE_SOURCES:
        if (!VdCapture::validSources(static_cast<uint32_t>(value)))
            return deviceStatusBit::InvalidValue;
        handled = false;
        return 0;
    case HOMING_CONTROL:
        // Writing 0 ends a running homing, drops its current cap and holds the current setpoint.
        // Any other value starts homing.
        if (value == 0) {
            if (s.homingPhase != VD_HOME_IDLE) {
                s.homingPhase = VD_HOME_IDLE;
                s.servo->setCurrentCap(0);
                setSetpointLocked(s.setpoint); // hold where the axis is heading now
            }
            return 0;
        }
        return startHomingLocked();
    case CRI:
        // CRI 0..4 are stored the ordinary way.
        if (value >= 5)
            return deviceStatusBit::InvalidValue; // reserved inputs
        handled = false;
        return 0;
    default:
        handled = false;
        return 0;
    }
}

void VirtualDrive::setSetpointLocked(int64_t value)
{
    State &s = *s_;
    // The limit is 2^29 - 1 = 536870911, so a request of 600000000 becomes 536870911.
    const int64_t limit = (1 << 29) - 1;
    value = std::clamp<int64_t>(value, -limit, limit);
    // The capture sees the old and the new setpoint before the state changes.
    s.capture.setpointChanged(s.setpoint, value);
    s.setpoint = value;
    s.params.store(SETPOINT, static_cast<int32_t>(value));
}

void VirtualDrive::applySettingsLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    VdServoSettings c;
    // A DIV below 1 is treated as 1.
    const double div = std::max(1, p.value(DIV));
    c.mode = p.value(CM);
    // Register units become loop units here: KVP is in thousandths, KVI and KPP are in
    // ten-thousandths, and PFF is in 1024ths, so 1024 passes the planner position unsmoothed.
    c.kvp = p.value(KVP) / 1000.0;
    c.kvi = p.value(KVI) / 10000.0;
    c.kpp = p.value(KPP) / 10000.0;
    c.vff = p.value(VFF) / 1000.0;
    c.aff = p.value(AFF) / 1000.0;
    c.pff = p.value(PFF) / 1024.0;
    c.deadband = deadbandCounts[std::clamp(p.value(AD), 0, 6)];
    c.currentBandwidthHz = std::min(bandwidthHz[std::clamp(p.value(TBW), 0, 11)],
                                    STAGE_BANDWIDTH_HZ);
    c.estResistance = p.value(MR) / 1000.0;
    c.estInductance = p.value(ML) / 1e6;
    c.peakCurrent = p.value(MMC) / 1000.0;
    // The continuous current is never set above the peak current.
    c.continuousCurrent = std::min(p.value(MCC), p.value(MMC)) / 1000.0;
    c.thermalTimeConstant = p.value(MTC);
    c.velocityLimit = p.value(CVL) / div;
    c.accelerationLimit = p.value(CAL) / div;
    c.countsPerRev = s.countsPerRev;
    // MMS is converted from rpm to counts per tick: 3000 rpm at 40000 counts per revolution gives
    // 50 × 40000 / 2500 = 800.
    c.maxSpeed = p.value(MMS) / 60.0 * s.countsPerRev / 2500.0;
    const int32_t flags = p.value(FLAGS);
    // FLAGS bit 3 inverts the feedback, and bit 4 inverts the direction.
    c.feedbackSign = (flags & 0x8) ? -1 : 1;
    c.directionSign = (flags & 0x10) ? -1 : 1;
    s.servo->configure(c);
}

void VirtualDrive::updateTargetLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    VdServo &sv = *s.servo;
    const double mul = p.value(MUL), div = std::max(1, p.value(DIV));
    double input = static_cast<double>(s.setpoint);
    if (p.value(CRI) == 4) // analog input 1 with its offset nulling, 16384 = full scale
        input += std::clamp(s.analog[0] / 10.0 * 16384.0, -16384.0, 16383.0) + p.value(CAO);
    // For example, a setpoint of 1000 with MUL 3 and DIV 2 gives 1500. MUL 0 always gives 0.
    const double scaled = input * mul / div;
    const VdServoSettings &c = sv.settings();

    if (s.homingPhase != VD_HOME_IDLE)
        return; // homing drives the targets itself
    if (s.brakeEngaged) {
        // While the brake is engaged the target is pinned to the planner's own position, so
        // nothing moves.
        sv.setPositionTarget(sv.plannerPosition()); // hold until the brake has released
        sv.setVelocityTarget(0);
        sv.setTorqueTarget(0);
        return;
    }
    switch (c.mode) {
    case VD_MODE_VELOCITY:
        // In velocity mode 16384 stands for the velocity limit: with a limit of 200, a scaled
        // input of 8192 asks for 100 counts per tick.
        sv.setVelocityTarget(std::clamp(scaled * c.velocityLimit / 16384.0, -c.velocityLimit,
                                        c.velocityLimit));
        sv.setMotionLimits(c.velocityLimit, c.accelerationLimit);
        break;
    case VD_MODE_TORQUE:
        sv.setTorqueTarget(std::clamp(scaled * c.peakCurrent / 16384.0, -c.peakCurrent,
                                      c.peakCurrent));
        break;
    default: {
        double target = scaled;
        const double lo = p.value(HLL) * mul / div, hi = p.value(HHL) * mul / div;
        // HLL and HHL are scaled like the setpoint and act only when lo < hi, so equal limits mean
        // no software limits.
        if (lo < hi)
            target = std::clamp(target, lo, hi);
        if (s.limitStopped) // a limit switch holds the axis where it stopped
            target = sv.plannerPosition();
        sv.setPositionTarget(target);
        double vmax = c.velocityLimit;
        // After the bridge starts in position mode, the speed is capped at CRV/DIV until the
        // planner has reached the target.
        if (s.recovering) {
            vmax = std::min(vmax, p.value(CRV) / div);
            if (sv.plannerIdle())
                s.recovering = false;
        }
        sv.setMotionLimits(vmax, c.accelerationLimit);
        break;
    }
    }
}
