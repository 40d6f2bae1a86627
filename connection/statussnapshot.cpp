#include "statussnapshot.h"

#include "doclinks.h"

namespace {
const QString mark = QStringLiteral("<b><font style=\"color:#e00\"> !</font></b>");
const uint32_t runBit = 0x8;

QString fixed(double v, int digits) { return QString::number(v, 'f', digits); }
} // namespace

QString StatusSnapshot::limitReasonText(uint32_t code)
{
    switch (code) {
    case 0: return QStringLiteral("None");
    case 1: return QStringLiteral("Voltage limit");
    case 2: return QStringLiteral("Settings");
    case 3: return QStringLiteral("I<sup>2</sup>t");
    case 4: return QStringLiteral("Temperature");
    default: return QStringLiteral("Unknown");
    }
}

QString StatusSnapshot::listItem(const QString &name, uint32_t reg, uint32_t mask, bool markable, bool good)
{
    const bool set = (reg & mask) != 0;
    QString suffix;
    if (!(statusRegister & runBit) && markable && set != good) {
        suffix = mark;
        inactivityMarked = true;
    }
    return (set ? QStringLiteral("&#9679;&nbsp;&nbsp;") : QStringLiteral("&#9675;&nbsp;&nbsp;")) + name +
           suffix + QStringLiteral("<br>");
}

QString StatusSnapshot::statusText()
{
    struct Line { const char *name; uint32_t mask; bool markable; bool good; };
    static const Line lines[] = {
        {"Initialized", 0x1000, true, true},   {"Error recovering", 0x4, false, true},
        {"Tracking error warn", 0x40, false, true}, {"Target reached", 0x2, false, true},
        {"Enabled", 0x10, true, true},         {"Run", 0x8, false, true},
        {"Homing active", 0x800, false, true}, {"Braking", 0x400, false, true},
        {"Permanent stop", 0x8000, true, false}, {"Voltages good", 0x2000, true, true},
        {"Fault stopped", 0x20, true, false},  {"Ready for use", 0x100, false, true},
        {"STO active", 0x80, true, false},
    };
    QString text;
    for (const Line &l : lines)
        text += listItem(QString::fromLatin1(l.name), statusRegister, l.mask, l.markable, l.good);
    text += QStringLiteral("<br>");
    text += QStringLiteral("HV bus voltage&nbsp;&nbsp;") + fixed(busVoltage, 1) + QStringLiteral(" VDC<br>");
    text += QStringLiteral("Device temperature&nbsp;&nbsp;") + fixed(deviceTemperature, 0) +
            QStringLiteral(" &deg;C<br>");
    text += QStringLiteral("Actual current limit&nbsp;&nbsp;&plusmn;") + fixed(currentLimit, 1) +
            QStringLiteral(" A<br>");
    text += QStringLiteral("Last limit reason&nbsp;&nbsp;") + limitReason + QStringLiteral("<br>");
    text += QStringLiteral("Output current&nbsp;&nbsp;") + fixed(outputCurrent, 2) + QStringLiteral(" A<br>");
    float counts = 4.0f * float(feedbackResolution);
    if (counts < 1.0f)
        counts = 1.0f;
    const double velocity = double(float(velocityFeedbackRaw) / counts * 2500.0f);
    text += QStringLiteral("Velocity feedback&nbsp;&nbsp;") + QString::number(velocity, 'g', 6) +
            QStringLiteral(" r/s<br>");
    text += QStringLiteral("Velocity feedback (raw)&nbsp;&nbsp;") + QString::number(velocityFeedbackRaw) +
            QStringLiteral("<br>");
    text += QStringLiteral("Position feedback&nbsp;&nbsp;") + QString::number(positionFeedback) +
            QStringLiteral("<br>");
    text += QStringLiteral("Setpoint value&nbsp;&nbsp;") + QString::number(setpointValue) + QStringLiteral("<br>");
    return text;
}

