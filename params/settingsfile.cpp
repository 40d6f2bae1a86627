// Settings files (.zev): the whole parameter set as an INI text file.
//
// [Header] holds the format version; [QDT3Params] holds one block of eight keys per entry under
// 1-based array indices ("1\name", "1\addr", ...) and the entry count "size". Loading is all or
// nothing: every entry of the file is checked before the set changes.
#include "parameters.h"

#include "catalogue.h"
#include "devicetype.h"
#include "inifile.h"
#include "numberforms.h"
#include "paramslog.h"
#include "wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cmath>

namespace {

const QString headerGroup = QStringLiteral("Header");
const QString arrayGroup = QStringLiteral("QDT3Params");
// This program writes the version under "ZEVVersion"; older versions and other tools wrote
// "DRCversion". Both name the same key and are read in any letter case.
const QString versionKey = QStringLiteral("ZEVVersion");
const QString olderVersionKey = QStringLiteral("DRCversion");
const int writtenVersion = 110;

// A settings file holds a few kilobytes; anything far larger is not one and is not read whole.
const qint64 maxFileSize = qint64(16) * 1024 * 1024;

QString writeError(const QString &fileName)
{
    return QStringLiteral("Error writing settings to file ") + fileName;
}

QString readError(const QString &fileName)
{
    return QStringLiteral("Error reading settings from file ") + fileName;
}

QString unsupportedVersion()
{
    return QStringLiteral("Unsupported file type or version. Try with later Korvala version.");
}

QString unknownParameter(const QString &name)
{
    return QStringLiteral("Attempt to load a file with unknown parameter ") + name
        + QStringLiteral(". Possibly Korvala version too old, try later version.");
}

QString badValue(const QString &what, const QString &name, const QString &key, const QString &text)
{
    return QStringLiteral("Attempt to load a file with %1 for parameter %2: %3=\"%4\". "
                          "The file was not loaded.")
        .arg(what, name, key, text);
}

QString missingKey(const QString &name, const char *key)
{
    return QStringLiteral("Attempt to load a file without %1 for parameter %2, which this Korvala "
                          "version does not know. The file was not loaded.")
        .arg(QLatin1String(key), name);
}

QString foreignAddress(const QString &name, qint32 addr, const QString &owner, qint32 own)
{
    return QStringLiteral("Warning: the file gives parameter %1 the address %2, which is %3's. "
                          "%1 was loaded with its own address %4.")
        .arg(name)
        .arg(addr)
        .arg(owner)
        .arg(own);
}

// Decimal integers; a real with an integral value in range is taken as well.
bool parseInt(const QString &text, int *out)
{
    bool ok = false;
    *out = text.trimmed().toInt(&ok);
    if (ok)
        return true;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d != std::trunc(d) || d < -2147483648.0 || d > 2147483647.0)
        return false;
    *out = static_cast<int>(d);
    return true;
}

bool parseBool(const QString &text, bool *out)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        *out = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        *out = false;
        return true;
    }
    int n = 0;
    if (!parseInt(t, &n))
        return false;
    *out = n != 0;
    return true;
}

// Reads the fields of one array entry into `p`. Where the file leaves out the address or the
// read-only flag, a catalogued parameter takes the catalogue's: 0 and false would point Apply at
// drive parameter 0, or at an identity value the drive refuses to have written. Any other missing
// key leaves the field at 0, false or empty. Returns an error text for a value that is
// unreadable, not finite, or a scaling of 0, and for a missing address or flag of a parameter the
// catalogue does not hold.
QString readEntry(const IniDocument &doc, const QString &prefix,
                  const std::optional<Parameter> &catalogued, Parameter *p)
{
    const auto text = [&](const char *field) { return doc.value(arrayGroup, prefix + QLatin1String(field)); };

    const auto addr = text("addr");
    if (!addr && !catalogued)
        return missingKey(p->name, "an address");
    if (addr && !parseInt(*addr, &p->addr))
        return badValue(QStringLiteral("an unreadable address"), p->name, QStringLiteral("addr"), *addr);
    if (!addr)
        p->addr = catalogued->addr;
    const auto readonly = text("readonly");
    if (!readonly && !catalogued)
        return missingKey(p->name, "a read-only flag");
    if (readonly && !parseBool(*readonly, &p->readonly))
        return badValue(QStringLiteral("an unreadable flag"), p->name, QStringLiteral("readonly"), *readonly);
    // A file cannot make writable what the catalogue keeps read-only.
    if (catalogued && catalogued->readonly)
        p->readonly = true;

    const struct
    {
        const char *key;
        double *field;
    } reals[] = {{"scaling", &p->scaling}, {"offset", &p->offset}, {"value", &p->value},
                 {"min", &p->min},         {"max", &p->max}};
    for (const auto &r : reals) {
        const auto t = text(r.key);
        if (!t)
            continue;
        bool ok = false;
        *r.field = t->toDouble(&ok);
        if (!ok || !std::isfinite(*r.field)) {
            return badValue(QStringLiteral("a value that is not a finite number"), p->name,
                            QLatin1String(r.key), *t);
        }
    }
    if (p->scaling == 0) {
        return QStringLiteral("Attempt to load a file with scaling 0 for parameter %1. "
                              "The file was not loaded.")
            .arg(p->name);
    }
    return QString();
}

bool isIdentityValue(const QString &name)
{
    return name == QLatin1String("FWVER") || name == QLatin1String("QCFWVER")
        || name == QLatin1String("HWSERIAL") || name == QLatin1String("BUILDREVISION");
}

} // namespace

