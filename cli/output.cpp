/*
 * Turns help HTML into plain text, and sends the CLI's results and messages to their streams.
 * Results pass through writeOut. After the first failed write, writeOut keeps the error and drops
 * all later output. Messages go to the error device, and they first clear any progress bar there.
 * In JSON mode, plain lines are dropped and finish writes the collected document with ok,
 * exitStatus and any error. The error is printed to the error device in both modes.
 */
#include "output.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Makes a single pass, so "&amp;lt;" becomes "&lt;" and not "<". Codes of 0 or above 0x10FFFF, and
// names not in the table, are left exactly as written.
QString decodeEntities(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#x[0-9a-fA-F]+|[a-zA-Z]+);"));
    static const struct { const char *name; char16_t ch; } named[] = {
        {"nbsp", u' '}, {"lt", u'<'}, {"gt", u'>'}, {"amp", u'&'}, {"quot", u'"'},
        {"apos", u'\''}, {"deg", u'\u00B0'}, {"plusmn", u'\u00B1'}, {"micro", u'\u00B5'},
    };
    QString result;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += text.mid(last, m.capturedStart() - last);
        const QString body = m.captured(1);
        QString replacement = m.captured(0);
        if (body.startsWith(QLatin1String("#x"))) {
            bool ok = false;
            const uint code = body.mid(2).toUInt(&ok, 16);
            if (ok && code > 0 && code < 0x110000)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else if (body.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = body.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code < 0x110000)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            for (const auto &n : named)
                if (body == QLatin1String(n.name))
                    replacement = QString(QChar(n.ch));
        }
        result += replacement;
        last = m.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

} // namespace

// Tags are removed before entities are decoded. This way "&lt;b&gt;" ends as the text "<b>"
// instead of being stripped as a tag.
QString htmlToPlainText(const QString &html)
{
    QString text = html;
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    text.replace(br, QStringLiteral("\n"));
    static const QRegularExpression sup(QStringLiteral("<sup>\\s*2\\s*</sup>"), QRegularExpression::CaseInsensitiveOption);
    text.replace(sup, QStringLiteral("\u00B2"));
    // Links: their text, then the address when it says more than the text does.
    static const QRegularExpression link(
        QStringLiteral("<a\\s+href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]*))[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString linked;
    qsizetype last = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        linked += text.mid(last, m.capturedStart() - last);
        // Only one of the three href forms can match; the other two captures are empty.
        QString url = m.captured(1) + m.captured(2) + m.captured(3);
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        const QString label = QString(m.captured(4)).remove(tags).trimmed();
        // A label that is empty, "?" or the address itself gives the address alone. For example,
        // <a href="x">Docs</a> gives "Docs (x)".
        if (label.isEmpty() || label == url || label == QLatin1String("?"))
            linked += url;
        else
            linked += label + QStringLiteral(" (") + url + QLatin1Char(')');
        last = m.capturedEnd();
    }
    linked += text.mid(last);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    linked.remove(tag);
    linked = decodeEntities(linked);
    QStringList lines = linked.split(QLatin1Char('\n'));
    // Trailing spaces are cut from each line, and trailing empty lines are dropped, so the text
    // ends on its last real line.
    for (QString &l : lines) {
        while (!l.isEmpty() && l.back().isSpace())
            l.chop(1);
    }
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

// The progress bar is drawn only when standard error is a terminal, which keeps carriage returns
// out of redirected logs.
CliOutput::CliOutput(QIODevice &out, QIODevice &err, bool json, bool errIsTerminal)
    : out_(out), err_(err), json_(json), barEnabled_(errIsTerminal)
{
}

// Writes to the results device go through writeOut so that a failure is caught there. Writes to
// the error device are not checked.
void CliOutput::write(QIODevice &device, const QString &text)
{
    if (&device == &out_)
        writeOut(text.toUtf8());
    else
        device.write(text.toUtf8());
}

void CliOutput::writeOut(const QByteArray &bytes)
{
    // After the first failed or short write, nothing more is written. outError_ keeps the reason
    // for that first failure.
    if (outFailed_ || bytes.isEmpty())
        return;
    if (out_.write(bytes) != bytes.size()) {
        outFailed_ = true;
        outError_ = out_.errorString().isEmpty() ? QStringLiteral("the write was refused") : out_.errorString();
    }
}

void CliOutput::line(const QString &text)
{
    // In JSON mode, the document is the only thing written to standard output.
    if (json_)
        return;
    if (linesToErr_)
        message(text);
    else
        write(out_, text + QLatin1Char('\n'));
}

void CliOutput::results(const QByteArray &bytes)
{
    writeOut(bytes);
}

void CliOutput::message(const QString &text)
{
    endProgress();
    write(err_, text + QLatin1Char('\n'));
}

void CliOutput::emitDocument(const QJsonObject &doc)
{
    write(out_, QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void CliOutput::progress(const QString &label, double fraction)
{
    if (!barEnabled_)
        return;
    // Redrawn at most ten times a second; a terminal line of at most 79 characters.
    if (barShown_ && barTimer_.isValid() && barTimer_.elapsed() < 100 && fraction < 1.0)
        return;
    barTimer_.restart();
    const int width = 30;
    QString bar;
    // A negative fraction means the progress is unknown: a '#' moves one cell every 100 ms across
    // the 30 cells.
    if (fraction < 0) {
        const int pos = int((barTimer_.msecsSinceReference() / 100) % width);
        bar = QString(width, QLatin1Char('-'));
        bar[pos] = QLatin1Char('#');
        // Five spaces make this form as long as "] " plus a three-digit percentage, so both bars
        // are 37 characters wide. For example, 0.5 fills 15 cells and shows " 50%".
        bar = QStringLiteral("[") + bar + QStringLiteral("]     ");
    } else {
        const double f = qBound(0.0, fraction, 1.0);
        const int filled = int(f * width);
        bar = QStringLiteral("[") + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-')) +
              QStringLiteral("] ") + QStringLiteral("%1%").arg(int(f * 100), 3);
    }
    // The label is cut or padded to 79 - 37 - 1 = 41 characters, so label, space and bar always
    // fill exactly 79 columns.
    const QString text = label.left(79 - bar.size() - 1).leftJustified(79 - bar.size() - 1) + QLatin1Char(' ') + bar;
    write(err_, QLatin1Char('\r') + text);
    barShown_ = true;
}

void CliOutput::endProgress()
{
    if (!barShown_)
        return;
    // Blanks the 79 columns and returns the cursor, so the next message starts on a clean line.
    write(err_, QLatin1Char('\r') + QString(79, QLatin1Char(' ')) + QLatin1Char('\r'));
    barShown_ = false;
}

int CliOutput::finish(int status, const QString &error)
{
    endProgress();
    if (json_) {
        doc_.insert(QStringLiteral("ok"), status == 0);
        doc_.insert(QStringLiteral("exitStatus"), status);
        if (!error.isEmpty())
            doc_.insert(QStringLiteral("error"), error);
        // Compact output has no final newline, so one is added here; indented output already ends
        // in one.
        const QByteArray text = QJsonDocument(doc_).toJson(compact_ ? QJsonDocument::Compact : QJsonDocument::Indented);
        write(out_, QString::fromUtf8(text) + (compact_ ? QStringLiteral("\n") : QString()));
    }
    // The error goes to standard error in both modes, so a failure is still visible when standard
    // output is being parsed as JSON.
    if (!error.isEmpty())
        write(err_, QStringLiteral("korvala-cli: ") + error + QLatin1Char('\n'));
    return status;
}
