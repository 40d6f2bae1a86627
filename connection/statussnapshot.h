// The drive's polled status registers and measured values, as data and as the texts made from
// them.
//
// The flags of the status, fault and input registers come from one table each: name, bit, and
// whether a bit out of its good state is a reason why the drive does not run. The window gets
// the texts as HTML; the command line reads the flags and values, or the same texts in plain
// form. Owned by the connection worker and filled on its thread; copies travel by signal.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <cmath>
#include <cstdint>

// One named bit as the poll found it.
struct StatusFlag {
    QString name;
    bool on = false;     // the bit is set
    bool reason = false; // a reason why the drive is not running (marked "!")
};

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

    // The flags in the order the texts show them. The inputs hold the physical inputs, then
    // the soft enable and the enable inputs.
    QList<StatusFlag> statusFlags() const;
    QList<StatusFlag> faultFlags() const;
    QList<StatusFlag> inputFlags() const;
    // The velocity feedback in revolutions per second, from the raw value and FBR.
    double velocity() const;

    // The texts of one poll, composed in the order inputs, status, faults: the fault text ends
    // with the legend of the "!" when any line of the three was marked (inactivityMarked).
    enum class Form { Html, Plain };
    QString statusText(Form form = Form::Html);
    QString faultText(Form form = Form::Html);
    QString inputsText(Form form = Form::Html);

    // Conversions of the raw poll values.
    static QString limitReasonText(uint32_t code);
    static float analogVolts(int32_t raw) { return float(raw) * 10.0f / 16384.0f; }
    static float busVolts(int32_t raw) { return float(uint16_t(raw)) / 100.0f; }
    static float amperes(int32_t raw, float countsPerAmpere) { return float(int16_t(raw)) / countsPerAmpere; }

private:
    // One bullet line per flag, marked with a red "!" when it is a reason; a marked line sets
    // inactivityMarked.
    QString flagLines(const QList<StatusFlag> &flags, Form form);
};

Q_DECLARE_METATYPE(StatusSnapshot)
