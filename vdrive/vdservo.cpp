#include "vdservo.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double TWO_PI = 6.283185307179586;
constexpr double CONTROL_RATE = 2500.0;
} // namespace

VdServo::VdServo(const VdMotorRatings &ratings, double baseRateHz)
    : motor_(ratings), baseRate_(baseRateHz),
      stepsPerTick_(std::max(1, static_cast<int>(std::lround(baseRateHz / CONTROL_RATE))))
{
}

double VdServo::positionCounts() const
{
    const double counts = std::floor(motor_.theta * set_.countsPerRev / TWO_PI);
    return counts * set_.feedbackSign * set_.directionSign + offset_;
}

void VdServo::shiftPosition(double delta)
{
    offset_ += delta;
    lastPos_ += delta;
    refPos_ += delta;
    smoothPos_ += delta;
    posTarget_ += delta;
}

void VdServo::setBridge(bool on)
{
    if (on && !bridge_) {
        const double pos = positionCounts();
        refPos_ = smoothPos_ = lastPos_ = pos;
        refVel_ = refAcc_ = 0;
        velInt_ = 0;
        intD_ = intQ_ = vdOut_ = vqOut_ = vdApplied_ = vqApplied_ = 0;
        plannerIdle_ = false;
    }
    if (!on) {
        iqRef_ = velInt_ = 0;
        vdOut_ = vqOut_ = vdApplied_ = vqApplied_ = 0;
    }
    bridge_ = on;
}

bool VdServo::step()
{
    bool ticked = false;
    if (++phase_ >= stepsPerTick_) {
        phase_ = 0;
        controlTick();
        ticked = true;
    }
    currentLoop(1.0 / baseRate_);
    return ticked;
}

void VdServo::controlTick()
{
    const double pos = positionCounts();
    const double vel = pos - lastPos_;
    lastPos_ = pos;
    sig_.posMeas = pos;
    sig_.velMeas = vel;

    // Current limits: the peak setting, folded back to the continuous one by the motor's
    // thermal image, derated when the power stage runs hot, capped while homing.
    const double tick = 1.0 / CONTROL_RATE;
    const double iMeas = std::hypot(motor_.iq, motor_.id);
    const double cont = std::max(set_.continuousCurrent, 0.01);
    i2t_ += tick / std::max(set_.thermalTimeConstant, 1.0) * (iMeas * iMeas / (cont * cont) - i2t_);
    double limit = set_.peakCurrent;
    int reason = VD_LIMIT_SETTINGS;
    if (i2t_ >= 1.0 && cont < limit) {
        limit = cont;
        reason = VD_LIMIT_I2T;
    }
    if (motor_.temperature > 85.0) {
        limit *= std::max(0.0, 1.0 - (motor_.temperature - 85.0) / 15.0);
        reason = VD_LIMIT_TEMPERATURE;
    }
    if (currentCap_ > 0 && currentCap_ < limit)
        limit = currentCap_;
    limitNow_ = limit;

    if (!bridge_ || inject_) {
        // Loops open: the references follow the axis so that closing them is bumpless.
        refPos_ = smoothPos_ = pos;
        refVel_ = refAcc_ = 0;
        velInt_ = iqRef_ = 0;
        plannerIdle_ = true;
        sig_.posRef = pos;
        sig_.velRef = sig_.torqueRef = 0;
        return;
    }

    double current = 0;
    double pcmd = pos;
    double vref = 0;
    if (set_.mode == VD_MODE_TORQUE) {
        refPos_ = smoothPos_ = pos;
        refVel_ = refAcc_ = 0;
        velInt_ = 0;
        current = torqueTarget_;
        plannerIdle_ = true;
    } else {
        if (set_.mode == VD_MODE_POSITION) {
            // Time-optimal approach within the limits: the speed from which the axis can still
            // stop at the target, reached with at most the acceleration limit per tick.
            const double a = std::max(plannerA_, 1e-6);
            const double d = posTarget_ - refPos_;
            const double vStop = std::sqrt(2 * a * std::fabs(d) + a * a / 4) - a / 2;
            const double vDes = std::copysign(std::min(plannerV_, vStop), d);
            const double dv = std::clamp(vDes - refVel_, -a, a);
            refVel_ += dv;
            refAcc_ = dv;
            refPos_ += refVel_;
            if (std::fabs(posTarget_ - refPos_) <= a && std::fabs(refVel_) <= 2 * a) {
                refAcc_ = -refVel_;
                refPos_ = posTarget_;
                refVel_ = 0;
            }
            plannerIdle_ = refVel_ == 0 && refPos_ == posTarget_;
            smoothPos_ += (refPos_ - smoothPos_) * 0.04; // 10 ms first-order smoothing
            pcmd = set_.pff * refPos_ + (1 - set_.pff) * smoothPos_;
            double err = pcmd - pos;
            if (plannerIdle_ && std::fabs(err) <= set_.deadband)
                err = 0;
            vref = set_.kpp * err + set_.vff * refVel_;
        } else {
            const double dv = std::clamp(velTarget_ - refVel_, -plannerA_, plannerA_);
            refVel_ += dv;
            refAcc_ = dv;
            refPos_ = smoothPos_ = pos;
            plannerIdle_ = dv == 0;
            vref = refVel_;
        }
        vref = std::clamp(vref, -set_.maxSpeed, set_.maxSpeed);
        const double ev = vref - vel;
        current = set_.kvp * ev + velInt_ + set_.aff * refAcc_;
        // Conditional integration: the integrator stops while the output is saturated in the
        // direction it would push further.
        if (!(std::fabs(current) >= limit && current * ev > 0))
            velInt_ += set_.kvi * ev;
    }
    if (std::fabs(current) > limit) {
        current = std::copysign(limit, current);
        lastLimit_ = reason;
    }
    if (voltageLimited_)
        lastLimit_ = VD_LIMIT_VOLTAGE;
    iqRef_ = current;
    sig_.torqueRef = current;
    sig_.velRef = vref;
    sig_.posRef = pcmd;
    sig_.velIntegral = velInt_;
}

