// One drive parameter: mnemonic, bus address and the linear conversion between the raw integer
// on the bus and the value shown to the user, with the drive-reported limits.
//
// A plain value type, copied freely between the worker and the window. No shared state:
// callable from any thread.
#pragma once

#include <QString>
#include <QtGlobal>

struct Parameter
{
    double value = 0;     // current value in display units
    double min = 0;       // lower limit in display units, as the drive reports it
    double max = 0;       // upper limit in display units, as the drive reports it
    qint32 addr = 0;      // drive parameter address on the bus
    double scaling = 1.0; // raw = value * scaling - offset
    double offset = 0.0;
    QString name;         // mnemonic, unique within the catalogue
    bool hasWidget = true; // the window has a widget whose object name is `name`
    bool readonly = true;  // never written to the drive
    QString deviceTypes = QStringLiteral("Brisk,Lumo,Lumo Pro"); // supporting device type names
    QString visibilityGroup; // window widget shown only while the drive supports this parameter

    // The raw bus value for `v`: v * scaling - offset rounded to the nearest integer, halves
    // away from zero (2.5 -> 3, -2.5 -> -3). Results beyond the 32-bit range give the nearest
    // limit and NaN gives 0, so the bus never receives an undefined conversion.
    qint32 toRaw(double v) const;

    // The display value of a raw bus value: (raw + offset) / scaling.
    double fromRaw(double raw) const;

    // True if one comma-separated piece of `deviceTypes` equals `typeName` exactly
    // (case-sensitive, pieces not trimmed: "Lumo Pro " does not match "Lumo Pro").
    // `typeName` is the device type name without the maker prefix.
    bool supportsDevice(const QString &typeName) const;

    friend bool operator==(const Parameter &a, const Parameter &b);
    friend bool operator!=(const Parameter &a, const Parameter &b) { return !(a == b); }
};
