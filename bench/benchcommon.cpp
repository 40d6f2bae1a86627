/*
 * Gathers the benchmarks' low-level helpers: clocks read as seconds, a median, child processes
 * started with their output piped back, and CPU and resident-memory figures read from
 * /proc/<pid>/stat. readStat is the only parser of that file; parents maps every listed process to
 * its parent, and descendants walks that map from a root, so tree figures are a snapshot taken at
 * the call. spawnChild fills a Child that stopChild later ends and resets to pid -1, so a second
 * stopChild returns at once. printRow flushes each row so it lands in order with output from
 * children.
 */
#include "benchcommon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double clockSeconds(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Fields of /proc/<pid>/stat after the command name: state is field 3, ppid 4, utime 14,
// stime 15, rss 24 (pages).
bool readStat(pid_t pid, pid_t &ppid, double &cpu, long &rssPages)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char line[2048];
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got)
        return false;
    // The last ')' is used because the command name may itself hold spaces or parentheses; p + 2
    // skips ") ", so the tokens start at the state: ppid is index 1, utime 11, stime 12, rss 21.
    const char *p = strrchr(line, ')');
    if (!p)
        return false;
    std::vector<std::string> fields;
    for (char *tok = strtok(const_cast<char *>(p + 2), " "); tok; tok = strtok(nullptr, " "))
        fields.emplace_back(tok);
    // Index 21 must exist, so 22 tokens are needed.
    if (fields.size() < 22)
        return false;
    ppid = pid_t(atol(fields[1].c_str()));
    const double tick = double(sysconf(_SC_CLK_TCK));
    // Ticks to seconds: utime 250 plus stime 50 at 100 ticks per second gives 3.0.
    cpu = (atof(fields[11].c_str()) + atof(fields[12].c_str())) / tick;
    rssPages = atol(fields[21].c_str());
    return true;
}

std::map<pid_t, pid_t> parents()
{
    std::map<pid_t, pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        // Skips entries such as "self" or any name with a non-digit tail.
        if (*end || pid <= 0)
            continue;
        pid_t ppid;
        double cpu;
        long rss;
        if (readStat(pid_t(pid), ppid, cpu, rss))
            out[pid_t(pid)] = ppid;
    }
    closedir(d);
    return out;
}

// The root itself is not in the result; a process that ended between listing and reading is left
// out with its own children.
std::vector<pid_t> descendants(pid_t root)
{
    const auto tree = parents();
    std::vector<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (const auto &[child, parent] : tree)
            if (parent == p) {
                out.push_back(child);
                todo.push_back(child);
            }
    }
    return out;
}

} // namespace

double monoSeconds() { return clockSeconds(CLOCK_MONOTONIC); }
double processCpuSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For {3, 1, 2, 4}: sorted to 1 2 3 4, n is 4, so (2 + 3) / 2 gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string programBeside(const std::string &name)
{
    char self[4096];
    // readlink does not terminate the text, hence one byte kept back; on failure the bare name is
    // returned.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    // Cuts from the last '/', leaving the executable's directory.
    dir.erase(dir.rfind('/'));
    return dir + "/" + name;
}

bool spawnChild(const std::string &program, const std::vector<std::string> &args, Child &child)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The duplicated descriptor does not carry O_CLOEXEC, so the pipe stays the child's
        // standard output across execv.
        dup2(out[1], STDOUT_FILENO);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // If execv fails the child exits with 127 and the parent's read sees end of file.
        _exit(127);
    }
    // Without closing this end here the parent's read would never see end of file when the child
    // dies.
    close(out[1]);
    child.pid = pid;
    child.firstLine.clear();
    const double deadline = monoSeconds() + 10.0;
    char c;
    while (monoSeconds() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        // One byte at a time, so the loop stops exactly at the first line break.
        const ssize_t n = read(out[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n') {
            close(out[0]);
            // An empty first line counts as failure; the child keeps running and the caller must
            // stop it.
            return !child.firstLine.empty();
        }
        child.firstLine += c;
    }
    close(out[0]);
    stopChild(child);
    return false;
}

int runToEnd(const std::string &program, const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A death by signal or a failed waitpid gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void stopChild(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGTERM);
    int status = 0;
    // 300 tries 10 ms apart: about 3 s of grace before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    child.pid = -1;
}

double treeCpuSeconds(pid_t root)
{
    double total = 0.0;
    std::vector<pid_t> all = descendants(root);
    // Each process counts only its own CPU, so processes that already ended add nothing.
    all.push_back(root);
    for (pid_t p : all) {
        pid_t ppid;
        double cpu;
        long rss;
        if (readStat(p, ppid, cpu, rss))
            total += cpu;
    }
    return total;
}

long residentKiB(pid_t pid)
{
    pid_t ppid;
    double cpu;
    long rss = 0;
    if (!readStat(pid, ppid, cpu, rss))
        return 0;
    // With 4096-byte pages, 1000 pages give 4000 KiB.
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

long descendantsResidentKiB(pid_t root)
{
    long total = 0;
    // The root's own memory is left out.
    for (pid_t p : descendants(root))
        total += residentKiB(p);
    return total;
}

void printRow(const std::string &group, const std::string &figure, const std::string &value,
              const std::string &goal, const std::string &verdict)
{
    printf("| %s | %s | %s | %s | %s |\n", group.c_str(), figure.c_str(), value.c_str(),
           goal.c_str(), verdict.c_str());
    fflush(stdout);
}

std::string fixed(double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string verdictAtMost(double value, double goal)
{
    // Equality counts as met: 1.0 against a goal of 1.0 gives "met".
    return value <= goal ? "met" : "missed";
}
