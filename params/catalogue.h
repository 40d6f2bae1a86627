// The catalogue of the 66 drive parameters this program knows.
//
// The worker fills its set once, at construction, and never rebuilds or reorders it; every pass
// over the set (download, apply, settings file, report table) follows this order.
#pragma once

#include "parameters.h"

#include <optional>

// Appends the 66 catalogue entries, in catalogue order, to `set` (normally empty).
// Values, minima and maxima stay 0 until the first download.
void buildCatalogue(Parameters &set);

// The catalogue entry named `name` (values, minima and maxima 0), or nothing for a name the
// catalogue does not hold. Callable from any thread.
std::optional<Parameter> catalogueEntry(const QString &name);

// The name of the catalogue entry at bus address `addr`, or an empty text for an address no
// entry has. Callable from any thread.
QString catalogueNameAt(qint32 addr);
