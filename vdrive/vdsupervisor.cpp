// Supervision of a virtual drive: the faults that trip (tracking error, over speed, under and
// over voltage, over current, over temperature, limit switches), the enable chain with its
// inputs and brake, and the status register composed from all of it.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <cmath>

using namespace vdaddr;

namespace {
constexpr double TWO_PI = 6.283185307179586;
constexpr double HOME_SWITCH_TURNS = -2.0; // the home switch closes below this shaft position
} // namespace

uint32_t VirtualDrive::enableInputsLocked()
{
    const State &s = *s_;
    uint32_t bits = s.enableInputs;
    const VdMotor &m = s.servo->motor();
    // Limit switches near both ends of the travel open their feed enable inputs.
    if (m.theta > 0.9 * m.ratings().travel)
        bits &= ~VD_IN_POS_FEED;
    if (m.theta < -0.9 * m.ratings().travel)
        bits &= ~VD_IN_NEG_FEED;
    if (m.theta <= HOME_SWITCH_TURNS * TWO_PI)
        bits |= VD_IN_HOME;
    return bits | s.forcedInputs;
}

void VirtualDrive::tripLocked(uint32_t faultBit, int32_t location)
{
    State &s = *s_;
    if (s.faults & faultBit)
        return;
    if (s.faults == 0)
        s.params.store(FAULT_LOCATION1, location);
    else if (s.params.value(FAULT_LOCATION2) == 0)
        s.params.store(FAULT_LOCATION2, location);
    s.faults |= faultBit;
    s.bridge = false;
    s.servo->setBridge(false);
    s.servo->setCurrentCap(0);
    s.brakeEngaged = true;
    s.homingPhase = VD_HOME_IDLE;
    if (s.measurePhase != VD_MEAS_IDLE) {
        s.measurePhase = VD_MEAS_IDLE;
        s.servo->setInjection(false, 0);
        s.params.store(MEASURE_RESULT, VD_MEAS_FAULTED);
    }
    s.capture.fault();
}

void VirtualDrive::superviseLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    const VdServo &sv = *s.servo;
    const VdSignals &g = sv.signals();
    const double bus = sv.motor().busVolts * 100; // 0.01 V like the thresholds
    const uint32_t inputs = enableInputsLocked();

    if ((inputs & VD_IN_CLEAR_FAULTS) && s.faults) {
        s.faults = 0;
        s.params.store(FAULT_LOCATION1, 0);
        s.params.store(FAULT_LOCATION2, 0);
    }
    if (bus > p.value(FOV))
        tripLocked(VD_FAULT_OVER_VOLTAGE, 302);
    if (!s.bridge) {
        s.posTrackTicks = s.velTrackTicks = 0;
        return;
    }
    if (bus < p.value(FUV))
        tripLocked(VD_FAULT_UNDER_VOLTAGE, 301);
    const double peak = p.value(MMC) / 1000.0;
    if (std::hypot(sv.motor().iq, sv.motor().id) > peak * (1.1 + 0.9 * p.value(FOC) / 100.0))
        tripLocked(VD_FAULT_OVER_CURRENT, 401);
    if (sv.motor().temperature > 100.0)
        tripLocked(VD_FAULT_OVER_TEMPERATURE, 701);
    if (p.value(FEV) > 0 && std::fabs(g.velMeas) > p.value(FEV))
        tripLocked(VD_FAULT_OVER_VELOCITY, 201);

    // Goal deviations must last the filter time before they trip.
    const int filter = p.value(FFT);
    const int mode = sv.settings().mode;
    const bool hardStopSearch = s.homingPhase != VD_HOME_IDLE;
    if (mode == VD_MODE_POSITION && p.value(FPT) > 0 && !hardStopSearch &&
        std::fabs(g.posRef - g.posMeas) > p.value(FPT)) {
        if (++s.posTrackTicks > filter)
            tripLocked(VD_FAULT_TRACKING, 101);
    } else {
        s.posTrackTicks = 0;
    }
    if (mode != VD_MODE_TORQUE && p.value(FVT) > 0 && !hardStopSearch &&
        std::fabs(g.velRef - g.velMeas) > p.value(FVT)) {
        if (++s.velTrackTicks > filter)
            tripLocked(VD_FAULT_TRACKING, 102);
    } else {
        s.velTrackTicks = 0;
    }

    // An open feed enable input (limit switch) acts on motion toward it.
    const bool posBlocked = !(inputs & VD_IN_POS_FEED) && g.velRef > 0;
    const bool negBlocked = !(inputs & VD_IN_NEG_FEED) && g.velRef < 0;
    if (posBlocked || negBlocked) {
        switch (p.value(LSF)) {
        case 1: // disable torque
            s.bridge = false;
            s.servo->setBridge(false);
            break;
        case 2:
            tripLocked(VD_FAULT_MOTION_RANGE, 801);
            break;
        case 3:
            s.limitStopped = true;
            break;
        default:
            break;
        }
    } else if (s.limitStopped && (inputs & VD_IN_POS_FEED) && (inputs & VD_IN_NEG_FEED)) {
        s.limitStopped = false;
    }
}

