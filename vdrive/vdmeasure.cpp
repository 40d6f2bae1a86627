// The motor resistance and inductance measurement: with the loops set aside, a d-axis voltage
// (no torque) is applied until the current settles, giving R = V / I; then a voltage step,
// whose initial current slope gives L. The results replace MR and ML and the current loop is
// retuned from them. Result code 800 in parameter 8104 means success.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <algorithm>
#include <cmath>

using namespace reg;

namespace {
constexpr double SETTLE_SECONDS = 0.3;
constexpr double REST_SECONDS = 0.05;
constexpr double SLOPE_SECONDS = 0.0012;
} // namespace

int32_t VirtualDrive::startMeasurementLocked()
{
    State &s = *s_;
    VdServo &sv = *s.servo;
    int32_t result = 0;
    if (s.faults)
        result = measureResult::Faulted;
    else if (!(enableInputsLocked() & enableBit::Enable))
        result = measureResult::NoEnableInput;
    else if (sv.motor().omega != 0.0 || s.homingPhase != VD_HOME_IDLE)
        result = measureResult::Moving;
    else if (sv.motor().busVolts * 100 < s.params.value(FUV))
        result = measureResult::Voltage;
    if (result) {
        s.params.store(MEASURE_RESULT, result);
        return 0; // the command ran; the result code says why it could not measure
    }
    s.bridge = false;
    sv.setBridge(false);
    s.measurePhase = VD_MEAS_RESISTANCE;
    s.measureT0 = s.time;
    s.params.store(MEASURE_RESULT, measureResult::Running);
    return 0;
}

void VirtualDrive::measurementTickLocked()
{
    State &s = *s_;
    if (s.measurePhase == VD_MEAS_IDLE)
        return;
    VdServo &sv = *s.servo;
    const VdParameters &p = s.params;
    // Aim at half the continuous current with the resistance the drive believes in.
    const double amps = 0.5 * p.value(MCC) / 1000.0;
    const double volts = std::min(amps * p.value(MR) / 1000.0, 0.3 * sv.motor().busVolts);
    const double t = s.time - s.measureT0;
    const VdMotor &m = sv.motor();

    if (s.measurePhase == VD_MEAS_RESISTANCE) {
        if (t < SETTLE_SECONDS) {
            sv.setInjection(true, volts);
            return;
        }
        s.measuredR = std::fabs(m.id) > 1e-3 ? volts / m.id : 0;
        s.measurePhase = VD_MEAS_INDUCTANCE;
        sv.setInjection(true, 0);
        s.measureStepAt = 0;
        return;
    }
    if (t < SETTLE_SECONDS + REST_SECONDS) {
        sv.setInjection(true, 0);
        return;
    }
    if (s.measureStepAt == 0) {
        s.measureStepAt = s.time; // the step starts now
        sv.setInjection(true, volts);
        return;
    }
    const double elapsed = s.time - s.measureStepAt;
    if (elapsed < SLOPE_SECONDS)
        return;
    // The step reached the winding one base step after it was computed.
    const double dt = elapsed - s.dt;
    const double i = m.id;
    sv.setInjection(false, 0);
    s.measurePhase = VD_MEAS_IDLE;
    if (s.measuredR <= 0 || i <= 1e-4) {
        s.params.store(MEASURE_RESULT, measureResult::Faulted);
        return;
    }
    const double L = (volts - s.measuredR * i / 2) * dt / i;
    s.params.store(MR, static_cast<int32_t>(std::lround(s.measuredR * 1000)));
    s.params.store(ML, static_cast<int32_t>(std::lround(L * 1e6)));
    s.params.store(MEASURE_RESULT, measureResult::Ok);
    applySettingsLocked();
}
