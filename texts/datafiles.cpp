/*
 * Locates the program's data folders and maps page selector rows to help pages. A folder counts as
 * found only where it contains its marker file. helpFolder uses the welcome page's offline file as
 * that marker, so help lookups rest on the same table that localHelpFile and onlineHelpPath read.
 */
#include "datafiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

struct HelpPage
{
    const char *file;
    const char *path;
};

// By page selector row: Welcome, Connect, Goals, Machine, Tuning, Fault limits, Testing.
const HelpPage helpPages[] = {
    {"Korvala.htm", "/wiki/Korvala_user_guide"},
    {"Connect tab.htm", "/wiki/Korvala_user_guide/Connect"},
    {"Goals tab.htm", "/wiki/Korvala_user_guide/Goals"},
    {"Machine tab.htm", "/wiki/Korvala_user_guide/Machine"},
    {"Tuning tab.htm", "/wiki/Korvala_user_guide/Tuning"},
    {"Fault limits tab.htm", "/wiki/Korvala_user_guide/Fault_limits"},
    {"Testing tab.htm", "/wiki/Korvala_user_guide/Testing"},
};

const HelpPage &helpPage(int page)
{
    // Row -1 (no selection) or any row past the seventh falls back to row 0, the welcome page, so
    // the array is never indexed out of range.
    if (page < 0 || page >= int(std::size(helpPages)))
        page = 0;
    return helpPages[page];
}

} // namespace

QString dataFolder(const QString &name, const QString &marker, const QStringList &places)
{
    // Places are tried in list order, so the first place holding the marker wins even if a later
    // place also has the folder.
    for (const QString &place : places) {
        const QString candidate = QDir(place).filePath(name);
        if (QFileInfo(QDir(candidate).filePath(marker)).isFile())
            return QDir::cleanPath(candidate);
    }
    // With no marker found, the path under the working directory is returned whether or not it
    // exists, and without cleanPath.
    return QDir::current().filePath(name);
}

QString dataFolder(const QString &name, const QString &marker)
{
    // An installed program finds its data in share/korvala beside its bin/ folder wherever the
    // package put it, and in the folder it was configured for.
    const QString exe = QCoreApplication::applicationDirPath();
    return dataFolder(name, marker,
                      {QDir::currentPath(), exe, QDir(exe).filePath(QStringLiteral("../share/korvala")),
                       QStringLiteral(KORVALA_DATA_DIR)});
}

QString helpFolder()
{
    return dataFolder(QStringLiteral("help"), localHelpFile(0));
}

QString flotFolder()
{
    return dataFolder(QStringLiteral("flot"), QStringLiteral("jquery.flot.js"));
}

QString captureTextFilePath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\temp\\plot.csv");
#else
    return QDir(QDir::tempPath()).filePath(QStringLiteral("plot.csv"));
#endif
}

QString localHelpFile(int page)
{
    return QString::fromLatin1(helpPage(page).file);
}

QString onlineHelpPath(int page)
{
    return QString::fromLatin1(helpPage(page).path);
}

QUrl localHelpUrl(int page)
{
    return QUrl::fromLocalFile(QDir(helpFolder()).filePath(localHelpFile(page)));
}
