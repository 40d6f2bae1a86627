// Names of drive device types, from the drive's HWTYPE value.
//
// The hundreds of the type number give the family and its last digit the submodel. The name
// without the maker prefix is what parameter records list as supporting device types; the name
// with it is what the window and the node list show. Plain function; callable from any thread.
#pragma once

#include <QString>

// "Brisk", "Brisk R", "Brisk S", "Lumo", "Lumo Pro", "Lumo Pro RKT Special",
// "Lumo Unknown submodel", "Lumo Pro (ID 11400)", with "Quarnel Devices " in front when
// `withPrefix` is set; any other type gives "Unknown device type: <type>", never prefixed.
QString deviceTypeName(int type, bool withPrefix);
