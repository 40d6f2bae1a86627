// What the commands of korvala-cli share: the context a command runs in, the one way it opens
// the drive it names, the words and numbers of its output, and the commands by family (one file
// each in cli/commands/). Each command drives the worker through a DriveSession and maps its
// outcome to an exit status; none of them talks to the bus itself.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "cli.h"
#include "options.h"
#include "output.h"
#include "session.h"

namespace cli {

// One run of a command: its options, where its output goes, and the drive it names.
struct Ctx
{
    // Takes the target from the arguments, PORT (plain or as the port list words it) and ADDR,
    // and records it in the JSON document.
    Ctx(const CliOptions &options, CliOutput &output, const CliIo &streams);

    const CliOptions &opt;
    CliOutput &out;
    const CliIo &io;
    QString port;    // empty for a command without PORT
    int address = 0; // 0 for a command without ADDR
};

// ---- Opening the drive ----

enum class DriveMode { Firmware, FirmwareOrLoader };

// Connects `s` to the drive the command names, or to the one at `address` on its port. ExitOk
// once it is open; otherwise the command has ended with the reason, and its exit status is
// returned.
int openDrive(Ctx &c, DriveSession &s, DriveMode mode = DriveMode::Firmware);
int openDrive(Ctx &c, DriveSession &s, int address, DriveMode mode);

// Ends the command with the outcome's status and message.
int fail(Ctx &c, const Outcome &o);
// The errors that ended the connection since `from`.
Outcome lostOutcome(DriveSession &s, int from);

// ---- Waiting for the drive's status ----

enum class PollEnd { Shown, Waited, Failed };

// Waits until a poll after `from` shows what `want` looks for (Shown) or `ms` pass (Waited);
// `poll` is then the last poll, if any came. Failed: the drive was lost, or the user
// interrupted; `o` says which.
PollEnd waitForPoll(DriveSession &s, int from, int ms, const std::function<bool(const DrivePoll &)> &want,
                    DrivePoll &poll, Outcome &o, const std::function<void()> &tick = nullptr);

// ---- Words, numbers and files ----

QString number(double v);
QString modelName(const Parameters &p);
bool supportedOn(const Parameter &p, int deviceType);
// "NAME = VALUE (min MIN, max MAX)", or why the drive has no such parameter.
QString parameterLine(const Parameter &p, int deviceType);
QJsonObject parameterJson(const Parameter &p, int deviceType);
// True when a file the command writes names standard output: `-`, /dev/stdout or /dev/fd/1.
bool isStandardOutput(const QString &file);
// How the command's messages name a file it writes.
QString outputName(const QString &file);
// A file the command will write: why it cannot (with the system's reason), or empty. Standard
// output is checked by writing to it.
QString writableProblem(const QString &file);
// Writes `bytes` into `file` whole or not at all; `problem` says why not.
bool saveBytes(const QString &file, const QByteArray &bytes, QString &problem);
// saveBytes, or the bytes on standard output when `file` names it. False with an empty
// `problem` when standard output could not be written (runCli reports that).
bool saveOutput(Ctx &c, const QString &file, const QByteArray &bytes, QString &problem);

// ---- The commands, by family ----

// Ports, drives and their identities (identity.cpp).
int cmdPorts(Ctx &c);
int cmdScan(Ctx &c);
int cmdInfo(Ctx &c);
// The model, type, serial number and versions of the connected drive, as JSON and as lines.
void readIdentity(DriveSession &s, QJsonObject &info, QStringList &lines);

// Parameters and settings files (parameters.cpp).
int cmdGet(Ctx &c);
int cmdSet(Ctx &c);
int cmdDump(Ctx &c);
int cmdLoad(Ctx &c);

// The status, fault and input texts (status.cpp).
int cmdStatus(Ctx &c);

// Scope captures (capture.cpp).
int cmdCapture(Ctx &c);

// Firmware upgrades (firmware.cpp).
int cmdFlash(Ctx &c);

// Drive commands: enable, disable, clear faults, homing, restart, measurement (control.cpp).
int cmdEnable(Ctx &c);
int cmdDisable(Ctx &c);
int cmdClearFaults(Ctx &c);
int cmdHome(Ctx &c);
int cmdRestart(Ctx &c);
int cmdMeasure(Ctx &c);

} // namespace cli
