// The command line of korvala-cli: the commands of the table (commandtable.h), their arguments
// and options, and the help texts.
//
// Plain functions, so every usage rule is tested without a drive. Parsing checks everything that
// can be checked without the bus (argument counts, bus addresses, parameter names, channel keys,
// numbers); a failure is a usage error (exit status 2) and nothing is opened.
#pragma once

#include <QString>
#include <QStringList>

struct CliOptions
{
    QString command;  // "scan", "get", ...; empty when only --help was given
    QStringList args; // the positional arguments after the command
    bool json = false;
    bool trace = false;
    bool help = false;
    bool version = false;

    bool save = false;     // set, load: save to the drive's non-volatile memory afterwards
    bool watch = false;    // status: keep printing every poll
    int updates = 0;       // status --watch: stop after this many updates, 0 for never

    QStringList channels;  // capture: channel keys in the order given
    double rate = 2500.0;  // capture: samples per second of each channel
    int trigger = 0;       // capture: 0 instant, 1 fault, 2 setpoint change, 3 positive change
    bool stimulus = false; // capture: run the square-wave test stimulus
    double stimulusLevel1 = 0, stimulusDuration1 = 0, stimulusLevel2 = 0, stimulusDuration2 = 0;
    QString csv, html, png; // capture: output files

    double timeout = -1;   // capture, home: seconds to wait; -1 for the command's default
};

// Parses the arguments (without the program name) into `out`. Returns an empty text on success,
// else what is wrong, ending with where to look for help.
QString parseCliOptions(const QStringList &args, CliOptions &out);

// The overview printed by --help and after usage errors without a command.
QString cliUsage();
// The help of one command (empty for an unknown command).
QString commandUsage(const QString &command);

// A bus address 1..255 in decimal.
bool parseBusAddress(const QString &text, int &address);

// The catalogue name matching `name` regardless of letter case, or empty if there is none.
QString catalogueName(const QString &name);
