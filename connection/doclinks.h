// Addresses of the maker's online documentation, from one configuration point.
//
// The base comes from the environment variable KORVALA_DOC_BASE, else the settings store's
// "docBase" key, else the built-in host. Callable from any thread.
#pragma once

#include <QString>

// The documentation base address, without a trailing slash.
QString docBase();
// The base followed by `path` (which starts with "/").
QString docUrl(const QString &path);
