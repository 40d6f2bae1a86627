// korvala-cli: see cli.h and korvala-cli --help.
#include "cli.h"
#include "session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void onSignal(int)
{
    DriveSession::requestInterrupt();
}

// The results stream: the real standard output, written straight through, keeping the system's
// error of a failed write so that a closed pipe can be told from a full disk.
class ResultStream : public QIODevice
{
public:
    explicit ResultStream(int fd) : fd_(fd) {}
    ~ResultStream() override { ::close(fd_); }
    bool isSequential() const override { return true; }
    int lastError() const { return error_; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                setErrorString(QString::fromLocal8Bit(strerror(error_)));
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    int fd_;
    int error_ = 0;
};
} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // Standard output carries the results only. The bus library writes its own port messages
    // there; they go to standard error with --trace and nowhere otherwise.
    const int results = dup(STDOUT_FILENO);
    const int sink = args.contains(QStringLiteral("--trace")) ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
    if (results < 0 || sink < 0)
        return 1;
    dup2(sink, STDOUT_FILENO);
    close(sink);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Images are drawn off-screen; nothing here ever opens a window.
    std::unique_ptr<QCoreApplication> app;
    if (cliNeedsGui(args)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The graphics support wants a private runtime folder; outside a desktop session none is
        // set, and it would warn on every run.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(getuid());
            mkdir(dir.constData(), 0700);
            struct stat st;
            if (stat(dir.constData(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0)
                qputenv("XDG_RUNTIME_DIR", dir);
        }
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("korvala-cli"));

    ResultStream out(results);
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QFile err;
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    CliIo io;
    io.out = &out;
    io.err = &err;
    io.outReaderGone = [&out] { return out.lastError() == EPIPE; };
    io.outIsTerminal = isatty(results) == 1;
    io.errIsTerminal = isatty(STDERR_FILENO) == 1;
    return runCli(args, io);
}
