// Group 2, host cost per exchange: the bus library as the connection worker uses it (a read
// of three parameters; a 40-item block of the scope download), against korvala-vdrive in its
// own process on a pseudo-terminal, without pacing. Beside it, in the same run, a libmodbus
// RTU master reading 3 and 40 holding registers over a pseudo-terminal from a libmodbus slave
// in a forked process. Both masters run in this process, one after the other, so the process
// CPU clock is the master's alone. libmodbus is a measuring peer; the product never links it.
// The machine is shared, and what others run changes the CPU an exchange costs from one second
// to the next; so each repetition measures ours and the peer's back to back, and the ratio
// given is the median of those pairs' ratios. Masters and slaves all run on one core: each
// exchange's hand-overs are then context switches on that core. Spread over two cores, the
// master's CPU per exchange depends on how long the other side takes to answer (a core left
// idle for longer costs more to wake), which would measure the slave as much as the master.
//
//   korvala-bench-host                 the table rows
//   korvala-bench-host --count WHAT N  only N exchanges of WHAT (ours3, ours40, modbus3,
//                                      modbus40), collected under callgrind when run in it
#include "benchcommon.h"
#include "corabus.h"
#include "drive.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifdef KORVALA_BENCH_LIBMODBUS
#include <modbus.h>
#endif
#ifdef KORVALA_BENCH_CALLGRIND
#include <valgrind/callgrind.h>
#define COLLECT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define COLLECT_TOGGLE() ((void)0)
#endif

namespace {

using Exchange = std::function<bool()>;

// ---- Ours: the worker's own request sequences ----

uint8_t node = 1;
int handle = -1;

bool readThree()
{
    // readParams3 as the status poll uses it.
    CbStatus s = cbQueueParamRead(handle, reg::STATUS) | cbQueueParamRead(handle, reg::FAULTS) |
                 cbQueueParamRead(handle, reg::ENABLE_INPUTS);
    s |= cbRunInstantQueue(handle, node);
    int32_t a = 0, b = 0, c = 0;
    s |= cbTakeReadResult(handle, &a) | cbTakeReadResult(handle, &b) | cbTakeReadResult(handle, &c);
    return s == CB_STATUS_OK;
}

bool scopeSetup()
{
    // The capture download's first exchange: return form 1, the buffer word at the read index.
    CbStatus s = cbQueueItem(handle, CB_ITEM_ADDRESS, reg::RETURN_FORM) |
                 cbQueueItem(handle, CB_ITEM_VALUE24, returnForm::Value24) |
                 cbQueueItem(handle, CB_ITEM_ADDRESS, reg::RETURN_ADDRESS) |
                 cbQueueItem(handle, CB_ITEM_VALUE24, reg::CAPTURE_WORD) |
                 cbQueueItem(handle, CB_ITEM_ADDRESS, reg::CAPTURE_INDEX);
    s |= cbRunInstantQueue(handle, node);
    for (int i = 0; i < 5; ++i)
        s |= cbTakeReturnValue(handle, nullptr);
    return s == CB_STATUS_OK;
}

int scopeIndex = 0;

bool scopeBlock()
{
    // One block of the capture download: 40 read indices out, 40 words back.
    CbStatus s = 0;
    for (int i = 0; i < 40; ++i)
        s |= cbQueueItem(handle, CB_ITEM_VALUE24, scopeIndex + i);
    s |= cbRunInstantQueue(handle, node);
    int32_t sum = 0;
    for (int i = 0; i < 40; ++i) {
        int32_t w = 0;
        s |= cbTakeReturnValue(handle, &w);
        sum += w;
    }
    scopeIndex = (scopeIndex + 40) % captureBufferWords;
    return s == CB_STATUS_OK && sum != -1;
}

Child drive;

bool openOurs()
{
    if (!spawnChild(programBeside("korvala-vdrive"), {}, drive)) {
        fprintf(stderr, "korvala-bench-host: cannot start korvala-vdrive\n");
        return false;
    }
    (void)cbSetReadTimeout(1000);
    handle = cbBusOpen(drive.firstLine.c_str());
    return handle >= 0;
}

void closeOurs()
{
    if (handle >= 0)
        (void)cbBusClose(handle);
    stopChild(drive);
}

// ---- The peer: libmodbus RTU master and slave ----

#ifdef KORVALA_BENCH_LIBMODBUS
modbus_t *master = nullptr;
pid_t slavePid = -1;
uint16_t registers[64];

bool modbusThree() { return modbus_read_registers(master, 0, 3, registers) == 3; }
bool modbusForty() { return modbus_read_registers(master, 0, 40, registers) == 40; }

[[noreturn]] void serveSlave(int fd)
{
    modbus_t *ctx = modbus_new_rtu("/dev/null", 460800, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, fd);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 64, 0);
    for (int i = 0; i < 64; ++i)
        map->tab_registers[i] = uint16_t(1000 + i);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0)
            modbus_reply(ctx, query, rc, map);
        else if (rc < 0 && errno == EIO)
            usleep(1000); // the master has not opened its side yet, or has closed it
    }
}

bool openModbus()
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        return false;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const std::string path = ptsname(fd);
    slavePid = fork();
    if (slavePid < 0)
        return false;
    if (slavePid == 0)
        serveSlave(fd);
    close(fd);
    master = modbus_new_rtu(path.c_str(), 460800, 'N', 8, 1);
    if (!master || modbus_set_slave(master, 1) != 0 || modbus_connect(master) != 0)
        return false;
    modbus_set_response_timeout(master, 1, 0);
    return true;
}

