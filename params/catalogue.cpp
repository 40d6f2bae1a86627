/*
 * Holds the drive parameters as one static table and turns each row into a Parameter on demand.
 * buildCatalogue() copies the table in order, while catalogueEntry() and catalogueNameAt() find
 * rows through hashes built once from the same table. The table is therefore the single source for
 * all three functions.
 */
#include "catalogue.h"

#include <QHash>

#include <iterator>

namespace {

// Compile-time form of a catalogue row; toParameter() copies each field into the Parameter field
// of the same name.
struct Entry
{
    const char *name;
    qint32 addr;
    double scaling;
    double offset;
    bool readonly;
    bool hasWidget;
    // Comma-separated device type names, in the unprefixed form that deviceTypeName() gives.
    const char *deviceTypes;
    const char *visibilityGroup;
};

// Shared lists, so that each row names its supported types by pointer instead of repeating the
// text.
const char *const all = "Brisk,Lumo,Lumo Pro";
const char *const lumo = "Lumo,Lumo Pro";

// FOC is edited as a seven-step list; 50/3 maps steps 0..6 onto raw 0, 17, 33, 50, 67, 83, 100.
// CM offset -1 maps the control-mode list index 0..2 onto the drive's modes 1..3.
// PFF and CAO show percentages of raw full scales 1024 and 16384; MPC shows the raw count doubled.
const Entry entries[] = {
    {"QCFWVER", 6014, 1, 0, true, true, all, ""},
    {"FWVER", 6010, 1, 0, true, true, "Brisk", "IOFWVERGROUP"},
    {"HWTYPE", 6020, 1, 0, true, true, all, ""},
    {"HWSERIAL", 6002, 1, 0, true, true, all, ""},
    {"BUILDREVISION", 6016, 1, 0, true, true, lumo, "BUILDREVGROUP"},
    {"CEI", 573, 1, 0, false, true, lumo, "ELMODE"},
    {"UID", 6003, 1, 0, true, true, lumo, ""},
    {"CBO", 14, 1, 0, false, true, lumo, ""},
    {"FBR", 565, 1, 0, false, true, all, ""},
    {"FBD", 493, 1, 0, false, true, all, ""},
    {"FB2D", 494, 1, 0, false, true, all, ""},
    {"TBW", 490, 1, 0, false, true, all, ""},
    {"KVP", 202, 1, 0, false, true, all, ""},
    {"KVI", 200, 1, 0, false, true, all, ""},
    {"KPP", 201, 1, 0, false, true, all, ""},
    {"VFF", 220, 1, 0, false, true, all, ""},
    {"AFF", 221, 1, 0, false, true, all, ""},
    {"PFF", 222, 10.24, 0, false, true, all, ""},
    {"CM", 559, 1, -1, false, true, all, ""},
    {"MT", 558, 1, 0, false, true, all, ""},
    {"AD", 230, 1, 0, false, true, all, ""},
    {"FLAGS", 567, 1, 0, false, false, all, ""},
    {"MMC", 411, 1000, 0, false, true, all, ""},
    {"MCC", 410, 1000, 0, false, true, all, ""},
    {"FOC", 421, 50.0 / 3.0, 0, false, true, all, ""},
    {"FOV", 569, 100, 0, false, true, all, ""},
    {"FUV", 570, 100, 0, false, true, all, ""},
    {"FPT", 555, 1, 0, false, true, all, ""},
    {"FVT", 556, 1, 0, false, true, all, ""},
    {"FEV", 496, 1, 0, false, true, all, ""},
    {"FMO", 568, 1, 0, false, true, all, ""},
    {"LSF", 498, 1, 0, false, true, all, ""},
    {"AXS", 491, 100000, 0, false, true, all, ""},
    {"AXT", 492, 1, 0, false, true, all, ""},
    {"FFT", 495, 2500, 0, false, true, all, ""},
    {"CRI", 562, 1, 0, false, true, all, ""},
    {"DIV", 561, 1, 0, false, true, all, ""},
    {"PIF", 6055, 1, 0, true, false, all, ""},
    {"MUL", 560, 1, 0, false, true, all, ""},
    {"CAL", 800, 1, 0, false, true, all, ""},
    {"CSD", 801, 1, 0, false, true, all, ""},
    {"CVL", 802, 1, 0, false, true, all, ""},
    {"CRV", 557, 1, 0, false, true, all, ""},
    {"MR", 405, 1000, 0, false, true, all, ""},
    {"ML", 406, 1000, 0, false, true, all, ""},
    {"MTC", 430, 1, 0, false, true, all, ""},
    {"MPC", 566, 0.5, 0, false, true, all, ""},
    {"MMS", 572, 1, 0, false, true, all, ""},
    {"CAO", 563, 163.84, 0, false, true, all, ""},
    {"HOMING", 806, 1, 0, false, true, all, ""},
    {"HMV", 804, 1, 0, false, true, all, ""},
    {"HMA", 803, 1, 0, false, true, all, ""},
    {"HMH", 808, 1, 0, false, true, all, ""},
    {"HMT", 415, 1000, 0, false, true, all, ""},
    {"HHL", 835, 1, 0, false, true, all, ""},
    {"HLL", 836, 1, 0, false, true, all, ""},
    {"HMF", 823, 1, 0, false, true, all, ""},
    {"overrideAddr1", 8120, 1, 0, false, true, all, ""},
    {"overrideAddr2", 8121, 1, 0, false, true, all, ""},
    {"overrideAddr3", 8122, 1, 0, false, true, all, ""},
    {"overrideVal1", 8125, 1, 0, false, true, all, ""},
    {"overrideVal2", 8126, 1, 0, false, true, all, ""},
    {"overrideVal3", 8127, 1, 0, false, true, all, ""},
    {"BED", 911, 1000, 0, false, true, all, ""},
    {"BER", 910, 1000, 0, false, true, all, ""},
    {"BDD", 912, 1, 0, false, true, all, ""},
};

// The Latin-1 texts are converted to QString on every call; fields not set here keep Parameter's
// defaults.
Parameter toParameter(const Entry &e)
{
    Parameter p;
    p.name = QString::fromLatin1(e.name);
    p.addr = e.addr;
    p.scaling = e.scaling;
    p.offset = e.offset;
    p.readonly = e.readonly;
    p.hasWidget = e.hasWidget;
    p.deviceTypes = QString::fromLatin1(e.deviceTypes);
    p.visibilityGroup = QString::fromLatin1(e.visibilityGroup);
    return p;
}

// Positions in `entries` by name and by address, built once on first use.
struct Index
{
    QHash<QString, int> byName;
    QHash<qint32, int> byAddr;
};

// The static local is initialised once by the lambda, and C++ runs that initialisation only once
// even when several threads call index() together; this is what lets the lookups be called from
// any thread.
const Index &index()
{
    static const Index built = [] {
        Index i;
        for (int k = 0; k < int(std::size(entries)); ++k) {
            // QHash::insert replaces an existing key, so a name or address that appeared twice in
            // the table would resolve to its last row.
            i.byName.insert(QString::fromLatin1(entries[k].name), k);
            i.byAddr.insert(entries[k].addr, k);
        }
        return i;
    }();
    return built;
}

} // namespace

void buildCatalogue(Parameters &set)
{
    // Appends without clearing, so calling it on a filled set duplicates every entry.
    for (const Entry &e : entries)
        set.append(toParameter(e));
}

std::optional<Parameter> catalogueEntry(const QString &name)
{
    // Exact, case-sensitive name match, since the hash is keyed by the table text.
    const auto it = index().byName.constFind(name);
    if (it == index().byName.cend())
        return std::nullopt;
    // The hash holds table positions, so the Parameter is built from the row each time, and edits
    // to it never reach the catalogue.
    return toParameter(entries[*it]);
}

QString catalogueNameAt(qint32 addr)
{
    const auto it = index().byAddr.constFind(addr);
    return it == index().byAddr.cend() ? QString() : QString::fromLatin1(entries[*it].name);
}
