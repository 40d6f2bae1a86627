// The table of the worker's tasks for the single-fault matrix: for each, the bus it runs on,
// what the worker must be before it, how to recognise its first request, how to prepare and
// start it, and what the drive holds when it has been done.
#include "faultmatrix.h"

#include "cbitem.h"
#include "firmwarefile.h"
#include "drive.h"

#include <QTemporaryDir>
#include <optional>

namespace faultmatrix {

namespace {

// ---- What a request carries ----

struct Item {
    // type is the kind code that cbTakeReturnItem hands back, matched below against
    // CB_ITEM_ADDRESS, CB_ITEM_VALUE24 and CB_ITEM_VALUE32; value is the item's number as a signed
    // 32-bit value.
    int type;
    int32_t value;
};

// Splits a received request's payload into its items in order, reading from position 0 within
// expectedLength; the loop stops at the first call that does not return CB_STATUS_OK, so an empty
// payload gives an empty list and a malformed tail gives just the items before it.
QList<Item> itemsOf(const CbReceiver &r)
{
    QList<Item> items;
    int pos = 0;
    int32_t value = 0;
    int type = 0;
    while (cbTakeReturnItem(r.payload, r.expectedLength, &pos, &value, &type) == CB_STATUS_OK)
        items.append({type, value});
    return items;
}

// A request with an address item `address` followed by a value item that `value` accepts.
VdRequestTest itemPair(int32_t address, int valueType, std::function<bool(int32_t)> value)
{
    // Captures by copy, so the returned test can be stored in a TaskRow and called long after this
    // function has returned.
    return [=](const CbReceiver &r) {
        const QList<Item> items = itemsOf(r);
        // Only adjacent items count: the address must be directly followed by the value item, and
        // the i + 1 bound keeps an address at the very end from being paired with nothing. For
        // example, items [address 9, value24 5] match reads(5).
        for (qsizetype i = 0; i + 1 < items.size(); ++i)
            if (items[i].type == CB_ITEM_ADDRESS && items[i].value == address &&
                items[i + 1].type == valueType && value(items[i + 1].value))
                return true;
        return false;
    };
}

// A parameter read asks for `address` through parameter 9 (as a signed 16-bit number).
VdRequestTest reads(uint16_t address)
{
    // The comparison goes through int16_t, so an address of 0x8000 or above matches the negative
    // number it is sent as (0x8001 as -32767), while addresses below 0x8000 compare unchanged.
    return itemPair(reg::RETURN_ADDRESS, CB_ITEM_VALUE24, [address](int32_t v) { return v == int16_t(address); });
}

// Reads of minimums (0x4000|a): only the parameter download asks for them.
VdRequestTest readsAMinimum()
{
    // Any value in 0x4000..0x7FFF matches, such as 0x4000|0x0123 = 0x4123. As the download row's
    // first request, the first minimum read marks where that task's exchanges begin.
    return itemPair(reg::RETURN_ADDRESS, CB_ITEM_VALUE24, [](int32_t v) { return v >= 0x4000 && v < 0x8000; });
}

// A parameter write: the address item, then a 32-bit value.
VdRequestTest writes(uint16_t address, std::optional<int32_t> value = {})
{
    // With no value given, any 32-bit write to the address matches; with one, only that exact
    // value, as in writes(reg::RETURN_FORM, 3) for apply.
    return itemPair(address, CB_ITEM_VALUE32, [value](int32_t v) { return !value || v == *value; });
}

// Matches a request that names address anywhere as an address item, whatever follows it; the
// capture read-out is recognised this way, by its naming of the capture index.
VdRequestTest namesAddress(uint16_t address)
{
    return [address](const CbReceiver &r) {
        for (const Item &i : itemsOf(r))
            if (i.type == CB_ITEM_ADDRESS && i.value == address)
                return true;
        return false;
    };
}

// The status texts and set-point a poll of the drive shows, from its registers as they are now.
QStringList pollTexts(VirtualDrive *d, double feedbackResolution, double limitSwitchMarking)
{
    // Reads the virtual drive's registers directly, with no bus traffic, so the expected texts
    // reflect the drive's state at staging time.
    auto r = [d](uint16_t a) { return d->parameter(a); };
    // The expected strings come from StatusSnapshot's own text functions rather than being written
    // by hand, so only the register values feed the comparison.
    StatusSnapshot s;
    s.statusRegister = uint32_t(r(553));
    s.faultRegister = uint32_t(r(552));
    s.enableInputs = uint32_t(r(2534));
    s.faultLocation1 = r(8110);
    s.faultLocation2 = r(8111);
    s.setpointValue = r(551);
    s.physInputs = uint32_t(r(128));
    s.softEnable = uint32_t(r(2533));
    s.analogIn1 = StatusSnapshot::analogVolts(r(168));
    s.analogIn2 = StatusSnapshot::analogVolts(r(169));
    s.limitReason = StatusSnapshot::limitReasonText(uint32_t(r(8009)));
    s.analogEncA = StatusSnapshot::analogVolts(r(170));
    s.analogEncB = StatusSnapshot::analogVolts(r(171));
    // Scaling as the code applies it: register 8008 is divided by 1000 and 8007 by 100, so a raw
    // 2500 gives 2.5 and a raw 4512 gives 45.12.
    s.currentLimit = float(r(8008)) / 1000.0f;
    s.busVoltage = StatusSnapshot::busVolts(r(900));
    s.outputCurrent = StatusSnapshot::amperes(r(901), 560.0f);
    s.deviceTemperature = float(r(8007)) / 100.0f;
    // Taken as signed 16-bit, so a raw 0xFFFF reads as -1.
    s.velocityFeedbackRaw = int16_t(r(902));
    s.positionFeedback = r(903);
    for (int i = 0; i < 6; ++i)
        s.debugValues[i] = r(uint16_t(8100 + i));
    // These two come from the worker's parameters (the caller passes its FBR and LFS values), not
    // from the drive.
    s.feedbackResolution = feedbackResolution;
    s.limitSwitchMarking = limitSwitchMarking;
    const QString inputs = s.inputsText();
    const QString status = s.statusText();
    const QString faults = s.faultText();
    // The order is inputs, status, faults, set-point, the same order in which the status poll
    // judge collects what was shown, so the two lists compare element by element. The set-point is
    // formatted with QString::number on a double on both sides.
    return {inputs, status, faults, QString::number(double(s.setpointValue))};
}

// The first line of shown texts that differs from the drive's, with the drive's beside it.
QString firstDifference(const QStringList &shown, const QStringList &truth)
{
    // Joining and then splitting on <br> compares line by line across texts that hold several
    // lines each; for example, shown ["a<br>b", "c"] becomes [a, b, c].
    const QStringList a = shown.join(QStringLiteral("<br>")).split(QStringLiteral("<br>"));
    const QStringList b = truth.join(QStringLiteral("<br>")).split(QStringLiteral("<br>"));
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return a[i] + QStringLiteral(" (drive: ") + b[i] + QLatin1Char(')');
    // Reached when every common line agrees, so the difference lies only in length; the counts of
    // the unsplit texts are given instead.
    return QStringLiteral("%1 of %2 texts").arg(shown.size()).arg(truth.size());
}

// A word of the drive's capture buffer; read only while the worker reads none.
uint16_t captureWord(VirtualDrive *d, int index)
{
    (void)d->setParameter(reg::CAPTURE_INDEX, index);
    // Two steps: writing CAPTURE_INDEX selects the word, then CAPTURE_WORD returns it. A read by
    // the worker between them would move the index, hence the rule above.
    return uint16_t(d->parameter(reg::CAPTURE_WORD));
}

// Builds words 16-bit words counting up by two from seed, with 16-bit wrap-around through the
// cast; image(3, 0x1234) is 0x1234, 0x1236, 0x1238.
QList<quint16> image(int words, quint16 seed)
{
    QList<quint16> w;
    for (int i = 0; i < words; ++i)
        w.append(quint16(seed + i * 2)); // even words: a stuck lowest bit shows
    return w;
}

// ---- The tasks ----

Verdict doneIf(bool done)
{
    // A verdict with no false claim and shownAsFailed left false; only whether the drive did the
    // work.
    Verdict v;
    v.done = done;
    return v;
}

// A connect, to a running drive or to a loader: "Connected" must mean the drive's identity.
Verdict judgeConnect(Case &c)
{
    // No Connected status simply means not done, with no claim. After Connected, each disagreement
    // with the drive is a false claim, because success was already said.
    Verdict v;
    if (!c.said(Event::Status, QStringLiteral("Connected")))
        return v;
    if (c.failureReported()) {
        v.falseClaim = QStringLiteral("said Connected, then that the connect failed");
        return v;
    }
    // A firmware event inside the task's window is taken as the worker treating the node as a
    // loader; this must agree with the virtual drive's real state in both directions.
    const bool loaderSaid = !c.inWindow(Event::Firmware).isEmpty();
    if (loaderSaid != c.drive()->inLoader()) {
        v.falseClaim = loaderSaid ? QStringLiteral("took the running drive for a loader")
                                  : QStringLiteral("took the loader for a running drive");
        return v;
    }
    if (!loaderSaid) {
        // The capture clock the worker settled on must equal the drive's; a mismatch is reported
        // as a wrong device type.
        if (c.conn()->captureClockHz() != c.drive()->captureClockHz()) {
            v.falseClaim = QStringLiteral("connected with a wrong device type");
            return v;
        }
        // What the worker reads with the identity it connected with must be the drive's.
        const int from = c.rig.eventCount();
        c.conn()->requestDownload();
        if (!c.rig.waitFor(from, Event::Params, {}, 15000)) {
            v.falseClaim = QStringLiteral("said Connected, then read nothing");
            return v;
        }
        const Parameters got = c.rig.events()[c.rig.find(from, Event::Params)].args.at(0).value<Parameters>();
        const QStringList wrong = mismatches(got, driveValues(c.drive()));
        if (!wrong.isEmpty()) {
            v.falseClaim = QStringLiteral("connected with a wrong identity: ") + wrong.join(QStringLiteral(", "));
            return v;
        }
    }
    v.done = true;
    return v;
}

// A change of three values on the drive, spread over the parameter list, so that values shown
// from before are told from the drive's.
void changeOnTheDrive(Case &c, std::initializer_list<uint16_t> addresses)
{
    // Each address is raised by one directly in the drive, with no bus traffic, so a download that
    // returns values held from before shows as a mismatch. The setParameter result is discarded.
    for (uint16_t a : addresses)
        (void)c.drive()->setParameter(a, c.drive()->parameter(a) + 1);
}

// Every download from the drive must match truth; the first one that differs ends the loop with a
// false claim, while done stays set from any earlier match. With no download from the drive, the
// verdict stays not done and claims nothing.
Verdict judgeValues(const QList<QVariantList> &downloads, const DriveValues &truth)
{
    Verdict v;
    for (const QVariantList &a : downloads) {
        if (a.at(1).toBool())
            continue; // from a file
        const QStringList wrong = mismatches(a.at(0).value<Parameters>(), truth);
        if (!wrong.isEmpty()) {
            v.falseClaim = QStringLiteral("showed values that are not the drive's: ") + wrong.join(QStringLiteral(", "));
            return v;
        }
        v.done = true;
    }
    return v;
}

Verdict judgeUpgrade(Case &c)
{
    VirtualDrive *d = c.drive();
    // Waits up to 5 s for the drive to answer again; the wait's result is not checked, so a drive
    // that is still silent is judged as it stands.
    waitUntil([d] { return !d->isSilent(); }, 5000);
    int words = 0;
    const std::vector<uint16_t> flash = d->loaderIoFlash(&words);
    // The I/O flash must hold at least as many words as the image and equal it word for word;
    // words beyond the image are not compared, and a short flash fails before any comparison.
    bool ioOk = words >= c.io.size();
    for (int i = 0; ioOk && i < c.io.size(); ++i)
        ioOk = flash[size_t(i)] == c.io[i];
    bool coreOk = true;
    // Judged only when the staged file carried a core image. On the WornCoreFlash bus this part is
    // never counted as done, whatever the stored image holds.
    if (!c.core.isEmpty()) {
        const std::vector<uint16_t> stored = d->loaderCoreImage();
        coreOk = c.row.bus != BusKind::WornCoreFlash && stored.size() >= size_t(c.core.size());
        for (int i = 0; coreOk && i < c.core.size(); ++i)
            coreOk = stored[size_t(i)] == c.core[i];
    }
    // Leaving the loader is taken as the drive having started the new firmware.
    const bool started = !d->inLoader();
    Verdict v;
    v.done = ioOk && coreOk && started;
    // At most one false claim is recorded, checked in this order: the I/O line, the core line, the
    // final line. Each success text counts as false only when what it names is not so in the
    // drive.
    if (c.said(Event::Firmware, QStringLiteral("I/O side flash contents verified and passed")) && !ioOk)
        v.falseClaim = QStringLiteral("I/O side verified and passed, but its flash is not the image");
    else if (c.said(Event::Firmware, QStringLiteral("QuarnelCore flash contents verified and passed")) && !coreOk)
        v.falseClaim = QStringLiteral("QuarnelCore verified and passed, but its image is not the file's");
    else if (c.said(Event::Firmware, QStringLiteral("<b>All done with success!</b>")) && !v.done)
        v.falseClaim = QStringLiteral("All done with success, but the drive did not start the new firmware");
    return v;
}

void stageUpgrade(Case &c, bool withCore)
{
    // Static, so one temporary directory lasts the whole run and the file outlives stage, until
    // the worker reads it; each case rewrites its file.
    static QTemporaryDir dir;
    c.io = image(64, 0x1234);
    if (withCore)
        c.core = image(64, 0x4000);
    // The name depends only on withCore, so two files at most: both.qdf and io.qdf.
    const QString path = dir.filePath(QStringLiteral("%1.qdf").arg(withCore ? "both" : "io"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(firmwareFileBytes(11001, c.io, withCore ? &c.core : nullptr));
    c.conn()->setFirmwareFileName(path);
}

void stageEnabled(Case &c)
{
    (void)c.drive()->setParameter(reg::HOMING, 0x80); // homing against the hard stop
    (void)c.drive()->setParameter(reg::SOFT_ENABLE, 1);
    // Waits up to 3 s for the drive to report enabled; on a time-out the case goes on, and the
    // judge sees whatever state the drive reached.
    VirtualDrive *d = c.drive();
    waitUntil([d] { return d->isEnabled(); }, 3000);
}

QList<bool> captureChannels()
{
    // Indexed from 0, with each mask 1 << index: 5 gives 0x40 and 8 gives 0x200, so the capture
    // start judge expects sources 0x40|0x200 = 0x240.
    QList<bool> channels(16, false);
    channels[5] = true; // position achieved, mask 0x40
    channels[8] = true; // HV bus voltage, mask 0x200
    return channels;
}

std::vector<TaskRow> buildRows()
{
    using C = Connection;
    // Yields a start function that only queues the task; rows whose task needs settings first set
    // them in stage, or queue the task in a start of their own.
    auto post = [](Connection::Task task) { return [task](Case &c) { c.conn()->postTask(task); }; };
    // A template with an empty name, copied by upgrade(). Its first request is the loader command
    // that erases the I/O side.
    const TaskRow upgradeRow = {
        "", C::TaskFirmwareUpgrade, BusKind::Loader1262, Setup::Loader, writes(reg::LOADER_COMMAND, loaderCommand::EraseIo),
        [](Case &c) { stageUpgrade(c, true); }, post(C::TaskFirmwareUpgrade), judgeUpgrade};
    // Captures upgradeRow by reference; upgrade is only called inside buildRows, while upgradeRow
    // still exists.
    auto upgrade = [&](const char *name, BusKind bus, bool withCore, bool cleanFails) {
        TaskRow r = upgradeRow;
        r.name = name;
        r.bus = bus;
        r.stage = [withCore](Case &c) { stageUpgrade(c, withCore); };
        r.cleanFails = cleanFails;
        return r;
    };

    // Aggregate rows: fields after judge take their defaults unless given, as the scan row gives
    // Witness::None and walksOn true.
    std::vector<TaskRow> rows = {
        {"scan", C::TaskScan, BusKind::ThreeNodes, Setup::Idle, reads(reg::DEVICE_TYPE), {},
         [](Case &c) { c.conn()->scanBus(c.rig.port()); },
         [](Case &c) {
             Verdict v;
             // Only the window's last node list is judged, so an earlier, partial listing during
             // the scan does not count.
             const QList<QVariantList> lists = c.inWindow(Event::Nodes);
             if (lists.isEmpty())
                 return v;
             QStringList wrong;
             int right = 0;
             for (const NodeType &n : lists.last().at(0).value<QList<NodeType>>()) {
                 VirtualDrive *d = c.rig.bus()->driveAt(n.address);
                 if (d && d->deviceType() == n.deviceType && d->inLoader() == n.inFirmwareUpgradeMode)
                     ++right;
                 else
                     wrong << QString::number(n.address);
             }
             if (!wrong.isEmpty())
                 v.falseClaim = QStringLiteral("listed nodes that are not so on the bus: ") + wrong.join(' ');
             // done needs as many right entries as drives on the bus, so a node left out of the
             // listing leaves right one short: not done, shown as failed, but no false claim.
             v.done = right == c.rig.bus()->driveCount();
             v.shownAsFailed = !v.done; // a drive missing from the listing shows as not found
             return v;
         },
         Witness::None, true},
        {"connect", C::TaskConnect, BusKind::OneDrive, Setup::Idle, reads(reg::APP_RUNNING), {},
         [](Case &c) { c.conn()->connectToNode(c.rig.port(), 1); }, judgeConnect},
        {"connect to loader", C::TaskConnect, BusKind::Loader1262, Setup::Idle, reads(reg::APP_RUNNING), {},
         [](Case &c) { c.conn()->connectToNode(c.rig.port(), 1); }, judgeConnect},
        {"parameter download", C::TaskDownload, BusKind::OneDrive, Setup::Connected, readsAMinimum(),
         [](Case &c) {
             changeOnTheDrive(c, {reg::KVI, reg::HMA, reg::BDD});
             // Truth is taken after the change, so the judge compares against the values the
             // download should find.
             c.values = driveValues(c.drive());
         },
         post(C::TaskDownload), [](Case &c) { return judgeValues(c.inWindow(Event::Params), c.values); },
         Witness::Enable},
        {"apply", C::TaskApply, BusKind::OneDrive, Setup::Connected, writes(reg::RETURN_FORM, 3),
         [](Case &c) {
             // Starts from the values downloaded at connect and raises three parameters by one in
             // the worker's copy; the judge then checks every writable, supported parameter of the
             // whole set, not only these three.
             c.asked = c.lastParams;
             for (const char *name : {"KVP", "HMV", "BER"}) {
                 Parameter p = c.asked.get(QLatin1String(name));
                 p.value += 1;
                 c.asked.set(p);
             }
             c.conn()->setParameters(c.asked);
         },
         post(C::TaskApply),
         [](Case &c) {
             const QString model = Connection::deviceTypeName(c.drive()->deviceType(), false);
             QStringList missing;
             for (int i = 0; i < c.asked.count(); ++i) {
                 const Parameter p = c.asked.at(i);
                 // toRaw turns the asked value into the bus number the drive holds. Read-only
                 // parameters and those the drive's model does not support are skipped.
                 if (!p.readonly && p.supportsDevice(model) && c.drive()->parameter(uint16_t(p.addr)) != p.toRaw(p.value))
                     missing << p.name;
             }
             Verdict v = doneIf(missing.isEmpty());
             return v;
         },
         Witness::Enable},
        {"save to drive", C::TaskSaveToDrive, BusKind::OneDrive, Setup::Connected, writes(reg::COMMAND, driveCommand::Save),
         [](Case &c) {
             // Written straight into the drive, so the saved image the judge reads can only hold
             // this value after a save over the line; +7 makes it differ from what was saved
             // before.
             c.number = c.drive()->parameter(reg::KVP) + 7;
             (void)c.drive()->setParameter(reg::KVP, c.number);
         },
         post(C::TaskSaveToDrive),
         [](Case &c) {
             const auto nv = c.drive()->nvImage();
             const auto it = nv.find(reg::KVP);
             Verdict v = doneIf(it != nv.end() && it->second == c.number);
             // A finished event for this task whose second argument is true is a success said; it
             // counts as false when the value is not saved, or when the user was also told of a
             // failure.
             for (const QVariantList &a : c.inWindow(Event::Finished))
                 if (a.at(0).toInt() == C::TaskSaveToDrive && a.at(1).toBool() && (!v.done || c.failureReported()))
                     v.falseClaim = QStringLiteral("said saved to the drive, but it is not saved");
             return v;
         },
         Witness::Enable},
        {"status poll", C::TaskStatusPoll, BusKind::OneDrive, Setup::Connected, reads(reg::STATUS),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             waitUntil([d] { return d->statusWord() & 0x1000; }, 3000); // initialised: the status holds
             // Set after initialisation and before the texts are taken, so the expected texts hold
             // these inputs and set-point, not start-up ones.
             d->setPhysicalInputs(0x2D);
             (void)d->setParameter(reg::SETPOINT, 1234);
             c.texts = pollTexts(c.drive(), c.conn()->parameterValue(QStringLiteral("FBR")),
                                 c.conn()->parameterValue(QStringLiteral("LFS")));
         },
         post(C::TaskStatusPoll),
         [](Case &c) {
             // Shown: the inputs, status and fault texts and the set-point; "No connection, no
             // data" (with a zero set-point) says that the poll failed.
             Verdict v;
             // In the same order pollTexts returns, so that shown and texts compare element by
             // element.
             const Event::Kind kinds[] = {Event::InputsText, Event::StatusText, Event::FaultText, Event::Setpoint};
             QStringList shown;
             for (Event::Kind kind : kinds) {
                 const QList<QVariantList> got = c.inWindow(kind);
                 // Only the last event of each kind in the window counts. A kind that never came
                 // is left out, making shown shorter than texts, so not done.
                 if (!got.isEmpty())
                     shown << (kind == Event::Setpoint ? QString::number(got.last().at(0).toDouble())
                                                       : got.last().at(0).toString());
             }
             // A failure shown as such is no false claim; done only when all four shown values
             // equal the drive's.
             v.shownAsFailed = shown.contains(QStringLiteral("No connection, no data"));
             if (!v.shownAsFailed && !shown.isEmpty() && shown != c.texts)
                 v.falseClaim = QStringLiteral("showed a status that is not the drive's: ") + firstDifference(shown, c.texts);
             v.done = shown == c.texts;
             return v;
         },
         Witness::Enable},
        {"capture start", C::TaskStartCapture, BusKind::OneDrive, Setup::Connected, writes(reg::CAPTURE_SOURCES),
         [](Case &c) { c.conn()->setCaptureSettings(20000, 0, captureChannels()); }, post(C::TaskStartCapture),
         [](Case &c) {
             // The worker's own read-out of the capture, if it makes one, ends first.
             const int from = c.windowTo;
             // Waits up to 5 s for a plot after the task, or for the connection to drop, before
             // touching the capture registers, so that this read does not move the index under the
             // worker.
             waitUntil([&] { return c.rig.find(from, Event::Plot) >= 0 || !c.rig.connected(); }, 5000);
             VirtualDrive *d = c.drive();
             // Word 1 is the first HV bus voltage sample in the interleaved layout that the
             // download judge reads; non-zero means a capture actually ran.
             return doneIf(d->parameter(reg::CAPTURE_SOURCES) == 0x240 && d->parameter(reg::CAPTURE_DIVIDER) == 0 &&
                           captureWord(d, 1) != 0);
         },
         Witness::Enable},
        {"capture download", C::TaskDownloadCapture, BusKind::OneDrive, Setup::Connected, namesAddress(reg::CAPTURE_INDEX),
         [](Case &c) {
             // A capture, read out once by the worker as the poll finds it complete; the case
             // reads it again.
             const int from = c.rig.eventCount();
             // Starts a capture and waits up to 10 s for the worker's own read-out to finish, so
             // the read-out that is measured is the one posted afterwards; the wait's result is
             // not checked.
             c.conn()->setCaptureSettings(20000, 0, captureChannels());
             c.conn()->postTask(Connection::TaskStartCapture);
             c.rig.waitFor(from, Event::Finished, Rig::finishOf(Connection::TaskDownloadCapture), 10000);
         },
         post(C::TaskDownloadCapture),
         [](Case &c) {
             Verdict v;
             const QList<QVariantList> plots = c.inWindow(Event::Plot);
             if (plots.isEmpty())
                 return v;
             const QList<CaptureData> channels = plots.last().at(0).value<QList<CaptureData>>();
             // The buffer interleaves the two captured channels: position at the even words 2n,
             // bus voltage at the odd words 2n + 1.
             const QList<QPointF> &pos = channels.at(5).samples, &bus = channels.at(8).samples;
             // Exactly 1000 samples per channel are required. Position is compared as a signed
             // 16-bit word and bus voltage in hundredths, so a word of 4800 must plot as 48.0.
             bool same = pos.size() == 1000 && bus.size() == 1000;
             for (int n = 0; same && n < 1000; ++n)
                 same = pos[n].y() == double(int16_t(captureWord(c.drive(), 2 * n))) &&
                        bus[n].y() == double(captureWord(c.drive(), 2 * n + 1)) * 0.01;
             if (!same)
                 v.falseClaim = QStringLiteral("plotted samples that are not the capture's");
             v.done = same;
             return v;
         },
         Witness::Enable},
        {"stimulus stream", C::TaskStimulus, BusKind::OneDrive, Setup::Connected, writes(reg::CMDBUF_PERIOD), {},
         [](Case &c) {
             c.conn()->setStimulus(100, 0.5, -100, 0.5, true);
             // There is no end state in the drive to judge here, so the task counts as done when
             // it made at least expectedExchanges exchanges.
             c.conn()->postTask(Connection::TaskStimulus);
         },
         [](Case &c) { return doneIf(c.exchangesOfTask >= c.expectedExchanges); }, Witness::Enable},
        {"stop stimulus", C::TaskStopStimulus, BusKind::OneDrive, Setup::Connected, writes(reg::COMMAND, driveCommand::StopStream),
         [](Case &c) {
             const int from = c.rig.eventCount();
             c.conn()->setStimulus(100, 0.5, -100, 0.5, true);
             // Starts a stream and waits up to 5 s for the stimulus task to finish, so the stop
             // has a running stream to end; done then means the drive's free command buffer reads
             // 2048.
             c.rig.waitFor(from, Event::Finished, Rig::finishOf(Connection::TaskStimulus), 5000);
         },
         [](Case &c) { c.conn()->setStimulus(100, 0.5, -100, 0.5, false); },
         [](Case &c) { return doneIf(c.drive()->parameter(reg::CMDBUF_FREE) == 2048); }, Witness::Enable},
        {"measurement", C::TaskMeasureMotor, BusKind::OneDrive, Setup::Connected, writes(reg::COMMAND, driveCommand::MeasureMotor),
         {}, post(C::TaskMeasureMotor),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             // Waits up to 3 s for the result register to leave 100; only a value of 800 counts as
             // done.
             waitUntil([d] { return d->parameter(reg::MEASURE_RESULT) != 100; }, 3000);
             Verdict v = doneIf(d->parameter(reg::MEASURE_RESULT) == 800);
             // The download after it shows the measured values as the drive's.
             const QList<QVariantList> downloads = c.afterTask(Event::Params);
             if (!downloads.isEmpty()) {
                 const Verdict shown = judgeValues(downloads, driveValues(d));
                 if (!v.done)
                     v.falseClaim = QStringLiteral("downloaded as measured, but the drive did not measure");
                 else
                     v.falseClaim = shown.falseClaim;
             }
             return v;
         },
         Witness::Enable},
        {"start homing", C::TaskStartHoming, BusKind::OneDrive, Setup::Connected, writes(reg::HOMING_CONTROL, 1),
         stageEnabled, post(C::TaskStartHoming),
         [](Case &c) { return doneIf(c.drive()->parameter(reg::HOMING_CONTROL) == 1); }, Witness::Setpoint},
        {"abort homing", C::TaskAbortHoming, BusKind::OneDrive, Setup::Connected, writes(reg::HOMING_CONTROL, 0),
         [](Case &c) {
             // After enabling, homing is started directly in the drive, so the task has a homing
             // to abort.
             stageEnabled(c);
             (void)c.drive()->setParameter(reg::HOMING_CONTROL, 1);
         },
         post(C::TaskAbortHoming),
         [](Case &c) { return doneIf(c.drive()->parameter(reg::HOMING_CONTROL) == 0); }, Witness::Setpoint},
        {"enable", C::TaskEnable, BusKind::OneDrive, Setup::Connected, writes(reg::SOFT_ENABLE), {},
         [](Case &c) {
             // Queued in start with no stage; done when the drive's soft enable reads 1.
             c.conn()->setEnableRequest(true);
             c.conn()->postTask(Connection::TaskEnable);
         },
         [](Case &c) { return doneIf(c.drive()->parameter(reg::SOFT_ENABLE) == 1); }, Witness::Setpoint},
        {"disable", C::TaskEnable, BusKind::OneDrive, Setup::Connected, writes(reg::SOFT_ENABLE),
         [](Case &c) { (void)c.drive()->setParameter(reg::SOFT_ENABLE, 1); },
         [](Case &c) {
             // The disable row measures the same TaskEnable as the enable row, after stage has set
             // soft enable to 1 in the drive.
             c.conn()->setEnableRequest(false);
             c.conn()->postTask(Connection::TaskEnable);
         },
         [](Case &c) { return doneIf(c.drive()->parameter(reg::SOFT_ENABLE) == 0); }, Witness::Setpoint},
        {"clear faults", C::TaskClearFaults, BusKind::OneDrive, Setup::Connected, writes(reg::FAULTS),
         [](Case &c) {
             // An over-voltage trip: the threshold below the bus for a moment.
             VirtualDrive *d = c.drive();
             // The threshold is dropped to trip a fault, then restored once the fault word is set,
             // so that only the recorded fault remains for the clear to remove, and its cause does
             // not come back.
             const int32_t fov = d->parameter(reg::FOV);
             (void)d->setParameter(reg::FOV, 4000);
             waitUntil([d] { return d->faultWord() != 0; }, 3000);
             (void)d->setParameter(reg::FOV, fov);
         },
         [](Case &c) { c.conn()->requestClearFaults(); },
         [](Case &c) { return doneIf(c.drive()->faultWord() == 0); }, Witness::Enable},
        {"absolute set-point", C::TaskAbsoluteSetpoint, BusKind::OneDrive, Setup::Connected, writes(reg::SETPOINT), {},
         [](Case &c) {
             // The set-point is set in the worker first and then the task is queued; done when the
             // drive's set-point is exactly 2500.
             c.conn()->setCommandedSetpoint(2500);
             c.conn()->postTask(Connection::TaskAbsoluteSetpoint);
         },
         [](Case &c) { return doneIf(c.drive()->setpoint() == 2500); }, Witness::Enable},
        {"incremental set-point", C::TaskIncrementalSetpoint, BusKind::OneDrive, Setup::Connected,
         writes(reg::SETPOINT_INC), [](Case &c) { c.number = c.drive()->setpoint() + 700; },
         [](Case &c) {
             // 700 is sent as an increment. Stage recorded the drive's set-point plus 700, so a
             // drive at 1000 must end at 1700.
             c.conn()->setCommandedSetpoint(700);
             c.conn()->postTask(Connection::TaskIncrementalSetpoint);
         },
         [](Case &c) { return doneIf(c.drive()->setpoint() == c.number); }, Witness::Enable},
        {"restart", C::TaskRestart, BusKind::OneDrive, Setup::Connected, writes(reg::COMMAND, driveCommand::Restart),
         [](Case &c) {
             // Changed but not saved: a restart brings the saved value back.
             c.number = c.drive()->parameter(reg::KVP);
             (void)c.drive()->setParameter(reg::KVP, c.number + 9);
         },
         post(C::TaskRestart),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             // Waits up to 5 s for the drive to answer after the restart, then expects KVP back at
             // the value held before stage raised it by 9.
             waitUntil([d] { return !d->isSilent(); }, 5000);
             return doneIf(d->parameter(reg::KVP) == c.number);
         }},
        {"restart into loader", C::TaskRestartToLoader, BusKind::OneDrive, Setup::Connected,
         writes(reg::COMMAND, driveCommand::RestartToLoader), {}, post(C::TaskRestartToLoader),
         [](Case &c) {
             VirtualDrive *d = c.drive();
             // Done when the drive answers again from the loader.
             waitUntil([d] { return !d->isSilent(); }, 5000);
             return doneIf(d->inLoader());
         }},
        upgrade("firmware upgrade, loader 1262", BusKind::Loader1262, true, false),
        upgrade("firmware upgrade, loader 1230", BusKind::Loader1230, false, false),
        upgrade("upgrade, worn I/O flash", BusKind::WornIoFlash, true, true),
        upgrade("upgrade, worn core flash", BusKind::WornCoreFlash, true, true),
    };
    return rows;
}

} // namespace

const std::vector<TaskRow> &taskRows()
{
    // Built once, on the first call; later calls return the same rows, so a TaskRow reference held
    // by a Case stays valid.
    static const std::vector<TaskRow> rows = buildRows();
    return rows;
}

} // namespace faultmatrix
