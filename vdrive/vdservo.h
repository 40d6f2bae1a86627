// The drive's cascaded control loops around the motor model: a trajectory planner, a position
// P loop with velocity and acceleration feed-forward, a velocity PI loop with anti-windup and a
// d/q current PI loop with voltage limit, current limits with I²t fold-back.
// Position and velocity loops run at the control rate (2500 Hz); the current loop and the
// motor at the base rate (the capture clock). Plain C++; owned by one VirtualDrive.
#pragma once

#include "vdmotor.h"

enum VdControlMode { VD_MODE_POSITION = 1, VD_MODE_VELOCITY = 2, VD_MODE_TORQUE = 3 };

enum VdLimitReason { VD_LIMIT_NONE, VD_LIMIT_VOLTAGE, VD_LIMIT_SETTINGS, VD_LIMIT_I2T,
                     VD_LIMIT_TEMPERATURE };

// Settings in loop units: counts, counts per control period (tick), amperes, volts.
struct VdServoSettings {
    int mode = VD_MODE_POSITION;
    double kvp = 0.08;      // A per count/tick
    double kvi = 0.003;     // A per count/tick, added every tick
    double kpp = 0.03;      // count/tick per count
    double vff = 1.0;       // share of the planner's velocity fed forward
    double aff = 0.0;       // A per count/tick²
    double pff = 1.0;       // share of the planner's position passed unsmoothed
    double deadband = 0;    // counts of position error ignored at standstill
    double currentBandwidthHz = 1500;
    double estResistance = 1.2, estInductance = 2.5e-3;
    double peakCurrent = 10, continuousCurrent = 4, thermalTimeConstant = 600;
    double velocityLimit = 200, accelerationLimit = 2, maxSpeed = 1000;
    double countsPerRev = 40000;
    int feedbackSign = 1;   // -1 when the feedback is set to count the wrong way
    int directionSign = 1;  // -1 when the axis direction is inverted
};

struct VdSignals {
    double torqueRef = 0, torqueMeas = 0;  // A
    double velRef = 0, velMeas = 0;        // counts/tick
    double posRef = 0, posMeas = 0;        // counts
    double outputVoltage = 0;              // share of the bus voltage, q axis
    double fluxCurrent = 0, fluxVoltage = 0;
    double pwm[3] = {0.5, 0.5, 0.5};       // duty cycles
    double velIntegral = 0;
};

class VdServo {
public:
    VdServo(const VdMotorRatings &ratings, double baseRateHz);

    void configure(const VdServoSettings &s) { set_ = s; }
    const VdServoSettings &settings() const { return set_; }
    VdMotor &motor() { return motor_; }
    const VdMotor &motor() const { return motor_; }
    double baseRate() const { return baseRate_; }
    int stepsPerTick() const { return stepsPerTick_; }

    // Powers the bridge and closes the loops from where the axis stands (the planner starts at
    // the actual position at rest), or opens them.
    void setBridge(bool on);
    bool bridgeOn() const { return bridge_; }
    void setBrake(bool engaged) { brake_ = engaged; }
    bool brakeEngaged() const { return brake_; }

    // Targets by control mode; the planner moves the reference toward the target within the
    // velocity and acceleration limits given (counts/tick, counts/tick²).
    void setPositionTarget(double counts) { posTarget_ = counts; }
    void setVelocityTarget(double countsPerTick) { velTarget_ = countsPerTick; }
    void setTorqueTarget(double amperes) { torqueTarget_ = amperes; }
    void setMotionLimits(double vmax, double amax) { plannerV_ = vmax; plannerA_ = amax; }
    void setCurrentCap(double amperes) { currentCap_ = amperes; } // e.g. homing, 0 = none
    bool plannerIdle() const { return plannerIdle_; }
    double plannerPosition() const { return refPos_; }
    // Moves the position frame by `delta` counts (homing sets the found position to zero);
    // references and targets move with it, so the axis does not jump.
    void shiftPosition(double delta);

    // Current measurement mode: the loops stand aside and the d axis is driven with a voltage.
    void setInjection(bool on, double vd) { inject_ = on; injectVd_ = vd; }

    // Advances one base step; returns true when a control tick ran in it.
    bool step();

    const VdSignals &signals() const { return sig_; }
    double positionCounts() const;   // encoder reading in the axis frame
    double currentLimit() const { return limitNow_; }
    int limitReason() const { return lastLimit_; }
    double i2t() const { return i2t_; }

private:
    void controlTick();
    void currentLoop(double dt);

    VdMotor motor_;
    VdServoSettings set_;
    double baseRate_;
    int stepsPerTick_;
    int phase_ = 0;
    bool bridge_ = false, brake_ = true, inject_ = false;
    double injectVd_ = 0;

    double posTarget_ = 0, velTarget_ = 0, torqueTarget_ = 0;
    double plannerV_ = 200, plannerA_ = 2;
    double currentCap_ = 0;
    double refPos_ = 0, refVel_ = 0, refAcc_ = 0, smoothPos_ = 0;
    bool plannerIdle_ = true;
    double offset_ = 0, lastPos_ = 0;
    double velInt_ = 0;
    double iqRef_ = 0;
    double intD_ = 0, intQ_ = 0, vdOut_ = 0, vqOut_ = 0, vdApplied_ = 0, vqApplied_ = 0;
    bool voltageLimited_ = false;
    double i2t_ = 0, limitNow_ = 0;
    int lastLimit_ = VD_LIMIT_NONE;
    VdSignals sig_;
};
