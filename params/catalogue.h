// The catalogue of the 66 drive parameters this program knows.
//
// The worker fills its set once, at construction, and never rebuilds or reorders it; every pass
// over the set (download, apply, settings file, report table) follows this order.
#pragma once

#include "parameters.h"

// Appends the 66 catalogue entries, in catalogue order, to `set` (normally empty).
// Values, minima and maxima stay 0 until the first download.
void buildCatalogue(Parameters &set);
