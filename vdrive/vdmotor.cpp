#include "vdmotor.h"

#include <algorithm>
#include <cmath>

void VdMotor::reset()
{
    id = iq = omega = theta = 0;
    busVolts = spec_.supplyVolts;
    temperature = 30.0;
    atHardStop = false;
}

void VdMotor::step(double dt, double vd, double vq, bool bridgeOn, bool brakeEngaged)
{
    const double R = spec_.resistance, L = spec_.inductance;
    const double we = omega * spec_.polePairs;
    if (bridgeOn) {
        // Exact response of each winding to a voltage held over the step, with the speed
        // voltages (cross coupling and back EMF) taken from the start of the step.
        const double a = std::exp(-R * dt / L);
        const double ud = vd + we * L * iq;
        const double uq = vq - we * L * id - spec_.torqueConstant * omega;
        id = id * a + (1 - a) * ud / R;
        iq = iq * a + (1 - a) * uq / R;
    } else {
        id = iq = 0;
    }

    // Bus: the supply feeds the capacitor through its resistance and a diode; the bridge draws
    // (or, braking, returns) the motor's electrical power.
    const double power = bridgeOn ? 1.5 * (vd * id + vq * iq) : 0.0;
    const double C = spec_.busCapacitance, Rs = spec_.supplyResistance;
    double v = busVolts - dt * power / (C * std::max(busVolts, 1.0)) - dt * busVolts / (C * 2000.0);
    if (spec_.supplyVolts > v)
        v = (v + dt * spec_.supplyVolts / (Rs * C)) / (1 + dt / (Rs * C));
    busVolts = std::max(v, 0.0);

    const double heating = 0.6 * (id * id + iq * iq);
    temperature += dt * (30.0 + heating - temperature) / 120.0;

    if (brakeEngaged) {
        omega = 0;
        return;
    }
    const double drive = spec_.torqueConstant * iq; // only the q current makes torque
    double torque = drive - spec_.viscous * omega;
    if (omega == 0.0 && std::fabs(torque) <= spec_.coulomb) {
        torque = 0; // stuck
    } else {
        const double dir = omega != 0.0 ? (omega > 0 ? 1.0 : -1.0) : (torque > 0 ? 1.0 : -1.0);
        torque -= dir * spec_.coulomb;
    }
    const double before = omega;
    omega += dt * torque / spec_.inertia;
    if (before != 0.0 && before * omega < 0 && std::fabs(drive) <= spec_.coulomb)
        omega = 0; // friction stops the shaft rather than turning it back
    theta += dt * omega;
    atHardStop = false;
    if (theta > spec_.travel || theta < -spec_.travel) {
        theta = std::clamp(theta, -spec_.travel, spec_.travel);
        omega = 0;
        atHardStop = true;
    }
}
