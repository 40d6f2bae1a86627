// The parameter table of the test report: every entry of the set, four per table row.
#include "parameters.h"

#include "numberforms.h"

static QString valueText(const Parameter &p)
{
    if (p.name == QLatin1String("HWSERIAL"))
        return QString::number(truncToInt64(p.value));
    // Unique ids and build revisions are shown as the drive's 30-bit hexadecimal numbers.
    if (p.name == QLatin1String("UID") || p.name == QLatin1String("BUILDREVISION"))
        return QString::number(truncToInt32(p.value) & 0x3FFFFFFF, 16);
    return formatG6(p.value);
}

QString Parameters::toHtml() const
{
    QString html = QStringLiteral("<h2>Parameters</h2><table class=\"paramslist\">");
    QString row;
    for (int i = 0; i < count(); ++i) {
        if (i % 4 == 0)
            row = QStringLiteral("<tr>");
        const Parameter &p = list.at(i);
        row += QStringLiteral("<td>%1</td><td>%2</td>").arg(p.name, valueText(p));
        if (i % 4 == 3 || i == count() - 1)
            html += row + QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</table>");
}
