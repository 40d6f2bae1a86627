// The plant of the virtual drive: a permanent-magnet motor in rotor (d/q) coordinates with its
// load inertia and friction, hard stops at both ends of the travel, and the DC bus with its
// supply and capacitor. Integrates exactly over each step for the electrical part.
// Plain C++; owned by VdServo and stepped at the drive's base rate.
#pragma once

struct VdMotorRatings {
    double resistance = 1.2;        // ohm, phase
    double inductance = 2.5e-3;     // henry
    double torqueConstant = 0.11;   // N·m per A (also V per rad/s of back EMF)
    double inertia = 6e-5;          // kg·m², motor and load
    double viscous = 2e-5;          // N·m per rad/s
    double coulomb = 0.004;         // N·m
    int polePairs = 4;
    double travel = 2 * 3.14159265358979 * 50; // rad from the start position to each hard stop
    double supplyVolts = 48.0;
    double supplyResistance = 0.2;  // ohm
    double busCapacitance = 1e-3;   // farad
};

class VdMotor {
public:
    explicit VdMotor(const VdMotorRatings &ratings = VdMotorRatings()) : ratings_(ratings) { reset(); }
    void reset();
    // Applies the phase voltages vd, vq (held over the step) for dt seconds. With the bridge off
    // the windings carry no current; an engaged brake holds the shaft.
    void step(double dt, double vd, double vq, bool bridgeOn, bool brakeEngaged);

    const VdMotorRatings &ratings() const { return ratings_; }
    void setSupplyVolts(double v) { ratings_.supplyVolts = v; }

    double id = 0, iq = 0;     // A
    double omega = 0;          // rad/s
    double theta = 0;          // rad, from the start position
    double busVolts = 48.0;
    double temperature = 30.0; // °C of the power stage
    bool atHardStop = false;

private:
    VdMotorRatings ratings_;
};
