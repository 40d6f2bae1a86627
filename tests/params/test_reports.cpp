// The report texts: the parameter table, the capture text file and the scope page with its
// pieces, compared with the expected text.
#include "captureexport.h"
#include "parameters.h"
#include "scopereport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "filesizelimit.h"

// Each slot builds its input in memory, calls one report builder and compares the whole output
// with a literal. Any change of spacing, separator or number form in the builders therefore fails
// here.
class TestReports : public QObject
{
    Q_OBJECT

private slots:
    void tableRows();
    void tableValueForms_data();
    void tableValueForms();
    void csvText();
    void csvEdgeCases();
    void plotPieces();
    void scopePage();
    void pageTemplates();
};

// Sets only the name and value of a Parameter and leaves the other fields at their defaults. The
// table shows only name and value, so nothing else matters here.
static Parameter named(const char *name, double value)
{
    Parameter p;
    p.name = QString::fromLatin1(name);
    p.value = value;
    return p;
}

// Builds one capture channel. The key becomes the JavaScript variable name, the group chooses the
// plot the channel joins, and an unselected channel is left out of the CSV columns and the page
// data.
static CaptureData channel(const char *name, const char *key, const char *group, bool selected,
                           const QList<QPointF> &samples)
{
    CaptureData c;
    c.name = QString::fromLatin1(name);
    c.key = QString::fromLatin1(key);
    c.group = QString::fromLatin1(group);
    c.selected = selected;
    c.samples = samples;
    return c;
}

// Five parameters make two rows because the table puts four name/value pairs in each row and ends
// each row with a newline. HWSERIAL is truncated to an integer and BUILDREVISION is shown in hex
// (3054 gives bee). Others use six significant digits, so 1234567 becomes 1.23457e+06.
void TestReports::tableRows()
{
    Parameters set;
    set.append(named("HWSERIAL", 123456.7));
    set.append(named("UID", -1));
    set.append(named("BUILDREVISION", 3054));
    set.append(named("KVP", 0.1234567));
    set.append(named("MMC", 1234567));
    QCOMPARE(set.toHtml(),
             QStringLiteral("<h2>Parameters</h2><table class=\"paramslist\">"
                            "<tr><td>HWSERIAL</td><td>123456</td><td>UID</td><td>3fffffff</td>"
                            "<td>BUILDREVISION</td><td>bee</td><td>KVP</td><td>0.123457</td></tr>\n"
                            "<tr><td>MMC</td><td>1.23457e+06</td></tr>\n"
                            "</table>"));
    // An empty set still writes the heading and an empty table element, with no row and no newline
    // inside.
    QCOMPARE(Parameters().toHtml(),
             QStringLiteral("<h2>Parameters</h2><table class=\"paramslist\"></table>"));
}

// Edge cases of the per-name forms. HWSERIAL keeps -1 and truncates values beyond 32 bits, UID is
// clamped to 3fffffff and shows NaN as 0. Any other name uses the six-digit general form, so
// 0.00001 turns into 1e-05.
void TestReports::tableValueForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("serial -1") << "HWSERIAL" << -1.0 << "-1";
    QTest::newRow("serial beyond 32 bits") << "HWSERIAL" << 4000000000.5 << "4000000000";
    QTest::newRow("uid low 30 bits") << "UID" << double(0x7FFFFFFF) << "3fffffff";
    QTest::newRow("uid saturates") << "UID" << 1e12 << "3fffffff";
    QTest::newRow("uid NaN") << "UID" << std::nan("") << "0";
    QTest::newRow("revision truncated") << "BUILDREVISION" << 3054.9 << "bee";
    QTest::newRow("g6 small") << "KVP" << 0.00001 << "1e-05";
    QTest::newRow("g6 half") << "KVP" << 0.5 << "0.5";
    // A name without a form of its own falls back to the general form, so -1 stays -1.
    QTest::newRow("unsupported -1") << "CEI" << -1.0 << "-1";
}