void VdServo::currentLoop(double dt)
{
    const double bus = std::max(motor_.busVolts, 1.0);
    double vd = 0, vq = 0;
    voltageLimited_ = false;
    if (inject_) {
        vd = injectVd_;
    } else if (bridge_) {
        // PI with its zero on the winding's electrical pole (from the resistance and inductance
        // settings): a first-order loop at the bandwidth when the settings match the motor.
        const double wc = TWO_PI * set_.currentBandwidthHz;
        const double kp = wc * set_.estInductance, ki = wc * set_.estResistance;
        const double ed = 0 - motor_.id;
        const double eq = set_.directionSign * iqRef_ - motor_.iq;
        vd = kp * ed + intD_;
        vq = kp * eq + intQ_;
        const double vmax = 0.55 * bus;
        const double mag = std::hypot(vd, vq);
        if (mag > vmax) {
            vd *= vmax / mag;
            vq *= vmax / mag;
            voltageLimited_ = true;
        } else {
            intD_ += ki * dt * ed;
            intQ_ += ki * dt * eq;
        }
    }
    // The voltage computed now reaches the windings one step later (computation delay).
    vdApplied_ = vdOut_;
    vqApplied_ = vqOut_;
    vdOut_ = vd;
    vqOut_ = vq;
    motor_.step(dt, vdApplied_, vqApplied_, bridge_ || inject_, brake_ && !inject_);

    sig_.torqueMeas = set_.directionSign * motor_.iq;
    sig_.fluxCurrent = motor_.id;
    sig_.outputVoltage = set_.directionSign * vqApplied_ / bus;
    sig_.fluxVoltage = vdApplied_ / bus;
    const double th = motor_.theta * motor_.ratings().polePairs;
    for (int k = 0; k < 3; ++k) {
        const double a = th - k * TWO_PI / 3;
        const double v = vdApplied_ * std::cos(a) - vqApplied_ * std::sin(a);
        sig_.pwm[k] = (bridge_ || inject_) ? std::clamp(0.5 + v / bus, 0.0, 1.0) : 0.0;
    }
}
