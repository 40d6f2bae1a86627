// Helpers shared by the benchmark programs: clocks, medians, the virtual drive as a child
// process, and the rows of the results table. Plain C++ without Qt.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID and CLOCK_THREAD_CPUTIME_ID in seconds.
double monoSeconds();
double processCpuSeconds();
double threadCpuSeconds();

double median(std::vector<double> values);

// The path of a program built beside this one.
std::string programBeside(const std::string &name);

// A child process whose first line of output is kept (korvala-vdrive prints its device path).
struct Child {
    pid_t pid = -1;
    std::string firstLine;
};
// Starts `program` with `args`; its first output line (without the line break) ends up in
// firstLine. False when it could not start or printed nothing within ten seconds.
bool spawnChild(const std::string &program, const std::vector<std::string> &args, Child &child);
// Runs `program` with `args` to its end; its exit status, or -1.
int runToEnd(const std::string &program, const std::vector<std::string> &args);
// SIGTERM, then waits for it.
void stopChild(Child &child);

// Total user and system CPU seconds of a process and of everything it started, from /proc.
double treeCpuSeconds(pid_t root);
// Resident set in KiB of one process, and of its descendants together.
long residentKiB(pid_t pid);
long descendantsResidentKiB(pid_t root);

// One row of the results table: "| group | figure | value | goal | verdict |".
void printRow(const std::string &group, const std::string &figure, const std::string &value,
              const std::string &goal = "", const std::string &verdict = "");
std::string fixed(double value, int decimals);
// "met" or "missed" for a ratio and its upper goal.
std::string verdictAtMost(double value, double goal);
