// korvala-cli: the Connection worker, the settings files and the reports without the window.
//
// runCli() is the whole program behind main(): tests run it in-process with buffers for the two
// output streams. It runs on the thread of the application object, whose event loop carries the
// worker's signals; one command at a time.
#pragma once

#include <QIODevice>
#include <QStringList>

#include <functional>

struct CliIo
{
    QIODevice *out = nullptr; // results: plain lines or one JSON document
    QIODevice *err = nullptr; // messages and the progress bar
    bool outIsTerminal = false;
    bool errIsTerminal = false; // the progress bar is drawn only on a terminal
    // After a failed write to `out`: true when nobody reads it any more (a closed pipe), which
    // ends the program without a message. Unset: every failed write is reported.
    std::function<bool()> outReaderGone;
};

// Runs the command line `args` (without the program name) and returns the exit status:
// 0 success, 1 standard output could not be written (a full disk with a message on standard
// error; a closed pipe silently), 2 usage, 3 port cannot be opened, 4 no drive answered or
// communication lost, 5 drive or file refused, 130 interrupted.
int runCli(const QStringList &args, const CliIo &io);

// True when the command line asks for an image, which needs a QGuiApplication.
bool cliNeedsGui(const QStringList &args);
