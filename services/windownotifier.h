// A hidden native window that follows the desktop's composition being switched on and off, and
// keeps the windows drawn as glass in step with it.
//
// One instance per process, created by the first successful glass call and kept until the
// process ends. Registered widgets are not owned; a widget registered twice is updated twice.
// Window thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class WindowNotifier : public QWidget
{
    Q_OBJECT

public:
    // The process's notifier, created (with its native window) on first use.
    static WindowNotifier *instance();
    // True once instance() has created the notifier.
    static bool exists();

    void addWidget(QWidget *widget);

    // Handles one window message: the composition-change message (0x031E) asks the desktop
    // window manager whether composition is now on, then sets every registered widget's
    // no-system-background attribute to the answer and schedules its repaint. Other messages
    // change nothing. Never consumes a message: always returns false.
    bool handleWindowMessage(unsigned int message);

    static constexpr unsigned int compositionChangedMessage = 0x031E;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    WindowNotifier();

    QList<QPointer<QWidget>> widgets;
};
