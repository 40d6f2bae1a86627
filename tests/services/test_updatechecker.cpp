// The online message check against a message service played by a local HTTP server: the query
// the service sees, what each kind of reply turns into, and the replies that must stay silent.

#include "localhttpserver.h"
#include "updatechecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class UpdateCheckerTest : public QObject
{
    Q_OBJECT

    LocalHttpServer service;
    QTemporaryDir settingsDir;

    // Sends the example drive's query and waits until the checker has handled the reply and let
    // it go.
    void queryAndWait(UpdateChecker &checker)
    {
        auto *manager = checker.findChild<QNetworkAccessManager *>();
        QVERIFY(manager);
        QSignalSpy finished(manager, &QNetworkAccessManager::finished);
        checker.sendQuery(QStringLiteral("1.6.0"), 1100, 4711, -1, 1300, -1);
        QVERIFY(finished.wait(10000));
        // The reply goes once control is back in the event loop.
        QPointer<QNetworkReply> reply = finished.first().first().value<QNetworkReply *>();
        QTRY_VERIFY(reply.isNull());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QVERIFY(service.port() != 0);
    }

    void init()
    {
        qputenv("KORVALA_MESSAGE_URL", service.base().toLatin1());
        service.targets.clear();
    }

    void theServiceSeesTheDrive()
    {
        service.setHandler([](const QString &) { return HttpAnswer{200, "KORVALAREPLYNOMESSAGE"}; });
        UpdateChecker checker;
        queryAndWait(checker);
        QCOMPARE(service.targets,
                 QStringList{"/korvalamessage.php?gv=1.6.0&did=1100&snr=4711&fwv=-1&gfwv=1300&uid=4294967295"});
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("mustDisconnect");
        QTest::newRow("message") << QByteArray("KORVALAREPLY<b>New firmware</b> for your drive") << "<b>New firmware</b> for your drive" << false;
        QTest::newRow("disconnect with message")
            << QByteArray("KORVALAREPLYMUSTDISCONNECT<p>Recalled drive</p>") << "<p>Recalled drive</p>" << true;
        QTest::newRow("no message") << QByteArray("KORVALAREPLY NOMESSAGE") << "" << false;
        QTest::newRow("disconnect without message") << QByteArray("KORVALAREPLY MUSTDISCONNECT NOMESSAGE") << "" << true;
        QTest::newRow("not the service") << QByteArray("<html><body>Welcome to our site</body></html>") << "" << false;
        QTest::newRow("not the service, asking to disconnect") << QByteArray("MUSTDISCONNECT please") << "" << false;
        QTest::newRow("tokens anywhere, blanks kept")
            << QByteArray("<p>a</p> KORVALAREPLY <p>b</p> KORVALAREPLY") << "<p>a</p>  <p>b</p> " << false;
        QTest::newRow("cut at a zero byte") << QByteArray("KORVALAREPLY<i>ok</i>\0MUSTDISCONNECT", 35) << "<i>ok</i>" << false;
        QTest::newRow("one byte per character") << QByteArray("KORVALAREPLYK\xe4ytt\xf6") << "K\u00e4ytt\u00f6" << false;
        QTest::newRow("empty body") << QByteArray() << "" << false;
    }

    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, html);
        QFETCH(bool, mustDisconnect);
        service.setHandler([body](const QString &) { return HttpAnswer{200, body}; });
        UpdateChecker checker;
        QSignalSpy shown(&checker, &UpdateChecker::showMessage);
        queryAndWait(checker);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().at(0).toString(), html);
        QCOMPARE(shown.first().at(1).toBool(), mustDisconnect);
    }

    // Failures of the service never reach the operator, and no signal goes out at all.
    void silentFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<bool>("refused");
        QTest::newRow("not found") << 404 << QByteArray("KORVALAREPLYMUSTDISCONNECT") << false << false;
        QTest::newRow("server error") << 500 << QByteArray("KORVALAREPLY<b>x</b>") << false << false;
        QTest::newRow("hung up") << 200 << QByteArray() << true << false;
        QTest::newRow("nobody listening") << 200 << QByteArray() << false << true;
        // A reply far beyond any message is no service reply, whatever it says.
        QTest::newRow("oversized")
            << 200 << QByteArray("KORVALAREPLYMUSTDISCONNECT") + QByteArray(UpdateChecker::maxReplyBytes, 'x') << false
            << false;
    }

    void silentFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hangUp);
        QFETCH(bool, refused);
        service.setHandler([=](const QString &) { return HttpAnswer{status, body, hangUp}; });
        if (refused)
            qputenv("KORVALA_MESSAGE_URL",
                    QStringLiteral("http://127.0.0.1:%1").arg(LocalHttpServer::closedPort()).toLatin1());
        UpdateChecker checker;
        QSignalSpy shown(&checker, &UpdateChecker::showMessage);
        queryAndWait(checker);
        QCOMPARE(shown.size(), 0);
        // The access manager sends a GET once more when the connection closes without an answer.
        QCOMPARE(service.targets.isEmpty(), refused);
    }

    void serviceAddress_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("built in") << "" << "" << "http://www.quarneldevices.com/korvalamessage.php";
        QTest::newRow("settings store") << "" << "http://messages.example:8080/" << "http://messages.example:8080/korvalamessage.php";
        QTest::newRow("environment first") << "http://127.0.0.1:5000" << "http://messages.example" << "http://127.0.0.1:5000/korvalamessage.php";
        QTest::newRow("with the path already") << "http://127.0.0.1:5000/korvalamessage.php" << ""
                                               << "http://127.0.0.1:5000/korvalamessage.php";
        QTest::newRow("turned off in the environment") << "off" << "http://messages.example" << "";
        QTest::newRow("turned off in the settings") << "" << "OFF" << "";
    }

    // Turned off, the check sends nothing at all.
    void turnedOffSendsNothing()
    {
        qputenv("KORVALA_MESSAGE_URL", "off");
        service.setHandler([](const QString &) { return HttpAnswer{200, "KORVALAREPLYNOMESSAGE"}; });
        UpdateChecker checker;
        checker.sendQuery(QStringLiteral("1.6.0"), 1100, 4711, -1, 1300, -1);
        // A request is made at once, as a reply object of the access manager: there is none.
        QVERIFY(checker.findChildren<QNetworkReply *>().isEmpty());
        // The same query with the check on makes one, and the service sees only that one.
        qputenv("KORVALA_MESSAGE_URL", service.base().toLatin1());
        checker.sendQuery(QStringLiteral("1.6.0"), 1100, 4711, -1, 1300, -1);
        QCOMPARE(checker.findChildren<QNetworkReply *>().size(), 1);
        QTRY_COMPARE(service.targets.size(), 1);
    }

    void serviceAddress()
    {
        QFETCH(QString, environment);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        qputenv("KORVALA_MESSAGE_URL", environment.toLatin1());
        QSettings settings(QStringLiteral("Quarnel Devices"), QStringLiteral("Korvala"));
        if (stored.isEmpty())
            settings.remove(QStringLiteral("messageUrl"));
        else
            settings.setValue(QStringLiteral("messageUrl"), stored);
        settings.sync();
        QCOMPARE(UpdateChecker::serviceUrl().toString(), expected);
        settings.remove(QStringLiteral("messageUrl"));
    }
};

QTEST_MAIN(UpdateCheckerTest)
#include "test_updatechecker.moc"
