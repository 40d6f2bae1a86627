// korvala-cli run in-process, as the program's main() would run it, with its output and its
// messages caught in buffers.
#pragma once

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "cli.h"

// What one run of the command line gave: the exit status (runCli's), what went to the standard
// output and what went to the standard error.
struct CliRun
{
    int status = -1;
    QString out, err;
    // The standard output read as the one JSON document that --json prints.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs the command line `args` (without the program name), its output and messages going to
// buffers rather than a terminal.
inline CliRun runCommandLine(const QStringList &args)
{
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CliIo io;
    io.out = &out;
    io.err = &err;
    CliRun r;
    r.status = runCli(args, io);
    r.out = QString::fromUtf8(out.data());
    r.err = QString::fromUtf8(err.data());
    return r;
}