// A single parameter gives exactly one row, so the expected text is the heading, that one row and
// the closing tag.
void TestReports::tableValueForms()
{
    QFETCH(QString, name);
    QFETCH(double, value);
    QFETCH(QString, text);
    Parameters set;
    // named takes a Latin-1 C string, so the test name is converted back for it.
    set.append(named(name.toLatin1().constData(), value));
    QCOMPARE(set.toHtml(), QStringLiteral("<h2>Parameters</h2><table class=\"paramslist\"><tr><td>")
                               + name + QStringLiteral("</td><td>") + text
                               + QStringLiteral("</td></tr>\n</table>"));
}

// The velocity setpoint is unselected and empty, so only the two selected channels become columns.
// Columns are separated by ';', lines end in '\n', and values are written in the six-digit general
// form, as 1234567 gives 1.23457e+06.
void TestReports::csvText()
{
    const QList<CaptureData> channels = {
        channel("Torque setpoint [A]", "torqueref", "Torque", true,
                {{0, 0.5}, {0.0001, 1234567}, {0.0002, -0.00001}}),
        channel("Velocity setpoint", "velreference", "Velocity", false, {}),
        channel("Velocity achieved", "velmeas", "Velocity", true, {{0, 1}, {0.0001, 2}, {0.0002, 3}}),
    };
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("plot.csv"));
    // The temporary directory exists, so this export must report success before its file is read
    // back.
    QVERIFY(exportCaptureCsv(channels, name));
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Time;Torque setpoint [A];Velocity achieved\n"
                                     "0;0.5;1\n"
                                     "0.0001;1.23457e+06;2\n"
                                     "0.0002;-1e-05;3\n"));
}

void TestReports::csvEdgeCases()
{
    const CaptureData off = channel("Debug 1", "debug", "Debug", false, {{0, 1}});
    // With no selected channel, the text is only the header line holding the time column.
    QCOMPARE(captureCsvText({off}), QStringLiteral("Time\n"));

    // Channels of unequal length: only the samples every channel holds.
    const QList<CaptureData> uneven = {
        channel("A", "a", "G", true, {{0, 1}, {1, 2}, {2, 3}}),
        channel("B", "b", "G", true, {{0, 4}}),
    };
    // B holds one sample, so only the first row is written even though A holds three.
    QCOMPARE(captureCsvText(uneven), QStringLiteral("Time;A;B\n0;1;4\n"));
    // Plot data is not cut to the shortest channel; A keeps all three of its samples.
    QCOMPARE(plotDataScript(uneven, QStringLiteral("a")), QStringLiteral("var a=[[0,1],[1,2],[2,3]];\n"));

    QTemporaryDir dir;
    // A folder that does not exist makes the export return false.
    QVERIFY(!exportCaptureCsv(uneven, dir.filePath(QStringLiteral("no/such/folder/plot.csv"))));

    // A file system that takes only part of the file: false, and the old file stays.
    QList<QPointF> samples;
    // 1000 rows of text are larger than the 4096-byte limit set below, so the write is cut short.
    for (int i = 0; i < 1000; ++i)
        samples.append({i * 1e-4, i * 0.5});
    const QList<CaptureData> long1 = {channel("A", "a", "G", true, samples)};
    const QString name = dir.filePath(QStringLiteral("plot.csv"));
    // This first small export leaves a known file to compare against after the failed one.
    QVERIFY(exportCaptureCsv(uneven, name));
    bool written = true;
    {
        // The limit lives only inside this block, so the later read of the file runs without it.
        // limit.active must hold, or the failure below would not be tested at all.
        const FileSizeLimit limit(4096);
        QVERIFY(limit.active);
        written = exportCaptureCsv(long1, name);
    }
    QVERIFY(!written);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The failed export left the earlier contents in place.
    QCOMPARE(f.readAll(), QByteArray("Time;A;B\n0;1;4\n"));
}

