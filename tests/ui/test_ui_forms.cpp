// The window and dialog forms, built as the window builds them: object names, widget kinds,
// captions, ranges and lists, initial visibility, the connections and buddies made while
// building, and how each page lays out at the window's first-start size of 1300 x 730.
//
// Each page is also written as a PNG under <build>/ui-screenshots for a person to look at.

#include "ui_busydialog.h"
#include "ui_firmwareupgradedlg.h"
#include "ui_mw.h"
#include "ui_overrideparams.h"
#include "ui_selectbusnode.h"

#include <QtTest>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

namespace {

// Where a widget sits in its grid, if it sits in one.
struct Cell {
    // Null when no grid under the root holds the widget; then row and column stay -1 and both
    // spans stay 0.
    QGridLayout *grid = nullptr;
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
};

// Searches every grid layout under root, at any depth, and returns the first one that holds w as a
// direct item, with its position. If none does, the Cell is empty.
Cell cellOf(QWidget *root, QWidget *w)
{
    Cell c;
    const auto grids = root->findChildren<QGridLayout *>();
    for (QGridLayout *g : grids) {
        const int i = g->indexOf(w);
        if (i >= 0) {
            c.grid = g;
            // A widget placed at row 3 over two rows reports row 3 with rowSpan 2.
            g->getItemPosition(i, &c.row, &c.column, &c.rowSpan, &c.columnSpan);
            return c;
        }
    }
    return c;
}

// Null for an empty Cell, an empty position, or a position holding a spacer or a nested layout
// instead of a widget. A widget that spans cells is found from any cell it covers, and the brace
// check in scalingLabelSpansMultiplierAndDivider depends on that.
QWidget *widgetAt(const Cell &c, int row, int column)
{
    if (!c.grid)
        return nullptr;
    QLayoutItem *item = c.grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// The caption a person reads for a widget: a group's title, a button's own text, or the label
// at the start of its grid row.
QString captionOf(QWidget *root, QWidget *w)
{
    // A group box's title and a push button's own text win even when a label heads their grid row.
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text();
    // Column 0 is taken as the caption column. A check box at column 1 of row 4 therefore reads
    // the label at row 4, column 0, and a widget that sits at column 0 itself gets no row caption.
    const Cell c = cellOf(root, w);
    if (c.grid && c.column > 0)
        if (auto *l = qobject_cast<QLabel *>(widgetAt(c, c.row, 0)))
            return l->text();
    // Check boxes and other non-push buttons use their own text only when no label heads their
    // row.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    // A visible placeholder, so a failed comparison shows that no caption was found instead of an
    // empty string.
    return QStringLiteral("<no caption>");
}

// The label right of a widget in its grid row.
QLabel *sideLabelOf(QWidget *root, QWidget *w)
{
    // The cell just past the widget's span: a widget at column 1 that spans 2 columns gets column
    // 3. The result is null when that cell holds no QLabel or when the widget is in no grid.
    const Cell c = cellOf(root, w);
    return qobject_cast<QLabel *>(widgetAt(c, c.row, c.column + c.columnSpan));
}

// Hidden on its own or through a container, up to the page (or window) it belongs to.
bool hiddenWithinPage(QWidget *w)
{
    // Walks up from w itself and stops before the top-level widget, so the window's own hidden
    // state never counts.
    for (QWidget *p = w; p && !p->isWindow(); p = p->parentWidget()) {
        // This check comes before the isHidden check. A page the stack has hidden therefore ends
        // the walk, and widgets on pages other than the current one are not reported as hidden.
        if (qobject_cast<QStackedWidget *>(p->parentWidget()))
            break;  // the stack hides every page but the current one
        if (p->isHidden())
            return true;
    }
    return false;
}

QStringList nonEmptyBlocks(const QString &html)
{
    // The document parses the markup, so the comparison is on the text a reader sees and not on
    // the HTML.
    QTextDocument doc;
    doc.setHtml(html);
    QStringList out;
    // Blocks that hold only white space are dropped, and kept blocks keep their own surrounding
    // spaces.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (!b.text().trimmed().isEmpty())
            out << b.text();
    return out;
}

bool blockIsBold(const QString &html, const QString &text)
{
    // Only the first block whose text matches exactly is checked. If no block matches, the result
    // is false.
    QTextDocument doc;
    doc.setHtml(html);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text() == text)
            return b.begin().fragment().charFormat().fontWeight() >= QFont::Bold;
    return false;
}

// The visible text of every link in a rich text, with its target.
QList<QPair<QString, QString>> linksIn(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    QList<QPair<QString, QString>> out;
    // Each anchor fragment becomes one entry. A link split into several fragments by a change of
    // format is listed once per fragment.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                out << qMakePair(it.fragment().text(), it.fragment().charFormat().anchorHref());
    return out;
}

bool sameImage(const QIcon &icon, const QString &path)
{
    // Both icons are drawn at 56 x 56, the page selector's icon size, and compared pixel by pixel.
    const QImage a = icon.pixmap(56, 56).toImage();
    const QImage b = QIcon(path).pixmap(56, 56).toImage();
    // Two null images would compare equal. The first check makes a missing or unreadable icon fail
    // instead.
    return !a.isNull() && a == b;
}

// NaN marks a column of numbers_data as not checked. numbers tests for it with std::isnan, because
// NaN compares unequal even to itself.
const double unchecked = std::nan("");

} // namespace

// The main window form and the override dialog are built once and shared by every test function.
// QtTest runs the private slots in declaration order, so changes one function makes are seen by
// the later ones. pagesAtFirstStartSize is last because it shows, resizes and hides the window.
class FormsTest : public QObject
{
    Q_OBJECT

    QMainWindow window;
    // The generated form for the main window; its members point into widgets owned by the window.
    Ui::MW ui;
    QDialog overrideDialog;
    // The override dialog's form. find and parameterWidgets also search this dialog.
    Ui::overrideParams overrideUi;

    template <class T = QWidget>
    T *find(const QString &name)
    {
        if (auto *w = window.findChild<T *>(name))
            return w;
        return overrideDialog.findChild<T *>(name);
    }

private slots:
    void initTestCase()
    {
        // Runs once before every other test function; all of them read these built widgets.
        ui.setupUi(&window);
        overrideUi.setupUi(&overrideDialog);
    }

