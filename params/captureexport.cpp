/*
 * Builds the capture file text from the channels marked selected and writes it as UTF-8 through
 * writeWholeFile().
 */
#include "captureexport.h"

#include "numberforms.h"
#include "wholefile.h"


#include <algorithm>

QString captureCsvText(const QList<CaptureData> &channels)
{
    QList<CaptureData> selected;
    for (const CaptureData &c : channels) {
        if (c.selected)
            selected.append(c);
    }

    QString text = QStringLiteral("Time");
    // The row count starts at the first selected channel's size and shrinks to the smallest, so
    // at() below stays in range; with nothing selected only the "Time" header line is written.
    qsizetype rows = selected.isEmpty() ? 0 : selected.first().samples.size();
    for (const CaptureData &c : selected) {
        text += QLatin1Char(';') + c.name;
        rows = std::min(rows, c.samples.size());
    }
    text += QLatin1Char('\n');

    for (qsizetype r = 0; r < rows; ++r) {
        QString line;
        for (const CaptureData &c : selected) {
            const QPointF &s = c.samples.at(r);
            // The time column comes from the first selected channel's sample.
            if (line.isEmpty())
                line += formatG6(s.x());
            line += QLatin1Char(';') + formatG6(s.y());
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

bool exportCaptureCsv(const QList<CaptureData> &channels, const QString &fileName)
{
    return writeWholeFile(fileName, captureCsvText(channels).toUtf8());
}
