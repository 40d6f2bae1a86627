// The drive's polled status registers and measured values, and the HTML texts made from them.
//
// Owned by the connection worker and used on its thread only; the window receives the finished
// texts. Plain data plus text builders, so the decoding is tested without a drive.
#pragma once

#include <QString>
#include <cmath>
#include <cstdint>

struct StatusSnapshot {
    uint32_t statusRegister = 0;
    uint32_t faultRegister = 0;
    int32_t faultLocation1 = 0;
    int32_t faultLocation2 = 0;
    int32_t setpointValue = 0;
    uint32_t physInputs = 0;
    uint32_t enableInputs = 0;
    uint32_t softEnable = 0;
    float analogIn1 = 0, analogIn2 = 0;
    float analogEncA = 0, analogEncB = 0;
    float currentLimit = 0;
    QString limitReason = QStringLiteral("Uninitialized");
    float busVoltage = 0;
    float outputCurrent = 0;
    float deviceTemperature = std::nanf("");
    int32_t velocityFeedbackRaw = 0;
    int32_t positionFeedback = 0;
    int32_t debugValues[6] = {};
    int32_t debugParamAddress = 0;
    int32_t debugParamValue = -1;
    bool inactivityMarked = false;

    // Values the texts need from the parameter set: FBR (feedback resolution) and LFS (marks
    // the feed-enable inputs when non-zero).
    double feedbackResolution = 0;
    double limitSwitchMarking = 0;

    // One bullet line; marks it with a red "!" (and sets inactivityMarked) when the drive does
    // not run, the line may be marked and the bit is not in its good state.
    QString listItem(const QString &name, uint32_t reg, uint32_t mask, bool markable, bool good);
    QString statusText();
    QString faultText();
    QString inputsText();

    // Conversions of the raw poll values.
    static QString limitReasonText(uint32_t code);
    static float analogVolts(int32_t raw) { return float(raw) * 10.0f / 16384.0f; }
    static float busVolts(int32_t raw) { return float(uint16_t(raw)) / 100.0f; }
    static float amperes(int32_t raw, float countsPerAmpere) { return float(int16_t(raw)) / countsPerAmpere; }
};
