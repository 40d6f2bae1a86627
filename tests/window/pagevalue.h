// The value of a script expression in a web view's page, once the page has answered (an invalid
// value after ten seconds without an answer).
#pragma once

#include <QElapsedTimer>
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
    QElapsedTimer t;
    t.start();
    while (!answered && t.elapsed() < 10000)
        QTest::qWait(10);
    return value;
}
