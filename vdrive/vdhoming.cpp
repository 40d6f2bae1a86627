// Homing of a virtual drive: search for the home switch, then for the index pulse (the shaft's
// zero angle), or push against the hard stop until the tracking error passes the detection
// threshold; the position found becomes zero and the axis moves to the offset.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <cmath>

using namespace reg;

namespace {
constexpr double TWO_PI = 6.283185307179586;
} // namespace

int32_t VirtualDrive::startHomingLocked()
{
    State &s = *s_;
    const int32_t h = s.params.value(HOMING);
    if (!(h & 0x80) || !s.bridge || s.servo->settings().mode != VD_MODE_POSITION)
        return deviceStatusBit::Nack; // homing disabled, or the axis is not running in position control
    const int32_t sw = h & 0x0C, index = h & 0x12;
    if (sw) {
        s.homingPhase = VD_HOME_SWITCH;
        s.homingDir = sw == 0x0C ? 1.0 : -1.0;
    } else if (index) {
        s.homingPhase = VD_HOME_INDEX;
        s.homingDir = index == 0x12 ? 1.0 : -1.0;
    } else {
        s.homingPhase = VD_HOME_HARD_STOP;
        s.homingDir = -1.0;
    }
    s.lastTurn = std::floor(s.servo->motor().theta / TWO_PI);
    const int32_t cap = s.params.value(HMT);
    s.servo->setCurrentCap(cap > 0 ? cap / 1000.0 : 0);
    s.recovering = false;
    return 0;
}

void VirtualDrive::homingTickLocked()
{
    State &s = *s_;
    if (s.homingPhase == VD_HOME_IDLE || !s.bridge)
        return;
    VdServo &sv = *s.servo;
    const VdParameters &p = s.params;
    const double mul = p.value(MUL), div = std::max(1, p.value(DIV));
    const double v = p.value(HMV) / div, a = p.value(HMA) / div;
    const VdSignals &g = sv.signals();
    const double stuck = p.value(HMH) * mul / div;
    const double turn = std::floor(sv.motor().theta / TWO_PI);
    const bool indexPassed = turn != s.lastTurn;
    s.lastTurn = turn;

    auto homeHere = [&]() {
        sv.shiftPosition(-sv.positionCounts());
        s.homingPhase = VD_HOME_OFFSET;
    };
    auto keepMoving = [&]() {
        sv.setMotionLimits(v, a);
        sv.setPositionTarget(sv.plannerPosition() + s.homingDir * (10 * v + 10));
    };

    switch (s.homingPhase) {
    case VD_HOME_SWITCH:
        if (enableInputsLocked() & enableBit::HomeSwitch) {
            const int32_t index = p.value(HOMING) & 0x12;
            if (index) {
                s.homingPhase = VD_HOME_INDEX;
                s.homingDir = index == 0x12 ? 1.0 : -1.0;
            } else {
                homeHere();
            }
        } else if (std::fabs(g.posRef - g.posMeas) > stuck) {
            tripLocked(faultBit::Motion, 901); // ran into a hard stop without finding the switch
        } else {
            keepMoving();
        }
        break;
    case VD_HOME_INDEX:
        if (indexPassed)
            homeHere();
        else
            keepMoving();
        break;
    case VD_HOME_HARD_STOP:
        if (std::fabs(g.posRef - g.posMeas) > stuck)
            homeHere();
        else
            keepMoving();
        break;
    case VD_HOME_OFFSET: {
        const double offset = p.value(HMF) * mul / div;
        const bool fullSpeed = p.value(HOMING) & 0x40;
        sv.setMotionLimits(fullSpeed ? sv.settings().velocityLimit : v, a);
        sv.setPositionTarget(offset);
        if (sv.plannerIdle()) {
            s.homingPhase = VD_HOME_IDLE;
            sv.setCurrentCap(0);
            // The setpoint now names the position the axis holds.
            s.setpoint = p.value(HMF);
            s.params.store(SETPOINT, p.value(HMF));
        }
        break;
    }
    default:
        break;
    }
}
