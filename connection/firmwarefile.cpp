/*
 * Reads a firmware file into FirmwareFile's fields and images, and writes such a file as bytes.
 * load checks the 16-byte header (magic, version, device type, two image sizes) and refuses sizes
 * the file cannot hold. It then reads both images as little-endian 16-bit words through readWords,
 * and recomputes the byte sum of everything before the trailing 4-byte checksum. firmwareFileBytes
 * emits the same layout, so load accepts its output when the version is SupportedVersion and the
 * device type matches.
 */
#include "firmwarefile.h"

#include <QFile>
#include <QtEndian>

namespace {
const quint32 magic = 0x57464451; // "QDFW" read as a little-endian number
// Magic, version, device type and the two image sizes: 4 + 2 + 2 + 4 + 4 bytes.
const qint64 headerBytes = 16;

// Replaces words with count little-endian 16-bit values read from the file's current position;
// when fewer than 2 * count bytes remain it returns false and leaves words empty.
bool readWords(QFile &file, quint32 count, QList<quint16> &words)
{
    words.clear();
    words.reserve(qsizetype(count));
    // The byte count is computed in 64 bits, because doubling a count near 2^32 would wrap in 32
    // bits.
    const QByteArray bytes = file.read(qint64(count) * 2);
    if (bytes.size() != qsizetype(count) * 2)
        return false;
    for (quint32 i = 0; i < count; ++i)
        words.append(qFromLittleEndian<quint16>(bytes.constData() + 2 * qsizetype(i)));
    return true;
}
} // namespace

QString FirmwareFile::load(const QString &fileName, qint32 deviceType)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Can't open file");
    // A buffer of the header's own size: the fields are read from it only once the file has
    // filled it that far.
    char header[headerBytes] = {};
    const qint64 got = file.read(header, headerBytes);
    // Fewer than 4 bytes cannot hold the magic, so a tiny file is reported as the wrong type
    // rather than as a corrupted one.
    if (got < 4 || qFromLittleEndian<quint32>(header) != magic)
        return QStringLiteral("Unknown file type");
    if (got < headerBytes)
        return QStringLiteral("File corrupted");
    // Offsets 4, 6, 8 and 12 follow the magic, in the order firmwareFileBytes writes them.
    fileVersion = qFromLittleEndian<qint16>(header + 4);
    fileDeviceType = qFromLittleEndian<quint16>(header + 6);
    ioFirmwareBytes = qFromLittleEndian<quint32>(header + 8);
    coreFirmwareBytes = qFromLittleEndian<quint32>(header + 12);
    if (fileVersion != SupportedVersion)
        return QStringLiteral("Unsupported FW file version");
    if (qint32(fileDeviceType) != deviceType)
        return QStringLiteral("Selected firmware file not meant for the connected device type");

    // The sizes must fit the file before anything is read or allocated for them.
    const quint32 ioWords = ioFirmwareBytes / 2;
    // NoCoreImage means no core image, so the core list is read with 0 words and ends up empty. An
    // odd size loses its last byte: 5 gives 2 words.
    const quint32 coreWords = coreFirmwareBytes == NoCoreImage ? 0 : coreFirmwareBytes / 2;
    // Example: a 100-byte I/O image and no core need 16 + 100 + 0 + 4 = 120 bytes. This is only a
    // minimum, so a longer file passes this check.
    const qint64 needed = headerBytes + 2 * qint64(ioWords) + 2 * qint64(coreWords) + 4;
    if (needed > file.size())
        return QStringLiteral("File corrupted");
    if (!readWords(file, ioWords, ioFirmware) || !readWords(file, coreWords, coreFirmware))
        return QStringLiteral("File corrupted");
    const QByteArray stored = file.read(4);
    if (stored.size() != 4)
        return QStringLiteral("File corrupted");
    const quint32 checksum = qFromLittleEndian<quint32>(stored.constData());

    // The sum covers every byte but the file's last 4, read again from the start in 64 KiB chunks.
    // It wraps modulo 2^32, like the sum firmwareFileBytes writes.
    file.seek(0);
    quint32 sum = 0;
    qint64 left = file.size() - 4;
    while (left > 0) {
        const QByteArray chunk = file.read(qMin<qint64>(left, 1 << 16));
        // An empty read before all bytes are counted means the file could not be read as far as
        // its size says.
        if (chunk.isEmpty())
            return QStringLiteral("File corrupted");
        for (char c : chunk)
            sum += quint8(c);
        left -= chunk.size();
    }
    if (sum != checksum)
        return QStringLiteral("File corrupted");
    // An empty text means success. On a failure, the fields keep whatever was read before the
    // failing check.
    return QString();
}

QByteArray firmwareFileBytes(quint16 deviceType, const QList<quint16> &io, const QList<quint16> *core,
                             qint16 version)
{
    QByteArray bytes;
    // Appends any integer as sizeof(value) bytes in little-endian order, so a quint16 of 1 adds
    // the bytes 01 00.
    auto put = [&bytes](auto value) {
        char buf[sizeof value];
        qToLittleEndian(value, buf);
        bytes.append(buf, sizeof value);
    };
    put(magic);
    put(version);
    put(deviceType);
    put(quint32(io.size() * 2));
    // Without a core image, the NoCoreImage size and no words are written; load reads this as an
    // empty core image.
    put(core ? quint32(core->size() * 2) : quint32(FirmwareFile::NoCoreImage));
    for (quint16 w : io)
        put(w);
    if (core)
        for (quint16 w : *core)
            put(w);
    // Sum, as unsigned bytes, of everything written so far: the header and both images.
    quint32 sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    put(sum);
    return bytes;
}
