// Every generated form header is compiled here once, so a form that uic turns into code that
// does not build breaks this library rather than the window that uses it.
#include "ui_busydialog.h"
#include "ui_firmwareupgradedlg.h"
#include "ui_mw.h"
#include "ui_overrideparams.h"
#include "ui_selectbusnode.h"
