// The command line of korvala-vdrive, parsed into a bus configuration. Plain functions, so the
// options are tested without starting the program.
#pragma once

#include <string>
#include <vector>

#include "virtualbus.h"

struct VdOptions {
    VirtualBusConfig bus;
    std::string linkPath;
    bool help = false;
    bool version = false;
};

// Parses the arguments (without the program name). Returns an empty text on success, else
// what is wrong with them.
std::string vdParseOptions(const std::vector<std::string> &args, VdOptions &out);

// The --help text.
const char *vdUsage();