QString StatusSnapshot::faultText()
{
    struct Line { const char *name; uint32_t mask; };
    static const Line lines[] = {
        {"Tracking error", 0x2},   {"Over velocity", 0x400},   {"Hardware", 0x200},
        {"Over temperature", 0x20}, {"Feedback", 0x10},        {"Over current", 0x4},
        {"Internal comm error", 0x8000}, {"Power stage forced off", 0x4000},
        {"Under voltage", 0x40},   {"Over voltage", 0x80},     {"Motion range", 0x2000},
        {"Firmware error", 0x100}, {"Init", 0x800},            {"Motion", 0x1000},
        {"Corabus", 0x8},
    };
    QString text;
    for (const Line &l : lines)
        text += listItem(QString::fromLatin1(l.name), faultRegister, l.mask, true, false);
    const QString help = QStringLiteral(" <a href=") + docUrl(QStringLiteral("/wiki/Fault_location")) +
                         QStringLiteral(">?</a>");
    text += QStringLiteral("<br>Fault location ID 1 ") + QString::number(faultLocation1) + help;
    text += QStringLiteral("<br>Fault location ID 2 ") + QString::number(faultLocation2) + help;
    text += QStringLiteral("<br><br>");
    for (int i = 0; i < 6; ++i)
        text += QStringLiteral("Debug %1&nbsp;&nbsp;%2<br>").arg(i + 1).arg(debugValues[i]);
    if (debugParamAddress != 0)
        text += QStringLiteral("Param %1&nbsp;&nbsp;%2<br>").arg(debugParamAddress).arg(debugParamValue);
    if (inactivityMarked)
        text += QStringLiteral("<br><font style=\"color:#e00\"><b>!</b> = reason for inactivity</font>");
    return text;
}

QString StatusSnapshot::inputsText()
{
    struct Line { const char *name; uint32_t mask; };
    static const Line inputs[] = {
        {"GPI 1", 0x1},      {"GPI 2", 0x2},      {"GPI 3", 0x4},      {"GPI 4", 0x8},
        {"GPI 5", 0x10},     {"GPI 6", 0x100000}, {"HSIN 1", 0x20},    {"HSIN 2", 0x40},
        {"ANA1 as digital", 0x80}, {"ANA2 as digital", 0x100}, {"ENC A", 0x200}, {"ENC B", 0x400},
        {"ENC C", 0x800},    {"ENC D", 0x1000},   {"Hall U", 0x2000},  {"Hall V", 0x4000},
        {"Hall W", 0x8000},
    };
    QString text;
    for (const Line &l : inputs)
        text += listItem(QString::fromLatin1(l.name), physInputs, l.mask, false, true);
    text += QStringLiteral("<br>");
    const bool feedMarkable = limitSwitchMarking != 0.0;
    text += listItem(QStringLiteral("Soft enable"), softEnable, 0x1, true, true);
    text += listItem(QStringLiteral("Phys enable"), enableInputs, 0x1, true, true);
    text += listItem(QStringLiteral("Pos feed enable"), enableInputs, 0x2, feedMarkable, true);
    text += listItem(QStringLiteral("Neg feed enable"), enableInputs, 0x4, feedMarkable, true);
    text += listItem(QStringLiteral("Home switch"), enableInputs, 0x8, false, true);
    text += listItem(QStringLiteral("Clear faults"), enableInputs, 0x10, false, true);
    text += QStringLiteral("<br>");
    text += QStringLiteral("Analog in 1&nbsp;&nbsp;") + fixed(analogIn1, 2) + QStringLiteral(" V <br>");
    text += QStringLiteral("Analog in 2&nbsp;&nbsp;") + fixed(analogIn2, 2) + QStringLiteral(" V <br>");
    text += QStringLiteral("Analog Enc A&nbsp;&nbsp;") + fixed(analogEncA, 2) + QStringLiteral(" V <br>");
    text += QStringLiteral("Analog Enc B&nbsp;&nbsp;") + fixed(analogEncB, 2) + QStringLiteral(" V <br>");
    return text;
}
