/*
 * Draws a capture's selected channels into one white ARGB image, with a two-line heading and then
 * one plot per group stacked downward. renderCapturePlots collects the groups in the order of
 * their first selected channel and sizes the image from their count. It then gives each group's
 * channels to drawGroup, which fits both axes to the finite samples and draws the grid, tick
 * labels, lines and legend. axisTicks chooses the tick positions for both axes.
 */
#include "plotimage.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The report page's plot palette, given to the series of each plot in turn.
const QColor palette[] = {QColor(0x1f, 0x5f, 0x99), QColor(0xe0, 0x7b, 0x00), QColor(0x2e, 0x8b, 0x3e),
                          QColor(0xc0, 0x39, 0x2b), QColor(0x7d, 0x4f, 0x9e), QColor(0x8c, 0x6d, 0x1f),
                          QColor(0x17, 0x92, 0x8f)};

// Image height is the heading, plus a plot and the gap below it for each group, plus one more gap;
// two groups give 70 + 2 * 420 + 20 = 930 pixels.
constexpr int imageWidth = 1100;
constexpr int headingHeight = 70;
constexpr int plotHeight = 400;
constexpr int plotGap = 20;

// A tick within a billionth of a step of zero prints as 0, so a rounding residue such as 2.7e-17
// from first + i * step never shows as a long exponent.
QString tickText(double v, double step)
{
    if (std::fabs(v) < step * 1e-9)
        v = 0;
    return QString::number(v, 'g', 6);
}

