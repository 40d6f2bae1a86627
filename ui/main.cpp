// The korvala program: the window and its worker. --help and --version answer and end without
// opening the window; started with any other argument it skips the glass look. The first
// argument that is not an option names a settings file to load into the window's parameters
// (the desktop opens .zev files so).
#include "glass.h"
#include "helpview.h"
#include "mw.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

const char usage[] =
    "Usage: korvala [OPTION] [FILE.zev]\n"
    "Opens the Korvala window: finds Quarnel Devices servo drives (Brisk, Lumo, Lumo Pro) on a\n"
    "serial bus, edits, applies and saves their parameters, shows their status, homes and tests\n"
    "the axis, captures and plots signals, keeps settings files and installs firmware. The\n"
    "last entry of the port list is a virtual drive, so every page works without hardware.\n"
    "A settings file given as FILE.zev is loaded into the parameters, ready to apply.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "For scripts and production lines: korvala-cli --help\n";

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return std::fputs(usage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
        if (std::strcmp(argv[i], "--version") == 0)
            return std::fputs("korvala " KORVALA_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    prepareWebEngine();
    QApplication app(argc, argv);
    QString settingsFile;
    for (int i = 1; i < argc && settingsFile.isEmpty(); ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '\0')
            settingsFile = QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    }
    int result = 0;
    {
        MW window;
        if (isCompositionEnabled() && argc == 1) {
            extendFrameIntoClientArea(&window, -1, -1, -1, -1);
            window.applyGlassLook();
        }
        window.show();
        if (!settingsFile.isEmpty())
            window.loadSettingsFile(settingsFile);
        result = app.exec();
    }
    return result;
}
