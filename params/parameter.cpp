/*
 * Conversions of one Parameter between display and raw bus values, its device-type check, and
 * field-by-field equality; logging of the device check goes to lcParams.
 */
#include "parameter.h"

#include "paramslog.h"

#include <QStringList>

#include <cmath>
#include <limits>

qint32 Parameter::toRaw(double v) const
{
    // Example with scaling 10 and offset 5: v = 1.25 gives 12.5 - 5 = 7.5, rounded to 8.
    const double raw = std::round(v * scaling - offset); // std::round rounds halves away from zero
    if (std::isnan(raw))
        return 0;
    if (raw >= static_cast<double>(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (raw <= static_cast<double>(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(raw);
}

double Parameter::fromRaw(double raw) const
{
    // With the same scaling and offset, raw 8 gives (8 + 5) / 10 = 1.3, so a round trip returns
    // the rounded value.
    return (raw + offset) / scaling;
}

bool Parameter::supportsDevice(const QString &typeName) const
{
    // Empty pieces are kept, so an empty typeName matches "Brisk,,Lumo" or an empty deviceTypes.
    const QStringList pieces = deviceTypes.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        qCDebug(lcParams) << piece << "vs" << typeName;
        if (piece == typeName)
            return true;
    }
    return false;
}

bool operator==(const Parameter &a, const Parameter &b)
{
    // Doubles compare with ==, so a NaN in any real field makes two records unequal.
    return a.value == b.value && a.min == b.min && a.max == b.max && a.addr == b.addr
        && a.scaling == b.scaling && a.offset == b.offset && a.name == b.name
        && a.hasWidget == b.hasWidget && a.readonly == b.readonly
        && a.deviceTypes == b.deviceTypes && a.visibilityGroup == b.visibilityGroup;
}