QString Parameters::saveToFile(const QString &fileName) const
{
    for (const Parameter &p : list) {
        for (const double v : {p.value, p.min, p.max, p.scaling, p.offset}) {
            if (!std::isfinite(v)) {
                return writeError(fileName) + QStringLiteral(": parameter ") + p.name
                    + QStringLiteral(" holds a number that is not finite.");
            }
        }
    }

    // Keys of an existing settings file that this program does not write stay in it. A file
    // that is not INI text is replaced whole: the operator chose to overwrite it. Only a regular
    // file is read: a FIFO would wait for a writer, and a device may never end.
    IniDocument doc;
    QFile existing(fileName);
    if (QFileInfo(fileName).isFile() && existing.size() <= maxFileSize && existing.open(QIODevice::ReadOnly)) {
        if (auto parsed = IniDocument::parse(existing.readAll(), nullptr))
            doc = *parsed;
        existing.close();
    }

    doc.remove(headerGroup, olderVersionKey);
    doc.setValue(headerGroup, versionKey, QString::number(writtenVersion));
    for (int i = 0; i < count(); ++i) {
        const Parameter &p = list.at(i);
        const QString prefix = QString::number(i + 1) + QLatin1Char('\\');
        const auto put = [&](const char *field, const QString &v) {
            doc.setValue(arrayGroup, prefix + QLatin1String(field), v);
        };
        put("name", p.name);
        put("addr", QString::number(p.addr));
        put("scaling", formatReal15(p.scaling));
        put("offset", formatReal15(p.offset));
        put("readonly", p.readonly ? QStringLiteral("true") : QStringLiteral("false"));
        put("value", formatReal15(p.value));
        put("min", formatReal15(p.min));
        put("max", formatReal15(p.max));
    }
    doc.setValue(arrayGroup, QStringLiteral("size"), QString::number(count()));

    // A failed save leaves the old file whole.
    if (!writeWholeFile(fileName, doc.toBytes()))
        return writeError(fileName);
    return QString();
}

QString Parameters::loadFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return unsupportedVersion();
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return readError(fileName);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return readError(fileName);
    QString why;
    const std::optional<IniDocument> doc = IniDocument::parse(bytes, &why);
    if (!doc) {
        qCWarning(lcParams) << "settings file" << fileName << why;
        return readError(fileName);
    }

    int version = 0;
    auto versionText = doc->value(headerGroup, versionKey);
    if (!versionText)
        versionText = doc->value(headerGroup, olderVersionKey);
    if (!versionText || !parseInt(*versionText, &version))
        version = 0;
    if (version != 100 && version != 110)
        return unsupportedVersion();

    int size = 0;
    if (const auto t = doc->value(arrayGroup, QStringLiteral("size")); t && !parseInt(*t, &size)) {
        return QStringLiteral("Attempt to load a file with an unreadable parameter count: "
                              "size=\"%1\". The file was not loaded.")
            .arg(*t);
    }

    // The set's positions by name, all of them in set order, since every record of a name is
    // loaded: searching the set once per file entry made loading slow down with the file's size.
    QHash<QString, QList<int>> positions;
    for (int j = 0; j < list.size(); ++j)
        positions[list.at(j).name].append(j);

    QList<Parameter> working = list;
    QStringList remarks;
    QSet<QString> remarked; // one remark per parameter, however often the file repeats it
    bool typeMismatch = false;
    qint32 fileType = 0;
    qint32 connectedType = 0;
    for (int i = 0; i < size; ++i) {
        const QString prefix = QString::number(i + 1) + QLatin1Char('\\');
        Parameter p;
        p.scaling = 0;
        p.readonly = false;
        p.name = doc->value(arrayGroup, prefix + QLatin1String("name")).value_or(QString());

        const auto matching = positions.constFind(p.name);
        if (matching == positions.cend())
            return unknownParameter(p.name);

        const std::optional<Parameter> catalogued = catalogueEntry(p.name);
        QString error = readEntry(*doc, prefix, catalogued, &p);
        if (!error.isEmpty())
            return error;
        // Catalogue addresses are one per parameter: an address the file gives to another
        // catalogued parameter is a fault of the file, and Apply would write this value there.
        // The type is never taken from a file, so its address needs no remark.
        if (catalogued && p.addr != catalogued->addr && p.name != QLatin1String("HWTYPE")) {
            const QString owner = catalogueNameAt(p.addr);
            if (!owner.isEmpty()) {
                if (!remarked.contains(p.name))
                    remarks << foreignAddress(p.name, p.addr, owner, catalogued->addr);
                remarked.insert(p.name);
                p.addr = catalogued->addr;
            }
        }
        // Identity values describe the drive the file was saved from, never the one loaded into.
        if (isIdentityValue(p.name))
            p.value = -1;

        for (const int j : *matching) {
            const Parameter &current = list.at(j);
            if (p.name == QLatin1String("HWTYPE")) {
                // The connected drive's type always stays; a type of 0 means no drive was read.
                if (current.value != 0 && current.value != p.value) {
                    typeMismatch = true;
                    fileType = truncToInt32(p.value);
                    connectedType = truncToInt32(current.value);
                }
                continue;
            }
            Parameter loaded = p;
            loaded.hasWidget = current.hasWidget;
            loaded.deviceTypes = current.deviceTypes;
            loaded.visibilityGroup = current.visibilityGroup;
            working[j] = loaded;
        }
    }

    list = working;
    if (typeMismatch) {
        remarks.prepend(
            QStringLiteral("Warning: the loaded file is saved on different device type <b>")
            + deviceTypeName(fileType, false)
            + QStringLiteral("</b> while connected device type is <b>")
            + deviceTypeName(connectedType, false)
            + QStringLiteral("</b>. Some settings and their value ranges may be incompatible. "
                             "Apply button might cause connection error if any parameter value "
                             "is out of supported bounds."));
    }
    return remarks.join(QStringLiteral("<br>"));
}
