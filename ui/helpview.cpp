#include "helpview.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// The engine lets a page follow a link only to a scheme that something serves; without a handler
// it blocks the report's qdext links before the page sees them. The links themselves are refused
// as navigations and handed to the window; anything that still asks for such an address (typed
// rather than clicked) gets nothing.
class ReportLinkHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

const QByteArray reportScheme = QByteArrayLiteral("qdext");

} // namespace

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
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    if (!profile->urlSchemeHandler(reportScheme))
        profile->installUrlSchemeHandler(reportScheme, new ReportLinkHandler(profile));
    auto *delegating = new LinkDelegatingPage(this);
    connect(delegating, &LinkDelegatingPage::linkClicked, this, &HelpView::linkClicked);
    setPage(delegating);
}

void prepareWebEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The report's own links (qdext://exportpdf ...) must reach acceptNavigationRequest as link
    // clicks; an unknown scheme would be handed to the desktop instead.
    QWebEngineUrlScheme reportLinks(reportScheme);
    reportLinks.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(reportLinks);
#ifndef Q_OS_WIN
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
