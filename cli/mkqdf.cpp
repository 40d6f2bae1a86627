// korvala-mkqdf: writes firmware files (.qdf) for trying the firmware upgrade on virtual drives:
// sound ones, and ones the upgrade must refuse (corrupted, another device type, another format
// version). The images hold a test pattern, not firmware for any real drive.
#include "firmwarefile.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// Printed to standard output by --help. The ranges it gives for each option are the same ones the
// parser checks with number().
const char *usage =
    "Usage: korvala-mkqdf [OPTION]... FILE.qdf\n"
    "Writes a firmware file for trying 'korvala-cli flash' and the window's firmware upgrade\n"
    "on virtual drives (korvala-vdrive). Its images hold a test pattern: never install it on a\n"
    "real drive.\n"
    "\n"
    "  --type N          the device type the file is meant for (default 11001, Lumo Pro; the\n"
    "                    virtual drive's --model). Another type than the drive's makes a file\n"
    "                    the upgrade refuses\n"
    "  --io-words N      words in the I/O side image (default 1000; 0..131072)\n"
    "  --core-words N    also a QuarnelCore image of N words (1..262144); programming it takes\n"
    "                    the drive about 22 s. Without it the file has no core image and the\n"
    "                    drive keeps its core firmware\n"
    "  --corrupt         change one byte after the checksum was made (refused: File corrupted)\n"
    "  --file-version V  the format version in the header (default 300, the only one supported)\n"
    "  --help            show this text and exit\n"
    "  --version         show the program's version and exit\n"
    "\n"
    "Exit status: 0 written, 1 the file could not be written, 2 a wrong command line.\n";

// Reads base 10 only and accepts least..most inclusive, so "0x10" or "70000" given for --type
// fails. out is written even when the check fails; every caller stops with a usage error in that
// case.
bool number(const QString &text, long least, long most, long &out)
{
    bool ok = false;
    out = text.toLong(&ok, 10);
    return ok && out >= least && out <= most;
}

// Each word is the high 16 bits of a 32-bit linear congruential step that wraps on overflow. The
// same seed and length therefore always give the same image, and zero words give an empty list.
QList<quint16> pattern(long words, quint16 seed)
{
    QList<quint16> image;
    quint32 x = seed;
    for (long i = 0; i < words; ++i) {
        x = x * 1103515245u + 12345u;
        image.append(quint16(x >> 16));
    }
    return image;
}

// Every command-line problem ends here, which gives the exit status 2 that the usage text
// promises.
int usageError(const QString &problem)
{
    fprintf(stderr, "korvala-mkqdf: %s (see korvala-mkqdf --help)\n", qPrintable(problem));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // coreWords stays -1 unless --core-words is given, and that -1 is what later means the file
    // gets no core image.
    long type = 11001, ioWords = 1000, coreWords = -1, version = FirmwareFile::SupportedVersion;
    bool corrupt = false;
    QString file;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i], value;
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        // Only a word starting with "--" is split at its first '=': "--type=5" becomes the option
        // "--type" with the value "5". A file name that contains '=' stays whole.
        const bool inlineValue = a.startsWith(QLatin1String("--")) && eq > 0;
        if (inlineValue) {
            value = a.mid(eq + 1);
            a = a.left(eq);
        }
        // take() uses the next word as the value even when it looks like an option. So "--type
        // --corrupt" fails as a bad number and does not set --corrupt.
        auto take = [&]() {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            fputs(usage, stdout);
            return 0;
        } else if (a == QLatin1String("--version")) {
            fputs("korvala-mkqdf " KORVALA_VERSION "\n", stdout);
            return 0;
        } else if (a == QLatin1String("--type")) {
            if (!take() || !number(value, 0, 65535, type))
                return usageError(QStringLiteral("--type needs a device type number 0..65535"));
        } else if (a == QLatin1String("--io-words")) {
            if (!take() || !number(value, 0, 131072, ioWords))
                return usageError(QStringLiteral("--io-words needs a number of words 0..131072"));
        } else if (a == QLatin1String("--core-words")) {
            if (!take() || !number(value, 1, 262144, coreWords))
                return usageError(QStringLiteral("--core-words needs a number of words 1..262144"));
        } else if (a == QLatin1String("--file-version")) {
            if (!take() || !number(value, -32768, 32767, version))
                return usageError(QStringLiteral("--file-version needs a number -32768..32767"));
        } else if (a == QLatin1String("--corrupt")) {
            corrupt = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option ") + a);
        } else if (file.isEmpty()) {
            file = a;
        } else {
            return usageError(QStringLiteral("one file name only"));
        }
    }
    if (file.isEmpty())
        return usageError(QStringLiteral("no file name given"));

    const QList<quint16> io = pattern(ioWords, 0x10);
    // qMax turns the -1 default into an empty list. It is the null pointer passed below, not this
    // empty list, that leaves the core image out.
    const QList<quint16> core = pattern(qMax(coreWords, 0L), 0xC0);
    // The narrowing casts keep the values whole because the parser limited type to 0..65535 and
    // version to -32768..32767.
    QByteArray bytes = firmwareFileBytes(quint16(type), io, coreWords > 0 ? &core : nullptr, qint16(version));
    if (corrupt) {
        // A byte of the first image when there is one, else of the checksum itself.
        const qsizetype at = bytes.size() > 20 ? 16 : bytes.size() - 1;
        // XOR with a nonzero mask always changes the byte, so the file no longer matches its
        // checksum.
        bytes[at] = char(bytes[at] ^ 0x5A);
    }
    QString reason;
    if (!writeWholeFile(file, bytes, &reason)) {
        fprintf(stderr, "korvala-mkqdf: cannot write %s: %s\n", qPrintable(file), qPrintable(reason));
        return 1;
    }
    // The summary goes to standard error; standard output only ever carries the --help and
    // --version texts.
    fprintf(stderr, "korvala-mkqdf: wrote %s: device type %ld, I/O image %ld words, %s%s\n", qPrintable(file), type,
            ioWords, coreWords > 0 ? qPrintable(QStringLiteral("core image %1 words").arg(coreWords)) : "no core image",
            corrupt ? ", corrupted" : "");
    return 0;
}
