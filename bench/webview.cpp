// The floor of the window's toolkit for group 3: a Qt program that shows one QWebEngineView
// with a small page. Prints the CLOCK_MONOTONIC time of its first shown frame and ends.
#include "benchcommon.h"

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include <cstdio>

namespace {

// Takes the time once the first expose of the watched window has been handled, that is once
// its first frame has been painted and handed to the screen.
class FrameWatch : public QApplication
{
public:
    using QApplication::QApplication;
    QWidget *watched = nullptr;
    bool seen = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool result = QApplication::notify(receiver, event);
        if (!seen && event->type() == QEvent::Expose && watched &&
            receiver == watched->windowHandle() && watched->windowHandle()->isExposed()) {
            seen = true;
            printf("frame %.6f\n", monoSeconds());
            fflush(stdout);
            QTimer::singleShot(0, this, &QCoreApplication::quit);
        }
        return result;
    }
};

} // namespace

int main(int argc, char **argv)
{
    FrameWatch app(argc, argv);
    QWebEngineView view;
    view.resize(1300, 730);
    view.setHtml(QStringLiteral("<html><body><p>Korvala</p></body></html>"));
    app.watched = &view;
    view.show();
    return app.exec();
}
