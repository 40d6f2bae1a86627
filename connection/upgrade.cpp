// Firmware upgrade in the drive's loader: I/O side image, then the QuarnelCore image.
#include "connection.h"

#include "drive.h"

#include "corabus.h"
#include "firmwarefile.h"

namespace {
using namespace loaderCommand;
// Pads the last block of an upload past the image's end, so every block sent holds exactly 32
// words.
const quint16 filler = 0xEEEE;
} // namespace

// Returns true only while commErrorReport is empty; otherwise it shows the report as a non-final
// message. Each caller returns false at once, so the first failed exchange ends the whole step.
bool Connection::checkErrors()
{
    const QString report = commErrorReport();
    if (report.isEmpty())
        return true;
    emit firmwareUpgradeMsg(QStringLiteral("Errors occurred: ") + report, false);
    return false;
}

// Sends the image in blocks of 32 words, each as one queue: the LOADER_DATA address item, then 32
// VALUE24 items. With programEachBlock the queue also carries the ProgramIoBlock command. One
// return item is taken per queued item (33 or 35), with errors checked after each. For example, 70
// words go as blocks at 0, 32 and 64, and the last block carries words 64 to 69 plus 26 fillers.
bool Connection::uploadImage(const QList<quint16> &words, bool programEachBlock)
{
    // Only the low byte of passNode is used as the bus node.
    const uint8_t node = uint8_t(passNode & 0xFF);
    const int n = int(words.size());
    int next = 0;
    for (int i = 0; i < n; i += 32) {
        int items = 1 + 32;
        orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::LOADER_DATA));
        for (int k = i; k < i + 32; ++k)
            orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, k < n ? words[k] : filler));
        if (programEachBlock) {
            orStatus(cbQueueItem(busHandle, CB_ITEM_ADDRESS, reg::LOADER_COMMAND));
            orStatus(cbQueueItem(busHandle, CB_ITEM_VALUE24, ProgramIoBlock));
            items += 2;
        }
        orStatus(cbRunInstantQueue(busHandle, node));
        // Every queued item gets its own return item, so the count taken must match the items
        // counted above, or the replies fall out of step.
        for (int k = 0; k < items; ++k) {
            orStatus(cbTakeReturnValue(busHandle, nullptr));
            if (!checkErrors())
                return false;
        }
        // Progress is shown every 1024 words, i.e. every 2048 bytes. At i = 992, (992 + 32) % 1024
        // is 0, and the message reads 2048.
        if ((i + 32) % 1024 == 0)
            emit firmwareUpgradeMsg(QStringLiteral("Uploaded bytes: ") + QString::number(2 * (i + 32)), false);
        next = i + 32;
    }
    // The final count includes the padding. The 70-word example ends with next = 96 and reports
    // 192 bytes, not 140. An empty image skips the loop and reports 0.
    emit firmwareUpgradeMsg(QStringLiteral("Uploaded bytes: ") + QString::number(2 * next), false);
    return true;
}

// Every exchange below is checked before the next step: a lost reply reads as 0, which would
// pass for "no checksum mismatch".

bool Connection::programIoSide(const FirmwareFile &file)
{
    emit firmwareUpgradeMsg(QStringLiteral("<b>STEP1: I/O side firmware</b>"), false);
    emit firmwareUpgradeMsg(QStringLiteral("Erasing IO side firmware on device..."), false);
    writeParam(reg::LOADER_COMMAND, EraseIo);
    if (!checkErrors())
        return false;
    // The erase runs on the drive after the command returns. The wait comes before the device
    // status is read and cleared, so the status read reflects the finished erase.
    QThread::msleep(passWaits.eraseMs);
    readAndClearDeviceStatus();
    if (!checkErrors())
        return false;
    emit firmwareUpgradeMsg(QStringLiteral("Done. Uploading new IO side firmware..."), false);
    // The upload's return items then carry the one-byte command status of each item.
    writeParam(reg::RETURN_FORM, returnForm::CommandStatus);
    if (!checkErrors() || !uploadImage(file.ioFirmware, true))
        return false;
    emit firmwareUpgradeMsg(QStringLiteral("Done!"), false);
    if (firmwareVersion <= 1209)
        return true; // these loaders can neither check nor protect the flash
    // This step checks the image. FAULTS is read only after CheckIo has been written.
    writeParam(reg::LOADER_COMMAND, CheckIo);
    int32_t faults = 0;
    readParam(reg::FAULTS, faults);
    if (!checkErrors())
        return false;
    if (faults & loaderFault::ChecksumMismatch) {
        emit firmwareUpgradeMsg(QStringLiteral("I/O side flash contents does not match to checksum! Flashing failed."),
                                false);
        return false;
    }
    // Write protection is applied only above 1259, so versions 1210 to 1259 are checked but their
    // flash is left unprotected.
    if (firmwareVersion > 1259) {
        emit firmwareUpgradeMsg(QStringLiteral("Write protecting flash."), false);
        writeParam(reg::LOADER_COMMAND, WriteProtect);
        if (!checkErrors())
            return false;
    }
    emit firmwareUpgradeMsg(QStringLiteral("I/O side flash contents verified and passed"), false);
    return true;
}

