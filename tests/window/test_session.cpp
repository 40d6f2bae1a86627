// The window as a new operator meets it, offscreen: the first session from the agreement to the
// saved plot image and the disconnect, the help pane when the documentation host cannot be
// reached, the online message check, the port list, the firmware dialog and the motor
// measurement on the window's own demo drive. The plot page is checked by its pixels.
//
// The rendered plot page and the saved image are also written under <build>/window-screenshots.

#include "firmwarefile.h"
#include "helpview.h"
#include "mw.h"
#include "pagevalue.h"
#include "virtualbus.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QErrorMessage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QWebEnginePage>

namespace {

const int driveTimeout = 15000;
const QString demoNode = QStringLiteral("Quarnel Devices Lumo Pro at bus address 1");

// The first colour of the report's plot palette: every plot draws its first series in it.
bool isCurveBlue(QRgb p)
{
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    return b > 110 && b - r > 60 && b - g > 25 && g - r > 20;
}

// How much of the picture's width curves cover below the page's heading and link line, and how
// many curve pixels there are.
struct CurveCover
{
    int columns = 0;
    int pixels = 0;
};

CurveCover curveCover(const QImage &image)
{
    CurveCover c;
    for (int x = 0; x < image.width(); ++x) {
        bool hit = false;
        for (int y = 110; y < image.height(); ++y) {
            if (isCurveBlue(image.pixel(x, y))) {
                ++c.pixels;
                hit = true;
            }
        }
        if (hit)
            ++c.columns;
    }
    return c;
}

// Three plots, each with a curve across most of its width.
bool showsThreeCurves(const QImage &image)
{
    const CurveCover c = curveCover(image);
    return c.columns > image.width() / 2 && c.pixels > 3 * image.width() / 2;
}

QString screenshotDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../window-screenshots");
    QDir().mkpath(dir);
    return dir;
}

// The window's log line of a followed link: the address in double quotes.
bool linkFollowed(const QString &address)
{
    const QStringList lines = MessageLog::matching(address);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString &l) { return l.startsWith(QLatin1Char('"') + address); });
}

// Where an element of the page is, in the view's pixels.
QRect elementRect(QWebEngineView *view, const QString &selector)
{
    const QVariantList r =
        pageValue(view, QStringLiteral("(function(){var r=document.querySelector('%1').getBoundingClientRect();"
                                       "return [r.left,r.top,r.width,r.height];})()")
                            .arg(selector))
            .toList();
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

// The largest time the Torque plot shows now.
double torqueTimeShown(QWebEngineView *view)
{
    return pageValue(view, QStringLiteral("$('#Torque').data('plot').getAxes().xaxis.max")).toDouble();
}

// What the view shows now, from its render widget.
QImage viewImage(QWebEngineView *view)
{
    return view->focusProxy()->grab().toImage();
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QString documentTitle(QWebEngineView *view)
{
    return view->page()->title();
}

// The largest pause of the window's event loop while it is being watched: a window that waits
// for the drive shows up here.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        clock.start();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            longest = qMax(longest, clock.restart());
        });
        timer.start();
    }
    qint64 longest = 0;

private:
    QElapsedTimer clock;
    QTimer timer;
};

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir settingsDir;
    std::unique_ptr<WindowWorld> world;

    QLabel *status(MW &w) { return widget<QLabel>(&w, "statusLabel"); }

    // Searches the bus through the Connect page and opens `node`, as the operator does; waits
    // until the window shows the drive. A search that does not list the node is cancelled and
    // made again, up to three times: a drive that answers a probe after its time-out is taken by
    // the bus library for the next address probed (replies are not matched to the address
    // asked), which a loaded machine can bring about with the virtual drive.
    // `seen` gets the node list the drive was opened from, `searching` the connect button's text
    // right after the click.
    bool connectThroughTheWindow(MW &w, const QString &node = demoNode, SeenBox *seen = nullptr,
                                 QString *searching = nullptr)
    {
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(1);
        QElapsedTimer t;
        if (!searchAndOpen(w, node, seen, searching, &t))
            return false;
        // Connected is enough once the time is up, even before the model shows.
        return waitWindowConnected(&w, int(qMax<qint64>(0, driveTimeout - t.elapsed()))) ||
               status(w)->text() == QLatin1String("Connected");
    }

    // Presses Connect and opens `node` from the list; searches again (up to three times) when a
    // loaded machine made the drive miss the scan's short time-out. `t` runs from the last search.
    bool searchAndOpen(MW &w, const QString &node, SeenBox *seen, QString *searching, QElapsedTimer *t)
    {
        for (int search = 0; search < 3; ++search) {
            BoxAnswerer op({QStringLiteral("node:") + node});
            QTest::mouseClick(widget<QPushButton>(&w, "connect_button"), Qt::LeftButton);
            if (searching)
                *searching = widget<QPushButton>(&w, "connect_button")->text();
            t->start();
            (void)QTest::qWaitFor([&] { return !op.seen.isEmpty(); }, driveTimeout);
            if (seen)
                *seen = op.seen.value(0);
            if (op.queue.isEmpty())
                return true;
            qWarning("node list without \"%s\": %s", qPrintable(node),
                     qPrintable(op.seen.value(0).items.join(QLatin1String(" | "))));
        }
        return false;
    }

    void selectOnly(MW &w, const QStringList &channels)
    {
        const auto boxes = widget(&w, "page_testing")->findChildren<QCheckBox *>();
        for (QCheckBox *box : boxes)
            if (box->objectName().startsWith(QLatin1String("Scope"), Qt::CaseInsensitive))
                box->setChecked(channels.contains(box->objectName()));
    }

