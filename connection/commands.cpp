// One-shot drive commands: the save into non-volatile memory and the motor resistance and
// inductance measurement.
#include "connection.h"

#include "drive.h"

#include "doclinks.h"

void Connection::saveToDrive()
{
    // Saved only when the drive took the command and its device status shows no refusal.
    const bool ok = writeParam(reg::COMMAND, driveCommand::Save) && readAndClearDeviceStatus() && deviceErrors == 0;
    if (!ok)
        markFailed();
}

void Connection::measureMotor()
{
    if (coreFirmwareVersion <= 1059) {
        fail(QStringLiteral("Measure function requires newer firmware version"));
        return;
    }
    emit busy(true);
    int32_t result = 0;
    // The drive drives current through the motor for several seconds; it answers again after.
    const bool answered = writeParam(reg::COMMAND, driveCommand::MeasureMotor) &&
                          (QThread::msleep(passWaits.measureMs), readParam(reg::MEASURE_RESULT, result));
    emit busy(false);
    if (!answered)
        return; // the report after the task says what failed
    if (result == measureResult::Ok) {
        postTask(TaskDownload);
    } else {
        fail(QStringLiteral("Measurement failed. Ensure that all required conditions are met. See <i>") +
                   docUrl(QStringLiteral("/wiki/Measure_motor_resistance_and_inductance_in_Korvala")) +
                   QStringLiteral("</i>"));
    }
}
