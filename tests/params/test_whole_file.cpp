// Writing whole files: a regular file is replaced only when complete, and a path that names a
// device, a FIFO or a link to one is written into and never replaced.
#include <QtTest>

#include "captureexport.h"
#include "parameters.h"
#include "wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The kind of what `path` names, without following a link.
mode_t kindOf(const QString &path, bool followLink = true)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    const int r = followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    return r == 0 ? (st.st_mode & S_IFMT) : 0;
}

} // namespace

class TestWholeFile : public QObject
{
    Q_OBJECT

private slots:
    void regularFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.txt");
        QVERIFY(writeWholeFile(path, "first"));
        QVERIFY(writeWholeFile(path, "second"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        QString reason;
        QVERIFY(!writeWholeFile(dir.path(), "x", &reason));
        QCOMPARE(reason, QString("it is a folder"));
        QVERIFY(!writeWholeFile(dir.filePath("missing/a.txt"), "x", &reason));
        QVERIFY(!reason.isEmpty());
    }

    // A FIFO someone reads gets the bytes and stays a FIFO; one nobody reads is refused at once,
    // and stays a FIFO too. A link to it stays a link.
    void fifosAreWrittenIntoNeverReplaced()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString link = dir.filePath("link");
        QVERIFY(QFile::link(fifo, link));

        QString reason;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!writeWholeFile(fifo, "nobody", &reason));
        QCOMPARE(reason, QString("nothing reads from it"));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(kindOf(fifo), mode_t(S_IFIFO));

        const QByteArray bytes(100000, 'k'); // more than a pipe holds at once
        QByteArray received;
        std::thread reader([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
            char chunk[4096];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
                received.append(chunk, qsizetype(n));
            if (fd >= 0)
                ::close(fd);
        });
        // The reader opens the FIFO soon; until it has, the write is refused and tried again.
        const bool written = QTest::qWaitFor([&] { return writeWholeFile(link, bytes, &reason); }, 5000);
        reader.join();
        QVERIFY2(written, qPrintable(reason));
        QCOMPARE(received, bytes);
        QCOMPARE(kindOf(fifo), mode_t(S_IFIFO));
        QCOMPARE(kindOf(link, false), mode_t(S_IFLNK));
    }

    // Character devices: /dev/null takes everything, /dev/full nothing; both stay devices, and
    // every writer of the program goes through the same path.
    void devicesAreWrittenIntoNeverReplaced()
    {
        QVERIFY(writeWholeFile("/dev/null", "gone"));
        QCOMPARE(kindOf("/dev/null"), mode_t(S_IFCHR));
        QString reason;
        QVERIFY(!writeWholeFile("/dev/full", "nowhere", &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(ENOSPC)));
        QCOMPARE(kindOf("/dev/full"), mode_t(S_IFCHR));

        Parameters set;
        QVERIFY(!set.saveToFile("/dev/full").isEmpty());
        QVERIFY(!exportCaptureCsv({}, "/dev/full"));
        QCOMPARE(kindOf("/dev/full"), mode_t(S_IFCHR));
        QVERIFY(set.saveToFile("/dev/null").isEmpty());
        QCOMPARE(kindOf("/dev/null"), mode_t(S_IFCHR));
        // A settings file keeps the keys it does not know of an earlier file; a device is not
        // read for them (/dev/zero would never end).
        QVERIFY(set.saveToFile("/dev/zero").isEmpty());
        QCOMPARE(kindOf("/dev/zero"), mode_t(S_IFCHR));
    }
};

QTEST_GUILESS_MAIN(TestWholeFile)
#include "test_whole_file.moc"