// The zoom handler. Axes with a fixed range also say autoScale "none": flot 3 and later ignore
// min and max otherwise; older flot ignores the option.
static QString zoom(const QString &group, const QString &series)
{
    // %1 is both the div id and the variable that holds the plot, so redrawing replaces the plot
    // in that same variable. A selection narrower than 0.00001 on either axis is widened to that
    // width first.
    return QStringLiteral(
               "$(\"#%1\").bind(\"plotselected\", function (event, ranges) {\n"
               "    if (ranges.xaxis.to - ranges.xaxis.from < 0.00001) ranges.xaxis.to = ranges.xaxis.from + 0.00001;\n"
               "    if (ranges.yaxis.to - ranges.yaxis.from < 0.00001) ranges.yaxis.to = ranges.yaxis.from + 0.00001;\n"
               "    %1 = $.plot($(\"#%1\"), %2, $.extend(true, {}, options, { xaxis: { min: ranges.xaxis.from, max: ranges.xaxis.to, autoScale: \"none\" }, yaxis: { min: ranges.yaxis.from, max: ranges.yaxis.to, autoScale: \"none\" } }));\n"
               "});\n")
        .arg(group, series);
}

// The Torque group's series: one object for each selected channel of the group, in channel order,
// separated by " , ".
static const QString torqueSeries =
    QStringLiteral("[{ data: torqueref, label: \"Torque setpoint [A]\"} , "
                   "{ data: torquemeas, label: \"Torque achieved [A]\"} ]");

// Two groups. Torque has two selected channels, while Velocity has one selected and one
// unselected, so the Velocity plot must contain only velmeas.
static QList<CaptureData> threeChannelsTwoGroups()
{
    return {
        channel("Torque setpoint [A]", "torqueref", "Torque", true, {{0, 0.5}, {0.0001, 1234567}}),
        channel("Torque achieved [A]", "torquemeas", "Torque", true, {{0, 0.25}, {0.0001, -2}}),
        channel("Velocity setpoint", "velreference", "Velocity", false, {{0, 9}, {0.0001, 9}}),
        channel("Velocity achieved", "velmeas", "Velocity", true, {{0, 1}, {0.0001, 0.00001}}),
    };
}

void TestReports::plotPieces()
{
    // Each group gets a div whose id is the group name, at a fixed height of 400px.
    QCOMPARE(plotDiv(QStringLiteral("Torque")),
             QStringLiteral("<div id=\"Torque\" style=\"width:100%;height:400px;\"></div>\n"));

    const QList<CaptureData> three = {channel("Torque setpoint [A]", "torqueref", "Torque", true,
                                              {{0, 0.5}, {0.0001, 1234567}, {0.0002, -0.00001}})};
    // Samples become [time,value] pairs written in the six-digit general form.
    QCOMPARE(plotDataScript(three, QStringLiteral("torqueref")),
             QStringLiteral("var torqueref=[[0,0.5],[0.0001,1.23457e+06],[0.0002,-1e-05]];\n"));
    // A channel without samples still declares its variable, as an empty array.
    QCOMPARE(plotDataScript({channel("E", "empty", "G", true, {})}, QStringLiteral("empty")),
             QStringLiteral("var empty=[];\n"));
    // A key that no channel has gives an empty array rather than an error.
    QCOMPARE(plotDataScript(three, QStringLiteral("nokey")), QStringLiteral("var nokey=[];\n"));

    // The plot is stored in a variable named after the group, and then the zoom handler is bound
    // for the same series list.
    QCOMPARE(plotScript(threeChannelsTwoGroups(), QStringLiteral("Torque")),
             QStringLiteral("var Torque=$.plot($(\"#Torque\"),[{ data: torqueref, label: \"Torque "
                            "setpoint [A]\"} , { data: torquemeas, label: \"Torque achieved [A]\"} ], "
                            "options);\n")
                 + zoom(QStringLiteral("Torque"), torqueSeries));
}

