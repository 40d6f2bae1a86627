// korvala-vdrive: simulated drives on a pseudo-terminal, for trying the tools without hardware,
// for tests and for benchmarks. Prints the device path first, serves until SIGINT or SIGTERM.
#include "vdoptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    VdOptions options;
    const std::string problem = vdParseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!problem.empty()) {
        fprintf(stderr, "korvala-vdrive: %s\n", problem.c_str());
        return 2;
    }
    if (options.help) {
        fputs(vdUsage(), stdout);
        return 0;
    }
    if (options.version) {
        fputs("korvala-vdrive " KORVALA_VERSION "\n", stdout);
        return 0;
    }

    // The signals are taken synchronously by the main thread, which only waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    VirtualBus bus(options.bus);
    std::string error;
    if (!bus.start(&error)) {
        fprintf(stderr, "korvala-vdrive: %s\n", error.c_str());
        return 1;
    }
    printf("%s\n", bus.devicePath().c_str());
    fflush(stdout);
    if (!options.linkPath.empty()) {
        unlink(options.linkPath.c_str());
        if (symlink(bus.devicePath().c_str(), options.linkPath.c_str()) != 0) {
            fprintf(stderr, "korvala-vdrive: cannot link %s: %s\n", options.linkPath.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    for (int i = 0; i < bus.driveCount(); ++i) {
        VirtualDrive *d = bus.drive(i);
        fprintf(stderr, "korvala-vdrive: drive type %d at address %d%s\n", d->deviceType(),
                d->address(), d->inLoader() ? " (firmware loader)" : "");
    }

    timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (bus.hungUp()) {
            fprintf(stderr, "korvala-vdrive: line hung up after %lu exchanges\n", bus.exchanges());
            break;
        }
    }
    bus.stop();
    if (!options.linkPath.empty())
        unlink(options.linkPath.c_str());
    return 0;
}
