// The web view of the window's right-hand pane: help pages and the scope report.
//
// Link clicks are not followed by the view itself: the page refuses them and the view emits
// linkClicked(url) instead, so the window decides what a link does (report commands, help pages,
// outside addresses). Loads started by the window (load(), setHtml()) are followed as usual.
// Window thread only.
#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class LinkDelegatingPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit LinkDelegatingPage(QObject *parent = nullptr);

signals:
    void linkClicked(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

class HelpView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit HelpView(QWidget *parent = nullptr);

signals:
    void linkClicked(const QUrl &url);
};

// Readies the process for the web engine; call once, before the application object exists.
// Registers the report links' scheme "qdext". Run as root, the engine's sandbox cannot start, so
// it is switched off for that case only (an explicit QTWEBENGINE_DISABLE_SANDBOX in the
// environment is left as it is).
void prepareWebEngine();
