#include "helpview.h"

#include <QCoreApplication>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

LinkDelegatingPage::LinkDelegatingPage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool LinkDelegatingPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        emit linkClicked(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

HelpView::HelpView(QWidget *parent)
    : QWebEngineView(parent)
{
    auto *delegating = new LinkDelegatingPage(this);
    connect(delegating, &LinkDelegatingPage::linkClicked, this, &HelpView::linkClicked);
    setPage(delegating);
}

void prepareWebEngine()
{
#ifndef Q_OS_WIN
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
