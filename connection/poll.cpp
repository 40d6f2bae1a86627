// The status poll: registers and measured values read while connected and idle.
#include "connection.h"

#include "drive.h"

#include "corabus.h"
#include "logging.h"

#include <cmath>
#include <limits>

// Clamps a double to the int32 range for a bus value. NaN gives 0, 3e9 gives the int32 maximum,
// and in-range values are truncated toward zero, so -2.7 gives -2.
int32_t Connection::rawForBus(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Reads the status registers in groups of up to three per exchange, fills status, then emits the
// texts. Once an exchange fails, later reads send nothing, so the values in status may be stale.
// Only busStatus decides which set of signals is emitted.
void Connection::pollStatus()
{
    // Reused by every group; after a failed exchange they keep the previous group's values.
    int32_t v1 = 0, v2 = 0, v3 = 0;
    readParams3(reg::STATUS, v1, reg::FAULTS, v2, reg::ENABLE_INPUTS, v3);
    status.statusRegister = uint32_t(v1);
    status.faultRegister = uint32_t(v2);
    status.enableInputs = uint32_t(v3);

    readParams3(reg::FAULT_LOCATION1, v1, reg::FAULT_LOCATION2, v2, reg::SETPOINT, v3);
    status.faultLocation1 = v1;
    status.faultLocation2 = v2;
    status.setpointValue = v3;

    int32_t captureState = 0;
    // captureState has its own variable because it is needed after every later group has reused
    // v1.
    readParams3(reg::CAPTURE_STATE, captureState, reg::PHYS_INPUTS, v2, reg::SOFT_ENABLE, v3);
    status.physInputs = uint32_t(v2);
    status.softEnable = uint32_t(v3);
    status.debugParamAddress = debugParamAddress;
    // The debug parameter is read only when an address is chosen; 0 means none.
    if (status.debugParamAddress != 0)
        readParam(int16_t(status.debugParamAddress), status.debugParamValue);

    readParams3(reg::ANALOG_IN1, v1, reg::ANALOG_IN2, v2, reg::LIMIT_REASON, v3);
    status.analogIn1 = StatusSnapshot::analogVolts(v1);
    status.analogIn2 = StatusSnapshot::analogVolts(v2);
    status.limitReason = StatusSnapshot::limitReasonText(uint32_t(v3));

    readParams3(reg::ANALOG_ENC_A, v1, reg::ANALOG_ENC_B, v2, reg::CURRENT_LIMIT, v3);
    status.analogEncA = StatusSnapshot::analogVolts(v1);
    status.analogEncB = StatusSnapshot::analogVolts(v2);
    status.currentLimit = float(v3) / 1000.0f;

    readParams3(reg::BUS_VOLTAGE, v1, reg::OUTPUT_CURRENT, v2, reg::TEMPERATURE, v3);
    status.busVoltage = StatusSnapshot::busVolts(v1);
    status.outputCurrent = StatusSnapshot::amperes(v2, float(drive::countsPerAmpere));
    status.deviceTemperature = float(v3) / 100.0f;

    readParams2(reg::VELOCITY, v1, reg::POSITION, v2);
    // Only the low 16 bits of the velocity register are kept, sign-extended.
    status.velocityFeedbackRaw = int16_t(v1);
    status.positionFeedback = v2;
    readParams3(reg::DEBUG0, status.debugValues[0], reg::DEBUG1, status.debugValues[1], reg::DEBUG2,
                status.debugValues[2]);
    readParams3(reg::DEBUG3, status.debugValues[3], reg::MEASURE_RESULT, status.debugValues[4], reg::DEBUG5,
                status.debugValues[5]);

    // A restart is suggested at most once while restartSuggested stays set, and only for a
    // permanent stop with the parameter MT non-zero.
    if ((status.statusRegister & statusBit::PermanentStop) && !restartSuggested && parameterNamed(QStringLiteral("MT")).value != 0) {
        restartSuggested = true;
        emit suggestDeviceRestart();
    }
    qCDebug(lcConn).noquote() << QStringLiteral("stats %1 faults %2 digital ins %3")
                                     .arg(status.statusRegister)
                                     .arg(status.faultRegister)
                                     .arg(status.physInputs);
    // Cleared before the texts are built. Each text method sets it when it marks a line, and
    // faultText adds the legend from it, so emitting inputs, status, then faults lets the legend
    // cover all three.
    status.inactivityMarked = false;
    // Any failure flag in busStatus yields placeholder texts and a zero setpoint instead of
    // possibly stale values; statusPolled still carries the snapshot, flagged false.
    if (busStatus == CB_STATUS_OK) {
        // FBR and LFS are copied in before the texts, which use them for the velocity and for
        // marking the feed-enable inputs.
        status.feedbackResolution = parameterNamed(QStringLiteral("FBR")).value;
        status.limitSwitchMarking = parameterNamed(QStringLiteral("LFS")).value;
        emit physInputsUpdated(status.inputsText());
        emit statusRegisterUpdated(status.statusText());
        emit faultRegisterUpdated(status.faultText());
        emit statusPolled(status, true);
        emit setpointChanged(double(status.setpointValue));
        // Checked with the capture state read in this same poll.
        checkCaptureComplete(captureState);
    } else {
        const QString none = QStringLiteral("No connection, no data");
        emit physInputsUpdated(none);
        emit statusRegisterUpdated(none);
        emit faultRegisterUpdated(none);
        emit statusPolled(status, false);
        emit setpointChanged(0.0);
    }
}
