// Machine units and the window's derived labels, as plain functions without widgets.
//
// The drive works in encoder counts per control period; the operator thinks in millimetres,
// degrees or revolutions of the axis. These functions turn a widget value into the text of its
// unit label and build the other texts the parameter pages derive from values (identity labels,
// the setpoint and scaling labels, the under-voltage warning). No state; callable from any
// thread, tested without a window.
#pragma once

#include <QString>

// The values a conversion needs, read from the widgets (FBR, AXS, MUL, DIV) and from the last
// received set (PIF), with the plural unit word chosen by AXT.
struct MachineUnits
{
    double fbr = 0;     // feedback resolution, pulses per revolution (4 counts each)
    double axs = 0;     // axis scale: machine units per motor revolution
    double mul = 0;     // setpoint multiplier
    double div = 0;     // setpoint divider
    double pif = 2500;  // the drive's control rate in Hz
    QString unitName;   // "mm", "µm", "inches", "revolutions", "degrees"
};

// Every conversion result reads "= <number> <unitName><suffix>", the number in general form with
// 6 significant digits. When the number cannot be computed (a zero divider, feedback resolution
// or axis scale before a drive has been read) the label shows the unit alone, "<unitName><suffix>".

// A position in counts: x * (MUL / DIV) / (4 FBR / AXS); without the setpoint scaling when `raw`.
QString positionLabel(const MachineUnits &u, double x, bool raw);
// A velocity in counts per control period: (x * PIF / d) / (4 FBR / AXS) * m, with d = 1 when
// `raw`, else DIV, and m = MUL / d for a setpoint, else 1. Suffix "/s".
QString velocityLabel(const MachineUnits &u, double x, bool isSetpoint, bool raw);
// An acceleration in counts per control period squared: x * PIF * PIF / DIV / (4 FBR / AXS).
// Suffix "/s²".
QString accelerationLabel(const MachineUnits &u, double x);

// The unit label text by the label's name ending: "rpos" scaled position, "rvel" scaled
// velocity, "racc" acceleration, "hpos" raw position, "hvel" raw velocity; any other: "ERROR".
QString unitLabelText(const MachineUnits &u, double x, const QString &labelName);
// True if `labelName` ends in one of the five unit suffixes above.
bool isUnitLabelName(const QString &labelName);

// A setpoint `x` in the drive's setpoint units, shown by control mode (the CM list index):
// 0 scaled position; 1 scaled setpoint velocity of x * CVL * 2^-14; 2 current
// "= <MMC * x * 2^-14 * MUL / DIV> A"; anything else "no mode".
QString setpointLabel(const MachineUnits &u, int controlMode, double x, double cvl, double mmc);

// "Setpoint scaling factor:\n<MUL>/<DIV>=<MUL*100/DIV>%".
QString scalingLabel(double mul, double div);

// The plural unit word of an AXT list index; "error" for an index outside the list.
QString unitNameForAxisType(int index);
// "<unitName> per motor revolution".
QString axisScaleLabel(const QString &unitName);

// "Setpoint now: <v>".
QString setpointNowText(double v);

// The hardware version shown beside the model: the type rounded down to a multiple of 10.
QString deviceVersionText(int hwtype);

// The text shown for an identity label (HWSERIAL, QCFWVER, FWVER, BUILDREVISION, or any other
// label-bound parameter): "This info updated only after Connect" for the four identity values
// at 0 or below, BUILDREVISION in upper-case hexadecimal, anything else in decimal; the value is
// truncated toward zero first.
QString identityLabelText(const QString &name, double value);
// What the identity labels show before a drive has been identified.
QString notIdentifiedText();

// The under-voltage warning for a drive family ("Brisk" or "Lumo") and its lowest safe bus
// voltage.
QString underVoltageWarning(const QString &family, int volts);
