/*
 * Turns the polled register values into flag lists and display texts. Three row tables give each
 * bit its name, source register, markability and good state, and flagsOf evaluates a table against
 * a snapshot. Markup holds the HTML and plain forms of the pieces the texts differ in; every text
 * method builds HTML-shaped lines with it, and tidy cleans up the plain output. flagLines sets
 * inactivityMarked and faultText reads it for its legend, so the fault text must be built after
 * the inputs and status texts.
 */
#include "statussnapshot.h"

#include "doclinks.h"
#include "drive.h"

namespace {

// Whether a bit out of its good state marks the line: always, never, or when the parameter set
// asks for the feed-enable inputs (LFS).
enum Markable { No, Yes, WithLimitSwitches };

// The snapshot field a row's mask is tested against.
enum Source { Status, Faults, PhysInputs, SoftEnable, EnableInputs };

struct FlagRow {
    const char *name;
    Source source;
    uint32_t mask;
    Markable markable;
    bool good; // the state in which the line is never marked
};

// Initialized, Enabled and Voltages good have good state true, so a clear bit is a reason;
// Permanent stop, Fault stopped and STO active are reasons when set. All other rows are never
// marked.
const FlagRow statusRows[] = {
    {"Initialized", Status, statusBit::Initialized, Yes, true},
    {"Error recovering", Status, statusBit::ErrorRecovering, No, true},
    {"Tracking error warn", Status, statusBit::TrackingErrorWarn, No, true},
    {"Target reached", Status, statusBit::TargetReached, No, true},
    {"Enabled", Status, statusBit::Enabled, Yes, true},
    {"Run", Status, statusBit::Run, No, true},
    {"Homing active", Status, statusBit::HomingActive, No, true},
    {"Braking", Status, statusBit::Braking, No, true},
    {"Permanent stop", Status, statusBit::PermanentStop, Yes, false},
    {"Voltages good", Status, statusBit::VoltagesGood, Yes, true},
    {"Fault stopped", Status, statusBit::FaultStopped, Yes, false},
    {"Ready for use", Status, statusBit::ReadyForUse, No, true},
    {"STO active", Status, statusBit::StoActive, Yes, false},
};

// Every fault row is markable with good state false, so any set fault bit is a reason while the
// drive is not running.
const FlagRow faultRows[] = {
    {"Tracking error", Faults, faultBit::TrackingError, Yes, false},
    {"Over velocity", Faults, faultBit::OverVelocity, Yes, false},
    {"Hardware", Faults, faultBit::Hardware, Yes, false},
    {"Over temperature", Faults, faultBit::OverTemperature, Yes, false},
    {"Feedback", Faults, faultBit::Feedback, Yes, false},
    {"Over current", Faults, faultBit::OverCurrent, Yes, false},
    {"Internal comm error", Faults, faultBit::InternalCommError, Yes, false},
    {"Power stage forced off", Faults, faultBit::PowerStageForcedOff, Yes, false},
    {"Under voltage", Faults, faultBit::UnderVoltage, Yes, false},
    {"Over voltage", Faults, faultBit::OverVoltage, Yes, false},
    {"Motion range", Faults, faultBit::MotionRange, Yes, false},
    {"Firmware error", Faults, faultBit::FirmwareError, Yes, false},
    {"Init", Faults, faultBit::Init, Yes, false},
    {"Motion", Faults, faultBit::Motion, Yes, false},
    {"Corabus", Faults, faultBit::Corabus, Yes, false},
};

// The physical inputs (17 lines), then the enable group (6 lines).
const FlagRow inputRows[] = {
    {"GPI 1", PhysInputs, inputBit::Gpi1, No, true},
    {"GPI 2", PhysInputs, inputBit::Gpi2, No, true},
    {"GPI 3", PhysInputs, inputBit::Gpi3, No, true},
    {"GPI 4", PhysInputs, inputBit::Gpi4, No, true},
    {"GPI 5", PhysInputs, inputBit::Gpi5, No, true},
    {"GPI 6", PhysInputs, inputBit::Gpi6, No, true},
    {"HSIN 1", PhysInputs, inputBit::Hsin1, No, true},
    {"HSIN 2", PhysInputs, inputBit::Hsin2, No, true},
    {"ANA1 as digital", PhysInputs, inputBit::Ana1Digital, No, true},
    {"ANA2 as digital", PhysInputs, inputBit::Ana2Digital, No, true},
    {"ENC A", PhysInputs, inputBit::EncA, No, true},
    {"ENC B", PhysInputs, inputBit::EncB, No, true},
    {"ENC C", PhysInputs, inputBit::EncC, No, true},
    {"ENC D", PhysInputs, inputBit::EncD, No, true},
    {"Hall U", PhysInputs, inputBit::HallU, No, true},
    {"Hall V", PhysInputs, inputBit::HallV, No, true},
    {"Hall W", PhysInputs, inputBit::HallW, No, true},
    {"Soft enable", SoftEnable, enableBit::Enable, Yes, true},
    {"Phys enable", EnableInputs, enableBit::Enable, Yes, true},
    {"Pos feed enable", EnableInputs, enableBit::PosFeed, WithLimitSwitches, true},
    {"Neg feed enable", EnableInputs, enableBit::NegFeed, WithLimitSwitches, true},
    {"Home switch", EnableInputs, enableBit::HomeSwitch, No, true},
    {"Clear faults", EnableInputs, enableBit::ClearFaults, No, true},
};
// The number of PhysInputs rows at the start of inputRows; inputsText splits the list here to put
// a line break before the enable group.
constexpr int physicalInputLines = 17;

// Evaluates the rows in order: it reads each row's source register and tests its mask. A flag is a
// reason only when the Run bit is clear, the row is markable and the bit differs from its good
// state. Example: Run clear and Enabled clear give on = false against good = true, so the flag is
// a reason; with Run set, nothing is marked.
template <size_t N>
QList<StatusFlag> flagsOf(const StatusSnapshot &s, const FlagRow (&rows)[N])
{
    QList<StatusFlag> flags;
    flags.reserve(qsizetype(N));
    const bool running = (s.statusRegister & statusBit::Run) != 0;
    for (const FlagRow &r : rows) {
        uint32_t reg = 0;
        switch (r.source) {
        case Status: reg = s.statusRegister; break;
        case Faults: reg = s.faultRegister; break;
        case PhysInputs: reg = s.physInputs; break;
        case SoftEnable: reg = s.softEnable; break;
        case EnableInputs: reg = s.enableInputs; break;
        }
        // WithLimitSwitches rows count as markable only when LFS is non-zero.
        const bool markable = r.markable == Yes || (r.markable == WithLimitSwitches && s.limitSwitchMarking != 0.0);
        StatusFlag f;
        f.name = QString::fromLatin1(r.name);
        f.on = (reg & r.mask) != 0;
        f.reason = !running && markable && f.on != r.good;
        flags.append(f);
    }
    return flags;
}

// The pieces of markup the two forms differ in.
struct Markup {
    QString on, off, mark, space, br, deg, plusmn, legend;
    // HTML makes a "?" link to the URL; plain text prints the URL after a blank.
    QString link(const QString &url) const
    {
        return html ? QStringLiteral(" <a href=") + url + QStringLiteral(">?</a>") : QLatin1Char(' ') + url;
    }
    bool html;
};

// Two static instances, built on the first call and returned by reference; any form other than
// Html gets the plain one.
const Markup &markup(StatusSnapshot::Form form)
{
    static const Markup html{QStringLiteral("&#9679;&nbsp;&nbsp;"), QStringLiteral("&#9675;&nbsp;&nbsp;"),
                             QStringLiteral("<b><font style=\"color:#e00\"> !</font></b>"),
                             QStringLiteral("&nbsp;&nbsp;"), QStringLiteral("<br>"), QStringLiteral("&deg;"),
                             QStringLiteral("&plusmn;"),
                             QStringLiteral("<br><font style=\"color:#e00\"><b>!</b> = reason for inactivity</font>"),
                             true};
    static const Markup plain{QStringLiteral("\u25CF  "), QStringLiteral("\u25CB  "), QStringLiteral(" !"),
                              QStringLiteral("  "), QStringLiteral("\n"), QStringLiteral("\u00B0"),
                              QStringLiteral("\u00B1"), QStringLiteral("\n! = reason for inactivity"), false};
    return form == StatusSnapshot::Form::Html ? html : plain;
}

// Fixed-point with the given digits: fixed(23.456, 1) gives "23.5".
QString fixed(double v, int digits) { return QString::number(v, 'f', digits); }

// Plain text keeps the lines of the HTML: no trailing spaces, no empty lines at the end.
QString tidy(QString text, StatusSnapshot::Form form)
{
    if (form == StatusSnapshot::Form::Html)
        return text;
    // Plain text is split on newlines so each line can lose its trailing spaces.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        while (!l.isEmpty() && l.back().isSpace())
            l.chop(1);
    // Example: "a  \n\n" splits into "a  ", "", "", becomes "a", "", "", and joins to "a".
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QList<StatusFlag> StatusSnapshot::statusFlags() const { return flagsOf(*this, statusRows); }
QList<StatusFlag> StatusSnapshot::faultFlags() const { return flagsOf(*this, faultRows); }
QList<StatusFlag> StatusSnapshot::inputFlags() const { return flagsOf(*this, inputRows); }

// counts is 4 × FBR with a floor of 1, so an FBR of 0 does not divide by zero. Example: FBR 1000
// and raw 800 give 800 / 4000 × 2500 = 500 r/s.
double StatusSnapshot::velocity() const
{
    float counts = 4.0f * float(feedbackResolution);
    if (counts < 1.0f)
        counts = 1.0f;
    return double(float(velocityFeedbackRaw) / counts * 2500.0f);
}

// Unmatched codes give "Unknown". I2t keeps its HTML markup, which statusText converts for plain
// text.
QString StatusSnapshot::limitReasonText(uint32_t code)
{
    switch (code) {
    case limitReason::None: return QStringLiteral("None");
    case limitReason::VoltageLimit: return QStringLiteral("Voltage limit");
    case limitReason::Settings: return QStringLiteral("Settings");
    case limitReason::I2t: return QStringLiteral("I<sup>2</sup>t");
    case limitReason::Temperature: return QStringLiteral("Temperature");
    default: return QStringLiteral("Unknown");
    }
}

// Sets inactivityMarked but never clears it, so it stays set across texts until the poll clears
// it.
QString StatusSnapshot::flagLines(const QList<StatusFlag> &flags, Form form)
{
    const Markup &m = markup(form);
    QString text;
    for (const StatusFlag &f : flags) {
        if (f.reason)
            inactivityMarked = true;
        text += (f.on ? m.on : m.off) + f.name + (f.reason ? m.mark : QString()) + m.br;
    }
    return text;
}

QString StatusSnapshot::statusText(Form form)
{
    const Markup &m = markup(form);
    QString text = flagLines(statusFlags(), form) + m.br;
    // Plain text swaps the <sup>2</sup> of the I2t reason for a superscript-two character, working
    // on a copy so limitReason stays unchanged.
    const QString reason = m.html ? limitReason : QString(limitReason).replace(QStringLiteral("<sup>2</sup>"),
                                                                                QStringLiteral("\u00B2"));
    text += QStringLiteral("HV bus voltage") + m.space + fixed(busVoltage, 1) + QStringLiteral(" VDC") + m.br;
    text += QStringLiteral("Device temperature") + m.space + fixed(deviceTemperature, 0) + QLatin1Char(' ') + m.deg +
            QStringLiteral("C") + m.br;
    text += QStringLiteral("Actual current limit") + m.space + m.plusmn + fixed(currentLimit, 1) +
            QStringLiteral(" A") + m.br;
    text += QStringLiteral("Last limit reason") + m.space + reason + m.br;
    text += QStringLiteral("Output current") + m.space + fixed(outputCurrent, 2) + QStringLiteral(" A") + m.br;
    text += QStringLiteral("Velocity feedback") + m.space + QString::number(velocity(), 'g', 6) +
            QStringLiteral(" r/s") + m.br;
    text += QStringLiteral("Velocity feedback (raw)") + m.space + QString::number(velocityFeedbackRaw) + m.br;
    text += QStringLiteral("Position feedback") + m.space + QString::number(positionFeedback) + m.br;
    text += QStringLiteral("Setpoint value") + m.space + QString::number(setpointValue) + m.br;
    return tidy(text, form);
}

QString StatusSnapshot::faultText(Form form)
{
    const Markup &m = markup(form);
    QString text = flagLines(faultFlags(), form);
    // The same help link follows both fault location lines.
    const QString help = m.link(docUrl(QStringLiteral("/wiki/Fault_location")));
    text += m.br + QStringLiteral("Fault location ID 1 ") + QString::number(faultLocation1) + help;
    text += m.br + QStringLiteral("Fault location ID 2 ") + QString::number(faultLocation2) + help;
    text += m.br + m.br;
    // Six debug lines, one for each entry of debugValues, filled by the poll's DEBUG and
    // measure-result reads.
    for (int i = 0; i < 6; ++i)
        text += QStringLiteral("Debug %1").arg(i + 1) + m.space + QString::number(debugValues[i]) + m.br;
    if (debugParamAddress != 0)
        text += QStringLiteral("Param %1").arg(debugParamAddress) + m.space + QString::number(debugParamValue) + m.br;
    // The legend appears when any flagLines call since the flag was last cleared marked a line,
    // including those of the inputs and status texts.
    if (inactivityMarked)
        text += m.legend;
    return tidy(text, form);
}

QString StatusSnapshot::inputsText(Form form)
{
    const Markup &m = markup(form);
    const QList<StatusFlag> flags = inputFlags();
    // mid splits the 23 rows into the 17 physical inputs and the 6 enable lines.
    QString text = flagLines(flags.mid(0, physicalInputLines), form) + m.br;
    text += flagLines(flags.mid(physicalInputLines), form) + m.br;
    // The blank after " V" is removed by tidy in plain text; the HTML keeps it.
    text += QStringLiteral("Analog in 1") + m.space + fixed(analogIn1, 2) + QStringLiteral(" V ") + m.br;
    text += QStringLiteral("Analog in 2") + m.space + fixed(analogIn2, 2) + QStringLiteral(" V ") + m.br;
    text += QStringLiteral("Analog Enc A") + m.space + fixed(analogEncA, 2) + QStringLiteral(" V ") + m.br;
    text += QStringLiteral("Analog Enc B") + m.space + fixed(analogEncB, 2) + QStringLiteral(" V ") + m.br;
    return tidy(text, form);
}
