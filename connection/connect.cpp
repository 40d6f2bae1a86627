// Bus scan, connect with identification and version checks, and disconnect.
#include "connection.h"

#include "drive.h"

#include "corabus.h"
#include "devicetype.h"
#include "doclinks.h"
#include "logging.h"

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <sys/stat.h>

namespace {

// Only the low byte is sent, so 0x1FF addresses 0xFF.
uint8_t busAddress(int node) { return static_cast<uint8_t>(node & 0xFF); }

} // namespace

// Linux users most often meet a serial device owned by a group they are not in, so the reason
// the operating system gave is put into words that say what to do.
QString Connection::openFailureText(const QString &port, int error)
{
    // Every failure gets this text. An errno not listed below adds nothing to it.
    QString text = QObject::tr("Unable to connect. Possibly incompatible COM adapter selected or device is "
                               "already used by another application");
    if (error == EACCES || error == EPERM) {
        // Joining the device's group helps only where that group may read and write it, and
        // nobody should be told to join root's group.
        struct stat st;
        // If stat fails, the group is taken to be "dialout" and the join hint is given. The
        // owner-only branch, which reads `st`, is reached only when stat succeeded.
        const bool known = stat(QFile::encodeName(port).constData(), &st) == 0;
        const QString group = known ? QFileInfo(port).group() : QStringLiteral("dialout");
        // Example: a device with mode 0660 in group "dialout" gets the hint to join the group.
        // Mode 0600, or any device owned by group 0, gets the owner-only text, with its mode shown
        // in octal as "0600".
        const bool groupMayUse = !known || (st.st_gid != 0 && !group.isEmpty() &&
                                            (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP));
        if (groupMayUse)
            text += QObject::tr("<br><br>Permission denied on %1: your user may not use this serial device. "
                                "Add it to the group \"%2\" (sudo usermod -aG %2 $USER), then log out and in again.")
                        .arg(port, group);
        else
            text += QObject::tr("<br><br>Permission denied on %1: only its owner may use this serial device (group "
                                "\"%2\", mode %3). Ask the administrator to let the group \"dialout\" read and "
                                "write it, for example with a udev rule setting GROUP=\"dialout\", MODE=\"0660\"; "
                                "then add your user to that group.")
                        .arg(port, group, QStringLiteral("0%1").arg(st.st_mode & 0777, 0, 8));
    } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
        text += QObject::tr("<br><br>%1 does not exist: check that the adapter is plugged in and pick the port again.")
                    .arg(port);
    } else if (error == ENOTTY) {
        text += QObject::tr("<br><br>%1 is not a serial device. Pick the port of the bus adapter.").arg(port);
    } else if (error == EBUSY) {
        text += QObject::tr("<br><br>%1 is in use by another program.").arg(port);
    }
    return text;
}

QString Connection::deviceTypeName(int type, bool withPrefix)
{
    return ::deviceTypeName(type, withPrefix);
}

double Connection::familySampleRate(int type)
{
    // The family is the type divided by 100, whole. 4021 gives 40, so 17500 Hz; 11450 gives 114,
    // so 20000 Hz. Any other family gives 0, and checkVersions then keeps the rate it had.
    switch (type / 100) {
    case 40: case 50: case 60: return 17500.0;
    case 110: case 114: return 20000.0;
    default: return 0.0;
    }
}

void Connection::scan()
{
    // While connected, a scan returns without emitting anything.
    if (connected)
        return;
    (void)cbSetReadTimeout(passWaits.scanTimeoutMs);
    qCDebug(lcConn).noquote() << "connecting \"" + passPort + "\"";
    // The scan opens its own handle and closes it at the end; busHandle is not touched.
    const int handle = cbBusOpen(passPort.toLatin1().constData());
    if (handle < 0) {
        markFailed();
        emit statusChanged(false, QStringLiteral("Connect failed"));
        emit error(openFailureText(passPort, cbLastOpenError()));
        return;
    }
    QList<NodeType> nodes;
    for (int address : drive::scannedAddresses) {
        // The status is cleared for each address, so a silent address does not hide the ones after
        // it. A node is listed only when both reads of its one exchange succeeded.
        busStatus = 0;
        int32_t type = 0, mode = 0;
        busStatus |= cbQueueParamRead(handle, reg::DEVICE_TYPE);
        busStatus |= cbQueueParamRead(handle, reg::APP_RUNNING);
        busStatus |= cbRunInstantQueue(handle, busAddress(address));
        busStatus |= cbTakeReadResult(handle, &type);
        busStatus |= cbTakeReadResult(handle, &mode);
        qCDebug(lcConn).noquote() << "searching " + QString::number(address);
        if (busStatus == CB_STATUS_OK) {
            NodeType node;
            node.address = address;
            // An address above the last firmware address counts as a loader whatever it answered,
            // and so does an APP_RUNNING of 0.
            node.inFirmwareUpgradeMode = address > drive::lastFirmwareAddress || mode == 0;
            node.deviceType = type;
            nodes.append(node);
        }
    }
    // The list is emitted even when empty, so a waiter always gets an answer.
    emit availableBusNodes(nodes);
    (void)cbBusClose(handle);
}