private slots:
    void initTestCase()
    {
        MessageLog::install();
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        world = std::make_unique<WindowWorld>();
        // The machine's own serial ports play no part here.
        MW::setPortEnumerator([] { return QList<SerialPortDescription>(); });
    }

    void init()
    {
        MessageLog::clear();
        MW::setAgreementAnswer(MW::AgreementAnswer::Agree);
        qputenv("KORVALA_DOC_BASE", world->docs.base().toLatin1());
        world->messages.setHandler([](const QString &) { return HttpAnswer{200, "KORVALAREPLYNOMESSAGE"}; });
        world->messages.targets.clear();
    }

    void cleanup()
    {
        const QStringList unbound = MessageLog::matching(QStringLiteral("No matching signal"));
        QVERIFY2(unbound.isEmpty(), qPrintable(unbound.join(QLatin1Char('\n'))));
    }

    // ---- The first session ----

    void firstSession()
    {
        MW::setAgreementAnswer(MW::AgreementAnswer::Ask);
        BoxAnswerer agreement({QStringLiteral("I Agree")});
        MW w;
        QCOMPARE(agreement.seen.size(), 1);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *help = w.findChild<HelpView *>(QStringLiteral("helpView"));
        QTRY_COMPARE(help->url().toString(), world->docs.base() + QStringLiteral("/wiki/Korvala_user_guide"));
        QVERIFY(widget(&w, "offlineHelpNotification")->isHidden());

        // The demo drive is offered last, and chosen, since no adapter is attached.
        QVERIFY(w.demoDrive());
        auto *ports = widget<QComboBox>(&w, "communicationInterface");
        QCOMPARE(ports->currentIndex(), ports->count() - 1);
        QCOMPARE(ports->currentText(),
                 QString::fromStdString(w.demoDrive()->devicePath()) + QStringLiteral(" Virtual drive (demo)"));

        // Search: the button says so until the drives found are listed.
        {
            widget<QListWidget>(&w, "pageSelector")->setCurrentRow(1);
            QTRY_COMPARE(help->url().toString(),
                         world->docs.base() + QStringLiteral("/wiki/Korvala_user_guide/Connect"));
            // Collected on the test's thread: the worker emits on its own.
            QObject here;
            QStringList statuses;
            connect(&w.worker(), &Connection::statusChanged, &here,
                    [&statuses](bool, const QString &text) { statuses << text; });
            SeenBox nodes;
            QString searching;
            QVERIFY(connectThroughTheWindow(w, demoNode, &nodes, &searching));
            QCOMPARE(searching, QStringLiteral("Searching devices..."));
            // Nothing failed on the way.
            QVERIFY2(!statuses.contains(QLatin1String("Last command failed because not connected")),
                     "the search reported a failure");
            QCOMPARE(nodes.title, QStringLiteral("Connect device"));
            QCOMPARE(nodes.items, QStringList{demoNode});
            auto *connectButton = widget<QPushButton>(&w, "connect_button");
            QCOMPARE(connectButton->text(), QStringLiteral("Connect to drive"));
            QVERIFY(!connectButton->isEnabled());
            QVERIFY(!ports->isEnabled());
        }
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(&w, "HWMODEL")->text(), QStringLiteral("Quarnel Devices Lumo Pro"),
                                  driveTimeout);
        bool isNumber = false;
        QVERIFY(widget<QLabel>(&w, "HWSERIAL")->text().toInt(&isNumber) > 0 && isNumber);
        QCOMPARE(widget<QComboBox>(&w, "ScopeSampleRate")->itemText(7), QStringLiteral("20000 Hz"));
        // The message service was asked about this drive, and had nothing to say.
        QTRY_COMPARE(world->messages.targets.size(), 1);
        QVERIFY(world->messages.targets.first().startsWith(QStringLiteral("/korvalamessage.php?gv=1.6.0&did=11001&")));
        QTRY_COMPARE(MessageLog::matching(QStringLiteral("mustdisconnect false")).size(), 1);
        QVERIFY(!w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"))->isVisible());

        // The device state goes to the clipboard as plain text.
        auto *statusRegister = widget<QLabel>(&w, "statusRegister");
        QTRY_VERIFY_WITH_TIMEOUT(!statusRegister->text().isEmpty(), driveTimeout);
        QTest::mouseClick(widget<QPushButton>(&w, "copyDeviceStateToClipboard"), Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(!copied.trimmed().isEmpty());
        QVERIFY2(!copied.contains(QLatin1Char('<')), qPrintable(copied));

        // Tune a gain and apply it: the drive has it.
        VirtualDrive *drive = w.demoDrive()->drive(0);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(4);
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        const int gain = kvp->value() + 50;
        kvp->setValue(gain);
        QTest::mouseClick(widget<QPushButton>(&w, "apply_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(drive->parameter(202), gain, driveTimeout);

        // Enable the drive, let the test stimulus move the axis and capture three channels; the
        // report replaces the help page and its plots are drawn.
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(1);
        QTest::mouseClick(widget<QPushButton>(&w, "enable_drive"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(drive->isEnabled(), driveTimeout);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(6);
        QVERIFY(widget(&w, "apply_button")->isHidden());
        auto *stimulus = widget<QCheckBox>(&w, "stimulusEnabled");
        stimulus->setChecked(true);
        QVERIFY(!widget(&w, "setAbs1")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(drive->setpoint() != 0, driveTimeout);
        selectOnly(w, {QStringLiteral("ScopeTorqRef"), QStringLiteral("ScopeVelMeas"), QStringLiteral("ScopeHVBus")});
        auto *capture = widget<QPushButton>(&w, "ScopeCaptureNow");
        QTest::mouseClick(capture, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(documentTitle(help), QStringLiteral("Flot Examples"), driveTimeout);
        QCOMPARE(capture->text(), QStringLiteral("Start capture"));
        QTRY_VERIFY_WITH_TIMEOUT(showsThreeCurves(viewImage(help)), 10000);
        QVERIFY(viewImage(help).save(screenshotDir() + QStringLiteral("/session-plots.png")));
        // Esc stops the drive and the stimulus.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!stimulus->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!drive->isEnabled(), driveTimeout);
        QVERIFY(widget(&w, "setAbs1")->isEnabled());
        QFile csv(QDir::temp().filePath(QStringLiteral("plot.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readLine().trimmed(), QByteArray("Time;Torque setpoint [A];Velocity achieved;HV bus voltage [VDC]"));
        csv.close();

        // Click and drag on a graph zooms into what was marked.
        const double wholeCapture = torqueTimeShown(help);
        QVERIFY(wholeCapture > 0.1);
        const QRect torque = elementRect(help, QStringLiteral("#Torque"));
        QVERIFY(!torque.isNull());
        {
            QWidget *page = help->focusProxy();
            const QPoint from = torque.topLeft() + QPoint(torque.width() * 3 / 10, torque.height() / 4);
            const QPoint to = torque.topLeft() + QPoint(torque.width() * 6 / 10, torque.height() * 3 / 4);
            QTest::mouseMove(page, from);
            QTest::mousePress(page, Qt::LeftButton, {}, from);
            for (int i = 1; i <= 10; ++i)
                QTest::mouseMove(page, from + (to - from) * i / 10, 10);
            QTest::mouseRelease(page, Qt::LeftButton, {}, to, 10);
        }
        QTRY_VERIFY(torqueTimeShown(help) < wholeCapture * 0.8);
        QVERIFY(viewImage(help).save(screenshotDir() + QStringLiteral("/session-zoomed.png")));

        // The plots stay while the operator moves between pages.
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(1);
        QCOMPARE(documentTitle(help), QStringLiteral("Flot Examples"));

        // "Save as file" in the page: the graphs as a PNG at most 1100 pixels wide.
        const QString png = world->temp.filePath(QStringLiteral("graphs.png"));
        {
            BoxAnswerer op({QStringLiteral("file:") + png});
            QSignalSpy saved(&w, &MW::testResultsSaved);
            // A click on the page's own link.
            const QRect link = elementRect(help, QStringLiteral("a[href*=exportpdf]"));
            QVERIFY(!link.isNull());
            QWidget *page = help->focusProxy();
            QTest::mouseMove(page, link.center());
            QTest::mousePress(page, Qt::LeftButton, {}, link.center());
            QTest::mouseRelease(page, Qt::LeftButton, {}, link.center(), 50);
            QTRY_VERIFY(linkFollowed(QStringLiteral("qdext://exportpdf")));
            QVERIFY(saved.wait(20000));
            QCOMPARE(saved.first().at(1).toBool(), true);
            QCOMPARE(op.seen.size(), 1);
            QCOMPARE(op.seen.first().title, QStringLiteral("Save graphs to file"));
            QCOMPARE(op.seen.first().text, QStringLiteral("Portable Network Graphics (*.png)"));
            QCOMPARE(op.seen.first().items.value(0).section(QLatin1Char('/'), -1), QStringLiteral("graphs.png"));
        }
        QImage image(png);
        QVERIFY(!image.isNull());
        QVERIFY2(image.width() <= 1100 && image.width() >= 400, qPrintable(QString::number(image.width())));
        // Three plots of 400 pixels and the parameter table below them: taller than the pane.
        QVERIFY2(image.height() > 3 * 400 && image.height() > help->height(), qPrintable(QString::number(image.height())));
        QVERIFY(showsThreeCurves(image));
        QVERIFY(image.save(screenshotDir() + QStringLiteral("/session-graphs.png")));

        // "Restore zoom" draws the page again without rewriting the capture file; "Switch to
        // help browser" brings back the current page's help.
        QVERIFY(QFile::remove(csv.fileName()));
        w.browserLinkClicked(QUrl(QStringLiteral("qdext://reloadplots")));
        QTRY_VERIFY_WITH_TIMEOUT(showsThreeCurves(viewImage(help)), 10000);
        QTRY_COMPARE(torqueTimeShown(help), wholeCapture);
        QVERIFY(!csv.exists());
        w.browserLinkClicked(QUrl(QStringLiteral("qdext://showhelp")));
        QTRY_COMPARE(help->url().toString(), world->docs.base() + QStringLiteral("/wiki/Korvala_user_guide/Connect"));

        // Disconnect with an edit not applied and an applied one not saved: both questions, and
        // leaving without either writes nothing.
        auto *kvi = widget<QSpinBox>(&w, "KVI");
        const int integralOnDrive = drive->parameter(203);
        kvi->setValue(kvi->value() + 7);
        {
            BoxAnswerer op({QStringLiteral("Continue without applying"), QStringLiteral("Discard changes")});
            QTest::mouseClick(widget<QPushButton>(&w, "disconnect_button"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Disconnected"), driveTimeout);
            QCOMPARE(op.seen.size(), 2);
            QCOMPARE(op.seen.at(0).informativeText,
                     QStringLiteral("Do you wish to apply changes to drive now? You may also choose Abort to go back."));
            QCOMPARE(op.seen.at(1).informativeText, QStringLiteral("Do you wish to save active settings to drive now? "
                                                                   "You may also choose Abort to go back."));
        }
        QCOMPARE(drive->parameter(203), integralOnDrive);
        QCOMPARE(drive->parameter(202), gain);
        QVERIFY(widget<QPushButton>(&w, "connect_button")->isEnabled());
        QCOMPARE(widget<QLabel>(&w, "HWMODEL")->text(), QString());
    }

    // ---- Help ----

    void helpIsOfflineAtOnceWithoutTheHost()
    {
        const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(LocalHttpServer::closedPort());
        qputenv("KORVALA_DOC_BASE", unreachable.toLatin1());
        QElapsedTimer clock;
        clock.start();
        MW w;
        auto *help = w.findChild<HelpView *>(QStringLiteral("helpView"));
        auto *notice = widget<QLabel>(&w, "offlineHelpNotification");
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        // Before the window is on screen (the agreement still open) the notice waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(MessageLog::matching(QStringLiteral("LOAD TIMEOUTED")).size(), 1, 20000);
        QVERIFY2(clock.elapsed() < 30000, "the offline copy came only after the time-out");
        QVERIFY(!errors->isVisible());
        w.show();
        QTRY_VERIFY(notice->isVisible());
        QTRY_VERIFY(help->url().isLocalFile());
        QCOMPARE(help->url().fileName(), QStringLiteral("Korvala.htm"));
        QVERIFY(QFileInfo::exists(help->url().toLocalFile()));
        QTRY_VERIFY(errors->isVisible());
        QVERIFY(errors->findChild<QTextEdit *>()->toPlainText().contains(QStringLiteral(
            "Loading of online documentation Wiki failed (no internet?), displaying an offline copy. It is advised "
            "to check out latest documentation at ")));
        QCOMPARE(MessageLog::matching(QStringLiteral("LOAD TIMEOUTED")).size(), 1);
        QVERIFY(notice->text().contains(unreachable + QStringLiteral("/wiki")));
        errors->close();

        // From now on every page comes from the offline copy, without asking the host again.
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(5);
        QTRY_COMPARE(help->url().fileName(), QStringLiteral("Fault limits tab.htm"));
        QTRY_COMPARE(documentTitle(help).isEmpty(), false);
        QVERIFY(notice->isVisible());
        QCOMPARE(MessageLog::matching(QStringLiteral("LOAD TIMEOUTED")).size(), 1);
        QVERIFY(!errors->isVisible());
    }

    // ---- The message check ----

    void messageQueryForIdentifiedDrivesOnly()
    {
        world->messages.setHandler([](const QString &) { return HttpAnswer{200, "KORVALAREPLY<b>Firmware 1.1 is out</b>"}; });
        MW w;
        Parameters set = w.currentParameters();
        auto put = [&set](const char *name, double value) {
            Parameter p = set.get(QLatin1String(name));
            p.value = value;
            set.set(p);
        };
        put("HWTYPE", 1100);
        put("HWSERIAL", 4711);
        put("FWVER", -1);
        put("UID", -1);
        // Not identified: a set from a file, or a drive that reports no core firmware.
        put("QCFWVER", -1);
        w.paramsRetreived(set, true);
        put("QCFWVER", 0);
        w.paramsRetreived(set, false);
        put("QCFWVER", 1300);
        w.paramsRetreived(set, false);

        QTRY_COMPARE(MessageLog::matching(QStringLiteral("mustdisconnect")).size(), 1);
        QCOMPARE(world->messages.targets,
                 QStringList{"/korvalamessage.php?gv=1.6.0&did=1100&snr=4711&fwv=-1&gfwv=1300&uid=4294967295"});
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        QVERIFY(errors->isVisible());
        QVERIFY(errors->findChild<QTextEdit *>()->toPlainText().contains(QStringLiteral("Firmware 1.1 is out")));
    }

    void messageOrdersDisconnect()
    {
        world->messages.setHandler(
            [](const QString &) { return HttpAnswer{200, "KORVALAREPLYMUSTDISCONNECT<p>This drive must be serviced</p>"}; });
        MW w;
        w.show();
        QElapsedTimer t;
        QVERIFY(searchAndOpen(w, demoNode, nullptr, nullptr, &t));
        // The drive is let go as soon as the service has had its say about it; the message stays
        // on screen.
        QTRY_COMPARE_WITH_TIMEOUT(world->messages.targets.size(), 1, driveTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Disconnected"), driveTimeout);
        QCOMPARE(MessageLog::matching(QStringLiteral("mustdisconnect true")).size(), 1);
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        QVERIFY(errors->isVisible());
        QVERIFY(errors->findChild<QTextEdit *>()->toPlainText().contains(QStringLiteral("This drive must be serviced")));
        QVERIFY(widget<QPushButton>(&w, "connect_button")->isEnabled());
    }

    // ---- The port list ----

    void portList_data()
    {
        QTest::addColumn<QList<SerialPortDescription>>("ports");
        QTest::addColumn<QStringList>("items"); // without the demo drive's item, which comes last
        QTest::addColumn<int>("current");       // -1: the demo drive
        auto port = [](const char *name, const char *path, quint16 vid = 0, quint16 pid = 0) {
            SerialPortDescription d;
            d.portName = QLatin1String(name);
            d.physicalName = QLatin1String(path);
            d.vendorId = vid;
            d.productId = pid;
            return d;
        };
        QTest::newRow("Corabus adapter on COM7")
            << QList<SerialPortDescription>{port("COM3", "COM3", 0x1234, 0x5678), port("COM7", "COM7", 0x0403, 0x6001)}
            << QStringList{"COM3", "COM7 Corabus V2 adapter"} << 1;
        QTest::newRow("the adapter's ids on another port are no adapter of a tty")
            << QList<SerialPortDescription>{port("ttyS0", "/dev/ttyS0", 0x0403, 0x6001)} << QStringList{"/dev/ttyS0"} << -1;
        QTest::newRow("USB serial ports, the later wins")
            << QList<SerialPortDescription>{port("ttyUSB0", "/dev/ttyUSB0"), port("ttyS4", "/dev/ttyS4"),
                                            port("ttyUSB1", "/dev/ttyUSB1")}
            << QStringList{"/dev/ttyUSB0 Possibly Corabus V2 adapter", "/dev/ttyS4",
                           "/dev/ttyUSB1 Possibly Corabus V2 adapter"}
            << 2;
        QTest::newRow("no adapter: the demo drive")
            << QList<SerialPortDescription>{port("ttyS0", "/dev/ttyS0"), port("ttyACM0", "/dev/ttyACM0")}
            << QStringList{"/dev/ttyS0", "/dev/ttyACM0"} << -1;
        QTest::newRow("names of neither kind are left out")
            << QList<SerialPortDescription>{port("LPT1", "LPT1"), port("cu.usbserial", "/dev/cu.usbserial")}
            << QStringList{} << -1;
        QTest::newRow("no ports") << QList<SerialPortDescription>{} << QStringList{} << -1;
    }

    void portList()
    {
        QFETCH(QList<SerialPortDescription>, ports);
        QFETCH(QStringList, items);
        QFETCH(int, current);
        MW::setPortEnumerator([ports] { return ports; });
        MW w;
        MW::setPortEnumerator([] { return QList<SerialPortDescription>(); });
        auto *list = widget<QComboBox>(&w, "communicationInterface");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->itemText(i);
        QVERIFY(w.demoDrive());
        items << QString::fromStdString(w.demoDrive()->devicePath()) + QStringLiteral(" Virtual drive (demo)");
        QCOMPARE(shown, items);
        QCOMPARE(list->currentIndex(), current < 0 ? int(items.size()) - 1 : current);
    }

    // A listed port that is not there: the search ends with the reason, and the operator can
    // try again at once.
    void aMissingPortIsReported()
    {
        SerialPortDescription gone;
        gone.portName = QStringLiteral("ttyUSB7");
        gone.physicalName = QStringLiteral("/dev/ttyUSB7-not-here");
        MW::setPortEnumerator([gone] { return QList<SerialPortDescription>{gone}; });
        MW w;
        MW::setPortEnumerator([] { return QList<SerialPortDescription>(); });
        w.show();
        auto *list = widget<QComboBox>(&w, "communicationInterface");
        QCOMPARE(list->currentText(), QStringLiteral("/dev/ttyUSB7-not-here Possibly Corabus V2 adapter"));
        auto *connectButton = widget<QPushButton>(&w, "connect_button");
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Connect failed"), driveTimeout);
        QCOMPARE(connectButton->text(), QStringLiteral("Connect to drive"));
        auto *errors = w.findChild<QErrorMessage *>(QStringLiteral("errorDialog"));
        QTRY_VERIFY(errors->isVisible());
        QVERIFY2(errors->findChild<QTextEdit *>()->toPlainText().contains(QStringLiteral("/dev/ttyUSB7-not-here")),
                 qPrintable(errors->findChild<QTextEdit *>()->toPlainText()));
        QVERIFY(connectButton->isEnabled());
    }

    // ---- Questions, files and commands ----

    // The save to the drive's memory asks about un-applied edits first; with nothing left to
    // apply or save, disconnecting asks nothing.
    void questionsGuardTheDrive()
    {
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        VirtualDrive *drive = w.demoDrive()->drive(0);
        const int32_t savedGain = drive->nvImage()[202];
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        const int gain = savedGain + 40;
        kvp->setValue(gain);
        auto *save = widget<QPushButton>(&w, "saveToFlash");
        {
            BoxAnswerer op({QStringLiteral("Abort")});
            QTest::mouseClick(save, Qt::LeftButton);
            QCOMPARE(op.seen.size(), 1);
            QCOMPARE(op.seen.first().text, QStringLiteral("Some paramets have been changed since last Apply. "
                                                          "Changed settings won't take effect before Apply."));
        }
        QVERIFY(w.hasUnappliedChanges());
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskSaveToDrive));
        {
            BoxAnswerer op({QStringLiteral("Apply settings")});
            QTest::mouseClick(save, Qt::LeftButton);
            QCOMPARE(op.seen.size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(drive->nvImage()[202], gain, driveTimeout);
        QCOMPARE(drive->parameter(202), gain);
        QTRY_VERIFY_WITH_TIMEOUT(!w.hasUnsavedChanges(), driveTimeout);
        {
            BoxAnswerer op({});
            QTest::mouseClick(widget<QPushButton>(&w, "disconnect_button"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Disconnected"), driveTimeout);
            QVERIFY(op.seen.isEmpty());
        }
    }

    // A save whose answer never came is not marked done: the window still holds the changes as
    // unsaved, so that a later disconnect or close asks again.
    void saveIsMarkedOnlyWhenTheDriveConfirmsIt()
    {
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        kvp->setValue(kvp->value() + 30);
        QTest::mouseClick(widget<QPushButton>(&w, "apply_button"), Qt::LeftButton);
        QVERIFY(w.hasUnsavedChanges());
        // The save command: 1 written to the command register, 554.
        w.demoDrive()->armFault({VD_LINE_DROP, 0}, [](const CbReceiver &r) {
            return r.expectedLength == 6 && r.payload[0] == 0x82 && r.payload[1] == 0x2A &&
                   r.payload[r.expectedLength - 1] == 0x01;
        });
        QTest::mouseClick(widget<QPushButton>(&w, "saveToFlash"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Disconnected"), driveTimeout);
        QVERIFY(w.demoDrive()->armedFaultHit());
        QVERIFY(w.hasUnsavedChanges());
    }

    void restartSuggestion()
    {
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        {
            BoxAnswerer op({QStringLiteral("Don't restart")});
            w.suggestDeviceRestart();
            QCOMPARE(op.seen.size(), 1);
            QCOMPARE(op.seen.first().text,
                     QStringLiteral("Some recently changed parameters or faults require drive restart (Permanent stop "
                                    "state is on). If this repeats, check parameters and device status page."));
            QCOMPARE(op.seen.first().informativeText, QStringLiteral("Do you wish to restart device now?"));
            QCOMPARE(sorted(op.seen.first().buttons), sorted({"Don't restart", "Restart drive now"}));
            QCOMPARE(op.seen.first().defaultButton, QStringLiteral("Restart drive now"));
        }
        QCOMPARE(status(w)->text(), QStringLiteral("Connected"));
        // The restart runs through the search for the drive, which comes back with its saved values.
        BoxAnswerer op({QStringLiteral("Restart drive now"), QStringLiteral("node:") + demoNode});
        w.suggestDeviceRestart();
        QCOMPARE(status(w)->text(), QStringLiteral("Restarting device"));
        QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Connected"), driveTimeout);
        QVERIFY(op.queue.isEmpty());
    }

    void settingsFilesThroughTheirDialogs()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("axis one.zev"));
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *kvp = widget<QSpinBox>(&w, "KVP");
        kvp->setValue(77);
        {
            // Typed without its extension: the file is still a .zev the open dialog lists.
            BoxAnswerer op({QStringLiteral("file:") + folder.filePath(QStringLiteral("axis one"))});
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(op.seen.size(), 1);
            QCOMPARE(op.seen.first().title, QStringLiteral("Save settings to file"));
            QCOMPARE(op.seen.first().text, QStringLiteral("Drive settings (*.zev)"));
            QCOMPARE(op.seen.first().items.value(0).section(QLatin1Char('/'), -1), QStringLiteral("settings.zev"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, driveTimeout);
        kvp->setValue(10);

        // The open dialog starts where the last file was; a cancelled one changes nothing.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        {
            BoxAnswerer op({QStringLiteral("file:")});
            QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
            QCOMPARE(op.seen.size(), 1);
            QCOMPARE(op.seen.first().informativeText, QDir(folder.path()).absolutePath());
        }
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskLoadFile));
        QCOMPARE(kvp->value(), 10);
        {
            BoxAnswerer op({QStringLiteral("file:") + file});
            QTest::mouseClick(widget<QPushButton>(&w, "load_settings_from_file"), Qt::LeftButton);
            QCOMPARE(op.seen.first().title, QStringLiteral("Open settings file"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(kvp->value(), 77, driveTimeout);
        // A set from a file waits for Apply.
        QVERIFY(w.hasUnappliedChanges());
    }

    void setpointButtonsAndShortcuts()
    {
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        VirtualDrive *drive = w.demoDrive()->drive(0);
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(6);
        widget<QSpinBox>(&w, "stimulusTarget1")->setValue(300);
        widget<QSpinBox>(&w, "stimulusTarget2")->setValue(-50);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const struct
        {
            Qt::Key key;
            int32_t setpoint;
        } steps[] = {{Qt::Key_1, 300}, {Qt::Key_3, 600}, {Qt::Key_4, 550}, {Qt::Key_2, -50}, {Qt::Key_0, 0}};
        for (const auto &step : steps) {
            QTest::keyClick(&w, step.key, Qt::AltModifier);
            QTRY_COMPARE_WITH_TIMEOUT(drive->setpoint(), step.setpoint, driveTimeout);
        }
        QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(&w, "setpointNow")->text(), QStringLiteral("Setpoint now: 0"),
                                  driveTimeout);

        // Ctrl+P opens the parameter overrides beside the window.
        auto *overrides = w.findChild<QDialog *>(QStringLiteral("overrideParams"));
        QVERIFY(!overrides->isVisible());
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(overrides->isVisible());
        QVERIFY(!overrides->isModal());
    }

    // ---- Drive commands that take time ----

    void firmwareInstallation()
    {
        QTemporaryDir files;
        const QString bad = files.filePath(QStringLiteral("notes.qdf"));
        const QString good = files.filePath(QStringLiteral("lumo-pro.qdf"));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("This is not firmware.");
        }
        {
            QList<quint16> io(300), core(200);
            for (int i = 0; i < io.size(); ++i)
                io[i] = quint16(0x2000 + i);
            for (int i = 0; i < core.size(); ++i)
                core[i] = quint16(0x5000 + 3 * i);
            QFile f(good);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(firmwareFileBytes(11001, io, &core));
        }

        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        const QString inLoader = demoNode + QStringLiteral(" in firmware upgrade mode");
        BoxAnswerer op({QStringLiteral("node:") + inLoader, QStringLiteral("file:") + bad,
                        QStringLiteral("node:") + inLoader, QStringLiteral("file:") + good,
                        QStringLiteral("node:Quarnel Devices Lumo Pro at bus address 16")});
        StallWatch stalls;

        QTest::mouseClick(widget<QPushButton>(&w, "restartToDFUMode"), Qt::LeftButton);
        QCOMPARE(status(w)->text(), QStringLiteral("Restarting device"));
        auto *dialog = w.findChild<QDialog *>(QStringLiteral("firmwareUpgradeDlg"));
        auto *log = dialog->findChild<QPlainTextEdit *>(QStringLiteral("log"));
        auto *openFile = dialog->findChild<QPushButton *>(QStringLiteral("openFile"));
        auto *close = dialog->findChild<QPushButton *>(QStringLiteral("close"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), driveTimeout);
        QVERIFY(dialog->isModal());
        QVERIFY(log->toPlainText().contains(QStringLiteral("Connected to device in firmware upgrade mode")));

        // A file that is no firmware: said in the log, nothing sent, and the drive is found again.
        QTest::mouseClick(openFile, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("Error: Unknown file type")), driveTimeout);
        QCOMPARE(op.seen.at(1).title, QStringLiteral("Open firmware file"));
        QCOMPARE(op.seen.at(1).text, QStringLiteral("Firmware file (*.qdf)"));
        QVERIFY(close->isEnabled());
        // Found again in its loader: a new attempt can start.
        QTRY_VERIFY_WITH_TIMEOUT(openFile->isEnabled(), driveTimeout);
        QCOMPARE(status(w)->text(), QStringLiteral("Connected"));

        QTest::mouseClick(openFile, Qt::LeftButton);
        QTRY_VERIFY(!openFile->isEnabled() && !close->isEnabled());
        // Esc does not hide the log of a running upgrade.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("All done with success!")), 90000);
        QVERIFY(log->toPlainText().contains(QStringLiteral("Uploaded bytes: 640")));
        QVERIFY(close->isEnabled());
        // The new firmware answers at its one-time address.
        QTRY_VERIFY_WITH_TIMEOUT(op.queue.isEmpty(), driveTimeout);
        QCOMPARE(op.seen.last().items, QStringList{QStringLiteral("Quarnel Devices Lumo Pro at bus address 16")});
        QTRY_COMPARE_WITH_TIMEOUT(status(w)->text(), QStringLiteral("Connected"), driveTimeout);
        QCOMPARE(w.demoDrive()->drive(0)->inLoader(), false);

        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QVERIFY(log->toPlainText().isEmpty());
        QVERIFY(!w.worker().pendingTasks().contains(Connection::TaskDisconnect));
        QCOMPARE(status(w)->text(), QStringLiteral("Connected"));
        QVERIFY2(stalls.longest < 1500, qPrintable(QString::number(stalls.longest)));
    }

    void measurementKeepsTheWindowAlive()
    {
        MW w;
        w.show();
        QVERIFY(connectThroughTheWindow(w));
        auto *busy = w.findChild<QDialog *>(QStringLiteral("busyDialog"));
        StallWatch stalls;
        widget<QListWidget>(&w, "pageSelector")->setCurrentRow(3);
        QTest::mouseClick(widget<QPushButton>(&w, "measureRLbutton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(busy->isVisible(), driveTimeout);
        QCOMPARE(busy->windowModality(), Qt::ApplicationModal);
        QTRY_VERIFY_WITH_TIMEOUT(!busy->isVisible(), 30000);
        QCOMPARE(status(w)->text(), QStringLiteral("Connected"));
        QVERIFY2(stalls.longest < 1500, qPrintable(QString::number(stalls.longest)));
    }
};

int main(int argc, char *argv[])
{
    prepareWebEngine();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    SessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_session.moc"
