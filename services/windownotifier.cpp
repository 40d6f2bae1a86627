/*
 * Keeps one hidden native window per process that hears the desktop's composition-change broadcast
 * and reapplies the composition state to each widget the glass code registered. instance() creates
 * it lazily; nativeEvent hands Windows messages to handleWindowMessage and elsewhere only passes
 * events on.
 */
#include "windownotifier.h"

#include "glass.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
WindowNotifier *theNotifier = nullptr;
}

WindowNotifier::WindowNotifier()
    : QWidget(nullptr, Qt::WindowFlags())
{
}

WindowNotifier *WindowNotifier::instance()
{
    if (!theNotifier) {
        theNotifier = new WindowNotifier;
        // A native window of its own, never shown, so that broadcast messages reach it.
        theNotifier->winId();
    }
    return theNotifier;
}

bool WindowNotifier::exists()
{
    return theNotifier != nullptr;
}

void WindowNotifier::addWidget(QWidget *widget)
{
    widgets.append(widget);
}

bool WindowNotifier::handleWindowMessage(unsigned int message)
{
    if (message != compositionChangedMessage)
        return false;
    const bool enabled = isCompositionEnabled();
    // QPointer turns null when a registered widget is destroyed, so dead entries are skipped,
    // though never removed from the list.
    for (const QPointer<QWidget> &w : std::as_const(widgets)) {
        if (!w)
            continue;
        w->setAttribute(Qt::WA_NoSystemBackground, enabled);
        w->update();
    }
    return false;
}

bool WindowNotifier::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG")
        handleWindowMessage(static_cast<MSG *>(message)->message);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return QWidget::nativeEvent(eventType, message, result);
}
