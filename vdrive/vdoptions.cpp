/*
 * Turns the program's argument list into a VdOptions. It walks the arguments once, accepting both
 * "--name value" and "--name=value", and fills the flags and bus settings directly. Drive nodes
 * are gathered in a local list and get the device type only after the walk, so --model may come
 * before or after any --node. The first bad argument stops parsing with a message; success returns
 * an empty string, and options that are not given leave out as it was.
 */
#include "vdoptions.h"

#include <cstdlib>

namespace {

// Accepts only a whole base-10 number with nothing after it and within [least, most]. For example,
// "12x" fails because end stops at 'x', and "300" fails for 1..255. out is written even when the
// check fails.
bool parseInt(const std::string &text, long least, long most, long &out)
{
    // Without this test an empty text would pass, because strtol leaves end on the terminator and
    // yields 0.
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && out >= least && out <= most;
}

} // namespace

const char *vdUsage()
{
    return "Usage: korvala-vdrive [OPTION]...\n"
           "Plays one or more simulated servo drives on a pseudo-terminal. The first line of\n"
           "output is the terminal's device path (e.g. /dev/pts/3): open it as the serial port.\n"
           "Serves until interrupted (Ctrl+C, SIGTERM).\n"
           "\n"
           "  --model TYPE        device type number of the drives, e.g. 11001 (Lumo Pro, the\n"
           "                      default), 11000 (Lumo), 4000 (Brisk)\n"
           "  --node ADDR         a drive at bus address ADDR (1..255); repeat for several\n"
           "                      drives; ADDR:loader puts that drive in its firmware loader.\n"
           "                      Without --node there is one drive at address 1\n"
           "  --pace              deliver reply bytes at the 460800-baud 8N1 line rate and\n"
           "                      answer only after the request has crossed the line\n"
           "  --turnaround-us N   wait N microseconds before each reply\n"
           "  --fault KIND[:N]    misbehave on purpose; repeatable. KIND is one of\n"
           "                        drop     drop every N-th reply (default every one)\n"
           "                        crc      corrupt the CRC of every N-th reply\n"
           "                        silent   answer N exchanges, then nothing (default 0)\n"
           "                        echo     send every N-th request back before its reply\n"
           "                        hangup   hang up the line after N exchanges and exit\n"
           "  --state FILE        keep the drives' non-volatile memory (what \"save to\n"
           "                      non-volatile memory\" stores) in FILE across runs\n"
           "  --link PATH         also make PATH a symbolic link to the device path\n"
           "  --help              show this text and exit\n"
           "  --version           show the program's version and exit\n";
}

std::string vdParseOptions(const std::vector<std::string> &args, VdOptions &out)
{
    long model = 11001;
    std::vector<VirtualDriveConfig> nodes;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = name.find('=');
        // Only arguments starting with "--" are split at '=', so "--fault=crc:3" gives the name
        // "--fault" and the value "crc:3", while "-h" is never split.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Uses the "=" part when there was one, else consumes the next argument, advancing i so
        // the loop skips it. It fails only when the arguments run out.
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };

        // Flag options ignore any "=value" part that came with them.
        if (name == "--help" || name == "-h") {
            out.help = true;
        } else if (name == "--version") {
            out.version = true;
        } else if (name == "--pace") {
            out.bus.pace = true;
        } else if (name == "--model") {
            // Each --model overwrites the local, so the last one given applies to every node.
            if (!takeValue() || !parseInt(value, 1, 65535, model))
                return "--model needs a device type number, e.g. 11001";
        } else if (name == "--node") {
            if (!takeValue())
                return "--node needs an address, e.g. 1 or 255:loader";
            VirtualDriveConfig node;
            std::string addr = value;
            // "5:loader" gives the address text "5" and a node in its loader; any other suffix,
            // including an empty one as in "5:", is refused.
            const size_t colon = value.find(':');
            if (colon != std::string::npos) {
                if (value.substr(colon + 1) != "loader")
                    return "--node " + value + ": only ':loader' may follow the address";
                node.inLoader = true;
                addr = value.substr(0, colon);
            }
            long a = 0;
            if (!parseInt(addr, 1, 255, a))
                return "--node " + value + ": the address must be 1..255";
            // Duplicates are found by a linear scan of the nodes gathered so far, at most 255 of
            // them.
            for (const VirtualDriveConfig &other : nodes)
                if (other.address == a)
                    return "--node " + value + ": two drives at one address";
            node.address = static_cast<int>(a);
            nodes.push_back(node);
        } else if (name == "--turnaround-us") {
            long us = 0;
            if (!takeValue() || !parseInt(value, 0, 10000000, us))
                return "--turnaround-us needs a number of microseconds (0..10000000)";
            out.bus.turnaroundUs = static_cast<int>(us);
        } else if (name == "--fault") {
            VdLineFault f;
            if (!takeValue() || !vdParseLineFault(value, f))
                return "--fault needs KIND[:N] with KIND drop, crc, silent, echo or hangup";
            out.bus.faults.push_back(f);
        } else if (name == "--state") {
            if (!takeValue() || value.empty())
                return "--state needs a file name";
            out.bus.statePath = value;
        } else if (name == "--link") {
            if (!takeValue() || value.empty())
                return "--link needs a path";
            out.linkPath = value;
        } else {
            return "unknown option " + args[i] + " (see --help)";
        }
    }
    // Without any --node, a single default-constructed config is used.
    if (nodes.empty())
        nodes.push_back(VirtualDriveConfig());
    for (VirtualDriveConfig &n : nodes)
        n.deviceType = static_cast<int>(model);
    // The node list replaces whatever out held, whereas faults are appended to it.
    out.bus.nodes = nodes;
    return std::string();
}
