// korvala-cli: the Connection worker, the settings files and the reports without the window.
//
// runCli() is the whole program behind main(): tests run it in-process with buffers for the two
// output streams. It runs on the thread of the application object, whose event loop carries the
// worker's signals; one command at a time.
#pragma once

#include <QIODevice>
#include <QStringList>

struct CliIo
{
    QIODevice *out = nullptr; // results: plain lines or one JSON document
    QIODevice *err = nullptr; // messages and the progress bar
    bool outIsTerminal = false;
    bool errIsTerminal = false; // the progress bar is drawn only on a terminal
};

// Runs the command line `args` (without the program name) and returns the exit status:
// 0 success, 2 usage, 3 port cannot be opened, 4 no drive answered or communication lost,
// 5 drive or file refused, 130 interrupted.
int runCli(const QStringList &args, const CliIo &io);

// True when the command line asks for an image, which needs a QGuiApplication.
bool cliNeedsGui(const QStringList &args);
