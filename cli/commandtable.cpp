/*
 * A fixed table that maps each command name to its handler, its usage line, how many positional
 * arguments it takes, the options it accepts and requires, and its short and long help texts. The
 * two numbers after the usage line match each usage line's least and greatest count of positional
 * arguments, with -1 where the usage ends in '...'. The first option mask lists the options a
 * command accepts; the second lists those it cannot do without, as OptChannels for capture.
 * Callers get the whole list through cliCommands or look up one entry by name through
 * findCliCommand.
 */
#include "commandtable.h"

#include "command.h"

namespace {

using Arguments = CliCommand::Arguments;

// Sixteen entries, each with a distinct name, so a name lookup finds at most one. Only get and set
// treat their extra arguments as parameter names or NAME=VALUE pairs (ParameterNames,
// ParameterValues); every other entry is Fixed. The long help texts end in a newline and break
// their lines by hand, so they can be printed as they stand. The exit statuses they mention (4 for
// no drive found, 5 for refusals) are the ones the handlers return.
const QList<CliCommand> commands = {
    {"ports", cli::cmdPorts, "ports", 0, 0,
     0, 0, Arguments::Fixed,
     "list the serial ports as the window lists them",
     "Lists the serial ports the window offers, one per line, with the same adapter\n"
     "recognition: a Corabus V2 adapter is named after the port. The port to give the other\n"
     "commands is the text up to the first blank.\n"},
    {"scan", cli::cmdScan, "scan PORT", 1, 1,
     0, 0, Arguments::Fixed,
     "list the drives that answer on PORT",
     "Searches the bus on PORT (addresses 1..20 and 251..255) and prints each drive found, one\n"
     "per line, as the window's node list words it. No drive found: exit status 4.\n"},
    {"info", cli::cmdInfo, "info PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "model, type id, serial number and versions",
     "Connects to the drive and prints its model, type id, serial number, firmware, core\n"
     "firmware and protocol versions. A drive whose versions this program does not support is\n"
     "refused with the reason (exit status 5).\n"},
    {"get", cli::cmdGet, "get PORT ADDR [NAME...]", 2, -1,
     0, 0, Arguments::ParameterNames,
     "parameter values with their limits",
     "Prints each named parameter (all of them without names) in display units with the\n"
     "drive's minimum and maximum. Names are the parameter mnemonics (KVP, MMC, ...), in any\n"
     "letter case.\n"},
    {"set", cli::cmdSet, "set PORT ADDR NAME=VALUE... [--save]", 3, -1,
     OptSave, 0, Arguments::ParameterValues,
     "apply parameter values",
     "Writes the values (display units) to the drive, checks the drive's device errors and\n"
     "reads the values back. Values outside the drive's limits are refused before anything is\n"
     "written. --save then stores the settings in the drive's non-volatile memory.\n"},
    {"dump", cli::cmdDump, "dump PORT ADDR FILE.zev", 3, 3,
     0, 0, Arguments::Fixed,
     "save the drive's settings to a file",
     "Reads every parameter and writes the settings file FILE.zev, as the window's\n"
     "'Save settings to file' does. FILE - (or /dev/stdout) writes the file's text to\n"
     "standard output; the confirmation stays on standard error, and --json cannot be used.\n"
     "A file that cannot be written is refused with the system's reason before anything is\n"
     "sent to the drive.\n"},
    {"load", cli::cmdLoad, "load PORT ADDR FILE.zev [--save]", 3, 3,
     OptSave, 0, Arguments::Fixed,
     "apply a settings file",
     "Loads FILE.zev, applies it to the drive, checks the drive's device errors and reads every\n"
     "written value back. A file saved on another device type is applied with a warning. A file\n"
     "that cannot be read, or with values outside this drive's limits, is refused before\n"
     "anything is written. --save then stores the settings in the drive's non-volatile memory.\n"},
    {"status", cli::cmdStatus, "status PORT ADDR [--watch [--updates N]]", 2, 2,
     OptWatch | OptUpdates, 0, Arguments::Fixed,
     "the status, fault and input texts",
     "Prints the drive's status, fault and input texts as the window's status page shows them.\n"
     "Lines marked '!' are reasons why the drive is not running. --watch prints them again\n"
     "after every poll (about three times a second) until interrupted, or N times with\n"
     "--updates N; with --json every update is one JSON document on its own line.\n"},
    {"capture", cli::cmdCapture, "capture PORT ADDR --channels KEY,... [OPTIONS]", 2, 2,
     OptChannels | OptRate | OptTrigger | OptStimulus | OptCsv | OptHtml | OptPng | OptTimeout,
     OptChannels, Arguments::Fixed,
     "capture scope signals",
     "Captures the chosen signals in the drive's capture buffer and downloads them.\n"
     "  --channels KEY,...   torqueref, torquemeas, velreference, velmeas, posreference,\n"
     "                       posmeas, posferror, outputvolt, hvbusvolt, pwm1, pwm2, pwm3,\n"
     "                       debug, debug2, fluxcurrent, fluxvoltage\n"
     "  --rate HZ            samples per second of each channel (default 2500, at most the\n"
     "                       drive's capture clock: 17500 Hz Brisk, 20000 Hz Lumo)\n"
     "  --trigger MODE       instant (default), fault, setpoint, setpoint-positive\n"
     "  --stimulus L1,D1,L2,D2  run the square-wave test stimulus while capturing: level L1\n"
     "                       for D1 seconds, then L2 for D2 seconds (setpoint units); the drive\n"
     "                       follows it only while enabled\n"
     "  --csv FILE           the capture text file (semicolon-separated)\n"
     "  --html FILE          the test report page with its plots and the parameter table\n"
     "  --png FILE           the plots as an image\n"
     "  --timeout S          how long to wait for the trigger (default 60 s; instant: the\n"
     "                       capture's own duration plus 10 s)\n"
     "Without output files the channels are summarised; --json also carries every sample.\n"
     "FILE - (or /dev/stdout) writes that file to standard output, for one of --csv, --html and\n"
     "--png at a time; the summary then goes to standard error, and --json cannot be used.\n"
     "A file that cannot be written is refused with the system's reason before anything is\n"
     "sent to the drive.\n"},
    {"flash", cli::cmdFlash, "flash PORT ADDR FILE.qdf", 3, 3,
     0, 0, Arguments::Fixed,
     "install firmware",
     "Checks FILE.qdf against the drive's device type, restarts the drive into its firmware\n"
     "loader when it runs its firmware, uploads and programs the file, and reports the drive's\n"
     "new versions. The new firmware answers at bus address 16 until the drive is powered off\n"
     "and on. Test images for the virtual drive: korvala-mkqdf --help.\n"},
    {"enable", cli::cmdEnable, "enable PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "enable the drive",
     "Requests the software enable and waits for the drive to report Enabled. If it does not,\n"
     "the reasons the drive shows are printed (exit status 5).\n"},
    {"disable", cli::cmdDisable, "disable PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "disable the drive",
     "Withdraws the software enable and waits for the drive to stop reporting Enabled.\n"},
    {"clear-faults", cli::cmdClearFaults, "clear-faults PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "clear the drive's faults",
     "Clears the fault register; faults that are still present afterwards are printed (exit\n"
     "status 5).\n"},
    {"home", cli::cmdHome, "home PORT ADDR [--timeout S]", 2, 2,
     OptTimeout, 0, Arguments::Fixed,
     "run the homing sequence",
     "Starts homing and waits until the drive reports it finished (default at most 120 s).\n"},
    {"restart", cli::cmdRestart, "restart PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "restart the drive",
     "Restarts the drive (unsaved settings are lost) and waits until it answers again.\n"},
    {"measure", cli::cmdMeasure, "measure PORT ADDR", 2, 2,
     0, 0, Arguments::Fixed,
     "measure the motor's resistance and inductance",
     "Runs the drive's motor resistance and inductance measurement (about 8 s) and prints the\n"
     "measured MR and ML.\n"},
};


} // namespace

// Returns a reference to the static table itself, in the order it is written, so it stays valid
// for the whole run and is not copied.
const QList<CliCommand> &cliCommands()
{
    return commands;
}

// Looks up an entry by comparing the name exactly with each entry's name, so the match is
// case-sensitive: "scan" is found and "Scan" is not. The returned pointer points into the static
// table and stays valid for the whole run.
const CliCommand *findCliCommand(const QString &name)
{
    for (const CliCommand &c : commands)
        if (name == QLatin1String(c.name))
            return &c;
    // An unknown or empty name gives nullptr, so callers must check the result before using it.
    return nullptr;
}
