/*
 * Reads, edits and writes INI text held as groups in file order, each a list of raw entries.
 * parse() cuts the text into lines and appends each key=value to the current group with its value
 * still encoded. value() decodes on read and setValue() encodes on write. remove() never deletes
 * entries: it flags every occurrence through the chain of earlier links, and toBytes() drops
 * flagged entries and sorts each group's keys.
 */
#include "inifile.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The form under which names are indexed: two names are the same in any letter case exactly
// when their case-folded forms are equal.
QString folded(const QString &name)
{
    return name.toCaseFolded();
}

bool hasControlCharacter(const QString &s)
{
    // Tab is the only control character a line may hold; CR and LF never reach this check because
    // splitLines() cuts at them.
    return std::any_of(s.cbegin(), s.cend(),
                       [](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\t'); });
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Undoes the quoting and escapes that encodeValue() and common INI writers apply.
QString decodeValue(const QString &raw)
{
    QString s = raw;
    // A value in double quotes loses its quotes and has its escapes decoded; an unquoted value is
    // decoded only if it holds a backslash, so plain values come back unchanged.
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    else if (!s.contains(QLatin1Char('\\')))
        return s;

    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == s.size()) {
            out += c;
            continue;
        }
        const QChar next = s.at(++i);
        if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (next == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else if (next == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else if (next == QLatin1Char('x')) {
            qsizetype end = i + 1;
            // At most four hex digits follow the x, since i is the x's position: "\x7z" gives code
            // 7, and decoding resumes at z.
            while (end < s.size() && end < i + 5 && isHexDigit(s.at(end)))
                ++end;
            bool ok = false;
            const uint code = s.mid(i + 1, end - i - 1).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i = end - 1;
            } else {
                out += QLatin1String("\\x");
            }
        } else {
            out += next; // "\\", "\"" and anything else stand for the character itself
        }
    }
    return out;
}

QString encodeValue(const QString &value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.+\\-]*$"));
    if (plain.match(value).hasMatch())
        return value;
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else if (c.unicode() < 0x20) {
            // Other control characters are padded to four hex digits because decodeValue() reads
            // up to four, so U+0001 followed by "a" becomes "\x0001a" and is not read back as code
            // 0x1a.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The lines of `text`, split at each LF, CRLF or CR, in one pass: replacing the line ends first
// moves the rest of the text again for every batch of lines replaced.
QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start).toString());
        // CRLF ends one line, not two; a lone CR also ends a line.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // The text after the last line end is always appended, so "a\n" gives two lines, the second
    // empty, which parse() skips.
    lines.append(text.mid(start).toString());
    return lines;
}

// Array entries ("7\addr") first, by index and then field; other keys after them, by name.
bool keyLess(const QString &a, const QString &b)
{
    const auto split = [](const QString &k, qulonglong *index, QString *rest) {
        const qsizetype slash = k.indexOf(QLatin1Char('\\'));
        // A key counts as an array entry only if the part before its first backslash is non-empty
        // and parses as an unsigned number.
        if (slash <= 0)
            return false;
        bool ok = false;
        *index = k.left(slash).toULongLong(&ok);
        *rest = k.mid(slash + 1);
        return ok;
    };
    qulonglong ia = 0, ib = 0;
    QString ra, rb;
    const bool arrayA = split(a, &ia, &ra);
    const bool arrayB = split(b, &ib, &rb);
    if (arrayA != arrayB)
        return arrayA;
    if (arrayA && ia != ib)
        return ia < ib;
    const QString &ca = arrayA ? ra : a;
    const QString &cb = arrayB ? rb : b;
    return ca.compare(cb, Qt::CaseInsensitive) < 0;
}

} // namespace

