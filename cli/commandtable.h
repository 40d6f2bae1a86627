// The commands of korvala-cli in one table: the option parser, the help texts and the dispatch
// all read it, so that a command is named once.
#pragma once

#include <QList>
#include <QString>

namespace cli {
struct Ctx;
}

// The options a command may take besides the global ones (--json, --trace, --help, --version).
enum CliOption : unsigned {
    OptSave = 1u << 0,
    OptWatch = 1u << 1,
    OptUpdates = 1u << 2,
    OptChannels = 1u << 3,
    OptRate = 1u << 4,
    OptTrigger = 1u << 5,
    OptStimulus = 1u << 6,
    OptCsv = 1u << 7,
    OptHtml = 1u << 8,
    OptPng = 1u << 9,
    OptTimeout = 1u << 10,
};

struct CliCommand
{
    // What the arguments after PORT ADDR are, where the parser checks more than their count.
    enum class Arguments { Fixed, ParameterNames, ParameterValues };

    const char *name;
    int (*run)(cli::Ctx &); // runs the parsed command and returns its exit status
    const char *synopsis;
    int minArgs;
    int maxArgs;       // -1: no limit
    unsigned options;  // the CliOption bits it takes
    unsigned required; // the CliOption bits it cannot do without
    Arguments arguments;
    const char *summary; // its line in the overview
    const char *details; // its help
};

// Every command, in the order the overview lists them.
const QList<CliCommand> &cliCommands();
// The command named `name`, or null.
const CliCommand *findCliCommand(const QString &name);