// Reads a Qt resource as UTF-8. A missing resource gives an empty string, which makes every check
// that uses it fail.
static QString resource(const char *name)
{
    QFile f(QStringLiteral(":/resourceSource/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The page must be exactly these pieces in this order: the template head with model and time
// filled in, one div per group, the options, one var per selected channel, one plot and zoom
// handler per group, and the closing part carrying the table text.
void TestReports::scopePage()
{
    // A fixed time makes the stamped text predictable.
    const QDateTime when(QDate(2026, 12, 7), QTime(14, 5, 9));
    const QString page = buildScopeReport(threeChannelsTwoGroups(), QStringLiteral("<p>TABLE</p>"),
                                          QStringLiteral("Quarnel Devices Lumo Pro"), when);

    QString begin = resource("begin.html");
    // The template must hold both placeholders in exactly this form, or the replace below could
    // not rebuild the head the page is expected to start with.
    QVERIFY(begin.contains(QLatin1String("%DRIVEMODEL%&nbsp;&nbsp;|&nbsp;&nbsp;%DATETIME%\n")));
    // The page formats the time as day.month.year followed by 24-hour hours:minutes:seconds.
    begin.replace(QLatin1String("%DRIVEMODEL%&nbsp;&nbsp;|&nbsp;&nbsp;%DATETIME%"),
                  QLatin1String("Quarnel Devices Lumo Pro&nbsp;&nbsp;|&nbsp;&nbsp;07.12.2026 14:05:09"));

    const QStringList pieces = {
        begin,
        QStringLiteral("<div id=\"Torque\" style=\"width:100%;height:400px;\"></div>\n"
                       "<div id=\"Velocity\" style=\"width:100%;height:400px;\"></div>\n"),
        QStringLiteral("<script type=\"text/javascript\">\n$(function () {\nvar options = {\n"
                       "    series: { lines: { show: true }, shadowSize: 0 },\n"
                       "    selection: { mode: \"xy\" }\n};\n"),
        QStringLiteral("var torqueref=[[0,0.5],[0.0001,1.23457e+06]];\n"
                       "var torquemeas=[[0,0.25],[0.0001,-2]];\n"
                       "var velmeas=[[0,1],[0.0001,1e-05]];\n"),
        QStringLiteral("var Torque=$.plot($(\"#Torque\"),") + torqueSeries
            + QStringLiteral(", options);\n") + zoom(QStringLiteral("Torque"), torqueSeries),
        QStringLiteral("var Velocity=$.plot($(\"#Velocity\"),[{ data: velmeas, label: \"Velocity "
                       "achieved\"} ], options);\n")
            + zoom(QStringLiteral("Velocity"),
                   QStringLiteral("[{ data: velmeas, label: \"Velocity achieved\"} ]")),
        QStringLiteral("});\n</script>\n<p>TABLE</p>\n</body>\n</html>\n"),
    };
    // Each piece must appear at the running offset, so a missing, reordered or extended piece
    // fails at its first mismatch. The final size check rules out trailing text.
    qsizetype at = 0;
    for (const QString &piece : pieces) {
        QCOMPARE(page.mid(at, piece.size()), piece);
        at += piece.size();
    }
    QCOMPARE(at, page.size());
}

void TestReports::pageTemplates()
{
    // The head template must carry the doctype, the library includes and the menu links. It must
    // not close the body, because the page's last piece adds the closing tags.
    const QString begin = resource("begin.html");
    QVERIFY(begin.startsWith(QLatin1String(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
        "\"http://www.w3.org/TR/html4/loose.dtd\">")));
    for (const char *piece :
         {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
          "<title>Flot Examples</title>", "href=\"../css/plotlayout.css\"",
          "<!--[if lte IE 8]><script language=\"javascript\" type=\"text/javascript\" "
          "src=\"../excanvas.min.js\"></script><![endif]-->",
          "src=\"../jquery.js\"", "src=\"../jquery.flot.js\"", "src=\"../jquery.flot.selection.js\"",
          "src=\"../jquery.flot.resize.js\"",
          "<!--<script language=\"javascript\" type=\"text/javascript\" "
          "src=\"../jquery.flot.navigate.js\"></script>-->",
          "<h1>Korvala servo scope</h1>",
          "<p><a href=\"qdext://exportpdf\">Save as file</a>&nbsp;&nbsp;|&nbsp;&nbsp;"
          "<a href=\"qdext://reloadplots\">Restore zoom</a>&nbsp;&nbsp;|&nbsp;&nbsp;"
          "<a href=\"qdext://showhelp\">Switch to help browser</a>&nbsp;&nbsp;|&nbsp;&nbsp;"
          "Click and drag on graph to zoom</p>"}) {
        // QVERIFY2 names the missing piece by its own text.
        QVERIFY2(begin.contains(QLatin1String(piece)), piece);
    }
    QVERIFY(!begin.contains(QLatin1String("</body>")));
}

QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"
