/*
 * Defines lcParams under the name "korvala.params".
 */
#include "paramslog.h"

Q_LOGGING_CATEGORY(lcParams, "korvala.params")