std::optional<IniDocument> IniDocument::parse(const QByteArray &bytes, QString *error)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    IniDocument doc;
    // Keys before any header go to an unnamed group, which is created first at position 0.
    Group *current = &doc.addGroup(QString());
    const QStringList lines = splitLines(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        const auto fail = [&](const char *why) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(n + 1).arg(QLatin1String(why));
            return std::nullopt;
        };
        if (hasControlCharacter(line))
            return fail("control character");
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (!line.endsWith(QLatin1Char(']')) || name.isEmpty())
                return fail("malformed group header");
            // Headers match case-insensitively, so a repeated "[Group]" adds to the existing group
            // instead of making a second one.
            current = doc.findGroup(name);
            if (!current)
                current = &doc.addGroup(name);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 when there is no '=' and 0 when the key is empty, and both fail; the value may
        // hold further '=' characters, since the split is at the first one.
        if (eq <= 0)
            return fail("not a key=value line");
        current->append(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return doc;
}

void IniDocument::Group::append(const QString &key, const QString &rawValue)
{
    const QString keyName = folded(key);
    const auto it = lastEntry.constFind(keyName);
    // earlier links an entry to the key's previous occurrence: "A" at 0 then "a" at 3 gives
    // entries[3].earlier = 0 and lastEntry["a"] = 3.
    entries.append({key, rawValue, it == lastEntry.cend() ? -1 : *it, false});
    lastEntry.insert(keyName, entries.size() - 1);
}

IniDocument::Group *IniDocument::findGroup(const QString &name)
{
    const auto it = groupIndex.constFind(folded(name));
    // The pointer stays valid only until addGroup() appends to `groups`, which may move its
    // elements.
    return it == groupIndex.cend() ? nullptr : &groups[*it];
}

const IniDocument::Group *IniDocument::findGroup(const QString &name) const
{
    const auto it = groupIndex.constFind(folded(name));
    return it == groupIndex.cend() ? nullptr : &groups.at(*it);
}

IniDocument::Group &IniDocument::addGroup(const QString &name)
{
    groups.append(Group{name, {}, {}});
    groupIndex.insert(folded(name), groups.size() - 1);
    return groups.last();
}

std::optional<QString> IniDocument::value(const QString &group, const QString &key) const
{
    const Group *g = findGroup(group);
    if (!g)
        return std::nullopt;
    const auto it = g->lastEntry.constFind(folded(key));
    if (it == g->lastEntry.cend())
        return std::nullopt;
    return decodeValue(g->entries.at(*it).rawValue);
}

void IniDocument::setValue(const QString &group, const QString &key, const QString &value)
{
    // Clearing every old occurrence first means the file keeps only the new line, which is
    // appended at the group's end before sorting.
    remove(group, key);
    Group *g = findGroup(group);
    if (!g)
        g = &addGroup(group);
    g->append(key, encodeValue(value));
}

void IniDocument::remove(const QString &group, const QString &key)
{
    Group *g = findGroup(group);
    if (!g)
        return;
    const auto last = g->lastEntry.constFind(folded(key));
    if (last == g->lastEntry.cend())
        return;
    // Follows the earlier chain from the last occurrence back to the first, whose link is -1,
    // flagging each entry on the way.
    for (qsizetype i = *last; i >= 0; i = g->entries.at(i).earlier)
        g->entries[i].removed = true;
    g->lastEntry.erase(last);
}

QByteArray IniDocument::toBytes() const
{
    QString out;
    bool first = true;
    for (const Group &g : groups) {
        QList<Entry> entries;
        for (const Entry &e : g.entries)
            if (!e.removed)
                entries.append(e);
        // A group whose entries are all removed, the unnamed one included, is left out together
        // with its header.
        if (entries.isEmpty())
            continue;
        // The stable sort keeps file order among keys that compare equal, such as one key written
        // in different letter cases.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return keyLess(a.key, b.key); });
        if (!g.name.isEmpty()) {
            if (!first)
                out += QLatin1String("\r\n");
            out += QLatin1Char('[') + g.name + QLatin1String("]\r\n");
        }
        for (const Entry &e : entries)
            out += e.key + QLatin1Char('=') + e.rawValue + QLatin1String("\r\n");
        first = false;
    }
    return out.toUtf8();
}
