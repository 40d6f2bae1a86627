// Group 3, the window. Without options this program is the driver; it runs itself and
// korvala-bench-webview as children:
//   --first-frame      build MW as the korvala program does (the safety agreement answered
//                      Agree), show it, print the CLOCK_MONOTONIC time of its first shown frame
//   --session PORT     the same, then connect the worker to the drive at PORT and download,
//                      measure the CPU of the whole program (itself and the web engine's
//                      processes) over 30 s of connected idling with its status polls, then
//                      capture, plot, and print the resident memory
// The driver takes the time just before it starts each child, so the start-up figures run from
// process start to the first frame. The drive is a korvala-vdrive process of the driver's, so
// it is not part of the window's CPU or memory.
#include "benchcommon.h"
#include "helpview.h"
#include "mw.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FrameWatch : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *watched = nullptr;
    std::function<void()> firstFrame;
    bool seen = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool result = QApplication::notify(receiver, event);
        if (!seen && event->type() == QEvent::Expose && watched &&
            receiver == watched->windowHandle() && watched->windowHandle()->isExposed()) {
            seen = true;
            if (firstFrame)
                firstFrame();
        }
        return result;
    }
};

void say(const char *format, double value)
{
    printf(format, value);
    fflush(stdout);
}

int firstFrame(int argc, char **argv)
{
    prepareWebEngine();
    FrameWatch app(argc, argv);
    MW::setAgreementAnswer(MW::AgreementAnswer::Agree);
    MW window;
    app.watched = &window;
    app.firstFrame = [&] {
        say("frame %.6f\n", monoSeconds());
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    window.show();
    return app.exec();
}

int session(int argc, char **argv, const QString &port)
{
    prepareWebEngine();
    FrameWatch app(argc, argv);
    MW::setAgreementAnswer(MW::AgreementAnswer::Agree);
    MW window;
    Connection &worker = window.worker();
    int polls = 0;
    QObject::connect(&worker, &Connection::statusRegisterUpdated, &app, [&] { ++polls; });
    const double measureSeconds = 30.0;

    auto fail = [&](const char *why) {
        fprintf(stderr, "korvala-bench-window: %s\n", why);
        QCoreApplication::exit(1);
    };
    auto memory = [&] {
        printf("rss %ld %ld\n", residentKiB(getpid()), descendantsResidentKiB(getpid()));
        fflush(stdout);
        QCoreApplication::quit();
    };
    auto plot = [&] {
        auto *view = window.findChild<HelpView *>();
        if (!view)
            return fail("no help view");
        // The plot is shown when the report page has loaded in the help view.
        QObject::connect(view, &QWebEngineView::loadFinished, &app, [&](bool) {
            QTimer::singleShot(2000, &app, memory);
        }, Qt::SingleShotConnection);
        for (const char *name : {"ScopeTorqRef", "ScopeTorqMeas", "ScopeVelRef", "ScopeVelMeas"})
            if (auto *box = window.findChild<QCheckBox *>(QLatin1String(name)))
                box->setChecked(true);
        window.on_ScopeCaptureNow_clicked();
        QTimer::singleShot(60000, &app, [&] { fail("no plot within a minute"); });
    };
    auto idle = [&] {
        const double cpu0 = treeCpuSeconds(getpid());
        const int polls0 = polls;
        QTimer::singleShot(int(measureSeconds * 1000), &app, [&, cpu0, polls0] {
            const double cpu = treeCpuSeconds(getpid()) - cpu0;
            printf("cpu %.3f %d\n", cpu / measureSeconds * 100.0, polls - polls0);
            fflush(stdout);
            plot();
        });
    };
    QObject::connect(&worker, &Connection::parametersRetreived, &app, [&](const Parameters &, bool fromFile) {
        if (!fromFile)
            QTimer::singleShot(3000, &app, idle); // let the help page and message check settle
    });
    app.watched = &window;
    app.firstFrame = [&] {
        worker.connectToNode(port, 1);
        worker.requestDownload();
        worker.requestDeviceErrors();
    };
    window.show();
    return app.exec();
}

// Runs a child to its end and gives its standard output and the time just before it started.
bool runChild(const std::string &program, const std::vector<std::string> &args, std::string &out,
              double &startedAt)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    startedAt = monoSeconds();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    out.clear();
    char buffer[4096];
    const double deadline = monoSeconds() + 300.0;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) < 0 && errno != EINTR)
            break;
        if (monoSeconds() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (!(p.revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool valueAfter(const std::string &out, const std::string &key, std::vector<double> &values)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + " ", 0) != 0)
            continue;
        std::istringstream words(line.substr(key.size() + 1));
        double v;
        while (words >> v)
            values.push_back(v);
        return true;
    }
    return false;
}

int drive()
{
    const std::string self = programBeside("korvala-bench-window");
    const std::string floor = programBeside("korvala-bench-webview");
    const int reps = 5;
    std::vector<double> ours, bare;
    for (int i = 0; i < reps; ++i) {
        std::string out;
        double start = 0.0;
        std::vector<double> frame;
        if (runChild(self, {"--first-frame"}, out, start) && valueAfter(out, "frame", frame))
            ours.push_back(frame[0] - start);
        frame.clear();
        if (runChild(floor, {}, out, start) && valueAfter(out, "frame", frame))
            bare.push_back(frame[0] - start);
    }

    Child bus;
    std::vector<double> cpu, rss;
    if (spawnChild(programBeside("korvala-vdrive"), {}, bus)) {
        std::string out;
        double start = 0.0;
        if (runChild(self, {"--session", bus.firstLine}, out, start)) {
            valueAfter(out, "cpu", cpu);
            valueAfter(out, "rss", rss);
        }
        stopChild(bus);
    }

    printf("\nGroup 3: the window (%s platform; medians of %d starts)\n\n",
           qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "X", reps);
    printf("| group | figure | value | goal | verdict |\n|---|---|---|---|---|\n");
    if (!ours.empty() && !bare.empty()) {
        const double o = median(ours), b = median(bare);
        char v[128];
        snprintf(v, sizeof v, "%.2f (%.0f ms for %.0f ms)", o / b, o * 1e3, b * 1e3);
        printRow("3 window", "process start to first shown frame, MW ÷ a bare QWebEngineView", v);
    } else {
        printRow("3 window", "process start to first shown frame", "no result");
    }
    if (cpu.size() == 2) {
        char v[128];
        snprintf(v, sizeof v, "%.1f %% of one core (%d polls in 30 s)", cpu[0], int(cpu[1]));
        printRow("3 window", "CPU of the whole program, connected and polling, idle otherwise", v);
    } else {
        printRow("3 window", "CPU while connected and polling", "no result");
    }
    if (rss.size() == 2) {
        char v[160];
        snprintf(v, sizeof v, "%.0f MiB (window process %.0f MiB + web engine processes %.0f MiB)",
                 (rss[0] + rss[1]) / 1024.0, rss[0] / 1024.0, rss[1] / 1024.0);
        printRow("3 window", "resident memory after connect, capture and plot", v);
    } else {
        printRow("3 window", "resident memory after connect, capture and plot", "no result");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--first-frame") == 0)
        return firstFrame(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "--session") == 0)
        return session(argc, argv, QString::fromLocal8Bit(argv[2]));
    return drive();
}
