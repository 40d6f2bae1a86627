// Where the window looks for its data folders: the first place whose folder holds the file that
// marks it complete, so that a folder of the same name without the build's files (the source
// tree's flot/ beside a working directory) is passed over.

#include "datafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class DataFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir root;

    QString place(const QString &name, bool withFolder, bool withMarker)
    {
        const QString dir = root.filePath(name);
        QDir().mkpath(withFolder ? dir + QStringLiteral("/flot") : dir);
        if (withMarker) {
            QFile marker(dir + QStringLiteral("/flot/jquery.flot.js"));
            marker.open(QIODevice::WriteOnly);
        }
        return dir;
    }

private slots:
    void firstCompleteFolderWins()
    {
        QVERIFY(root.isValid());
        const QString working = place(QStringLiteral("working"), true, false);
        const QString program = place(QStringLiteral("program"), true, true);
        const QString installed = place(QStringLiteral("installed"), true, true);
        const QString marker = QStringLiteral("jquery.flot.js");
        const QString flot = QStringLiteral("flot");

        QCOMPARE(dataFolder(flot, marker, {working, program, installed}), program + QStringLiteral("/flot"));
        QCOMPARE(dataFolder(flot, marker, {installed, program}), installed + QStringLiteral("/flot"));
        // Nowhere complete: the working directory's, so that what the view shows says where it looked.
        QCOMPARE(dataFolder(flot, marker, {working}), QDir::current().filePath(flot));
    }
};

QTEST_GUILESS_MAIN(DataFilesTest)
#include "test_datafiles.moc"
