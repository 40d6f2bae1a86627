// The online message check: after a drive has been identified, the window asks the maker's
// message service whether it has a word for this program version and this drive (a firmware
// warning, for example). The service may also order the program to disconnect from the drive.
//
// Lives on the window's thread; replies arrive there through the event loop. Several queries may
// be in flight; each reply is handled by itself. Network failures, statuses other than 200 and
// oversized replies are never shown to the operator: they produce no signal at all.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);

    // The service's address: the environment variable KORVALA_MESSAGE_URL, else the settings
    // store's "messageUrl" key, else the maker's host. The value names the service's host (with
    // scheme and port, e.g. "http://127.0.0.1:8080"); the query path /korvalamessage.php is
    // appended unless the value already ends with it. The value "off" turns the check off: the
    // address is then empty and no query is ever sent.
    static QUrl serviceUrl();

    // The query for one drive, ready to send: /korvalamessage.php?gv=..&did=..&snr=..&fwv=..
    // &gfwv=..&uid=.., the numbers in signed decimal except `uid`, whose 32-bit pattern is sent
    // unsigned.
    static QUrl queryUrl(const QString &version, qint32 deviceType, qint32 serial, qint32 ioFirmware,
                         qint32 coreFirmware, qint32 uid);

    // What a status-200 reply body says: the bytes before the first zero byte, one byte per
    // character. A body without "KORVALAREPLY" says nothing (empty text, no disconnect);
    // "MUSTDISCONNECT" orders a disconnect; "NOMESSAGE" empties the text. The tokens are removed,
    // whatever surrounded them stays.
    struct Reply
    {
        QString html;
        bool mustDisconnect = false;
    };
    static Reply interpret(const QByteArray &body);

    // Replies longer than this are not a service reply: the transfer is abandoned.
    static constexpr qint64 maxReplyBytes = 64 * 1024;

    // Sends one HTTP GET and returns at once.
    void sendQuery(const QString &version, qint32 deviceType, qint32 serial, qint32 ioFirmware,
                   qint32 coreFirmware, qint32 uid);

signals:
    void showMessage(QString htmlmessage, bool mustDisconnect);

private slots:
    void readFinished(QNetworkReply *reply);

private:
    QNetworkAccessManager *manager;
};
