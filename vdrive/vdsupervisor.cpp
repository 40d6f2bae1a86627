// Supervision of a virtual drive: the faults that trip (tracking error, over speed, under and
// over voltage, over current, over temperature, limit switches), the enable chain with its
// inputs and brake, and the status register composed from all of it.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <cmath>

using namespace reg;

namespace {
constexpr double TWO_PI = 6.283185307179586;
// theta is in radians, so -2 turns is compared as -4π.
constexpr double HOME_SWITCH_TURNS = -2.0; // the home switch closes below this shaft position
} // namespace

// Starts from the externally set inputs, opens each feed input near its end of travel and closes
// the home switch below -2 turns. Forced bits are ORed in last, so forcing can close an input but
// never open one.
uint32_t VirtualDrive::enableInputsLocked()
{
    const State &s = *s_;
    uint32_t bits = s.enableInputs;
    const VdMotor &m = s.servo->motor();
    // Limit switches near both ends of the travel open their feed enable inputs.
    if (m.theta > 0.9 * m.ratings().travel)
        bits &= ~enableBit::PosFeed;
    if (m.theta < -0.9 * m.ratings().travel)
        bits &= ~enableBit::NegFeed;
    if (m.theta <= HOME_SWITCH_TURNS * TWO_PI)
        bits |= enableBit::HomeSwitch;
    return bits | s.forcedInputs;
}

// Each fault bit trips only once. FAULT_LOCATION1 records the first fault, and FAULT_LOCATION2
// records a later one if it is still empty.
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
    // A trip powers down the bridge, engages the brake, ends homing and any current cap, and marks
    // a running measurement as Faulted.
    s.bridge = false;
    s.servo->setBridge(false);
    s.servo->setCurrentCap(0);
    s.brakeEngaged = true;
    s.homingPhase = VD_HOME_IDLE;
    if (s.measurePhase != VD_MEAS_IDLE) {
        s.measurePhase = VD_MEAS_IDLE;
        s.servo->setInjection(false, 0);
        s.params.store(MEASURE_RESULT, measureResult::Faulted);
    }
    s.capture.fault();
}

void VirtualDrive::superviseLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    const VdServo &sv = *s.servo;
    const VdSignals &g = sv.signals();
    // Scaled to 0.01 V, so 48.0 V compares as 4800 against FOV and FUV.
    const double bus = sv.motor().busVolts * 100; // 0.01 V like the thresholds
    const uint32_t inputs = enableInputsLocked();

    // Faults stay cleared for as long as the ClearFaults input is held closed.
    if ((inputs & enableBit::ClearFaults) && s.faults) {
        s.faults = 0;
        s.params.store(FAULT_LOCATION1, 0);
        s.params.store(FAULT_LOCATION2, 0);
    }
    // Over-voltage is checked even with the bridge off; the checks below only run while it is on.
    if (bus > p.value(FOV))
        tripLocked(faultBit::OverVoltage, 302);
    if (!s.bridge) {
        s.posTrackTicks = s.velTrackTicks = 0;
        return;
    }
    if (bus < p.value(FUV))
        tripLocked(faultBit::UnderVoltage, 301);
    const double peak = p.value(MMC) / 1000.0;
    // The trip level is the peak current times (1.1 + 0.9·FOC/100), so MMC 10000 with FOC 50 trips
    // above 15.5 A.
    if (std::hypot(sv.motor().iq, sv.motor().id) > peak * (1.1 + 0.9 * p.value(FOC) / 100.0))
        tripLocked(faultBit::OverCurrent, 401);
    if (sv.motor().temperature > 100.0)
        tripLocked(faultBit::OverTemperature, 701);
    // An FEV of 0 or less turns the over-speed check off.
    if (p.value(FEV) > 0 && std::fabs(g.velMeas) > p.value(FEV))
        tripLocked(faultBit::OverVelocity, 201);

    // Goal deviations must last the filter time before they trip.
    const int filter = p.value(FFT);
    const int mode = sv.settings().mode;
    const bool hardStopSearch = s.homingPhase != VD_HOME_IDLE;
    // Tracking checks are skipped while homing. A counter trips once it exceeds FFT consecutive
    // calls, so with FFT 3 the fourth one in a row trips, and FFT 0 trips on the first.
    if (mode == VD_MODE_POSITION && p.value(FPT) > 0 && !hardStopSearch &&
        std::fabs(g.posRef - g.posMeas) > p.value(FPT)) {
        if (++s.posTrackTicks > filter)
            tripLocked(faultBit::TrackingError, 101);
    } else {
        s.posTrackTicks = 0;
    }
    if (mode != VD_MODE_TORQUE && p.value(FVT) > 0 && !hardStopSearch &&
        std::fabs(g.velRef - g.velMeas) > p.value(FVT)) {
        if (++s.velTrackTicks > filter)
            tripLocked(faultBit::TrackingError, 102);
    } else {
        s.velTrackTicks = 0;
    }

    // An open feed enable input (limit switch) acts on motion toward it.
    const bool posBlocked = !(inputs & enableBit::PosFeed) && g.velRef > 0;
    const bool negBlocked = !(inputs & enableBit::NegFeed) && g.velRef < 0;
    if (posBlocked || negBlocked) {
        // LSF 1 drops torque, LSF 2 trips a motion-range fault, LSF 3 holds the axis, and any
        // other value ignores the switch.
        switch (p.value(LSF)) {
        case 1: // disable torque
            s.bridge = false;
            s.servo->setBridge(false);
            break;
        case 2:
            tripLocked(faultBit::MotionRange, 801);
            break;
        case 3:
            s.limitStopped = true;
            break;
        default:
            break;
        }
    } else if (s.limitStopped && (inputs & enableBit::PosFeed) && (inputs & enableBit::NegFeed)) {
        s.limitStopped = false;
    }
}

