// Number forms shared by the settings file and the reports.
//
// Plain functions without state; callable from any thread. The integer conversions saturate so
// that no value read from a file or a widget can cause an undefined float-to-integer conversion.
#pragma once

#include <QString>
#include <QtGlobal>

// General form with 6 significant digits: 0.5 -> "0.5", 1234567 -> "1.23457e+06",
// 0.00001 -> "1e-05". Used by the reports.
QString formatG6(double v);

// General form with at most 15 significant digits, trailing zeros dropped, exponent form only
// from 1e15 on or below 0.0001: 16.666666666666668 -> "16.6666666666667". Used for the reals of
// settings files.
QString formatReal15(double v);

// Truncates toward zero; values beyond the range give the nearest limit, NaN gives 0.
qint32 truncToInt32(double v);
qint64 truncToInt64(double v);
