/*
 * Builds the scope report page by joining resource templates: begin.html, one plot element per
 * selected group, middle.html, one data array per selected channel, one drawing script per group,
 * then end.html holding the parameter table. Drive model and time placeholders are filled last,
 * across every part at once. Data arrays are emitted before the scripts that refer to them by key.
 */
#include "scopereport.h"

#include "numberforms.h"
#include "paramslog.h"

#include <QFile>

#include <algorithm>

static QString pageTemplate(const char *name)
{
    QFile file(QStringLiteral(":/resourceSource/") + QLatin1String(name));
    // A missing template is logged and yields an empty string, so the page is still built without
    // that part.
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcParams) << "report template missing:" << file.fileName();
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QString plotDiv(const QString &group)
{
    return QStringLiteral("<div id=\"") + group
        + QStringLiteral("\" style=\"width:100%;height:400px;\"></div>\n");
}

QString plotDataScript(const QList<CaptureData> &channels, const QString &key)
{
    QList<const CaptureData *> series;
    for (const CaptureData &c : channels) {
        if (c.selected && c.key == key)
            series.append(&c);
    }
    // Only samples present in every series of the array are written.
    qsizetype rows = series.isEmpty() ? 0 : series.first()->samples.size();
    // Example: selected series with 100 and 98 samples give 98 rows; with no series, rows stays 0
    // and first() is never reached.
    for (const CaptureData *c : series)
        rows = std::min(rows, c->samples.size());

    // The key is inserted unchanged as the JavaScript variable name that plotScript later refers
    // to.
    QString text = QStringLiteral("var ") + key + QStringLiteral("=[");
    for (qsizetype r = 0; r < rows; ++r) {
        if (r > 0)
            text += QLatin1Char(',');
        // Each row is the time of the first series followed by one value per series, in channel
        // order.
        text += QLatin1Char('[') + formatG6(series.first()->samples.at(r).x());
        for (const CaptureData *c : series)
            text += QLatin1Char(',') + formatG6(c->samples.at(r).y());
        text += QLatin1Char(']');
    }
    return text + QStringLiteral("];\n");
}

QString plotScript(const QList<CaptureData> &channels, const QString &group)
{
    QStringList items;
    for (const CaptureData &c : channels) {
        if (c.selected && c.group == group)
            items.append(QStringLiteral("{ data: ") + c.key + QStringLiteral(", label: \"") + c.name
                         + QStringLiteral("\"} "));
    }
    // The same list is used both by the plot call and by the zoom handler, so both draw the same
    // series.
    const QString seriesList = QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');

    // The zoom handler gives the zoomed axes autoScale "none" besides min and max: flot 3 and
    // later ignore min and max on auto-scaled axes, older flot ignores the option.
    QString zoom = pageTemplate("zoomfunction.html");
    zoom.replace(QLatin1String("%1"), group);
    zoom.replace(QLatin1String("%2"), seriesList);
    // The variable "options" is not defined here; the script refers to it by that name.
    return QStringLiteral("var ") + group + QStringLiteral("=$.plot($(\"#") + group
        + QStringLiteral("\"),") + seriesList + QStringLiteral(", options);\n") + zoom;
}

QString buildScopeReport(const QList<CaptureData> &channels, const QString &table,
                         const QString &model)
{
    return buildScopeReport(channels, table, model, QDateTime::currentDateTime());
}

QString buildScopeReport(const QList<CaptureData> &channels, const QString &table,
                         const QString &model, const QDateTime &when)
{
    QString page = pageTemplate("begin.html");

    QStringList groups;
    for (const CaptureData &c : channels) {
        // Groups are tracked in a list, so each group gets one element however its channels are
        // ordered.
        if (c.selected && !groups.contains(c.group)) {
            groups.append(c.group);
            page += plotDiv(c.group);
        }
    }

    page += pageTemplate("middle.html");
    for (const CaptureData &c : channels) {
        // Every selected channel triggers an array built from all selected channels that share its
        // key.
        if (c.selected)
            page += plotDataScript(channels, c.key);
    }

    // Channels of one group are adjacent in a capture, so each group is drawn once.
    QString currentGroup;
    for (const CaptureData &c : channels) {
        if (c.selected && c.group != currentGroup) {
            currentGroup = c.group;
            page += plotScript(channels, c.group);
        }
    }

    QString end = pageTemplate("end.html");
    end.replace(QLatin1String("%1"), table);
    page += end;

    // Applied after all templates are joined, so these placeholders are filled wherever they
    // appear.
    page.replace(QLatin1String("%DRIVEMODEL%"), model);
    page.replace(QLatin1String("%DATETIME%"), when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    qCDebug(lcParams) << page;
    return page;
}
