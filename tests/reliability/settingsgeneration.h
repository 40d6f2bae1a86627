// The parameter sets the settings file tests save: the catalogue of a connected Lumo Pro with
// KVP holding the generation number, so that every save of a loop writes different bytes.
#pragma once

#include "catalogue.h"
#include "parameters.h"

inline Parameters settingsGeneration(int generation)
{
    Parameters set;
    buildCatalogue(set);
    Parameter type = set.get(QStringLiteral("HWTYPE"));
    type.value = 11001;
    set.set(type);
    Parameter kvp = set.get(QStringLiteral("KVP"));
    kvp.value = generation;
    set.set(kvp);
    return set;
}
