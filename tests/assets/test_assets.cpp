// The data files beside the programs: the offline user guide in bin/help and the plotting
// scripts of the scope report in bin/flot, as the build lays them out. Every page the window
// can ask for must exist, stay plain HTML without scripts or outside resources, and every
// relative link, image and stylesheet in it must lead to a file (and anchor) that exists.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtTest>

namespace {

const QString kBin = QStringLiteral(KORVALA_BIN_DIR);

// One page per page of the window, in page-selector order.
const QStringList kPages = {
    QStringLiteral("Korvala.htm"),        QStringLiteral("Connect tab.htm"),
    QStringLiteral("Goals tab.htm"),      QStringLiteral("Machine tab.htm"),
    QStringLiteral("Tuning tab.htm"),     QStringLiteral("Fault limits tab.htm"),
    QStringLiteral("Testing tab.htm"),
};

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

struct Reference {
    QString tag;
    QString attribute;
    QString value;
};

// Every href and src attribute of every tag. Values must be quoted; an unquoted or
// unterminated one is reported with an empty tag so that the caller fails on it.
QList<Reference> references(const QString &html)
{
    QList<Reference> refs;
    static const QRegularExpression tagRx(QStringLiteral("<([a-zA-Z][a-zA-Z0-9]*)\\b([^>]*)>"));
    static const QRegularExpression attrRx(
        QStringLiteral("\\b(href|src)\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]*))"),
        QRegularExpression::CaseInsensitiveOption);
    auto tags = tagRx.globalMatch(html);
    while (tags.hasNext()) {
        const auto tag = tags.next();
        auto attrs = attrRx.globalMatch(tag.captured(2));
        while (attrs.hasNext()) {
            const auto attr = attrs.next();
            Reference ref{tag.captured(1).toLower(), attr.captured(1).toLower(), QString()};
            if (attr.capturedStart(3) >= 0)
                ref.value = attr.captured(3);
            else if (attr.capturedStart(4) >= 0)
                ref.value = attr.captured(4);
            else
                ref = {QString(), ref.attribute, attr.captured(5)};
            refs.append(ref);
        }
    }
    return refs;
}

bool hasAnchor(const QString &html, const QString &name)
{
    const QString quoted = QRegularExpression::escape(name);
    const QRegularExpression rx(QStringLiteral("\\b(id|name)\\s*=\\s*[\"']%1[\"']").arg(quoted));
    return rx.match(html).hasMatch();
}

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    void helpPage_data();
    void helpPage();
    void welcomeReachesEveryPage();
    void flotScripts();
};

void TestAssets::helpPage_data()
{
    QTest::addColumn<QString>("page");
    for (const QString &page : kPages)
        QTest::newRow(qPrintable(page)) << page;
}

void TestAssets::helpPage()
{
    QFETCH(QString, page);
    const QDir helpDir(kBin + QStringLiteral("/help"));
    const QString path = helpDir.filePath(page);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + QStringLiteral(" is missing")));
    const QString html = readText(path);

    // A complete document, not a fragment; the help browser shows it as it is.
    for (const char *part : {"<html", "<head", "<title", "<body", "</body>", "</html>"})
        QVERIFY2(html.contains(QLatin1String(part), Qt::CaseInsensitive),
                 qPrintable(page + QStringLiteral(": no ") + QLatin1String(part)));
    QVERIFY2(!html.contains(QLatin1String("<script"), Qt::CaseInsensitive),
             qPrintable(page + QStringLiteral(" carries a script")));

    const QList<Reference> refs = references(html);
    QVERIFY2(!refs.isEmpty(), qPrintable(page + QStringLiteral(" links nowhere")));
    bool hasStyle = false;
    for (const Reference &ref : refs) {
        const QString where = page + QStringLiteral(": ") + ref.attribute + QStringLiteral("=")
            + ref.value;
        QVERIFY2(!ref.tag.isEmpty(), qPrintable(where + QStringLiteral(" is not quoted")));
        QVERIFY2(!ref.value.contains(QLatin1Char(' ')),
                 qPrintable(where + QStringLiteral(" has a blank; write %20")));

        const QUrl url(ref.value);
        if (!url.scheme().isEmpty()) {
            // Outside addresses only as links the reader may follow, never as page parts.
            QVERIFY2(ref.tag == QLatin1String("a"),
                     qPrintable(where + QStringLiteral(" loads from outside")));
            continue;
        }
        if (ref.tag == QLatin1String("link"))
            hasStyle = true;

        QString target = path;
        if (!url.path().isEmpty()) {
            target = helpDir.absoluteFilePath(url.path());
            QVERIFY2(QFileInfo(target).isFile(),
                     qPrintable(where + QStringLiteral(" leads to no file")));
        }
        if (url.hasFragment()) {
            QVERIFY2(hasAnchor(readText(target), url.fragment()),
                     qPrintable(where + QStringLiteral(" names a missing anchor")));
        }
    }
    QVERIFY2(hasStyle, qPrintable(page + QStringLiteral(" has no stylesheet")));
}

void TestAssets::welcomeReachesEveryPage()
{
    const QString html = readText(kBin + QStringLiteral("/help/Korvala.htm"));
    QSet<QString> linked;
    for (const Reference &ref : references(html))
        if (ref.tag == QLatin1String("a"))
            linked.insert(QUrl(ref.value).path());
    for (const QString &page : kPages.mid(1))
        QVERIFY2(linked.contains(page), qPrintable(QStringLiteral("no link to ") + page));
}

void TestAssets::flotScripts()
{
    const QDir flot(kBin + QStringLiteral("/flot"));
    for (const char *name : {"jquery.js", "jquery.flot.js", "jquery.flot.selection.js",
                             "jquery.flot.resize.js", "css/plotlayout.css"}) {
        const QFileInfo info(flot.filePath(QLatin1String(name)));
        QVERIFY2(info.isFile() && info.size() > 0,
                 qPrintable(info.filePath() + QStringLiteral(" is missing or empty")));
    }
    const QString jquery = readText(flot.filePath(QStringLiteral("jquery.js")));
    QVERIFY(jquery.contains(QLatin1String("jQuery")));

    // The report page needs the plot function, the drag-to-zoom selection and the legend.
    const QString core = readText(flot.filePath(QStringLiteral("jquery.flot.js")));
    const QString selection = readText(flot.filePath(QStringLiteral("jquery.flot.selection.js")));
    const QString resize = readText(flot.filePath(QStringLiteral("jquery.flot.resize.js")));
    const QRegularExpression plugin(QStringLiteral("name:\\s*['\"](%1)['\"]"));
    auto defines = [&](const QString &text, const char *name) {
        return QRegularExpression(plugin.pattern().arg(QLatin1String(name))).match(text).hasMatch();
    };
    QVERIFY(core.contains(QRegularExpression(QStringLiteral("\\$\\.plot\\s*="))));
    QVERIFY(defines(core, "legend"));
    QVERIFY(defines(core, "selection") || defines(selection, "selection"));
    QVERIFY(defines(resize, "resize"));
}

QTEST_GUILESS_MAIN(TestAssets)
#include "test_assets.moc"
