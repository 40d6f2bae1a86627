/*
 * Loads the desktop window manager library at run time through QLibrary, so the program still
 * starts where that library or its functions are missing. Both calls use the shared binding;
 * extending the frame also registers the widget with WindowNotifier and sets its translucent
 * background to match the result.
 */
#include "glass.h"

#include "windownotifier.h"

#include <QLibrary>
#include <QWidget>

#ifdef Q_OS_WIN
// Windows API functions use the standard calling convention; on other systems the macro is empty.
#define KORVALA_WINAPI __stdcall
#else
#define KORVALA_WINAPI
#endif

namespace {

// The system's margins record, in its field order.
struct Margins
{
    int leftWidth;
    int rightWidth;
    int topHeight;
    int bottomHeight;
};

using IsCompositionEnabledFn = long(KORVALA_WINAPI *)(int *enabled);
using ExtendFrameFn = long(KORVALA_WINAPI *)(void *window, const Margins *margins);

struct Binding
{
    IsCompositionEnabledFn isCompositionEnabled = nullptr;
    ExtendFrameFn extendFrame = nullptr;
};

// Present once DwmIsCompositionEnabled has been resolved; until then each use tries again.
Binding &binding()
{
    static Binding b;
    if (!b.isCompositionEnabled) {
        // Never unloaded: the entry points are kept for the life of the process.
        static QLibrary *library = new QLibrary(QStringLiteral("dwmapi"));
        if (library->load()) {
            b.isCompositionEnabled =
                reinterpret_cast<IsCompositionEnabledFn>(library->resolve("DwmIsCompositionEnabled"));
            b.extendFrame = reinterpret_cast<ExtendFrameFn>(library->resolve("DwmExtendFrameIntoClientArea"));
        }
    }
    return b;
}

bool succeeded(long result)
{
    // Follows the HRESULT rule: any non-negative result is success.
    return result >= 0;
}

} // namespace

bool isCompositionEnabled()
{
    const Binding &b = binding();
    if (!b.isCompositionEnabled)
        return false;
    int enabled = 0;
    if (!succeeded(b.isCompositionEnabled(&enabled)))
        return false;
    return enabled != 0;
}

bool extendFrameIntoClientArea(QWidget *widget, int left, int top, int right, int bottom)
{
    const Binding &b = binding();
    // Requires the composition query to be resolved, even though only the frame function is called
    // here.
    if (!b.isCompositionEnabled)
        return false;
    bool result = false;
    if (b.extendFrame) {
        // The arguments are reordered to left, right, top, bottom to match the system record's
        // field order.
        const Margins margins{left, right, top, bottom};
        result = succeeded(b.extendFrame(reinterpret_cast<void *>(widget->winId()), &margins));
    }
    if (result)
        WindowNotifier::instance()->addWidget(widget);
    // Set on failure as well, which clears any earlier translucent background.
    widget->setAttribute(Qt::WA_TranslucentBackground, result);
    return result;
}
