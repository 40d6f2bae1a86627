// The glass layer where the desktop window manager's library is absent (every platform but
// Windows), and the composition-change notifier's handling of window messages.

#include "glass.h"
#include "windownotifier.h"

#include <QtTest>
#include <QWidget>

class GlassTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: nothing before it may have created the notifier.
    void withoutTheLibraryTheWindowStaysOpaque()
    {
        QWidget window;
        QVERIFY(!isCompositionEnabled());
        QVERIFY(!extendFrameIntoClientArea(&window, -1, -1, -1, -1));
        QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
        // Asked again, the library is looked for again and still missing.
        QVERIFY(!extendFrameIntoClientArea(&window, -1, -1, -1, -1));
        QVERIFY(!WindowNotifier::exists());
    }

    void notifierFollowsCompositionChanges()
    {
        WindowNotifier *notifier = WindowNotifier::instance();
        QCOMPARE(WindowNotifier::instance(), notifier);
        QVERIFY(!notifier->isVisible());

        QWidget twice, once;
        auto *gone = new QWidget;
        notifier->addWidget(&twice);
        notifier->addWidget(&twice);
        notifier->addWidget(&once);
        notifier->addWidget(gone);
        delete gone;
        for (QWidget *w : {&twice, &once})
            w->setAttribute(Qt::WA_NoSystemBackground, true);

        // Other messages change nothing and are passed on.
        QVERIFY(!notifier->handleWindowMessage(0x0005));
        QVERIFY(twice.testAttribute(Qt::WA_NoSystemBackground));
        QVERIFY(once.testAttribute(Qt::WA_NoSystemBackground));

        // Composition is reported off here: every registered widget follows, none is consumed.
        QVERIFY(!notifier->handleWindowMessage(WindowNotifier::compositionChangedMessage));
        QVERIFY(!twice.testAttribute(Qt::WA_NoSystemBackground));
        QVERIFY(!once.testAttribute(Qt::WA_NoSystemBackground));
    }
};

QTEST_MAIN(GlassTest)
#include "test_glass.moc"
