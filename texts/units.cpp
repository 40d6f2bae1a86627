/*
 * Turns drive-side numbers into the window's unit labels and builds the other texts derived from
 * values. Every conversion divides by countsPerUnit, which is four counts per feedback pulse over
 * the axis scale. suffixed then formats the result, or shows the unit alone when the result is not
 * finite. unitLabelText dispatches on a label name's ending, and setpointLabel dispatches on the
 * control mode.
 */
#include "units.h"

#include "numberforms.h"

#include <QCoreApplication>
#include <cmath>

namespace {

// Example: a raw setpoint of 16384 times this is 1.0.
const double setpointFullScale = 0.00006103515625; // 2^-14

QString suffixed(const MachineUnits &u, double v, const QString &suffix)
{
    // A zero fbr makes countsPerUnit 0, so the division gives infinity or NaN and lands here.
    if (!std::isfinite(v))
        return u.unitName + suffix;
    // + 0.0 turns a negative zero (0 counts on an inverted scale) into a plain 0
    return QStringLiteral("= ") + formatG6(v + 0.0) + QLatin1Char(' ') + u.unitName + suffix;
}

// Counts of one machine unit.
double countsPerUnit(const MachineUnits &u)
{
    // Example: fbr 1000 and axs 5 give 4000 / 5 = 800 counts per unit.
    return 4.0 * u.fbr / u.axs;
}

double position(const MachineUnits &u, double x, bool raw)
{
    // Example: with 800 counts per unit, mul 1, div 2 and x 1600, the result is 1600 * 0.5 / 800 =
    // 1 unit; raw gives 2.
    return raw ? x / countsPerUnit(u) : x * (u.mul / u.div) / countsPerUnit(u);
}

double velocity(const MachineUnits &u, double x, bool isSetpoint, bool raw)
{
    // With raw, d is 1 and DIV drops out, and only a setpoint also takes MUL / d. Example: x 10,
    // pif 2500, 800 counts per unit, raw, not a setpoint gives 10 * 2500 / 800 = 31.25 units/s.
    const double d = raw ? 1.0 : u.div;
    const double m = isSetpoint ? u.mul / d : 1.0;
    return (x * u.pif / d) / countsPerUnit(u) * m;
}

const QString velocitySuffix = QStringLiteral("/s");
const QString accelerationSuffix = QStringLiteral("/s\u00B2");

const char *const unitSuffixes[] = {"rpos", "rvel", "racc", "hpos", "hvel"};

} // namespace

QString positionLabel(const MachineUnits &u, double x, bool raw)
{
    return suffixed(u, position(u, x, raw), QString());
}

QString velocityLabel(const MachineUnits &u, double x, bool isSetpoint, bool raw)
{
    return suffixed(u, velocity(u, x, isSetpoint, raw), velocitySuffix);
}

QString accelerationLabel(const MachineUnits &u, double x)
{
    // Multiplies by the control rate twice because x is per period squared; DIV applies here but
    // MUL does not.
    return suffixed(u, x * u.pif * u.pif / u.div / countsPerUnit(u), accelerationSuffix);
}

QString unitLabelText(const MachineUnits &u, double x, const QString &labelName)
{
    if (labelName.endsWith(QLatin1String("rpos")))
        return positionLabel(u, x, false);
    if (labelName.endsWith(QLatin1String("rvel")))
        return velocityLabel(u, x, false, false);
    if (labelName.endsWith(QLatin1String("racc")))
        return accelerationLabel(u, x);
    if (labelName.endsWith(QLatin1String("hpos")))
        return positionLabel(u, x, true);
    if (labelName.endsWith(QLatin1String("hvel")))
        return velocityLabel(u, x, false, true);
    return QStringLiteral("ERROR");
}

bool isUnitLabelName(const QString &labelName)
{
    for (const char *s : unitSuffixes)
        if (labelName.endsWith(QLatin1String(s)))
            return true;
    return false;
}

QString setpointLabel(const MachineUnits &u, int controlMode, double x, double cvl, double mmc)
{
    switch (controlMode) {
    case 0:
        return positionLabel(u, x, false);
    case 1:
        // Example: x 8192 and cvl 100 give 8192 * 100 * 2^-14 = 50, which is then scaled as a
        // setpoint velocity.
        return velocityLabel(u, x * cvl * setpointFullScale, true, false);
    case 2: {
        // The current label uses amperes rather than unitName, so it is formatted here instead of
        // through suffixed, with the same finite check.
        const double amperes = mmc * x * setpointFullScale * u.mul / u.div;
        if (!std::isfinite(amperes))
            return QStringLiteral("A");
        return QStringLiteral("= ") + formatG6(amperes + 0.0) + QStringLiteral(" A");
    }
    default:
        return QStringLiteral("no mode");
    }
}

QString scalingLabel(double mul, double div)
{
    const QString ratio = formatG6(mul) + QLatin1Char('/') + formatG6(div);
    // A zero div makes percent infinite or NaN; the label then shows only the ratio.
    const double percent = mul * 100 / div;
    const QString head = QCoreApplication::translate("MW", "Setpoint scaling factor:") + QLatin1Char('\n');
    if (!std::isfinite(percent))
        return head + ratio;
    return head + ratio + QLatin1Char('=') + formatG6(percent + 0.0) + QLatin1Char('%');
}

QString unitNameForAxisType(int index)
{
    switch (index) {
    case 0: return QStringLiteral("mm");
    case 1: return QStringLiteral("\u00B5m");
    case 2: return QStringLiteral("inches");
    case 3: return QStringLiteral("revolutions");
    case 4: return QStringLiteral("degrees");
    default: return QStringLiteral("error");
    }
}

QString axisScaleLabel(const QString &unitName)
{
    return QCoreApplication::translate("MW", "%1 per motor revolution").arg(unitName);
}

QString setpointNowText(double v)
{
    return QCoreApplication::translate("MW", "Setpoint now: ") + formatG6(v);
}

QString deviceVersionText(int hwtype)
{
    // Integer division truncates, so 2345 gives 2340.
    return QString::number(hwtype / 10 * 10);
}

QString notIdentifiedText()
{
    return QCoreApplication::translate("MW", "This info updated only after Connect");
}

QString identityLabelText(const QString &name, double value)
{
    const bool identity = name == QLatin1String("HWSERIAL") || name == QLatin1String("QCFWVER") ||
                          name == QLatin1String("FWVER") || name == QLatin1String("BUILDREVISION");
    // Only the four identity names treat 0 or below as not yet identified; any other name shows
    // its value even when it is 0.
    if (identity && value <= 0)
        return notIdentifiedText();
    const qint64 whole = truncToInt64(value);
    if (name == QLatin1String("BUILDREVISION"))
        return QString::number(whole, 16).toUpper();
    return QString::number(whole);
}

QString underVoltageWarning(const QString &family, int volts)
{
    return QCoreApplication::translate("MW",
               "<html><head/><body><p><b>Warning:</b> operating %1 under %2 VDC may reduce it's short "
               "circuit protection sensitivity making it vulnerable to permanent hardware damage in the "
               "case of short circuit.</p></body></html>")
        .arg(family)
        .arg(volts);
}
