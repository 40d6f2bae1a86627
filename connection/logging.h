// Logging categories of the connection worker: diagnostics that are never shown to the user.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcConn)
