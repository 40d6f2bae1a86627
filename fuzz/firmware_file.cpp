// The firmware file reader on whatever a file may hold.
//
// The input is written to a file and loaded for the device type its header names (so that the
// images are reached). A file that loads must hold exactly the images its header announces and
// carry the sum of its bytes after them. A finding is a sanitizer report, a broken rule below,
// or an allocation the file's size does not justify (libFuzzer's -rss_limit_mb and
// -malloc_limit_mb catch those).
#include <QDir>
#include <QFile>
#include <QString>
#include <unistd.h>

#include "firmwarefile.h"

namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QDir::tempPath() + QStringLiteral("/korvala-fuzz-firmware-%1").arg(getpid());
    static const bool made = QDir().mkpath(dir);
    check(made);
    const QString path = dir + QStringLiteral("/input.qdf");
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const qint32 type = size >= 8 ? qint32(data[6] | data[7] << 8) : 11001;

    FirmwareFile file;
    if (!file.load(path, type).isEmpty())
        return 0;
    check(quint32(file.ioFirmware.size()) == file.ioFirmwareBytes / 2);
    const quint32 coreWords = file.coreFirmwareBytes == FirmwareFile::NoCoreImage ? 0 : file.coreFirmwareBytes / 2;
    check(quint32(file.coreFirmware.size()) == coreWords);
    // The sum of every byte but the file's last four stands right after the images.
    const size_t at = 16 + 2 * size_t(file.ioFirmware.size()) + 2 * size_t(file.coreFirmware.size());
    check(at + 4 <= size);
    quint32 sum = 0;
    for (size_t i = 0; i + 4 < size; ++i)
        sum += data[i];
    const quint32 stored = quint32(data[at]) | quint32(data[at + 1]) << 8 | quint32(data[at + 2]) << 16 |
                           quint32(data[at + 3]) << 24;
    check(sum == stored);
    return 0;
}