void Connection::connectDrive()
{
    forceEnable = false;
    qCDebug(lcConn).noquote() << "connecting \"" + passPort + "\"";
    (void)cbSetReadTimeout(passWaits.readTimeoutMs);
    // This is cleared before the open, so a line lost in an earlier session does not make
    // disconnectDrive skip its session write.
    lineLost = false;
    busHandle = cbBusOpen(passPort.toLatin1().constData());
    restartSuggested = false;
    if (busHandle < 0) {
        qCDebug(lcConn).noquote() << "connect failed";
        markFailed();
        emit statusChanged(false, QStringLiteral("Connect failed"));
        emit error(openFailureText(passPort, cbLastOpenError()));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        // A capture armed or a stimulus started on an earlier connection must not carry over into
        // this one: a leftover pending flag would start a download.
        stimulusStarted = false;
        capturePending = false;
    }
    qCDebug(lcConn).noquote() << "connected " + QString::number(busHandle);

    // A lost reply must not make a running drive look like a loader (mode 0) or an unknown
    // model (type 0): the reads are repeated once, and a drive that still does not answer is
    // reported as such.
    bool answered = true;
    // At the loader's address, the drive is taken as a loader without reading APP_RUNNING.
    if ((passNode & 0xFF) == drive::loaderAddress) {
        firmwareUpgradeMode = true;
    } else {
        int32_t mode = 0;
        answered = readOnceMore([&] { return readParam(reg::APP_RUNNING, mode); });
        firmwareUpgradeMode = mode == 0;
    }

    // The session starts with its register written to 0; "Connected" is said only after the
    // drive took that, too.
    if (!answered || !checkVersions() || (!firmwareUpgradeMode && !writeParam(reg::SESSION, 0))) {
        markFailed();
        // Only a silent drive gets these reports here. A refusal by checkVersions has already been
        // reported through fail().
        if (exchangeFailed()) {
            emit statusChanged(false, QStringLiteral("No answer from the drive"));
            emit error(errorReportText(busStatus, 0, false));
            busStatus = 0;
        }
        // A refused drive leaves the worker exactly as not connected, so the next scan or
        // connect is admitted again.
        closeBus();
        firmwareUpgradeMode = false;
        return;
    }
    // This is set only after every check passed. The identity is updated under the lock because
    // other threads read it.
    connected = true;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        identity.connected = true;
        identity.inLoader = firmwareUpgradeMode;
        identity.port = passPort;
        identity.address = passNode;
    }
    emit statusChanged(true, QStringLiteral("Connected"));
    emit updateCaptureButtonText(QStringLiteral("Start capture"));
    if (firmwareUpgradeMode) {
        emit firmwareUpgradeMsg(
            QStringLiteral("Connected to device in firmware upgrade mode. To begin upgrading, select file from "
                           "the button below. Upgrading starts immediately after file opened.<br><br> "
                           "<b>Backup</b> your settings before upgrade as all parameters will be reset to "
                           "defaults!<br><br><b>Ensure</b> that you have a firmware file designed for your "
                           "hardware type and version!"),
            false);
    }
}

