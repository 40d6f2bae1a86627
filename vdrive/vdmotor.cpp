#include "vdmotor.h"

#include <algorithm>
#include <cmath>

void VdMotor::reset()
{
    id = iq = omega = theta = 0;
    busVolts = ratings_.supplyVolts;
    temperature = 30.0;
    atHardStop = false;
}

void VdMotor::step(double dt, double vd, double vq, bool bridgeOn, bool brakeEngaged)
{
    const double R = ratings_.resistance, L = ratings_.inductance;
    const double we = omega * ratings_.polePairs;
    if (bridgeOn) {
        // Exact response of each winding to a voltage held over the step, with the speed
        // voltages (cross coupling and back EMF) taken from the start of the step.
        const double a = std::exp(-R * dt / L);
        const double ud = vd + we * L * iq;
        const double uq = vq - we * L * id - ratings_.torqueConstant * omega;
        id = id * a + (1 - a) * ud / R;
        iq = iq * a + (1 - a) * uq / R;
    } else {
        id = iq = 0;
    }

    // Bus: the supply feeds the capacitor through its resistance and a diode; the bridge draws
    // (or, braking, returns) the motor's electrical power.
    const double power = bridgeOn ? 1.5 * (vd * id + vq * iq) : 0.0;
    const double C = ratings_.busCapacitance, Rs = ratings_.supplyResistance;
    double v = busVolts - dt * power / (C * std::max(busVolts, 1.0)) - dt * busVolts / (C * 2000.0);
    if (ratings_.supplyVolts > v)
        v = (v + dt * ratings_.supplyVolts / (Rs * C)) / (1 + dt / (Rs * C));
    busVolts = std::max(v, 0.0);

    const double heating = 0.6 * (id * id + iq * iq);
    temperature += dt * (30.0 + heating - temperature) / 120.0;

    if (brakeEngaged) {
        omega = 0;
        return;
    }
    const double drive = ratings_.torqueConstant * iq; // only the q current makes torque
    double torque = drive - ratings_.viscous * omega;
    if (omega == 0.0 && std::fabs(torque) <= ratings_.coulomb) {
        torque = 0; // stuck
    } else {
        const double dir = omega != 0.0 ? (omega > 0 ? 1.0 : -1.0) : (torque > 0 ? 1.0 : -1.0);
        torque -= dir * ratings_.coulomb;
    }
    const double before = omega;
    omega += dt * torque / ratings_.inertia;
    if (before != 0.0 && before * omega < 0 && std::fabs(drive) <= ratings_.coulomb)
        omega = 0; // friction stops the shaft rather than turning it back
    theta += dt * omega;
    atHardStop = false;
    if (theta > ratings_.travel || theta < -ratings_.travel) {
        theta = std::clamp(theta, -ratings_.travel, ratings_.travel);
        omega = 0;
        atHardStop = true;
    }
}
