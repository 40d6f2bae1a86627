#include "numberforms.h"

#include <cmath>
#include <limits>

QString formatG6(double v)
{
    return QString::number(v, 'g', 6);
}

QString formatReal15(double v)
{
    return QString::number(v, 'g', 15);
}

template <typename Int>
static Int truncSaturating(double v)
{
    if (std::isnan(v))
        return 0;
    // Both limits are compared as doubles: the maximum of a 64-bit integer is not exactly
    // representable, so the upper test uses >= on the next power of two.
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    const double hiExclusive = -lo;
    if (v <= lo)
        return std::numeric_limits<Int>::min();
    if (v >= hiExclusive)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

qint32 truncToInt32(double v)
{
    return truncSaturating<qint32>(v);
}

qint64 truncToInt64(double v)
{
    return truncSaturating<qint64>(v);
}
