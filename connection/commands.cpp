// One-shot drive commands: the motor resistance and inductance measurement.
#include "connection.h"

#include "doclinks.h"

void Connection::measureMotor()
{
    if (coreFirmwareVersion <= 1059) {
        emit error(QStringLiteral("Measure function requires newer firmware version"));
        return;
    }
    emit busy(true);
    writeParam(554, 256);
    // The drive drives current through the motor for several seconds; it answers again after.
    QThread::msleep(8000);
    int32_t result = 0;
    readParam(8104, result);
    emit busy(false);
    if (result == 800) {
        postTask(TaskDownload);
    } else {
        emit error(QStringLiteral("Measurement failed. Ensure that all required conditions are met. See <i>") +
                   docUrl(QStringLiteral("/wiki/Measure_motor_resistance_and_inductance_in_Korvala")) +
                   QStringLiteral("</i>"));
    }
}
