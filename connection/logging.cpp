/*
 * Defines lcConn, the category behind the korvala.conn debug output.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcConn, "korvala.conn")
