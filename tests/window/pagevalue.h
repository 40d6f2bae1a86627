// The value of a script expression in a web view's page, once the page has answered (an invalid
// value after ten seconds without an answer).
#pragma once

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

inline QVariant pageValue(QWebEngineView *view, const QString &expression)
{
    QVariant value;
    bool answered = false;
    view->page()->runJavaScript(expression, [&](const QVariant &v) {
        value = v;
        answered = true;
    });
    (void)QTest::qWaitFor([&] { return answered; }, 10000);
    return value;
}
