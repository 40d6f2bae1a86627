// The status poll: registers and measured values read while connected and idle.
#include "connection.h"

#include "corabus.h"
#include "logging.h"

#include <cmath>
#include <limits>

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

void Connection::pollStatus()
{
    int32_t v1 = 0, v2 = 0, v3 = 0;
    readParams3(553, v1, 552, v2, 2534, v3);
    status.statusRegister = uint32_t(v1);
    status.faultRegister = uint32_t(v2);
    status.enableInputs = uint32_t(v3);

    readParams3(8110, v1, 8111, v2, 551, v3);
    status.faultLocation1 = v1;
    status.faultLocation2 = v2;
    status.setpointValue = v3;

    int32_t captureState = 0;
    readParams3(5011, captureState, 128, v2, 2533, v3);
    status.physInputs = uint32_t(v2);
    status.softEnable = uint32_t(v3);
    status.debugParamAddress = debugParamAddress;
    if (status.debugParamAddress != 0)
        readParam(int16_t(status.debugParamAddress), status.debugParamValue);

    readParams3(168, v1, 169, v2, 8009, v3);
    status.analogIn1 = StatusSnapshot::analogVolts(v1);
    status.analogIn2 = StatusSnapshot::analogVolts(v2);
    status.limitReason = StatusSnapshot::limitReasonText(uint32_t(v3));

    readParams3(170, v1, 171, v2, 8008, v3);
    status.analogEncA = StatusSnapshot::analogVolts(v1);
    status.analogEncB = StatusSnapshot::analogVolts(v2);
    status.currentLimit = float(v3) / 1000.0f;

    readParams3(900, v1, 901, v2, 8007, v3);
    status.busVoltage = StatusSnapshot::busVolts(v1);
    status.outputCurrent = StatusSnapshot::amperes(v2, currentScale);
    status.deviceTemperature = float(v3) / 100.0f;

    readParams2(902, v1, 903, v2);
    status.velocityFeedbackRaw = int16_t(v1);
    status.positionFeedback = v2;
    readParams3(8100, status.debugValues[0], 8101, status.debugValues[1], 8102, status.debugValues[2]);
    readParams3(8103, status.debugValues[3], 8104, status.debugValues[4], 8105, status.debugValues[5]);

    if ((status.statusRegister & 0x8000) && !restartSuggested && parameterNamed(QStringLiteral("MT")).value != 0) {
        restartSuggested = true;
        emit suggestDeviceRestart();
    }
    qCDebug(lcConn).noquote() << QStringLiteral("stats %1 faults %2 digital ins %3")
                                     .arg(status.statusRegister)
                                     .arg(status.faultRegister)
                                     .arg(status.physInputs);
    status.inactivityMarked = false;
    if (busStatus == CB_STATUS_OK) {
        status.feedbackResolution = parameterNamed(QStringLiteral("FBR")).value;
        status.limitSwitchMarking = parameterNamed(QStringLiteral("LFS")).value;
        emit physInputsUpdated(status.inputsText());
        emit statusRegisterUpdated(status.statusText());
        emit faultRegisterUpdated(status.faultText());
        emit setpointChanged(double(status.setpointValue));
        checkCaptureComplete(captureState);
    } else {
        const QString none = QStringLiteral("No connection, no data");
        emit physInputsUpdated(none);
        emit statusRegisterUpdated(none);
        emit faultRegisterUpdated(none);
        emit setpointChanged(0.0);
    }
}
