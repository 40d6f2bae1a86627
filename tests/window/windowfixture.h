// Helpers for tests that drive the real window offscreen: a log of every diagnostic line, an
// operator that answers the window's message boxes and dialogs as they come up, the places the
// window reaches outside itself (documentation and message hosts on 127.0.0.1, data and temporary
// folders of the test's own), and access to the window's widgets by name.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "localhttpserver.h"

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

// ---- Message boxes and dialogs ----

// One message box or dialog as the operator saw it.
struct SeenBox
{
    QString title, text, informativeText, defaultButton;
    QStringList buttons;  // in the order the box shows them
    QStringList items;    // the lines of the node list
    bool hasIcon = false;
};

// Answers the window's message boxes and dialogs in turn. Each answer is, for a message box, a
// button text ("&" ignored) or "Esc" for the Escape key; for a file dialog "file:" and the path
// to choose, or "file:" alone to cancel; for the node list "node:" and the line to open, or
// "node:" alone to cancel (a line that is not listed cancels too, and its answer stays queued).
// An answer waits for a window of its kind: boxes and dialogs are found as the active modal
// widget, as a person would meet them, and one without a queued answer of its kind is left for
// the test to fail on its time-out.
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
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || queue.isEmpty())
            return;
        const QString &next = queue.first();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            if (next.startsWith(QLatin1String("file:")))
                answerFiles(files, queue.takeFirst().mid(5));
        } else if (modal->objectName() == QLatin1String("selectBusNode")) {
            if (next.startsWith(QLatin1String("node:")))
                answerNodes(qobject_cast<QDialog *>(modal), queue.takeFirst().mid(5));
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (!next.startsWith(QLatin1String("file:")) && !next.startsWith(QLatin1String("node:")))
                answerBox(box, queue.takeFirst());
        }
    }

    void answerFiles(QFileDialog *dialog, const QString &path)
    {
        SeenBox s;
        s.title = dialog->windowTitle();
        s.text = dialog->nameFilters().join(QLatin1String(";;"));
        s.informativeText = dialog->directory().absolutePath();
        const auto chosen = dialog->selectedFiles();
        s.items = chosen;
        seen << s;
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed into the name field, as a person does: selectFile() races the dialog's own
        // filling of that field from the folder it lists.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept() is protected
    }

    void answerNodes(QDialog *dialog, const QString &line)
    {
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("nodeList"));
        SeenBox s;
        s.title = dialog->windowTitle();
        for (int i = 0; i < list->count(); ++i)
            s.items << list->item(i)->text();
        seen << s;
        if (line.isEmpty()) {
            dialog->reject();
            return;
        }
        const auto found = list->findItems(line, Qt::MatchExactly);
        if (found.isEmpty()) {
            // Cancelled, and the answer stays queued: the test sees the line was not there.
            qWarning("no line \"%s\" in the node list", qPrintable(line));
            queue.prepend(QStringLiteral("node:") + line);
            dialog->reject();
            return;
        }
        list->setCurrentItem(found.first());
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();
    }

    void answerBox(QMessageBox *box, const QString &answer)
    {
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

// ---- The world outside the window ----

// What the window reaches outside itself, kept inside the test: a documentation host and a
// message service on 127.0.0.1 (the guide's pages load, the service has nothing to say), and
// folders of the test's own for the demo drive's memory and the capture text file. Construct it
// in initTestCase, before the first window.
struct WindowWorld
{
    LocalHttpServer docs{[](const QString &) {
        return HttpAnswer{200, QByteArrayLiteral("<html><body><h1>Korvala user guide</h1></body></html>")};
    }};
    LocalHttpServer messages{[](const QString &) { return HttpAnswer{200, QByteArrayLiteral("KORVALAREPLYNOMESSAGE")}; }};
    QTemporaryDir data;
    QTemporaryDir temp;

    WindowWorld()
    {
        qputenv("KORVALA_DOC_BASE", docs.base().toLatin1());
        qputenv("KORVALA_MESSAGE_URL", messages.base().toLatin1());
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }
};

template <class T = QWidget>
T *widget(QWidget *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no widget named %s", name);
    return w;
}

// ---- Waits ----

// Waits until the window says Connected and shows the drive's model, as it does once the
// drive's parameters are in; false when that did not come within `ms`.
inline bool waitWindowConnected(QWidget *window, int ms)
{
    auto *status = widget<QLabel>(window, "statusLabel");
    auto *model = widget<QLabel>(window, "HWMODEL");
    return QTest::qWaitFor([&] {
        return status->text() == QLatin1String("Connected") && model->text().startsWith(QLatin1String("Quarnel"));
    }, ms);
}
