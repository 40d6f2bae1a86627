// The window as installed. installed.sh puts a copy of this program into an installed prefix's
// bin/ folder, beside the installed korvala, and starts it from a folder that has nothing of
// Korvala in it: the window it opens must take the offline guide and the report page's scripts
// from share/korvala of that prefix, show the guide when the documentation host cannot be
// reached, and draw the plots of a capture with the installed scripts.

#include "connection.h"
#include "helpview.h"
#include "mw.h"
#include "pagevalue.h"
#include "windowfixture.h"

#include <QErrorMessage>
#include <QWebEnginePage>
#include <cmath>

namespace {

// The torque set-point and the achieved velocity of a made-up half second.
QList<CaptureData> madeUpCapture()
{
    QList<CaptureData> channels = Connection::channelTable(1000.0);
    for (CaptureData &c : channels) {
        c.selected = c.key == QLatin1String("torqueref") || c.key == QLatin1String("velmeas");
        if (!c.selected)
            continue;
        for (int i = 0; i < 500; ++i)
            c.samples << QPointF(i * 0.001, std::sin(i * 0.02) * (c.key == QLatin1String("velmeas") ? 300 : 2));
    }
    return channels;
}

} // namespace

class InstalledWindowTest : public QObject
{
    Q_OBJECT

    QString share;
    QTemporaryDir data;
    QTemporaryDir temp;

private slots:
    void initTestCase()
    {
        share = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/korvala")).canonicalPath();
        QVERIFY2(QFileInfo(share + QStringLiteral("/help/Korvala.htm")).isFile(),
                 "this program checks an installation: run it from bin/ of an installed prefix");
        QVERIFY2(!QDir::current().exists(QStringLiteral("help")) && !QDir::current().exists(QStringLiteral("flot")),
                 "start it from a folder without Korvala's data");
        MessageLog::install();
        MW::setAgreementAnswer(MW::AgreementAnswer::Agree);
        const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(LocalHttpServer::closedPort());
        qputenv("KORVALA_DOC_BASE", unreachable.toLatin1());
        qputenv("KORVALA_MESSAGE_URL", unreachable.toLatin1());
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }

    void guideAndPlotsComeFromTheInstallation()
    {
        MW w;
        w.show();
        auto *help = w.findChild<HelpView *>(QStringLiteral("helpView"));

        // No documentation host: the installed offline guide, with its own title.
        QTRY_VERIFY_WITH_TIMEOUT(help->url().isLocalFile(), 30000);
        QCOMPARE(QFileInfo(help->url().toLocalFile()).canonicalFilePath(),
                 share + QStringLiteral("/help/Korvala.htm"));
        QTRY_VERIFY_WITH_TIMEOUT(!help->page()->title().isEmpty() && help->page()->title() != help->url().fileName(),
                                 10000);
        if (auto *notice = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog")))
            notice->close();

        // A capture's report page loads jQuery and flot from the installed folder and draws.
        w.plotCapture(madeUpCapture());
        QTRY_COMPARE_WITH_TIMEOUT(help->page()->title(), QStringLiteral("Flot Examples"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pageValue(help, QStringLiteral("typeof jQuery === 'function' && typeof jQuery.plot === 'function'"))
                                     .toBool(),
                                 10000);
        const QString scripts = pageValue(help, QStringLiteral("Array.from(document.scripts).filter(s => s.src)"
                                                               ".map(s => decodeURI(s.src)).join('\\n')"))
                                    .toString();
        QVERIFY2(scripts.contains(QStringLiteral("file://") + share + QStringLiteral("/flot/jquery.flot.js")),
                 qPrintable(scripts));
        // The torque plot holds the whole capture.
        QTRY_COMPARE_WITH_TIMEOUT(
            pageValue(help, QStringLiteral("$('#Torque').data('plot').getData()[0].data.length")).toInt(), 500, 10000);
    }
};

int main(int argc, char *argv[])
{
    prepareWebEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstalledWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_installed.moc"
