/*
 * Turns a HWTYPE number into a display name by switching on its hundreds and, for family 110, on
 * its last digit.
 */
#include "devicetype.h"

QString deviceTypeName(int type, bool withPrefix)
{
    QString name;
    // Integer division picks the family: 11001 / 100 = 110 and 11001 % 10 = 1 give "Lumo Pro",
    // while 11400 / 100 = 114 takes its own case.
    switch (type / 100) {
    case 40:
        name = QStringLiteral("Brisk");
        break;
    case 50:
        name = QStringLiteral("Brisk R");
        break;
    case 60:
        name = QStringLiteral("Brisk S");
        break;
    case 110:
        name = QStringLiteral("Lumo");
        switch (type % 10) {
        case 0:
            break;
        case 1:
            name += QStringLiteral(" Pro");
            break;
        case 2:
            name += QStringLiteral(" Pro RKT Special");
            break;
        default:
            name += QStringLiteral(" Unknown submodel");
            break;
        }
        break;
    case 114:
        name = QStringLiteral("Lumo Pro (ID 11400)");
        break;
    default:
        return QStringLiteral("Unknown device type: ") + QString::number(type);
    }
    return withPrefix ? QStringLiteral("Quarnel Devices ") + name : name;
}
