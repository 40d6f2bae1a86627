// Logging category of the parameter model, settings files and reports.
//
// Debug lines (device support comparisons, finished report pages) go to "korvala.params".
// They are diagnostics only and never shown to the user. Usable from any thread.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcParams)
