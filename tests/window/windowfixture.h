// Helpers for tests that drive the real window offscreen: a log of every diagnostic line, an
// operator that answers the window's message boxes as they come up, and access to the window's
// widgets by name.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QtTest>

// ---- Diagnostic lines ----

struct MessageLog
{
    QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;

    static MessageLog &instance()
    {
        static MessageLog log;
        return log;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageLog &log = instance();
        {
            QMutexLocker lock(&log.mutex);
            log.lines << text;
        }
        // The worker's idle lines would drown everything else; warnings still show.
        if (log.previous && type != QtDebugMsg)
            log.previous(type, context, text);
    }

    static void install() { instance().previous = qInstallMessageHandler(handler); }

    static void clear()
    {
        QMutexLocker lock(&instance().mutex);
        instance().lines.clear();
    }

    static QStringList matching(const QString &part)
    {
        QMutexLocker lock(&instance().mutex);
        QStringList out;
        for (const QString &l : std::as_const(instance().lines))
            if (l.contains(part))
                out << l;
        return out;
    }
};

// ---- Message boxes ----

// One message box as the operator saw it.
struct SeenBox
{
    QString title, text, informativeText, defaultButton;
    QStringList buttons;  // in the order the box shows them
    bool hasIcon = false;
};

// Answers the window's message boxes in turn: each answer is a button text ("&" ignored) or
// "Esc" for the Escape key. Boxes are found as the active modal widget, as a person would meet
// them; a box without a queued answer is left for the test to fail on its time-out.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QStringList answers)
        : queue(std::move(answers))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    QList<SeenBox> seen;
    QStringList queue;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || queue.isEmpty())
            return;
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.informativeText = box->informativeText();
        s.hasIcon = !box->windowIcon().isNull();
        s.defaultButton = box->defaultButton() ? plain(box->defaultButton()->text()) : QString();
        const auto buttons = box->buttons();
        QList<QAbstractButton *> ordered(buttons.begin(), buttons.end());
        std::sort(ordered.begin(), ordered.end(), [](QAbstractButton *a, QAbstractButton *b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton *b : ordered)
            s.buttons << plain(b->text());
        seen << s;

        const QString answer = queue.takeFirst();
        if (answer == QLatin1String("Esc")) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *b : ordered) {
            if (plain(b->text()) == answer) {
                b->click();
                return;
            }
        }
        qWarning("no button \"%s\" in the message box", qPrintable(answer));
        box->reject();
    }

    static QString plain(QString text) { return text.remove(QLatin1Char('&')); }

    QTimer timer;
};

template <class T = QWidget>
T *widget(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no widget named %s", name);
    return w;
}
