// Helper of the settings file tests: saves settings files in a process of its own, so that the
// test can kill it in the middle of a save or let it save with less than root's rights.
//   korvala-settings-saver loop FILE        saves generation 1, 2, 3, ... until killed
//   korvala-settings-saver once FILE [--as-nobody] [--file-size-limit BYTES]
//                                           saves generation 1 once and prints the result text
#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "settingsgeneration.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 2;
    const QString file = args.at(1);
    if (args.at(0) == QLatin1String("loop")) {
        for (int g = 1;; ++g)
            (void)settingsGeneration(g).saveToFile(file);
    }
    if (args.contains(QStringLiteral("--as-nobody")) && geteuid() == 0) {
        // Root may write anywhere; the folder's permissions bind only an ordinary user.
        const gid_t nogroup = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0)
            return 3;
    }
    if (const qsizetype i = args.indexOf(QStringLiteral("--file-size-limit")); i >= 0 && i + 1 < args.size()) {
        // Writing past the limit fails with EFBIG, as on a file system that is full.
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = args.at(i + 1).toULong();
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0)
            return 3;
    }
    const QString result = settingsGeneration(1).saveToFile(file);
    std::fputs(result.toUtf8().constData(), stdout);
    return 0;
}