bool Connection::checkVersions()
{
    int32_t type = 0, fw = 0, fwMin = 0, proto = 0, protoMin = 0;
    // Each group of registers is read in one exchange, repeated once if the drive does not answer.
    if (!readOnceMore([&] { return readParams3(reg::DEVICE_TYPE, type, reg::FIRMWARE, fw, reg::FIRMWARE_COMPAT, fwMin); }) ||
        !readOnceMore([&] { return readParams2(reg::PROTOCOL, proto, reg::PROTOCOL_COMPAT, protoMin); }))
        return false;
    deviceType = type;
    firmwareVersion = fw;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        identity.deviceType = type;
        identity.firmwareVersion = fw;
        identity.protocolVersion = proto;
        // The core version stays 0 for a loader, whose core is never read.
        identity.coreFirmwareVersion = 0;
        if (const double rate = familySampleRate(type); rate > 0)
            baseSampleRate = rate;
    }

    auto refuse = [this](const QString &message) {
        fail(message);
        return false;
    };
    // A version is refused only when both it and its compatible minimum lie on the same side of
    // the limit. Example: firmware 1051 with minimum 1045 passes, since 1045 is not above 1050.
    // Firmware 1060 with minimum 1051 is refused as too new.
    auto tooOld = [](int v, int vMin, int limit) { return v <= limit && vMin <= limit; };
    auto tooNew = [](int v, int vMin, int limit) { return v > limit && vMin > limit; };
    const QString protoOld = QStringLiteral(
        "Corabus protocol version too old, not supported by this software version. Check older Korvala "
        "versions. Connected CBV2 Version: ") + QString::number(proto);
    const QString protoNew = QStringLiteral(
        "Corabus protocol version too new, not supported by this software version. Check for Korvala "
        "upgrades. Connected CBV2 Version: ") + QString::number(proto);

    // The model is checked first. Only this refusal also emits a status text before the error.
    if (type <= 3999) {
        emit statusChanged(false, QStringLiteral("Unsupported device connected, try upgrading Korvala"));
        return refuse(QStringLiteral("Unsupported device model connected. Try upgrading Korvala to latest "
                                     "version. Connected device ID ") + QString::number(type));
    }
    // A loader is checked against its own limits and never reads the core registers.
    if (firmwareUpgradeMode) {
        if (tooNew(fw, fwMin, 1300))
            return refuse(QStringLiteral("Bootloader version too new, not supported by this software version. "
                                         "Check for Korvala upgrades. Connected BL Version: ") + QString::number(fw));
        if (tooOld(fw, fwMin, 1199))
            return refuse(QStringLiteral("Bootloader version too old, not supported by this software version. "
                                         "Check older Korvala versions. Connected BL Version: ") + QString::number(fw));
        if (tooOld(proto, protoMin, 19))
            return refuse(protoOld);
        if (tooNew(proto, protoMin, 25))
            return refuse(protoNew);
        return true;
    }

    int32_t core = 0, coreMin = 0;
    if (!readOnceMore([&] { return readParams2(reg::CORE, core, reg::CORE_COMPAT, coreMin); }))
        return false;
    coreFirmwareVersion = core;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        identity.coreFirmwareVersion = core;
    }
    const QString firmwarePage = docUrl(QStringLiteral("/wiki/Firmware"));
    if (tooOld(fw, fwMin, 1049))
        return refuse(QStringLiteral("Device firmware version too old, not supported by this software version. "
                                     "Check for firmware upgrades at ") + firmwarePage +
                      QStringLiteral(". Connected FW Version: ") + QString::number(fw) +
                      QStringLiteral(". Use older Korvala version to upgrade firmware."));
    if (tooNew(fw, fwMin, 1050))
        return refuse(QStringLiteral("Device firmware version too new, not supported by this software version. "
                                     "Check for Korvala upgrades. Connected FW version: ") + QString::number(fw));
    if (tooOld(core, coreMin, 1049))
        return refuse(QStringLiteral("Device QuarnelCore firmware version too old, not supported by this software "
                                     "version. Check for firmware upgrades at ") + firmwarePage +
                      QStringLiteral(". Connected QC FW Version: ") + QString::number(core) +
                      QStringLiteral(". Use older Korvala version to upgrade firmware."));
    if (tooNew(core, coreMin, 1050))
        return refuse(QStringLiteral("Device QuarnelCore firmware version too new, not supported by this software "
                                     "version. Check for Korvala upgrades. Connected QC FW version: ") +
                      QString::number(core));
    if (tooOld(proto, protoMin, 24))
        return refuse(protoOld);
    if (tooNew(proto, protoMin, 25))
        return refuse(protoNew);
    return true;
}

void Connection::closeBus()
{
    // Safe to call twice: the handle is -1 afterwards, so a second call closes nothing.
    if (busHandle >= 0)
        (void)cbBusClose(busHandle);
    busHandle = -1;
}

void Connection::disconnectDrive()
{
    // This is a no-op when not connected, so a refused connect, which never set `connected`, emits
    // no "Disconnected".
    if (!connected)
        return;
    // Not to a loader, nor to a drive that has just restarted (it may be a loader by now) or
    // whose line has just failed.
    if (!firmwareUpgradeMode && !lineLost)
        writeParam(reg::SESSION, 0);
    // The next session starts without this session's lost-line state.
    lineLost = false;
    qCDebug(lcConn).noquote() << "disconnecting " + QString::number(busHandle);
    closeBus();
    connected = false;
    firmwareUpgradeMode = false;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        stimulusStarted = false;
        // The identity goes back to its defaults, which other threads see through the lock.
        identity = DriveIdentity();
    }
    emit statusChanged(false, QStringLiteral("Disconnected"));
    restartSuggested = false;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        Parameter type = parameters.get(QStringLiteral("HWTYPE"));
        // The hardware type is cleared to 0 only when the set has an HWTYPE entry; get() gives one
        // named "NULL" otherwise.
        if (type.name != QLatin1String("NULL")) {
            type.value = 0;
            parameters.set(type);
        }
    }
    forceEnable = false;
}
