// A small INI text document: named groups of key=value lines, as settings files use them.
//
// Group and key names match without regard to letter case, as in settings files of other tools.
// Written text has CRLF line ends, a blank line between groups and keys sorted, array entries
// ("12\addr") by index; values a plain INI reader would misread are quoted. A plain value type.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class IniDocument
{
public:
    // Parses UTF-8 INI text (LF, CRLF or CR line ends; lines starting with ';' or '#' are
    // comments). Returns nothing and sets `error` on a line that is neither blank, a comment, a
    // "[group]" header nor "key=value", or that holds control characters.
    static std::optional<IniDocument> parse(const QByteArray &bytes, QString *error);

    // The decoded value of `key` in `group`, or nothing if absent. If the key occurs more than
    // once (in any letter case), the last occurrence counts.
    std::optional<QString> value(const QString &group, const QString &key) const;

    // Sets `key` in `group`, replacing every occurrence in any letter case; creates the group at
    // the end if needed.
    void setValue(const QString &group, const QString &key, const QString &value);

    // Removes every occurrence of `key` in `group`, in any letter case.
    void remove(const QString &group, const QString &key);

    QByteArray toBytes() const;

private:
    struct Entry
    {
        QString key;
        QString rawValue; // as it stands in the file
        qsizetype earlier = -1; // position of the key's occurrence before this one, -1 for none
        bool removed = false;   // left in place, so that later positions stay valid
    };
    struct Group
    {
        QString name; // empty for keys before the first group header
        QList<Entry> entries;
        // Position in `entries` of the last occurrence of each key, by its case-folded name:
        // reading or replacing a key takes the same time however many keys the group holds.
        QHash<QString, qsizetype> lastEntry;

        void append(const QString &key, const QString &rawValue);
    };

    Group *findGroup(const QString &name);
    const Group *findGroup(const QString &name) const;
    Group &addGroup(const QString &name);

    QList<Group> groups;
    QHash<QString, qsizetype> groupIndex; // position in `groups` by case-folded name
};
