// The window's diagnostic lines (category "korvala.ui"): never shown to the operator.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUi)
