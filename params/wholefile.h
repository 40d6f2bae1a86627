// Writing a whole file without ever losing what its path held.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path`. A new or regular file is replaced only once all of `bytes` is on
// disk, through a temporary file beside it, so a failure leaves the earlier file whole. A path
// that exists and is something else (a device, a FIFO, a terminal, a symbolic link to one) is
// written straight into and never replaced; a FIFO that nobody reads is refused at once rather
// than waited for. A folder is refused. On failure, `reason` (when given) gets the system's
// words for it.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

// True when `path` exists and is neither a regular file nor a folder: what writeWholeFile
// writes into rather than replaces.
bool isSpecialFile(const QString &path);
