// Settings files on file systems that fail: a folder that cannot be written, a file system that
// is full, a write cut short by a size limit, and saves killed at random moments. The save must
// give its error text (where the process lives to give one) and leave the file that was there
// before whole; a killed save never leaves a truncated file.
#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include "settingsgeneration.h"

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeError(const QString &file)
{
    return QStringLiteral("Error writing settings to file ") + file;
}

} // namespace

class TestSettingsFileSafety : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString mounted;
    QString locked;

    static QString saver() { return QCoreApplication::applicationDirPath() + "/korvala-settings-saver"; }

    // The exact bytes a save of generation `g` writes.
    QByteArray bytesOf(int g)
    {
        const QString scratch = dir.filePath(QStringLiteral("generation-%1.zev").arg(g));
        if (!QFile::exists(scratch) && !settingsGeneration(g).saveToFile(scratch).isEmpty())
            return {};
        return contents(scratch);
    }

    // Saves generation 1 in the helper process and returns the result text it printed.
    static QString saveInHelper(const QString &file, const QStringList &options)
    {
        QProcess p;
        p.start(saver(), QStringList{"once", file} + options);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("helper failed: ") + p.readAllStandardError();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Others than root must reach the folders below (the helper drops root's rights).
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFileInfo::exists(saver()));
    }

    void cleanup()
    {
        if (!locked.isEmpty())
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        locked.clear();
        if (!mounted.isEmpty())
            umount2(mounted.toLocal8Bit().constData(), MNT_DETACH);
        mounted.clear();
    }

    void folderThatCannotBeWritten()
    {
        locked = dir.filePath("locked");
        QVERIFY(QDir().mkpath(locked));
        const QString file = locked + "/settings.zev";
        const QByteArray before = bytesOf(7);
        QVERIFY(QFile::copy(dir.filePath("generation-7.zev"), file));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString result = geteuid() == 0 ? saveInHelper(file, {"--as-nobody"})
                                              : settingsGeneration(1).saveToFile(file);
        QCOMPARE(result, writeError(file));
        QCOMPARE(contents(file), before);
        QCOMPARE(QDir(locked).entryList(QDir::Files), QStringList{"settings.zev"});
    }

    void fullFileSystem_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::newRow("small tmpfs filled up") << true;
        QTest::newRow("file size limit") << false;
    }

    void fullFileSystem()
    {
        QFETCH(bool, tmpfs);
        const QString folder = dir.filePath(tmpfs ? "full" : "limited");
        QVERIFY(QDir().mkpath(folder));
        if (tmpfs) {
            if (mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1").arg(qt_error_string(errno))));
            mounted = folder;
        }
        const QString file = folder + "/settings.zev";
        const QByteArray before = bytesOf(7);
        QVERIFY(QFile::copy(dir.filePath("generation-7.zev"), file));
        QString result;
        if (tmpfs) {
            // Fill what is left, so that a new copy of the file cannot be written.
            QFile filler(folder + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(1024, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            result = settingsGeneration(1).saveToFile(file);
        } else {
            result = saveInHelper(file, {"--file-size-limit", "4096"});
        }
        QCOMPARE(result, writeError(file));
        QCOMPARE(contents(file), before);
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.removeAll("filler");
        QCOMPARE(left, QStringList{"settings.zev"});
    }

    // A helper saves in a loop and is killed (SIGKILL) at random moments; after every kill the
    // file must be exactly what one of its saves wrote.
    void killedSavesLeaveAWholeFile()
    {
        const QString folder = dir.filePath("killed");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + "/settings.zev";
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill moments from seed %u", seed);
        QRandomGenerator random(seed);
        QSet<int> generations;
        for (int kill = 0; kill < 40; ++kill) {
            QProcess p;
            p.start(saver(), {"loop", file});
            QVERIFY(p.waitForStarted());
            QElapsedTimer t;
            t.start();
            // Looked for every millisecond (QTest::qWaitFor sleeps ten): the kill moments below
            // count from the first save's start.
            while (!QFile::exists(file) && t.elapsed() < 10000)
                QTest::qWait(1);
            // Wide enough to land in later saves too when a save is slow (a sanitizer build).
            QTest::qWait(int(random.bounded(200)));
            p.kill();
            QVERIFY(p.waitForFinished());

            Parameters set = settingsGeneration(0);
            const QString result = set.loadFromFile(file);
            QVERIFY2(result.isEmpty(), qPrintable(result));
            const int g = int(set.get("KVP").value);
            QVERIFY(g >= 1);
            QCOMPARE(contents(file), bytesOf(g));
            generations.insert(g);
        }
        // A kill between the temporary file's link and its rename leaves that file behind under
        // QSaveFile's name for it; it is whole too, and never taken for the settings file.
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(left.removeAll("settings.zev") == 1);
        static const QRegularExpression temporary(QStringLiteral("^settings\\.zev\\.\\w{6}$"));
        for (const QString &name : left) {
            QVERIFY2(temporary.match(name).hasMatch(), qPrintable(name));
            Parameters set = settingsGeneration(0);
            QVERIFY(set.loadFromFile(folder + "/" + name).isEmpty());
            QCOMPARE(contents(folder + "/" + name), bytesOf(int(set.get("KVP").value)));
        }
        qInfo("the file held %lld different generations after the kills; %lld kills left a temporary file",
              qlonglong(generations.size()), qlonglong(left.size()));
        QVERIFY(generations.size() > 1);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFileSafety)
#include "test_settings_file_safety.moc"