void closeModbus()
{
    if (master) {
        modbus_close(master);
        modbus_free(master);
        master = nullptr;
    }
    if (slavePid > 0) {
        kill(slavePid, SIGTERM);
        waitpid(slavePid, nullptr, 0);
        slavePid = -1;
    }
}
#endif

struct Cost {
    double cpuUs = 0.0;      // process CPU per exchange
    double perSecond = 0.0;  // exchanges per wall second
};

bool measure(const Exchange &exchange, int n, Cost &cost)
{
    const double c0 = processCpuSeconds();
    const double w0 = monoSeconds();
    for (int i = 0; i < n; ++i)
        if (!exchange())
            return false;
    const double cpu = processCpuSeconds() - c0;
    const double wall = monoSeconds() - w0;
    cost.cpuUs = cpu / n * 1e6;
    cost.perSecond = n / wall;
    return true;
}

struct Series {
    std::vector<double> cpuUs, perSecond;
    void add(const Cost &c)
    {
        cpuUs.push_back(c.cpuUs);
        perSecond.push_back(c.perSecond);
    }
};

int countOnly(const std::string &what, int n)
{
    Exchange exchange;
    bool ours = what.rfind("ours", 0) == 0;
    if (ours) {
        if (!openOurs())
            return 1;
        exchange = what == "ours3" ? Exchange(readThree) : Exchange(scopeBlock);
        if (what == "ours40" && !scopeSetup())
            return 1;
    } else {
#ifdef KORVALA_BENCH_LIBMODBUS
        if (!openModbus())
            return 1;
        exchange = what == "modbus3" ? Exchange(modbusThree) : Exchange(modbusForty);
#else
        return 1;
#endif
    }
    for (int i = 0; i < 50; ++i) // warm the caches and the drive
        (void)exchange();
    bool ok = true;
    COLLECT_TOGGLE();
    for (int i = 0; i < n && ok; ++i)
        ok = exchange();
    COLLECT_TOGGLE();
    if (ours)
        closeOurs();
#ifdef KORVALA_BENCH_LIBMODBUS
    else
        closeModbus();
#endif
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--count")
        return countOnly(argv[2], atoi(argv[3]));

    const int reps = 15, n = 1000;
    cpu_set_t one;
    CPU_ZERO(&one);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    CPU_SET(cores > 1 ? int(cores - 1) : 0, &one);
    (void)sched_setaffinity(0, sizeof one, &one); // inherited by the slaves started below
    if (!openOurs())
        return 1;
#ifdef KORVALA_BENCH_LIBMODBUS
    if (!openModbus()) {
        fprintf(stderr, "korvala-bench-host: cannot start the libmodbus peer\n");
        closeOurs();
        return 1;
    }
#endif
    Series ours3, ours40, modbus3, modbus40;
    std::vector<double> pairs3, pairs40;
    bool ok = true;
    for (int i = 0; i < 200 && ok; ++i)
        ok = readThree();
    for (int r = 0; r < reps && ok; ++r) {
        Cost c;
        ok = measure(readThree, n, c);
        ours3.add(c);
        ok = ok && scopeSetup() && measure(scopeBlock, n, c);
        ours40.add(c);
#ifdef KORVALA_BENCH_LIBMODBUS
        ok = ok && measure(modbusThree, n, c);
        modbus3.add(c);
        ok = ok && measure(modbusForty, n, c);
        modbus40.add(c);
        if (ok) {
            pairs3.push_back(ours3.cpuUs.back() / modbus3.cpuUs.back());
            pairs40.push_back(ours40.cpuUs.back() / modbus40.cpuUs.back());
        }
#endif
    }
    closeOurs();
#ifdef KORVALA_BENCH_LIBMODBUS
    closeModbus();
#endif
    if (!ok) {
        fprintf(stderr, "korvala-bench-host: an exchange failed\n");
        return 1;
    }

    printf("\nGroup 2: host cost per exchange over a pseudo-terminal, no pacing (process CPU of "
           "the master; median of %d runs of %d exchanges, ours and the peer's back to back; "
           "masters and slaves on one core)\n\n",
           reps, n);
    printf("| group | figure | value | goal | verdict |\n|---|---|---|---|---|\n");
    auto row = [](const char *what, const Series &s) {
        char v[128];
        snprintf(v, sizeof v, "%.1f µs CPU, %.0f exchanges/s", median(s.cpuUs), median(s.perSecond));
        printRow("2 host", what, v);
    };
    row("ours: read of 3 parameters", ours3);
    row("ours: 40-item scope block", ours40);
#ifdef KORVALA_BENCH_LIBMODBUS
    row("libmodbus: read of 3 registers", modbus3);
    row("libmodbus: read of 40 registers", modbus40);
    const double r3 = median(pairs3);
    const double r40 = median(pairs40);
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[64];
        snprintf(text, sizeof text, "%.2f (pairs from %.2f to %.2f)", median(v), v.front(), v.back());
        return std::string(text);
    };
    printRow("2 host", "CPU per exchange, ours ÷ libmodbus, 3 values", spread(pairs3), "≤ 1.0",
             verdictAtMost(r3, 1.0));
    printRow("2 host", "CPU per exchange, ours ÷ libmodbus, 40 values", spread(pairs40), "≤ 1.0",
             verdictAtMost(r40, 1.0));
#else
    printRow("2 host", "ours ÷ libmodbus", "libmodbus-dev missing: no peer", "≤ 1.0", "");
#endif
    return 0;
}