void drawGroup(QPainter &p, const QRect &box, const QString &group, const QList<const CaptureData *> &series)
{
    // The bounds come from finite samples only; NaN or infinite values are skipped here and break
    // the drawn line further down.
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    bool any = false;
    for (const CaptureData *c : series) {
        for (const QPointF &s : c->samples) {
            if (!std::isfinite(s.x()) || !std::isfinite(s.y()))
                continue;
            if (!any) {
                xlo = xhi = s.x();
                ylo = yhi = s.y();
                any = true;
            }
            xlo = qMin(xlo, s.x());
            xhi = qMax(xhi, s.x());
            ylo = qMin(ylo, s.y());
            yhi = qMax(yhi, s.y());
        }
    }
    // With no finite sample at all, the plot shows an empty frame over 0..1 by -1..1.
    if (!any)
        xlo = 0, xhi = 1, ylo = -1, yhi = 1;
    // When every x is equal, the range is widened by 1 so mapX never divides by zero.
    if (xhi <= xlo)
        xhi = xlo + 1;
    // A flat signal is padded by a tenth of its value on each side, or by 1 at zero; a constant 5
    // gives 4.5..5.5.
    if (yhi <= ylo) {
        const double pad = ylo == 0 ? 1.0 : std::fabs(ylo) * 0.1;
        ylo -= pad;
        yhi += pad;
    }
    const QList<double> yTicks = axisTicks(ylo, yhi, 8);
    const QList<double> xTicks = axisTicks(xlo, xhi, 10);
    // The y range grows to the outer ticks so the end grid lines lie on the frame; x is not
    // widened, so x ticks outside the data are skipped when drawing.
    ylo = qMin(ylo, yTicks.first());
    yhi = qMax(yhi, yTicks.last());

    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    int labelWidth = 0;
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    for (double t : yTicks)
        labelWidth = qMax(labelWidth, fm.horizontalAdvance(tickText(t, yStep)));

    // The left inset leaves room for the widest y label plus 16 pixels; 26 pixels above hold the
    // group title, and 36 below hold the x tick labels and the axis name.
    const QRect area(box.left() + labelWidth + 16, box.top() + 26, box.width() - labelWidth - 16 - 16,
                     box.height() - 26 - 36);
    auto mapX = [&](double x) { return area.left() + (x - xlo) / (xhi - xlo) * area.width(); };
    // The y value is flipped because image rows grow downward.
    auto mapY = [&](double y) { return area.bottom() - (y - ylo) / (yhi - ylo) * area.height(); };

    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(14);
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(QRect(area.left(), box.top(), area.width(), 22), Qt::AlignLeft | Qt::AlignVCenter, group);
    p.setFont(font);

    // Grid and tick labels.
    p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
    for (double t : yTicks)
        p.drawLine(QPointF(area.left(), mapY(t)), QPointF(area.right(), mapY(t)));
    for (double t : xTicks)
        if (t >= xlo && t <= xhi)
            p.drawLine(QPointF(mapX(t), area.top()), QPointF(mapX(t), area.bottom()));
    p.setPen(QColor(0x54, 0x54, 0x54));
    for (double t : yTicks)
        p.drawText(QRectF(box.left(), mapY(t) - 8, labelWidth + 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   tickText(t, yStep));
    const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
    for (double t : xTicks)
        if (t >= xlo && t <= xhi)
            p.drawText(QRectF(mapX(t) - 40, area.bottom() + 4, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                       tickText(t, xStep));
    p.drawText(QRect(area.left(), area.bottom() + 18, area.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Time [s]"));
    p.setPen(QPen(QColor(0x54, 0x54, 0x54), 1));
    p.drawRect(area);

    // The series, clipped to the plot area.
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < series.size(); ++i) {
        QPainterPath path;
        bool started = false;
        for (const QPointF &s : series[i]->samples) {
            // A non-finite sample ends the current subpath, so the next finite one starts with
            // moveTo and the gap stays visible.
            if (!std::isfinite(s.x()) || !std::isfinite(s.y())) {
                started = false;
                continue;
            }
            const QPointF at(mapX(s.x()), mapY(s.y()));
            if (started)
                path.lineTo(at);
            else
                path.moveTo(at);
            started = true;
        }
        // The colours repeat after seven series in a group.
        p.setPen(QPen(palette[i % std::size(palette)], 2));
        p.drawPath(path);
    }
    p.restore();

    // The legend in the top left corner of the plot.
    int legendWidth = 0;
    for (const CaptureData *c : series)
        legendWidth = qMax(legendWidth, fm.horizontalAdvance(c->name));
    // The legend is 18 pixels per series plus 8, and as wide as the longest name plus room for the
    // swatch.
    const QRect legend(area.left() + 8, area.top() + 8, legendWidth + 34, int(series.size()) * 18 + 8);
    p.fillRect(legend, QColor(255, 255, 255, 220));
    p.setPen(QColor(0xcc, 0xcc, 0xcc));
    p.drawRect(legend);
    for (int i = 0; i < series.size(); ++i) {
        const int y = legend.top() + 4 + i * 18;
        p.fillRect(QRect(legend.left() + 6, y + 4, 14, 10), palette[i % std::size(palette)]);
        p.setPen(QColor(0x54, 0x54, 0x54));
        p.drawText(QRect(legend.left() + 26, y, legendWidth + 4, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   series[i]->name);
    }
}

} // namespace

QList<double> axisTicks(double lo, double hi, int count)
{
    // An empty, reversed or non-finite range, or a count below 1, yields the single tick lo;
    // drawGroup then formats labels with a step of 1.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || count < 1)
        return {lo};
    // For lo 0, hi 7 and count 8: raw is 0.875 and magnitude 0.1, so 0.1, 0.2 and 0.5 fall short
    // and 1.0 is the step; the ticks are 0 through 7.
    const double raw = (hi - lo) / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * magnitude;
        if (step >= raw)
            break;
    }
    QList<double> ticks;
    const double first = std::floor(lo / step) * step;
    // From the last tick at or below `lo` to the first at or above `hi`.
    for (int i = 0; i < 1000; ++i) {
        ticks.append(first + i * step);
        // At least two ticks are kept. The tolerance lets a tick that lands just below hi through
        // rounding count as reaching it, and the 1000 cap bounds the loop.
        if (ticks.size() >= 2 && ticks.last() >= hi - step * 1e-9)
            break;
    }
    return ticks;
}

QImage renderCapturePlots(const QList<CaptureData> &channels, const QString &model, const QDateTime &when)
{
    // Groups in the order of their first selected channel, as the report page draws them.
    QStringList groups;
    // Only selected channels form groups, and each group name appears once.
    for (const CaptureData &c : channels)
        if (c.selected && !groups.contains(c.group))
            groups << c.group;

    const int height = headingHeight + int(groups.size()) * (plotHeight + plotGap) + plotGap;
    QImage image(imageWidth, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    QFont title = p.font();
    title.setPixelSize(22);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::black);
    p.drawText(QRect(20, 10, imageWidth - 40, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Korvala servo scope"));
    QFont text = p.font();
    text.setPixelSize(13);
    text.setBold(false);
    p.setFont(text);
    p.drawText(QRect(20, 42, imageWidth - 40, 20), Qt::AlignLeft | Qt::AlignVCenter,
               model + QStringLiteral("  |  ") + when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));

    int top = headingHeight;
    for (const QString &g : groups) {
        QList<const CaptureData *> series;
        // The pointers refer into channels and are used only during this drawGroup call.
        for (const CaptureData &c : channels)
            if (c.selected && c.group == g)
                series << &c;
        drawGroup(p, QRect(10, top, imageWidth - 20, plotHeight), g, series);
        top += plotHeight + plotGap;
    }
    p.end();
    return image;
}
