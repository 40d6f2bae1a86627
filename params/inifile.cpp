#include "inifile.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasControlCharacter(const QString &s)
{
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
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    else if (!s.contains(QLatin1Char('\\')))
        return s;

    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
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
            out += QStringLiteral("\\x%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Array entries ("7\addr") first, by index and then field; other keys after them, by name.
bool keyLess(const QString &a, const QString &b)
{
    const auto split = [](const QString &k, qulonglong *index, QString *rest) {
        const qsizetype slash = k.indexOf(QLatin1Char('\\'));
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
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    IniDocument doc;
    doc.groups.append(Group{});
    Group *current = &doc.groups.last();
    const QStringList lines = text.split(QLatin1Char('\n'));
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
            current = doc.findGroup(name);
            if (!current) {
                doc.groups.append(Group{name, {}});
                current = &doc.groups.last();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail("not a key=value line");
        current->entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return doc;
}

IniDocument::Group *IniDocument::findGroup(const QString &name)
{
    for (Group &g : groups) {
        if (sameName(g.name, name))
            return &g;
    }
    return nullptr;
}

const IniDocument::Group *IniDocument::findGroup(const QString &name) const
{
    for (const Group &g : groups) {
        if (sameName(g.name, name))
            return &g;
    }
    return nullptr;
}

std::optional<QString> IniDocument::value(const QString &group, const QString &key) const
{
    const Group *g = findGroup(group);
    if (!g)
        return std::nullopt;
    for (auto it = g->entries.crbegin(); it != g->entries.crend(); ++it) {
        if (sameName(it->key, key))
            return decodeValue(it->rawValue);
    }
    return std::nullopt;
}

void IniDocument::setValue(const QString &group, const QString &key, const QString &value)
{
    remove(group, key);
    Group *g = findGroup(group);
    if (!g) {
        groups.append(Group{group, {}});
        g = &groups.last();
    }
    g->entries.append({key, encodeValue(value)});
}

void IniDocument::remove(const QString &group, const QString &key)
{
    if (Group *g = findGroup(group))
        g->entries.removeIf([&](const Entry &e) { return sameName(e.key, key); });
}

QByteArray IniDocument::toBytes() const
{
    QString out;
    bool first = true;
    for (const Group &g : groups) {
        if (g.entries.isEmpty())
            continue;
        QList<Entry> entries = g.entries;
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
