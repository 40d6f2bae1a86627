/*
 * Asks the message service over HTTP and turns its answer into one showMessage signal. sendQuery
 * finds the address with serviceUrl, builds the query with queryUrl and starts a GET on the single
 * QNetworkAccessManager. The manager's finished signal brings every reply, whichever query it
 * answers, to readFinished. That slot drops failures, non-200 statuses and oversized bodies before
 * interpret reads the text.
 */
#include "updatechecker.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace {
Q_LOGGING_CATEGORY(lcMessages, "korvala.messages")

const QLatin1String queryPath("/korvalamessage.php");

// A service that never answers must not keep its connection for the life of the program.
constexpr int transferTimeoutMs = 30000;
} // namespace

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
{
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateChecker::readFinished);
}

QUrl UpdateChecker::serviceUrl()
{
    QString base = qEnvironmentVariable("KORVALA_MESSAGE_URL");
    if (base.isEmpty())
        base = QSettings(QStringLiteral("Quarnel Devices"), QStringLiteral("Korvala"))
                   .value(QStringLiteral("messageUrl"))
                   .toString();
    // Checked before the default is filled in, so "off" from either source wins, with blanks
    // around it and in any letter case.
    if (base.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return QUrl();
    if (base.isEmpty())
        base = QStringLiteral("http://www.quarneldevices.com");
    // Trailing slashes go first, so a host value ending in "/" gains the path without a doubled
    // slash; a value that already ends in the path is kept as it is.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.endsWith(queryPath))
        base += queryPath;
    return QUrl(base);
}

QUrl UpdateChecker::queryUrl(const QString &version, qint32 deviceType, qint32 serial, qint32 ioFirmware,
                             qint32 coreFirmware, qint32 uid)
{
    QUrl url = serviceUrl();
    url.setQuery(QStringLiteral("gv=%1&did=%2&snr=%3&fwv=%4&gfwv=%5&uid=%6")
                     .arg(version)
                     .arg(deviceType)
                     .arg(serial)
                     .arg(ioFirmware)
                     .arg(coreFirmware)
                     .arg(quint32(uid)));
    return url;
}

UpdateChecker::Reply UpdateChecker::interpret(const QByteArray &body)
{
    const qsizetype end = body.indexOf('\0');
    QString text = QString::fromLatin1(end < 0 ? body : body.left(end));
    Reply reply;
    const QLatin1String replyToken("KORVALAREPLY");
    const QLatin1String disconnectToken("MUSTDISCONNECT");
    // Order matters: without the reply token the whole text is dropped, so neither later token can
    // act; a body holding all three tokens yields empty html with mustDisconnect still true.
    if (text.contains(replyToken))
        text.remove(replyToken);
    else
        text.clear();
    if (text.contains(disconnectToken)) {
        text.remove(disconnectToken);
        reply.mustDisconnect = true;
    }
    if (text.contains(QLatin1String("NOMESSAGE")))
        text.clear();
    reply.html = text;
    return reply;
}

void UpdateChecker::sendQuery(const QString &version, qint32 deviceType, qint32 serial, qint32 ioFirmware,
                              qint32 coreFirmware, qint32 uid)
{
    if (serviceUrl().isEmpty()) {
        qCDebug(lcMessages).noquote() << "message check turned off";
        return;
    }
    QNetworkRequest request(queryUrl(version, deviceType, serial, ioFirmware, coreFirmware, uid));
    request.setTransferTimeout(transferTimeoutMs);
    qCDebug(lcMessages).noquote() << "message query" << request.url().toString();
    QNetworkReply *reply = manager->get(request);
    // Stops a body that grows past the limit while it downloads; the aborted reply still reaches
    // readFinished, as an error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxReplyBytes)
            reply->abort();
    });
}

void UpdateChecker::readFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcMessages).noquote() << "message query failed:" << reply->errorString();
        return;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    // Reads one byte past the limit, so a body of exactly maxReplyBytes passes and anything longer
    // is caught.
    const QByteArray body = reply->read(maxReplyBytes + 1);
    if (body.size() > maxReplyBytes)
        return;
    const Reply r = interpret(body);
    emit showMessage(r.html, r.mustDisconnect);
}