void VirtualDrive::updateEnableLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    VdServo &sv = *s.servo;
    if (!s.initialized && s.time >= s.initAt)
        s.initialized = true;
    const uint32_t inputs = enableInputsLocked();
    const bool requireSoft = p.value(FLAGS) & 0x1;
    const bool want = s.initialized && (inputs & VD_IN_ENABLE) &&
                      (!requireSoft || p.value(SOFT_ENABLE)) && !s.permanentStop &&
                      s.faults == 0 && s.measurePhase == VD_MEAS_IDLE;

    if (want && !s.bridge && !s.wantedBefore) {
        // Checks made when the power stage is about to start.
        if (sv.motor().busVolts * 100 < p.value(FUV)) {
            tripLocked(VD_FAULT_UNDER_VOLTAGE, 301);
            return;
        }
        if (s.motorType == 0) {
            tripLocked(VD_FAULT_INIT, 501);
            return;
        }
        if (s.feedbackDevice == 0 && sv.settings().mode != VD_MODE_TORQUE) {
            tripLocked(VD_FAULT_FEEDBACK, 601);
            return;
        }
        s.bridge = true;
        sv.setBridge(true);
        s.brakeTimer = 0;
        s.recovering = sv.settings().mode == VD_MODE_POSITION;
        if (s.homeOnStart) {
            s.homeOnStart = false;
            (void)startHomingLocked();
        }
    } else if (!want && s.bridge) {
        s.bridge = false;
        sv.setBridge(false);
        s.homingPhase = VD_HOME_IDLE;
        sv.setCurrentCap(0);
    }
    s.wantedBefore = want && s.bridge;

    // The brake releases its delay after the power stage starts and engages when it stops.
    if (s.bridge) {
        s.brakeTimer += 1.0 / 2500.0;
        s.brakeEngaged = s.brakeTimer * 1000.0 < p.value(BER);
    } else {
        s.brakeEngaged = true;
    }
    sv.setBrake(s.brakeEngaged);
}

uint32_t VirtualDrive::statusLocked()
{
    State &s = *s_;
    if (s.loaderMode)
        return 0;
    const VdParameters &p = s.params;
    const VdServo &sv = *s.servo;
    const VdSignals &g = sv.signals();
    const double bus = sv.motor().busVolts * 100;
    const bool voltsGood = bus > p.value(FUV) && bus < p.value(FOV);
    const double err = std::fabs(g.posRef - g.posMeas);
    uint32_t st = 0;
    if (s.initialized)
        st |= VD_ST_INITIALIZED;
    if (s.recovering && s.bridge)
        st |= VD_ST_RECOVERING;
    if (s.bridge)
        st |= VD_ST_ENABLED;
    if (s.bridge && !s.brakeEngaged)
        st |= VD_ST_RUN;
    if (s.faults)
        st |= VD_ST_FAULT_STOP;
    if (s.bridge && p.value(FPT) > 0 && err > p.value(FPT) / 2.0)
        st |= VD_ST_TRACKING_WARN;
    if (!(enableInputsLocked() & VD_IN_ENABLE))
        st |= VD_ST_STO;
    if (s.initialized && s.faults == 0 && voltsGood && !s.permanentStop)
        st |= VD_ST_READY;
    if (s.brakeEngaged)
        st |= VD_ST_BRAKING;
    if (s.homingPhase != VD_HOME_IDLE)
        st |= VD_ST_HOMING;
    if (voltsGood)
        st |= VD_ST_VOLTAGES_GOOD;
    if (s.permanentStop)
        st |= VD_ST_PERMANENT_STOP;
    if (s.bridge && sv.plannerIdle() && s.homingPhase == VD_HOME_IDLE &&
        (sv.settings().mode != VD_MODE_POSITION || err <= std::max(4.0, p.value(FPT) / 100.0)))
        st |= VD_ST_TARGET_REACHED;
    return st;
}