    void windowFrame()
    {
        QCOMPARE(window.objectName(), QStringLiteral("MW"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Korvala"));
        // The size stored in the form. pagesAtFirstStartSize resizes to 1300 x 730 and checks the
        // layout there.
        QCOMPARE(window.size(), QSize(1583, 1096));
        QCOMPARE(window.iconSize(), QSize(64, 64));
        // Icons are compared by their pixels, against the large icon in the resource file.
        QVERIFY(sameImage(window.windowIcon(), QStringLiteral(":/icons/resourceSource/qdIconLarge.png")));

        auto *central = qobject_cast<QHBoxLayout *>(ui.centralWidget->layout());
        QVERIFY(central);
        QCOMPARE(central->spacing(), 6);
        QCOMPARE(central->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(ui.splitter->orientation(), Qt::Horizontal);
        QCOMPARE(ui.splitter->handleWidth(), 10);
        QCOMPARE(ui.splitter->count(), 2);
        // The pages pane comes first and the help pane second.
        QCOMPARE(ui.splitter->widget(0)->objectName(), QStringLiteral("verticalLayoutWidget"));
        QCOMPARE(ui.splitter->widget(1)->objectName(), QStringLiteral("verticalLayoutWidget_2"));
        // the help pane takes the width the pages leave
        QCOMPARE(ui.splitter->widget(0)->sizePolicy().horizontalStretch(), 0);
        QCOMPARE(ui.splitter->widget(1)->sizePolicy().horizontalStretch(), 1);

        QCOMPARE(ui.tools->spacing(), 6);
        QCOMPARE(ui.tools->contentsMargins(), QMargins());
        // Within the tools layout the page selector comes first, followed by the page stack.
        QCOMPARE(ui.tools->indexOf(ui.pageSelector), 0);
        QCOMPARE(ui.tools->indexOf(ui.pages), 1);
        QCOMPARE(ui.apply_button->text(), QStringLiteral("Apply [Alt+A]"));
        QVERIFY(!ui.apply_button->isDefault());
        // The apply button lies in the pages pane, not in the help pane.
        QVERIFY(ui.verticalLayoutWidget->isAncestorOf(ui.apply_button));

        QCOMPARE(ui.menu_File->title(), QStringLiteral("&File"));
        QVERIFY(ui.menu_File->actions().contains(ui.actionRaw_parameters));
        QCOMPARE(ui.actionRaw_parameters->text(), QStringLiteral("Parameter overrides"));
        // The override dialog opens from the File menu with Ctrl+P.
        QCOMPARE(ui.actionRaw_parameters->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        QCOMPARE(window.menuBar(), ui.menuBar);
        QCOMPARE(window.toolBarArea(ui.mainToolBar), Qt::TopToolBarArea);
        QCOMPARE(window.statusBar(), ui.statusBar);
    }

    void helpPane()
    {
        // The style sheet string is compared character for character, spacing included.
        QCOMPARE(ui.offlineHelpNotification->styleSheet(),
                 QStringLiteral("background-color: rgb(255, 239, 148);"));
        QCOMPARE(ui.offlineHelpNotification->margin(), 4);
        QVERIFY(ui.offlineHelpNotification->openExternalLinks());
        const QString note = ui.offlineHelpNotification->text();
        // Only the start of the notice's first paragraph is fixed; the link text that follows may
        // change.
        QVERIFY(nonEmptyBlocks(note).value(0).startsWith(QStringLiteral(
            "Displaying probably an outdated offline copy of help wiki! Check latest documentation at ")));
        QCOMPARE(linksIn(note).size(), 1);
        // Only the end of the link target is fixed, which leaves the host free.
        QVERIFY(linksIn(note).at(0).second.endsWith(QStringLiteral("/wiki")));

        QCOMPARE(ui.helpFrame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(ui.helpFrame->frameShadow(), QFrame::Sunken);
        auto *pane = qobject_cast<QVBoxLayout *>(ui.verticalLayoutWidget_2->layout());
        QVERIFY(pane);
        QCOMPARE(pane->contentsMargins(), QMargins());
        QCOMPARE(pane->indexOf(ui.offlineHelpNotification), 0);
        // Stretch 1 gives the help frame all the height the notification leaves.
        QCOMPARE(pane->stretch(pane->indexOf(ui.helpFrame)), 1);
        // the web view is put into this host at run time
        QVERIFY(ui.helpFrame->isAncestorOf(ui.helpViewHost));
        QVERIFY(ui.helpViewHost->layout());
        // The same 400 that pagesAtFirstStartSize requires of the laid-out width.
        QCOMPARE(ui.helpViewHost->minimumWidth(), 400);
    }

    void pages()
    {
        // The three lists are read in parallel: entry i of each describes page i, in stack and
        // selector order.
        const QStringList names = {"page_welcome", "page_connect", "page_goals", "page_motor",
                                   "page_gains", "page_fault", "page_testing"};
        const QStringList texts = {"Welcome!", "Connect", "Goals", "Machine", "Tuning", "Fault limits",
                                   "Testing"};
        const QStringList icons = {"Start.png", "connect-icon.png", "goals-gauge-icon.png",
                                   "machine-gear-icon.png", "tuning-Adjustable-Wrench-icon.png",
                                   "trafficlight3d.png", "Activity-Monitor-icon.png"};
        // The stack and the selector must have the same count, since the loop indexes both by the
        // same i.
        QCOMPARE(ui.pages->count(), names.size());
        QCOMPARE(ui.pageSelector->count(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(ui.pages->widget(i)->objectName(), names[i]);
            QCOMPARE(ui.pageSelector->item(i)->text(), texts[i]);
            QVERIFY2(sameImage(ui.pageSelector->item(i)->icon(), ":/icons/resourceSource/" + icons[i]),
                     qPrintable(icons[i]));
        }
        // no page is selected yet: the window's first selection must change it
        QVERIFY(ui.pageSelector->selectedItems().isEmpty());

        // Each pair is a page and the scroll area on it. The other pages have no scroll area, so
        // pagesAtFirstStartSize requires their widgets to fit inside the page itself.
        const QList<QPair<QString, QString>> scrolled = {
            {"page_goals", "scrollArea_2"}, {"page_motor", "scrollArea_3"}, {"page_testing", "scrollArea"}};
        for (const auto &[page, area] : scrolled) {
            auto *a = window.findChild<QScrollArea *>(area);
            QVERIFY2(a, qPrintable(area));
            QVERIFY(window.findChild<QWidget *>(page)->isAncestorOf(a));
            // A resizable scroll area sizes its content to the viewport, so the content's minimum
            // width can be compared with the viewport's width later.
            QVERIFY(a->widgetResizable());
        }
        // On the testing page the scrolled content is the frame that holds the three groups listed
        // for it in containers_data.
        QCOMPARE(ui.scrollArea->widget(), ui.frame);

        QListWidget *s = ui.pageSelector;
        // Icon mode with a static layout: items cannot be dragged around, and the drag settings
        // below forbid it as well.
        QCOMPARE(s->viewMode(), QListView::IconMode);
        QCOMPARE(s->iconSize(), QSize(56, 56));
        QCOMPARE(s->movement(), QListView::Static);
        QCOMPARE(s->dragDropMode(), QAbstractItemView::NoDragDrop);
        QVERIFY(!s->dragEnabled());
        // With both scroll bars off, the 100-pixel maximum height must hold the single icon row.
        QCOMPARE(s->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(s->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(s->minimumWidth(), 560);
        QCOMPARE(s->maximumHeight(), 100);
        QCOMPARE(s->spacing(), 0);
        QCOMPARE(s->batchSize(), 100);
        QVERIFY(s->isSelectionRectVisible());
    }

    void widgets_data()
    {
        // The data tag is the object name. The columns give the page it must lie on, its exact
        // class name, and the caption captionOf finds for it.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");

        // Keeps each row to one line. The name becomes the data tag, and widgets reads it back
        // through currentDataTag.
        const auto row = [](const char *name, const char *page, const char *kind, const QString &caption) {
            QTest::newRow(name) << QString::fromLatin1(page) << QString::fromLatin1(kind) << caption;
        };
        row("groupBox", "page_connect", "QGroupBox", "Connection to drive");
        row("communicationInterface", "page_connect", "QComboBox", "Communication interface device");
        row("connect_button", "page_connect", "QPushButton", "Connect to drive");
        row("disconnect_button", "page_connect", "QPushButton", "Disconnect from drive");
        row("groupBox_2", "page_connect", "QGroupBox", "Connected device info");
        row("HWMODEL", "page_connect", "QLabel", "Model");
        row("HWVER", "page_connect", "QLabel", "HW type ID");
        row("HWSERIAL", "page_connect", "QLabel", "Serial number");
        row("QCFWVER", "page_connect", "QLabel", "QuarnelCore firmware version");
        row("FWVER", "page_connect", "QLabel", "I/O side firmware version");
        row("BUILDREVISION", "page_connect", "QLabel", "Firmware revision ID");
        // A doubled ampersand in a title shows one ampersand. captionOf returns the stored title,
        // so the doubled form is compared.
        row("groupBox_15", "page_connect", "QGroupBox", "Load && Save file");
        row("load_settings_from_file", "page_connect", "QPushButton", "Load settings from file");
        row("save_settings_to_file", "page_connect", "QPushButton", "Save settings to file");
        row("driveControlsGroup", "page_connect", "QGroupBox", "Drive controls");
        row("enable_drive", "page_connect", "QPushButton", "Soft enable drive");
        row("force_enable", "page_connect", "QPushButton", "Force enable drive");
        row("disable_drive", "page_connect", "QPushButton", "Disable drive [Esc]");
        // The single & marks the mnemonic letter. This caption has two spaces before the bracket,
        // while clear_faults_2 has one.
        row("clear_faults", "page_connect", "QPushButton", "&Clear drive faults  [Alt+C]");
        row("saveToFlash", "page_connect", "QPushButton", "Save settings on drive non-volatile memory");
        row("restartDrive", "page_connect", "QPushButton", "Restart drive");
        row("restartToDFUMode", "page_connect", "QPushButton", "Install firmware");

        row("groupBox_7", "page_goals", "QGroupBox", "Drive function");
        row("CBO", "page_goals", "QSpinBox", "[CBO] CB Bus address offset");
        row("CM", "page_goals", "QComboBox", "[CM] Control mode");
        row("CEN", "page_goals", "QCheckBox", "[CEN] Require software enable");
        row("CEI", "page_goals", "QComboBox", "[CEI] Electrical interface");
        row("CEP", "page_goals", "QCheckBox", "[CEP] Require pulsing on enable input");
        row("groupBox_8", "page_goals", "QGroupBox", "Setpoint input signal");
        // The trailing space is part of the caption label's stored text.
        row("CRI", "page_goals", "QComboBox", "[CRI] Setpoint input ");
        row("CIS", "page_goals", "QCheckBox", "[CIS] Setpoint smoothning");
        row("MUL", "page_goals", "QSpinBox", "[MUL] Setpoint multiplier");
        row("DIV", "page_goals", "QSpinBox", "[DIV] Setpoint divider");
        row("CAO", "page_goals", "QDoubleSpinBox", "[CAO] Setpoint offset nulling");
        row("CED", "page_goals", "QCheckBox", "[CED] Enable direction input");
        row("motionDynamicsGroup", "page_goals", "QGroupBox", "Motion dynamics");
        row("CAL", "page_goals", "QSpinBox", "[CAL] Acceleration limit");
        row("CVL", "page_goals", "QSpinBox", "[CVL] Velocity limit");
        row("CSD", "page_goals", "QSpinBox", "[CSD] Stop deceleration");
        row("CRV", "page_goals", "QSpinBox", "[CRV] Error recovery velocity");
        row("homingGroup", "page_goals", "QGroupBox", "Homing");
        // A combo box gets its caption from the label at the start of its row, like the spin
        // boxes.
        row("HME", "page_goals", "QComboBox", "[HME] Homing enabled");
        row("HMS", "page_goals", "QComboBox", "[HMS] Home switch polarity");
        row("HMI", "page_goals", "QComboBox", "[HMI] Index pulse search");
        row("HMH", "page_goals", "QSpinBox", "[HMH] Hard stop detection threshold");
        row("HMT", "page_goals", "QDoubleSpinBox", "[HMT] Motor current limit during homing");
        row("HMV", "page_goals", "QSpinBox", "[HMV] Homing velocity limit");
        row("HMA", "page_goals", "QSpinBox", "[HMA] Homing acceleration limit");
        row("HMF", "page_goals", "QSpinBox", "[HMF] Offset move after homing");
        row("HFO", "page_goals", "QCheckBox", "[HFO] Full speed offset move");
        row("HLL", "page_goals", "QSpinBox", "[HLL] Position soft low limit");
        row("HHL", "page_goals", "QSpinBox", "[HHL] Position soft high limit");
        row("start_homing", "page_goals", "QPushButton", "Start homing now");
        row("abort_homing", "page_goals", "QPushButton", "Abort homing");
        row("groupBox_12", "page_goals", "QGroupBox", "Stopping && braking");
        row("BDD", "page_goals", "QSpinBox", "[BDD] Dynamic braking deceleration");
        row("BED", "page_goals", "QDoubleSpinBox", "[BED] Mech brake engage delay");
        row("BER", "page_goals", "QDoubleSpinBox", "[BER] Mech brake release delay");
        row("BAP", "page_goals", "QCheckBox", "[BAP] Mech brake assisted phasing");

        // The motor page rows; group boxes are captioned by their titles.
        row("mech", "page_motor", "QGroupBox", "Axis mechanics");
        row("AXT", "page_motor", "QComboBox", "[AXT] Axis type & units");
        row("AXS", "page_motor", "QDoubleSpinBox", "[AXS] Axis scale ");
        row("AXI", "page_motor", "QCheckBox", "[AXI] Invert direction");
        row("motorgroup", "page_motor", "QGroupBox", "Motor parameters");
        row("MT", "page_motor", "QComboBox", "[MT] Motor type");
        row("MMS", "page_motor", "QSpinBox", "[MMS] Maximum speed");
        row("MPC", "page_motor", "QSpinBox", "[MPC] Pole count");
        row("MCC", "page_motor", "QDoubleSpinBox", "[MCC] Continuous current limit");
        row("MMC", "page_motor", "QDoubleSpinBox", "[MMC] Peak current limit");
        row("MR", "page_motor", "QDoubleSpinBox", "[MR] Coil resistance");
        row("ML", "page_motor", "QDoubleSpinBox", "[ML] Coil inductance");
        row("measureRLbutton", "page_motor", "QPushButton", "Measure resistance && inductance");
        row("MTC", "page_motor", "QSpinBox", "[MTC] Thermal time constant");
        row("fbgroup", "page_motor", "QGroupBox", "Position feedback device");
        row("FBD", "page_motor", "QComboBox", "[FBD] Feedback device");
        row("FBR", "page_motor", "QSpinBox", "[FBR] Feedback device resolution");
        row("FBI", "page_motor", "QCheckBox", "[FBI] Invert feedback direction");
        row("FBH", "page_motor", "QComboBox", "[FBH] Hall sensors");
        row("dualfbgroup", "page_motor", "QGroupBox", "Velocity feedback device");
        row("FB2D", "page_motor", "QComboBox", "[FB2D] Feedback device");
        row("FB2R", "page_motor", "QSpinBox", "[FB2R] Feedback device resolution");
        row("FB2I", "page_motor", "QCheckBox", "[FB2I] Invert feedback direction");

        row("groupBox_3", "page_gains", "QGroupBox", "Torque controller");
        row("TBW", "page_gains", "QComboBox", "[TBW] Torque bandwidth limit");
        row("velgains", "page_gains", "QGroupBox", "Velocity controller gains");
        row("KVP", "page_gains", "QSpinBox", "[KVP] Velocity P gain");
        row("KVI", "page_gains", "QSpinBox", "[KVI] Velocity I gain");
        row("VFF", "page_gains", "QSpinBox", "[VFF] Velocity feed-forward gain");
        row("AFF", "page_gains", "QSpinBox", "[AFF] Acceleration feed-forward gain");
        row("posgains", "page_gains", "QGroupBox", "Position controller gains");
        row("KPP", "page_gains", "QSpinBox", "[KPP] Position P gain");
        row("AD", "page_gains", "QComboBox", "[AD] Anti-dither");
        row("PFF", "page_gains", "QDoubleSpinBox", "[PFF] Position feed-forward gain (%)");

        row("groupBox_4", "page_fault", "QGroupBox", "Drive fault limits");
        row("FOC", "page_fault", "QComboBox", "[FOC] Over current tolerance");
        row("FOV", "page_fault", "QDoubleSpinBox", "[FOV] Over voltage fault threshold");
        row("FUV", "page_fault", "QDoubleSpinBox", "[FUV] Under voltage fault threshold");
        row("groupBox_5", "page_fault", "QGroupBox", "Goal deviation faults");
        row("FFT", "page_fault", "QDoubleSpinBox", "[FFT] Goal faults filter time");
        row("FPT", "page_fault", "QSpinBox", "[FPT] Position tracking error threshold");
        row("FVT", "page_fault", "QSpinBox", "[FVT] Velocity tracking error threshold");
        row("FEV", "page_fault", "QSpinBox", "[FEV] Over speed fault");
        row("FMO", "page_fault", "QSpinBox", "[FMO] Motion fault threshold");
        row("LSF", "page_fault", "QComboBox", "[LSF] Limit switch function");

        // The testing page rows. The stimulus and capture groups sit in the scrolled frame.
        row("stimuluspresets", "page_testing", "QGroupBox", "Test presets");
        row("testPreset", "page_testing", "QComboBox", "[TPR] Presets");
        row("testStart", "page_testing", "QPushButton", "Start");
        row("testStop", "page_testing", "QPushButton", "Stop");
        row("groupBox_10", "page_testing", "QGroupBox", "Test stimulus generation");
        row("stimulusTarget1", "page_testing", "QSpinBox", "[TSP1] Target setpoint 1");
        row("stimulusDelay1", "page_testing", "QDoubleSpinBox", "[TSD1] Delay 1");
        row("stimulusTarget2", "page_testing", "QSpinBox", "[TSP2] Target setpoint 2");
        row("stimulusDelay2", "page_testing", "QDoubleSpinBox", "[TSD2] Delay 2");
        row("stimulusEnabled", "page_testing", "QCheckBox", "[TSE] Enable test stimulus");
        row("groupBox_6", "page_testing", "QGroupBox", "Capture && graphs");
        row("groupBox_11", "page_testing", "QGroupBox", "Capture controls");
        row("ScopeSampleRate", "page_testing", "QComboBox", "[TSR] Sample rate");
        row("ScopeCaptureNow", "page_testing", "QPushButton", "Start capture");
        row("repeatCapture", "page_testing", "QCheckBox", "Continuously repeating capture");
        row("groupBox_13", "page_testing", "QGroupBox", "Capture signals selection");
        row("ScopeTorqRef", "page_testing", "QCheckBox", "Torque setpoint");
        row("ScopeTorqMeas", "page_testing", "QCheckBox", "Torque achieved");
        row("ScopeVelRef", "page_testing", "QCheckBox", "Velocity setpoint");
        row("ScopeVelMeas", "page_testing", "QCheckBox", "Velocity achieved");
        row("ScopePosRef", "page_testing", "QCheckBox", "Position setpoint");
        row("ScopePosMeas", "page_testing", "QCheckBox", "Position achieved");
        row("ScopePosFerror", "page_testing", "QCheckBox", "Tracking error");
        row("ScopeOutVoltage", "page_testing", "QCheckBox", "Motor output voltage");
        row("ScopeHVBus", "page_testing", "QCheckBox", "HV bus voltage");
        row("ScopeDebug", "page_testing", "QCheckBox", "Debug signal 1");
        row("ScopeDebug2", "page_testing", "QCheckBox", "Debug signal 2");
        row("scopeFluxCurrent", "page_testing", "QCheckBox", "Flux current");
        row("scopeFluxVoltage", "page_testing", "QCheckBox", "Flux voltage");
        row("scopePWM1", "page_testing", "QCheckBox", "PWM1");
        row("scopePWM2", "page_testing", "QCheckBox", "PWM2");
        row("scopePWM3", "page_testing", "QCheckBox", "PWM3");
        row("groupBox_9", "page_testing", "QGroupBox", "Device state");
        row("clear_faults_2", "page_testing", "QPushButton", "&Clear drive faults [Alt+C]");
        row("copyDeviceStateToClipboard", "page_testing", "QPushButton", "Copy device state to clipboard");
    }

    void widgets()
    {
        QFETCH(QString, page);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        // The data tag is the object name, so every row here names one widget.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const auto all = window.findChildren<QWidget *>(name);
        // Exactly one match: a duplicated object name fails here, before its kind is checked.
        QCOMPARE(all.size(), 1);
        QWidget *w = all.first();
        // The exact class name is compared, so a subclass of the expected kind fails too.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        // The widget must lie, at any depth, inside the named page.
        QVERIFY2(window.findChild<QWidget *>(page)->isAncestorOf(w), "on the wrong page");
        // The caption is found by how the widget is laid out, not by the widget's object name.
        QCOMPARE(captionOf(&window, w), caption);
    }

    // Named containers that are shown or hidden as a whole.
    void containers_data()
    {
        // The data tag names a container widget. parent must hold it, and it must hold every
        // member.
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("IOFWVERGROUP") << "groupBox_2" << QStringList{"FWVER"};
        QTest::newRow("BUILDREVGROUP") << "groupBox_2" << QStringList{"BUILDREVISION"};
        QTest::newRow("ELMODE") << "groupBox_7" << QStringList{"CEI", "CEP"};
        // CED is listed here and under CEDGROUP, which is itself inside absInSettingGroup, so CED
        // lies in both containers.
        QTest::newRow("absInSettingGroup") << "groupBox_8" << QStringList{"CAO", "CEDGROUP", "CED"};
        QTest::newRow("CEDGROUP") << "absInSettingGroup" << QStringList{"CED"};
        QTest::newRow("trajPlannerGroup") << "motionDynamicsGroup" << QStringList{"CAL", "CVL", "CSD"};
        QTest::newRow("errorrec_posonly") << "motionDynamicsGroup" << QStringList{"CRV", "CRVrvel"};
        QTest::newRow("homingSettingsGroup")
            << "homingGroup" << QStringList{"HMS", "HMI", "HMH", "HMT", "HMV", "HMA", "HMF", "HFO",
                                            "HLL", "HHL", "start_homing", "abort_homing"};
        // The scroll area's content frame. It holds the three groups of the testing page.
        QTest::newRow("frame") << "scrollArea" << QStringList{"groupBox_10", "groupBox_6", "groupBox_9"};
    }

    void containers()
    {
        QFETCH(QString, parent);
        QFETCH(QStringList, members);
        auto *c = window.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
        // A missing container fails here, before the members are checked.
        QVERIFY(c);
        QVERIFY(window.findChild<QWidget *>(parent)->isAncestorOf(c));
        for (const QString &m : members)
            QVERIFY2(c->isAncestorOf(window.findChild<QWidget *>(m)), qPrintable(m));
        // the caption label goes with its widget when the container hides
        for (const QString &m : members) {
            // A null member here would make the ancestor check above fail first.
            QWidget *w = window.findChild<QWidget *>(m);
            const Cell cell = cellOf(&window, w);
            // Only a member past column 0 has a separate label heading its row. That label must
            // sit in the same container, or hiding the container would leave it behind.
            if (cell.column > 0)
                QVERIFY2(c->isAncestorOf(widgetAt(cell, cell.row, 0)), qPrintable(m));
        }
    }

    void numbers_data()
    {
        // The data tag names the widget. minimum, maximum and value may be left unchecked with
        // NaN, but the step is always compared.
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        // -1 chooses a QSpinBox; any other count chooses a QDoubleSpinBox with that many decimals.
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("value");
        // Short name for the NaN marker, to keep the rows readable.
        const double u = unchecked;
        // spin boxes (decimals -1)
        QTest::newRow("CBO") << u << u << 1.0 << -1 << u;
        QTest::newRow("MUL") << u << u << 1.0 << -1 << u;
        // DIV's minimum is fixed at 1, while its maximum is left free.
        QTest::newRow("DIV") << 1.0 << u << 1.0 << -1 << u;
        QTest::newRow("CAL") << u << u << 1.0 << -1 << u;
        QTest::newRow("CVL") << u << u << 100.0 << -1 << u;
        QTest::newRow("CSD") << u << u << 1.0 << -1 << u;
        QTest::newRow("CRV") << u << u << 1.0 << -1 << u;
        QTest::newRow("HMH") << u << u << 100.0 << -1 << u;
        QTest::newRow("HMV") << u << u << 100.0 << -1 << u;
        QTest::newRow("HMA") << u << u << 1.0 << -1 << u;
        QTest::newRow("HMF") << u << u << 100.0 << -1 << u;
        QTest::newRow("HLL") << u << u << 100.0 << -1 << u;
        QTest::newRow("HHL") << u << u << 100.0 << -1 << u;
        QTest::newRow("BDD") << u << u << 1.0 << -1 << u;
        QTest::newRow("MMS") << u << u << 500.0 << -1 << u;
        QTest::newRow("MPC") << u << u << 2.0 << -1 << u;
        QTest::newRow("MTC") << u << u << 30.0 << -1 << u;
        QTest::newRow("FBR") << u << u << 100.0 << -1 << u;
        QTest::newRow("FB2R") << u << u << 100.0 << -1 << u;
        QTest::newRow("KVP") << u << u << 50.0 << -1 << u;
        QTest::newRow("KVI") << u << u << 20.0 << -1 << u;
        QTest::newRow("VFF") << u << u << 20.0 << -1 << u;
        QTest::newRow("AFF") << u << u << 20.0 << -1 << u;
        QTest::newRow("KPP") << u << u << 20.0 << -1 << u;
        QTest::newRow("FPT") << u << u << 100.0 << -1 << u;
        QTest::newRow("FVT") << u << u << 10.0 << -1 << u;
        QTest::newRow("FEV") << u << u << 10.0 << -1 << u;
        QTest::newRow("FMO") << u << u << 500.0 << -1 << u;
        // The two stimulus targets share a range and a step but start at 100 and -100.
        QTest::newRow("stimulusTarget1") << -99999.0 << 99999.0 << 100.0 << -1 << 100.0;
        QTest::newRow("stimulusTarget2") << -99999.0 << 99999.0 << 100.0 << -1 << -100.0;
        // These four live in the override dialog and are reached through find.
        for (const char *n : {"overrideAddr1", "overrideAddr2", "overrideAddr3", "customParamDisplay"})
            QTest::newRow(n) << 0.0 << 16383.0 << 1.0 << -1 << u;
        // The override values take any integer between -999999999 and 999999999.
        for (const char *n : {"overrideVal1", "overrideVal2", "overrideVal3"})
            QTest::newRow(n) << -999999999.0 << 999999999.0 << 1.0 << -1 << u;
        // double spin boxes
        QTest::newRow("CAO") << u << u << 1.0 << 2 << u;
        QTest::newRow("HMT") << u << u << 1.0 << 3 << u;
        QTest::newRow("BED") << u << u << 1.0 << 3 << u;
        QTest::newRow("BER") << u << u << 1.0 << 3 << u;
        QTest::newRow("AXS") << u << u << 1.0 << 5 << u;
        QTest::newRow("MCC") << u << u << 1.0 << 3 << u;
        QTest::newRow("MMC") << u << u << 1.0 << 3 << u;
        QTest::newRow("MR") << u << u << 0.1 << 3 << u;
        QTest::newRow("ML") << u << u << 0.1 << 3 << u;
        QTest::newRow("PFF") << u << u << 1.0 << 1 << u;
        QTest::newRow("FOV") << u << u << 5.0 << 2 << u;
        QTest::newRow("FUV") << u << u << 5.0 << 2 << u;
        QTest::newRow("FFT") << u << u << 0.1 << 3 << u;
        // The two delays share their range and step but start at 0.1 and 0.5 seconds.
        QTest::newRow("stimulusDelay1") << 0.02 << 99.99 << 0.1 << 2 << 0.1;
        QTest::newRow("stimulusDelay2") << 0.02 << 99.99 << 0.1 << 2 << 0.5;
    }

    void numbers()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(int, decimals);
        QFETCH(double, value);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        double lo, hi, st, val;
        // Both kinds are read into doubles so that one set of comparisons serves both; the
        // integers of a spin box convert exactly.
        if (decimals < 0) {
            auto *s = find<QSpinBox>(name);
            QVERIFY2(s, "no spin box of that name");
            lo = s->minimum(), hi = s->maximum(), st = s->singleStep(), val = s->value();
        } else {
            auto *d = find<QDoubleSpinBox>(name);
            QVERIFY2(d, "no double spin box of that name");
            // Decimals are checked first, since a double spin box rounds its range and value to
            // them.
            QCOMPARE(d->decimals(), decimals);
            lo = d->minimum(), hi = d->maximum(), st = d->singleStep(), val = d->value();
        }
        // QCOMPARE on doubles uses a fuzzy comparison, so a step of 0.1 matches despite binary
        // rounding.
        QCOMPARE(st, step);
        // Each bound and the start value are compared only when the row gives a number.
        if (!std::isnan(minimum))
            QCOMPARE(lo, minimum);
        if (!std::isnan(maximum))
            QCOMPARE(hi, maximum);
        if (!std::isnan(value))
            QCOMPARE(val, value);
    }

    void lists_data()
    {
        // Every item text in order, then the index current after building.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");
        // communicationInterface is built with no items, so its current index is -1.
        QTest::newRow("communicationInterface") << QStringList{} << -1;
        QTest::newRow("CM") << QStringList{"Position control", "Velocity control", "Torque control"} << 0;
        QTest::newRow("CEI") << QStringList{"Standard", "LUMOCUBE (4 axis / CNC)"} << 0;
        QTest::newRow("CRI") << QStringList{"Serial only", "Pulse train & Direction", "Quadrature",
                                            "Pulse Width Modulation", "Analog", "(Reserved for future 1)",
                                            "(Reserved for future 2)"}
                             << 0;
        QTest::newRow("HME") << QStringList{"Disabled", "Homing on external command", "Homing on power-on"} << 0;
        QTest::newRow("HMS") << QStringList{"No home switch search", "Negative", "Positive"} << 0;
        QTest::newRow("HMI") << QStringList{"No index pulse search", "Negative direction", "Positive direction"}
                             << 0;
        QTest::newRow("AXT") << QStringList{"Linear [mm]", "Linear [µm]", "Linear [inch]", "Rotary [revolution]",
                                            "Rotary [degrees]"}
                             << 0;
        QTest::newRow("MT") << QStringList{"None", "Brush DC", "2 phase AC or BLDC", "3 phase AC or BLDC",
                                           "Stepping motor"}
                            << 0;
        QTest::newRow("FBD") << QStringList{"None", "Quadrature encoder 1", "Quadrature encoder 2", "Resolver",
                                            "SSI Encoder", "BiSS Encoder"}
                             << 0;
        QTest::newRow("FBH") << QStringList{"Off", "Enabled (non-inverted)", "Enabled (inverted)"} << 0;
        QTest::newRow("FB2D") << QStringList{"Same as position feedback device", "Quadrature encoder 1",
                                             "Quadrature encoder 2", "Resolver", "SSI Encoder", "BiSS Encoder"}
                              << 0;
        QTest::newRow("TBW") << QStringList{"100 Hz", "150 Hz", "220 Hz", "330 Hz", "470 Hz", "680 Hz",
                                            "1000 Hz", "1500 Hz", "2200 Hz", "3300 Hz", "4700 Hz", "Unlimited"}
                             << 0;
        QTest::newRow("AD") << QStringList{"Off", "Very low", "Low", "Medium", "High", "Very high", "Maximum"} << 0;
        QTest::newRow("FOC") << QStringList{"Minimum", "Very low", "Low", "Medium", "High", "Very high", "Maximum"}
                             << 0;
        QTest::newRow("LSF") << QStringList{"Do nothing", "Disable torque", "Fault stop", "Servo stop"} << 0;
        QTest::newRow("testPreset") << QStringList{"Torque test", "Velocity test", "Position test"} << 0;
        // ScopeSampleRate starts on its fifth item, 2500 Hz. Every other list with items starts on
        // its first.
        QTest::newRow("ScopeSampleRate") << QStringList{"100 Hz", "250 Hz", "500 Hz", "1250 Hz", "2500 Hz",
                                                        "5000 Hz", "10000 Hz", "17500 Hz"}
                                         << 4;
        // captureTrigger has no row in widgets_data; only its items and start are checked here.
        QTest::newRow("captureTrigger") << QStringList{"Capture instantly", "Capture on fault",
                                                       "Capture on setpoint change",
                                                       "Capture on setpoint change in positive direction"}
                                        << 0;
    }

    void lists()
    {
        QFETCH(QStringList, items);
        QFETCH(int, current);
        // A missing combo box, or a widget of that name of another kind, fails here.
        auto *c = window.findChild<QComboBox *>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(c);
        QStringList actual;
        for (int i = 0; i < c->count(); ++i)
            actual << c->itemText(i);
        // Comparing the whole list catches an item added, removed, renamed or moved.
        QCOMPARE(actual, items);
        QCOMPARE(c->currentIndex(), current);
    }

    void sideLabels_data()
    {
        QTest::addColumn<QString>("label");  // empty: the label has no name that code relies on
        QTest::addColumn<QString>("text");   // null: rewritten at start-up, not checked
        // A null QString: sideLabels then only requires the text to be non-empty. The "" in other
        // rows is empty but not null, so it is compared exactly.
        const QString any;
        // CM's neighbour must be label_59 with blank text.
        QTest::newRow("CM") << "label_59" << "";
        QTest::newRow("CEN") << "hiddenlabel1" << "Drive will not initialize after power-on without a software command";
        QTest::newRow("CEP") << "label_85" << "";
        QTest::newRow("CIS") << "hiddenlabel2" << "Smoothing reduces noise but also increases drive reaction time";
        QTest::newRow("CAO") << "CAOr" << "%";
        // An empty name means any label passes, as long as its text matches.
        QTest::newRow("CED") << "" << "Unchecked=bidirectional";
        QTest::newRow("CAL") << "CALracc" << any;
        QTest::newRow("CVL") << "CVLrvel" << any;
        QTest::newRow("CSD") << "CSDracc" << any;
        QTest::newRow("CRV") << "CRVrvel" << any;
        QTest::newRow("HMH") << "HMHrpos" << any;
        QTest::newRow("HMT") << "" << "A";
        // The expected text differs from the label's object name; the text is the one the form
        // stores.
        QTest::newRow("HMV") << "HMVrvel" << "HMVr";
        QTest::newRow("HMA") << "HMAracc" << "HMAr";
        QTest::newRow("HMF") << "HMFrpos" << any;
        QTest::newRow("HLL") << "HLLrpos" << any;
        QTest::newRow("HHL") << "HHLrpos" << any;
        QTest::newRow("BDD") << "" << "1=slowest, 16=fastest";
        QTest::newRow("BED") << "" << "seconds";
        QTest::newRow("BER") << "" << "seconds";
        QTest::newRow("AXS") << "AXSr" << any;
        QTest::newRow("MMS") << "" << "RPM";
        QTest::newRow("MPC") << "MPCu" << "magnetic poles";
        QTest::newRow("MCC") << "" << "A";
        QTest::newRow("MMC") << "" << "A";
        QTest::newRow("MR") << "" << "Ohms";
        QTest::newRow("ML") << "" << "mH";
        QTest::newRow("MTC") << "" << "seconds";
        QTest::newRow("FBR") << "PFRlabel" << "PPR";
        QTest::newRow("FB2R") << "FB2Ru" << "PPR";
        QTest::newRow("FOV") << "" << "DC Volts ";
        QTest::newRow("FUV") << "" << "DC Volts";
        QTest::newRow("FFT") << "" << "Seconds";
        QTest::newRow("FPT") << "FPThpos" << any;
        QTest::newRow("FVT") << "FVThvel" << any;
        QTest::newRow("FEV") << "FEVhvel" << any;
        QTest::newRow("FMO") << "" << "0 = disabled";
        // The form's stored text for this label is compared as it stands.
        QTest::newRow("stimulusTarget1") << "TSR1r" << "TextLabel";
        QTest::newRow("stimulusDelay1") << "TSD1r" << "seconds";
        QTest::newRow("stimulusTarget2") << "TSR2r" << "TextLabel";
        QTest::newRow("stimulusDelay2") << "" << "seconds";
        // The label beside the enable check box shows the current setpoint, starting at 0.
        QTest::newRow("stimulusEnabled") << "setpointNow" << "Setpoint now: 0";
    }

    void sideLabels()
    {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QWidget *w = window.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // The label must stand in the same grid row, in the cell just past the widget's span.
        QLabel *side = sideLabelOf(&window, w);
        QVERIFY2(side, "no label beside the widget");
        // The name is checked only when the row gives one.
        if (!label.isEmpty())
            QCOMPARE(side->objectName(), label);
        // A null expected text means the label may say anything except nothing.
        if (!text.isNull())
            QCOMPARE(side->text(), text);
        else
            QVERIFY(!side->text().isEmpty());
    }

    void scalingLabelSpansMultiplierAndDivider()
    {
        // All three must be in one grid. MUL and DIV sit in consecutive rows, SCALINGr covers both
        // rows further right, and a single label between them spans both rows.
        const Cell mul = cellOf(&window, ui.MUL);
        const Cell div = cellOf(&window, ui.DIV);
        const Cell scaling = cellOf(&window, ui.SCALINGr);
        QVERIFY(scaling.grid && scaling.grid == mul.grid && mul.grid == div.grid);
        QCOMPARE(div.row, mul.row + 1);
        QCOMPARE(scaling.row, mul.row);
        QCOMPARE(scaling.rowSpan, 2);
        // At least one column lies between MUL and the scaling label, and the brace occupies it.
        QVERIFY(scaling.column > mul.column + 1);  // a brace stands between
        auto *brace = qobject_cast<QLabel *>(widgetAt(mul, mul.row, mul.column + 1));
        QVERIFY(brace);
        // itemAtPosition gives the same spanning label from DIV's row as from MUL's, which proves
        // the brace covers both rows.
        QCOMPARE(widgetAt(div, div.row, div.column + 1), brace);
    }

    // Labels whose names end like a unit get the unit text of the spin box named by the rest.
    void unitLabels()
    {
        // Every label in the window whose name ends in one of these five four-letter endings is
        // collected.
        const QStringList suffixes = {"rpos", "rvel", "racc", "hpos", "hvel"};
        QStringList found;
        const auto labels = window.findChildren<QLabel *>();
        for (QLabel *l : labels)
            for (const QString &s : suffixes)
                if (l->objectName().endsWith(s))
                    found << l->objectName();
        // Both lists are sorted, so the order findChildren returns does not matter. An unlisted
        // label with such an ending fails, and so does a listed one that is missing.
        found.sort();
        QStringList expected = {"CVLrvel", "CALracc", "CSDracc", "CRVrvel", "HMHrpos", "HMVrvel", "HMAracc",
                                "HMFrpos", "HLLrpos", "HHLrpos", "FVThvel", "FEVhvel", "FPThpos"};
        expected.sort();
        QCOMPARE(found, expected);
        for (const QString &n : expected) {
            // chopped(4) drops the ending: CVLrvel gives CVL, which must name a spin box or a
            // double spin box.
            const QString source = n.chopped(4);
            QVERIFY2(window.findChild<QSpinBox *>(source) || window.findChild<QDoubleSpinBox *>(source),
                     qPrintable(n));
        }
    }

    // A widget named like a drive parameter is bound to it by name, so each name must lead to
    // exactly one widget of the kind that shows the value.
    void parameterWidgets_data()
    {
        QTest::addColumn<QString>("kind");  // empty: no bindable widget may carry the name
        // Each row's data tag is a name; the kind is the exact class of the one widget that must
        // carry it.
        for (const char *n : {"QCFWVER", "FWVER", "HWSERIAL", "BUILDREVISION"})
            QTest::newRow(n) << "QLabel";
        for (const char *n : {"CEI", "FBD", "FB2D", "TBW", "CM", "MT", "AD", "FOC", "LSF", "AXT", "CRI",
                              "FBH", "HME", "HMS", "HMI"})
            QTest::newRow(n) << "QComboBox";
        for (const char *n : {"CBO", "FBR", "KVP", "KVI", "KPP", "VFF", "AFF", "FPT", "FVT", "FEV", "FMO",
                              "DIV", "MUL", "CAL", "CSD", "CVL", "CRV", "MTC", "MPC", "MMS", "HMV", "HMA",
                              "HMH", "HHL", "HLL", "HMF", "BDD", "overrideAddr1", "overrideAddr2",
                              "overrideAddr3", "overrideVal1", "overrideVal2", "overrideVal3",
                              "customParamDisplay"})
            QTest::newRow(n) << "QSpinBox";
        for (const char *n : {"PFF", "MMC", "MCC", "FOV", "FUV", "AXS", "FFT", "MR", "ML", "CAO", "HMT",
                              "BED", "BER"})
            QTest::newRow(n) << "QDoubleSpinBox";
        for (const char *n : {"CEN", "CED", "FBI", "AXI", "CEP", "CIS", "BAP", "HFO"})
            QTest::newRow(n) << "QCheckBox";
        // None of these names may be carried by a spin box, a double spin box, a combo box or a
        // label, in either form. Any other kind of widget, or no widget at all, passes.
        for (const char *n : {"HWTYPE", "UID", "FLAGS", "HOMING", "PIF"})
            QTest::newRow(n) << "";
    }

    void parameterWidgets()
    {
        QFETCH(QString, kind);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QList<QWidget *> all = window.findChildren<QWidget *>(name);
        // The override dialog is searched too, since its spin boxes carry names from this list.
        all += overrideDialog.findChildren<QWidget *>(name);
        if (kind.isEmpty()) {
            // The inherits checks also reject subclasses of the four kinds.
            for (QWidget *w : all)
                QVERIFY2(!w->inherits("QSpinBox") && !w->inherits("QDoubleSpinBox") &&
                             !w->inherits("QComboBox") && !w->inherits("QLabel"),
                         w->metaObject()->className());
            return;
        }
        // Exactly one widget across both forms, so a name reused in the dialog fails.
        QCOMPARE(all.size(), 1);
        QCOMPARE(QString::fromLatin1(all.first()->metaObject()->className()), kind);
    }

    void identityLabels()
    {
        // Each identity label reads N/A as built.
        for (QLabel *l : {ui.HWMODEL, ui.HWVER, ui.HWSERIAL, ui.QCFWVER, ui.FWVER, ui.BUILDREVISION})
            QCOMPARE(l->text(), QStringLiteral("N/A"));
    }

    void initialVisibility_data()
    {
        // true: the widget has been hidden itself after building. false: it is not, and no
        // container between it and its page is hidden either.
        QTest::addColumn<bool>("hidden");
        // These widgets must be hidden as built.
        for (const char *n : {"menuBar", "mainToolBar", "offlineHelpNotification", "stimuluspresets", "CSD",
                              "CSDl", "CSDracc", "AD", "ADl", "FUVwarning", "dualfbgroup", "hiddenlabel1",
                              "hiddenlabel2", "ScopeDebug", "ScopeDebug2", "scopeFluxCurrent",
                              "scopeFluxVoltage", "scopePWM1", "scopePWM2", "scopePWM3"})
            QTest::newRow(n) << true;
        // These widgets must not be hidden as built, either by their own flag or through a
        // container on their page.
        for (const char *n : {"pageSelector", "pages", "apply_button", "helpFrame", "helpViewHost",
                              "wellcomeText", "groupBox_15", "driveControlsGroup", "IOFWVERGROUP",
                              "BUILDREVGROUP", "CM", "label_59", "CEI", "CEP", "absInSettingGroup", "CAL",
                              "CALracc", "CVL", "CRV", "homingGroup", "homingSettingsGroup", "HMH",
                              "groupBox_12", "AXS", "MPC", "MPCl", "MPCu", "FBH", "FBHl", "fbgroup", "velgains", "posgains", "KPP",
                              "PFF", "FOV", "FUV", "FPT", "FPTl", "FVTl", "FVThvel", "groupBox_10",
                              "ScopeTorqRef", "ScopeHVBus", "physInputStatus", "statusRegister",
                              "faultRegister", "clear_faults_2"})
            QTest::newRow(n) << false;
    }

    void initialVisibility()
    {
        QFETCH(bool, hidden);
        QWidget *w = window.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // isHidden reports the widget's own flag only. The window is not shown until the last
        // test, so isVisible would be false for every widget here.
        QCOMPARE(w->isHidden(), hidden);
        // For a shown widget, also walk its containers up to the page, so one hidden by a hidden
        // group box fails.
        if (!hidden)
            QVERIFY2(!hiddenWithinPage(w), "inside a hidden container");
    }

    void buddies()
    {
        // The label at column 0 of each check box's row must have that box as its buddy, tying the
        // caption to the box for keyboard focus.
        for (QCheckBox *box : {ui.CEN, ui.CEP, ui.CIS, ui.CED, ui.HFO, ui.BAP}) {
            const Cell c = cellOf(&window, box);
            auto *caption = qobject_cast<QLabel *>(widgetAt(c, c.row, 0));
            QVERIFY2(caption, qPrintable(box->objectName()));
            // A caption label must exist at column 0; a missing one fails the check just before
            // this.
            QCOMPARE(caption->buddy(), box);
        }
    }

    void connectionsMadeWhileBuilding()
    {
        // These connections are made by the form itself during setupUi, with no window code
        // involved. Each pair is a check box and the hint label it shows.
        const QList<QPair<QCheckBox *, QLabel *>> toggles = {{ui.CEN, ui.hiddenlabel1},
                                                            {ui.CIS, ui.hiddenlabel2}};
        for (const auto &[box, label] : toggles) {
            // Checking shows the hint and unchecking hides it again, which leaves the box
            // unchecked as built.
            box->setChecked(true);
            QVERIFY2(!label->isHidden(), qPrintable(label->objectName()));
            box->setChecked(false);
            QVERIFY2(label->isHidden(), qPrintable(label->objectName()));
        }

        // Clicking the button on the testing page must click the one on the connect page, so
        // clicked is counted on the latter.
        QSignalSpy clicked(ui.clear_faults, &QPushButton::clicked);
        ui.clear_faults_2->click();
        QCOMPARE(clicked.count(), 1);
        // the status page button cannot clear faults while the drive controls are disabled
        ui.driveControlsGroup->setEnabled(false);
        ui.clear_faults_2->click();
        // clear_faults lies in the disabled group, and clicking a disabled button emits nothing,
        // so the count stays at 1.
        QCOMPARE(clicked.count(), 1);
        // Enabled again so later tests see the group as built.
        ui.driveControlsGroup->setEnabled(true);
    }

    // One chain from the page selector through the pages in page order, each top to bottom.
    void tabOrder()
    {
        // Only these names are tracked, and other widgets in the chain are skipped. The list fixes
        // the order of these widgets relative to one another, not that they follow each other
        // directly.
        const QStringList expected = {
            "pageSelector", "communicationInterface", "connect_button", "disconnect_button",
            "load_settings_from_file", "enable_drive", "clear_faults", "restartToDFUMode",
            "CBO", "CM", "CEN", "CEI", "CEP", "CRI", "CIS", "MUL", "DIV", "CAO", "CED", "CAL", "CVL", "CRV",
            "HME", "HMS", "HLL", "HHL", "start_homing", "abort_homing", "BDD", "BAP",
            "AXT", "AXS", "AXI", "MT", "MMS", "measureRLbutton", "MTC", "FBD", "FBH", "FB2D", "FB2I",
            "TBW", "KVP", "AFF", "KPP", "PFF",
            "FOC", "FOV", "FUV", "FFT", "FPT", "LSF",
            "stimulusTarget1", "setAbs1", "setInc1", "stimulusDelay1", "stimulusTarget2", "stimulusDelay2",
            "stimulusEnabled", "setZero", "ScopeSampleRate", "captureTrigger", "ScopeCaptureNow",
            "repeatCapture", "ScopeTorqRef", "ScopeHVBus", "clear_faults_2", "copyDeviceStateToClipboard"};
        QStringList chain;
        QWidget *w = ui.pageSelector;
        // Follows nextInFocusChain once around the circular chain, back to the selector. A name is
        // kept only where it first appears.
        do {
            if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != ui.pageSelector);
        // A tracked widget that is missing from the chain also fails here, since the list would
        // come out shorter.
        QCOMPARE(chain, expected);
    }

    void welcomeText()
    {
        // The label's stored rich text is parsed; it is not rendered.
        const QString html = ui.wellcomeText->text();
        QVERIFY(ui.wellcomeText->wordWrap());
        QVERIFY(ui.wellcomeText->openExternalLinks());
        QVERIFY(ui.wellcomeText->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The visible paragraphs in order, including the version placeholder as the form stores
        // it.
        const QStringList paragraphs = {
            "Welcome to Korvala!",
            "Korvala version %KORVALA_VERSION",
            "Supported drives",
            "- Quarnel Devices Lumo",
            "Supported interface devices",
            "- Quarnel Devices Corabus V2 USB adapter",
            "- Standard RS485 adapters",
            "Getting help",
            "Check out Korvala documentation from the right side help browser panel. To troubleshoot "
            "problems, find help preferrably in the following order:",
            "- Quarnel Devices Knowledge Wiki (see troubleshooting articles)",
            "- Search web for discussion & web pages with help",
            "- Read all relevant documentation & FAQ's carefully trough",
            "If no solution is found, then ask personal help from:",
            "- Discussion forums & community support. See links.",
            "- Your distributor / reseller where you purchased the product",
            "- You may also contact Quarnel Devices support directly"};
        // The exact sequence of non-empty paragraphs, so added, dropped or reordered text fails.
        QCOMPARE(nonEmptyBlocks(html), paragraphs);
        // The four headings must be bold, while a list entry such as the one checked next must
        // not.
        for (const char *bold : {"Welcome to Korvala!", "Supported drives", "Supported interface devices",
                                 "Getting help"})
            QVERIFY2(blockIsBold(html, QString::fromUtf8(bold)), bold);
        QVERIFY(!blockIsBold(html, QStringLiteral("- Quarnel Devices Lumo")));
        const auto links = linksIn(html);
        // Exactly three links, in document order, identified by their visible text.
        QCOMPARE(links.size(), 3);
        QCOMPARE(links[0].first, QStringLiteral("Quarnel Devices Knowledge Wiki"));
        QCOMPARE(links[1].first, QStringLiteral("Search"));
        QCOMPARE(links[2].first, QStringLiteral("links"));
        // Targets are only required to be valid URLs whose scheme begins with http, which takes
        // both http and https.
        for (const auto &l : links)
            QVERIFY(QUrl(l.second).isValid() && QUrl(l.second).scheme().startsWith(QLatin1String("http")));
    }

    void deviceStateLabels()
    {
        for (QLabel *l : {ui.physInputStatus, ui.statusRegister, ui.faultRegister}) {
            QCOMPARE(l->text(), QStringLiteral("No data"));
            // Rich text is required as the format, so the status text placed in these labels can
            // carry markup.
            QCOMPARE(l->textFormat(), Qt::RichText);
            QVERIFY(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        // Only the fault register label opens links in an external browser.
        QVERIFY(ui.faultRegister->openExternalLinks());
        QCOMPARE(ui.copyDeviceStateToClipboard->toolTip(),
                 QStringLiteral("Status info may be easily pasted to email or support request message"));
        QCOMPARE(ui.ScopeCaptureNow->whatsThis(), QStringLiteral("Shortcut Alt+S"));
        // Each quick setpoint button names its Alt shortcut in its tooltip.
        const QList<QPair<QPushButton *, const char *>> tips = {{ui.setAbs1, "Shortcut Alt+1"},
                                                               {ui.setInc1, "Shortcut Alt+3"},
                                                               {ui.setAbs2, "Shortcut Alt+2"},
                                                               {ui.setInc2, "Shortcut Alt+4"},
                                                               {ui.setZero, "Shortcut Alt+0"}};
        for (const auto &[b, tip] : tips)
            QCOMPARE(b->toolTip(), QString::fromLatin1(tip));
        QVERIFY(ui.FUVwarning->wordWrap());
        // The warning spans two grid columns, so its wrapped text gets the width of both.
        QCOMPARE(cellOf(&window, ui.FUVwarning).columnSpan, 2);
    }

    void dialogs()
    {
        // These three dialogs are built fresh here and destroyed on return. Only the override
        // dialog is shared with the other tests.
        QDialog busy, firmware, select;
        Ui::busyDialog busyUi;
        Ui::firmwareUpgradeDlg firmwareUi;
        Ui::selectBusNode selectUi;
        busyUi.setupUi(&busy);
        firmwareUi.setupUi(&firmware);
        selectUi.setupUi(&select);

        QCOMPARE(overrideDialog.objectName(), QStringLiteral("overrideParams"));
        QCOMPARE(overrideDialog.windowTitle(), QStringLiteral("Override parameters"));
        QCOMPARE(overrideDialog.size(), QSize(310, 239));
        // The override dialog is not modal, unlike the busy, firmware and node selection dialogs
        // below.
        QVERIFY(!overrideDialog.isModal());
        QCOMPARE(overrideUi.groupBox->title(), QStringLiteral("Parameter override table"));
        QCOMPARE(overrideUi.groupBox_2->title(), QStringLiteral("Display custom parameter in status page"));
        QVERIFY(overrideUi.groupBox_2->isAncestorOf(overrideUi.customParamDisplay));
        // a header row, then one address/value pair per row
        const Cell header = cellOf(&overrideDialog, overrideUi.overrideAddr1);
        // The two header labels stand one row above the first address field, in its column and the
        // next.
        auto *addrHeader = qobject_cast<QLabel *>(widgetAt(header, header.row - 1, header.column));
        auto *valHeader = qobject_cast<QLabel *>(widgetAt(header, header.row - 1, header.column + 1));
        QVERIFY(addrHeader && valHeader);
        QCOMPARE(addrHeader->text(), QStringLiteral("Param address"));
        QCOMPARE(valHeader->text(), QStringLiteral("Override value"));
        const QList<QPair<QSpinBox *, QSpinBox *>> pairs = {{overrideUi.overrideAddr1, overrideUi.overrideVal1},
                                                           {overrideUi.overrideAddr2, overrideUi.overrideVal2},
                                                           {overrideUi.overrideAddr3, overrideUi.overrideVal3}};
        for (int i = 0; i < pairs.size(); ++i) {
            const Cell a = cellOf(&overrideDialog, pairs[i].first);
            const Cell v = cellOf(&overrideDialog, pairs[i].second);
            // Pair i sits at the first pair's row plus i, and each value sits just right of its
            // address. header is the first pair's cell, not the header labels' cell.
            QCOMPARE(a.row, header.row + i);
            QCOMPARE(v.row, a.row);
            QCOMPARE(v.column, a.column + 1);
            QVERIFY(overrideUi.groupBox->isAncestorOf(pairs[i].first));
        }
        bool hint = false;
        // The hint may be any label in the dialog; its place is not fixed.
        for (QLabel *l : overrideDialog.findChildren<QLabel *>())
            hint |= l->text() == QLatin1String("Click apply on main window to activate settings");
        QVERIFY(hint);

        QCOMPARE(busy.objectName(), QStringLiteral("busyDialog"));
        QCOMPARE(busy.windowTitle(), QStringLiteral("Busy"));
        QCOMPARE(busy.size(), QSize(273, 107));
        // Application modal, so it blocks every window while it is open.
        QCOMPARE(busy.windowModality(), Qt::ApplicationModal);
        QVERIFY(!busy.isSizeGripEnabled());
        QCOMPARE(busyUi.label->text(),
                 QStringLiteral("<html><head/><body><p align=\"center\">Korvala is working...<br/>Please wait few "
                                "seconds</p></body></html>"));

        QCOMPARE(firmware.objectName(), QStringLiteral("firmwareUpgradeDlg"));
        QCOMPARE(firmware.windowTitle(), QStringLiteral("Firmware upgrade"));
        QCOMPARE(firmware.size(), QSize(500, 447));
        QCOMPARE(firmware.windowModality(), Qt::ApplicationModal);
        QCOMPARE(firmware.contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(firmwareUi.log->isReadOnly());
        QCOMPARE(firmwareUi.openFile->text(), QStringLiteral("Open file && start upgrade"));
        QCOMPARE(firmwareUi.close->text(), QStringLiteral("Close"));
        // Both buttons share one parent, keeping them together in the dialog.
        QCOMPARE(firmwareUi.openFile->parentWidget(), firmwareUi.close->parentWidget());

        QCOMPARE(select.objectName(), QStringLiteral("selectBusNode"));
        QCOMPARE(select.windowTitle(), QStringLiteral("Connect device"));
        QCOMPARE(select.size(), QSize(483, 234));
        QVERIFY(select.isModal());
        // Exactly Open and Cancel; the answers test below clicks each of them.
        QCOMPARE(selectUi.buttonBox->standardButtons(), QDialogButtonBox::Open | QDialogButtonBox::Cancel);
        QVERIFY(selectUi.label_2->openExternalLinks());
        QCOMPARE(nonEmptyBlocks(selectUi.label_2->text()),
                 QStringList{"Choose device to connect. Device doesn't appear? See troubleshooting."});
        const auto links = linksIn(selectUi.label_2->text());
        QCOMPARE(links.size(), 1);
        QCOMPARE(links[0].first, QStringLiteral("troubleshooting"));
        // Only the end of the target is fixed, which leaves the host free.
        QVERIFY(links[0].second.endsWith(QStringLiteral("/wiki/Device_connection_troubleshooting")));
        bool caption = false;
        // The caption may be any label in the dialog.
        for (QLabel *l : select.findChildren<QLabel *>())
            caption |= l->text() == QLatin1String("List of found & powered drives in the Corabus bus");
        QVERIFY(caption);
    }

    void selectBusNodeAnswers_data()
    {
        // how chooses the way of answering the dialog; result is the QDialog result it must end
        // with.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("double click on a line") << "double click" << int(QDialog::Accepted);
        QTest::newRow("Open") << "open" << int(QDialog::Accepted);
        // Cancel is the only answer that rejects the dialog.
        QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
    }

    void selectBusNodeAnswers()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        // A fresh dialog for each row, with two lines so a double click has one to hit.
        QDialog dlg;
        Ui::selectBusNode dui;
        dui.setupUi(&dlg);
        dui.nodeList->addItem(QStringLiteral("Lumo at bus address 1"));
        dui.nodeList->addItem(QStringLiteral("Lumo at bus address 2 in firmware upgrade mode"));
        QSignalSpy finished(&dlg, &QDialog::finished);
        // open() shows the dialog without a nested event loop, so the test keeps control and can
        // read the result afterwards.
        dlg.open();
        // Mouse events need the dialog on screen; the wait fails after its time-out if it never
        // appears.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        if (how == QLatin1String("double click")) {
            // The second line is clicked, so its row can be checked afterwards.
            QListWidgetItem *item = dui.nodeList->item(1);
            const QPoint at = dui.nodeList->visualItemRect(item).center();
            // a person's double click: press and release, then the second press as a double click
            QTest::mouseClick(dui.nodeList->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(dui.nodeList->viewport(), Qt::LeftButton, {}, at);
            // The current row shows that the click reached the second line.
            QCOMPARE(dui.nodeList->currentRow(), 1);
        } else if (how == QLatin1String("open")) {
            dui.buttonBox->button(QDialogButtonBox::Open)->click();
        } else {
            dui.buttonBox->button(QDialogButtonBox::Cancel)->click();
        }
        // One finished signal however the dialog was answered, with the expected result.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dlg.result(), result);
    }

    // Lays the window out at its first-start size, writes each page as a picture and checks
    // that nothing is squeezed below the size it needs or pushed out of sight.
    void pagesAtFirstStartSize()
    {
        // The pictures go into a directory one level above the test program's own, created if
        // missing.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../ui-screenshots");
        QDir().mkpath(dir);
        window.resize(1300, 730);
        // The first time the window is shown; every earlier test read it unshown.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Every selector item gets 79 x 96 before the layout is measured.
        for (int i = 0; i < ui.pageSelector->count(); ++i)
            ui.pageSelector->item(i)->setSizeHint(QSize(79, 96));  // as the window sets them

        for (int i = 0; i < ui.pages->count(); ++i) {
            // Both the selector and the stack are set, because no window code links them in this
            // test.
            ui.pageSelector->setCurrentRow(i);
            ui.pages->setCurrentIndex(i);
            // Lets the layouts settle at the new page before it is grabbed and measured.
            QCoreApplication::processEvents();
            QWidget *page = ui.pages->widget(i);
            // For example, index 3 gives "<dir>/3-page_motor.png".
            const QString stem = QStringLiteral("%1/%2-%3").arg(dir).arg(i).arg(page->objectName());
            QVERIFY(window.grab().save(stem + QStringLiteral(".png")));

            // findChild searches at any depth, so the first scroll area anywhere on the page is
            // used.
            auto *area = page->findChild<QScrollArea *>();
            if (area) {
                // the whole scrolled content, for a person to look at
                QWidget *content = area->widget();
                QVERIFY(content->grab().save(stem + QStringLiteral("-content.png")));
                // Fails when the content's minimum width is more than the viewport gives, which
                // would need horizontal scrolling.
                QVERIFY2(content->minimumSizeHint().width() <= area->viewport()->width(),
                         qPrintable(QStringLiteral("%1 is cut on the right: needs %2, has %3")
                                        .arg(page->objectName())
                                        .arg(content->minimumSizeHint().width())
                                        .arg(area->viewport()->width())));
            }
            // Widgets in scrolled content are measured inside the content frame, and the others
            // inside the page.
            QWidget *frame = area ? area->widget() : page;
            const auto children = frame->findChildren<QWidget *>();
            for (QWidget *w : children) {
                // Unnamed widgets, Qt's internal widgets (names starting with qt_) and widgets
                // hidden relative to the frame are skipped.
                if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                    !w->isVisibleTo(frame))
                    continue;
                // The least size the widget needs, which its laid-out size must reach in both
                // directions.
                QSize need = w->minimumSizeHint();
                if (w->hasHeightForWidth())  // wrapped text needs its height at the width it got
                    need.setHeight(qMax(need.height(), w->heightForWidth(w->width())));
                // The message gives the widget's name and both sizes, so a failure shows which
                // widget lacks how much room.
                QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                         qPrintable(QStringLiteral("%1 squeezed to %2x%3, needs %4x%5")
                                        .arg(w->objectName())
                                        .arg(w->width())
                                        .arg(w->height())
                                        .arg(need.width())
                                        .arg(need.height())));
                // The widget's rectangle in the frame's coordinates.
                const QRect r(w->mapTo(frame, QPoint(0, 0)), w->size());
                // Only on pages without a scroll area must each widget lie fully inside the page;
                // scrolled content may reach past the view.
                if (!area)
                    QVERIFY2(frame->rect().contains(r), qPrintable(w->objectName() + " lies outside its page"));
            }
        }

        // the connect page: file and drive controls side by side below the first two groups
        QCOMPARE(ui.groupBox_15->y(), ui.driveControlsGroup->y());
        // groupBox_15 stands to the left of the drive controls, at the same height.
        QVERIFY(ui.groupBox_15->x() < ui.driveControlsGroup->x());
        // The top of fileAndDriveControls must be at or below groupBox_2's bottom edge: with
        // groupBox_2 at y 100 and height 200, it must be at 300 or lower.
        QVERIFY(ui.fileAndDriveControls->y() > ui.groupBox_2->y() + ui.groupBox_2->height() - 1);
        QCOMPARE(ui.enable_drive->y(), ui.force_enable->y());
        // the help pane keeps at least the room a web page needs
        QVERIFY(ui.helpViewHost->width() >= 400);
        // Hidden again on return, since this is the last test function.
        window.hide();
    }
};

// Creates the application object the widgets need and runs the private slots in declaration order.
QTEST_MAIN(FormsTest)
#include "test_ui_forms.moc"