void VirtualDrive::updateEnableLocked()
{
    State &s = *s_;
    const VdParameters &p = s.params;
    VdServo &sv = *s.servo;
    // The drive counts as initialized from initAt onward, and stays so.
    if (!s.initialized && s.time >= s.initAt)
        s.initialized = true;
    const uint32_t inputs = enableInputsLocked();
    const bool requireSoft = p.value(FLAGS) & 0x1;
    const bool want = s.initialized && (inputs & enableBit::Enable) &&
                      (!requireSoft || p.value(SOFT_ENABLE)) && !s.permanentStop &&
                      s.faults == 0 && s.measurePhase == VD_MEAS_IDLE;

    // The start checks run only when power is wanted, the bridge is off and it was not running on
    // the previous call. A failed check trips and returns before wantedBefore is updated.
    if (want && !s.bridge && !s.wantedBefore) {
        // Checks made when the power stage is about to start.
        if (sv.motor().busVolts * 100 < p.value(FUV)) {
            tripLocked(faultBit::UnderVoltage, 301);
            return;
        }
        if (s.motorType == 0) {
            tripLocked(faultBit::Init, 501);
            return;
        }
        if (s.feedbackDevice == 0 && sv.settings().mode != VD_MODE_TORQUE) {
            tripLocked(faultBit::Feedback, 601);
            return;
        }
        s.bridge = true;
        sv.setBridge(true);
        s.brakeTimer = 0;
        // Position mode starts in recovery, so the first approach runs at CRV speed.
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
        // Adds 1/2500 s per call. The brake releases once the time in milliseconds reaches BER, so
        // BER 100 needs 250 calls, and BER 0 releases on the first call.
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
    // In loader mode the status word is always 0.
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
        st |= statusBit::Initialized;
    if (s.recovering && s.bridge)
        st |= statusBit::ErrorRecovering;
    if (s.bridge)
        st |= statusBit::Enabled;
    if (s.bridge && !s.brakeEngaged)
        st |= statusBit::Run;
    if (s.faults)
        st |= statusBit::FaultStopped;
    // The tracking warning starts at half of FPT.
    if (s.bridge && p.value(FPT) > 0 && err > p.value(FPT) / 2.0)
        st |= statusBit::TrackingErrorWarn;
    if (!(enableInputsLocked() & enableBit::Enable))
        st |= statusBit::StoActive;
    if (s.initialized && s.faults == 0 && voltsGood && !s.permanentStop)
        st |= statusBit::ReadyForUse;
    if (s.brakeEngaged)
        st |= statusBit::Braking;
    if (s.homingPhase != VD_HOME_IDLE)
        st |= statusBit::HomingActive;
    if (voltsGood)
        st |= statusBit::VoltagesGood;
    if (s.permanentStop)
        st |= statusBit::PermanentStop;
    // In position mode the target window is max(4, FPT/100) counts, so FPT 1000 gives 10 counts
    // and FPT 200 gives 4.
    if (s.bridge && sv.plannerIdle() && s.homingPhase == VD_HOME_IDLE &&
        (sv.settings().mode != VD_MODE_POSITION || err <= std::max(4.0, p.value(FPT) / 100.0)))
        st |= statusBit::TargetReached;
    return st;
}