bool Connection::programCore(const FirmwareFile &file)
{
    emit firmwareUpgradeMsg(QStringLiteral("<b>STEP2: QuarnelCore firmware</b>"), false);
    // An empty core image still counts as success and leaves the installed core untouched.
    if (file.coreFirmware.isEmpty()) {
        emit firmwareUpgradeMsg(QStringLiteral("The FW file does not contain QuarnelCore firmware, previously "
                                               "installed QuarnelCore FW will remain intact"),
                                false);
        return true;
    }
    writeParam(reg::RETURN_FORM, returnForm::CommandStatus);
    if (!checkErrors() || !uploadImage(file.coreFirmware, false))
        return false;
    emit firmwareUpgradeMsg(QStringLiteral("Flashing QuarnelCore firmware (takes about 20 secs)..."), false);
    writeParam(reg::LOADER_COMMAND, ProgramCore);
    if (!checkErrors())
        return false;
    // Flashing takes place after the command is accepted, so the faults are read only after the
    // fixed wait.
    QThread::msleep(passWaits.coreProgramMs);
    // As on the I/O side, loaders up to 1209 skip the checksum check.
    if (firmwareVersion > 1209) {
        int32_t faults = 0;
        readParam(reg::FAULTS, faults);
        if (!checkErrors())
            return false;
        // The loader flags a core image that does not match its checksum the same way as the
        // I/O side's.
        if (faults & loaderFault::ChecksumMismatch) {
            emit firmwareUpgradeMsg(
                QStringLiteral("QuarnelCore flash contents does not match to checksum! Flashing failed."), false);
            return false;
        }
        emit firmwareUpgradeMsg(QStringLiteral("QuarnelCore flash contents verified and passed"), false);
    }
    readAndClearDeviceStatus();
    if (!checkErrors())
        return false;
    emit firmwareUpgradeMsg(QStringLiteral("Done!"), false);
    return true;
}

// Runs in this order: load, I/O side, core, start. Each failure calls markFailed and ends with a
// final message, the one emitted with true. The file name is copied under taskMutex because it is
// shared with the thread that sets it.
void Connection::upgradeFirmware()
{
    QString fileName;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        fileName = firmwareFileName;
    }
    FirmwareFile file;
    // The file is loaded for the connected deviceType. An empty result means success; otherwise it
    // holds the error text shown.
    const QString result = file.load(fileName, deviceType);
    if (!result.isEmpty()) {
        markFailed();
        emit firmwareUpgradeMsg(QStringLiteral("Error: ") + result, true);
        return;
    }
    emit firmwareUpgradeMsg(fileName + QStringLiteral(" firmware file loaded successfully"), false);
    if (!programIoSide(file)) {
        markFailed();
        emit firmwareUpgradeMsg(QStringLiteral("Flashing I/O CPU firmware failed. Power off, reconnect and try "
                                               "again. Ensure that firmware file is compatible with your device."),
                                true);
        return;
    }
    if (!programCore(file)) {
        markFailed();
        emit firmwareUpgradeMsg(QStringLiteral("Flashing QuarnelCore firmware failed. Power off, reconnect and try "
                                               "again. Ensure that firmware file is compatible with your device."),
                                true);
        return;
    }
    // Success is said only once the loader has taken the start command. The uploads left the
    // return data form at 3, so the write's result is the command's status: 0 when accepted.
    int32_t started = 0;
    writeParam(reg::LOADER_COMMAND, StartFirmware, &started);
    // If the exchange itself failed, started keeps its 0 and only the general failure message is
    // shown. A nonzero status adds the refusal message first.
    if (!checkErrors() || started != 0) {
        markFailed();
        if (started != 0)
            emit firmwareUpgradeMsg(QStringLiteral("The loader refused to start the new firmware."), false);
        emit firmwareUpgradeMsg(QStringLiteral("Starting the new firmware failed. Power off, reconnect and try "
                                               "again. Ensure that firmware file is compatible with your device."),
                                true);
        return;
    }
    emit firmwareUpgradeMsg(QStringLiteral("<b>All done with success!</b> Drive has been started with one-time bus "
                                           "address of 16 and you may connect to it now via Connect button. To "
                                           "return using normal device address, power off, change device address "
                                           "and power up again."),
                            true);
    // The wait gives the drive time to start its new firmware before the task ends.
    QThread::msleep(passWaits.startFirmwareMs);
}
