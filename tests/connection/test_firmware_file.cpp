// Reading and checking firmware files.
#include <QtTest>

#include "firmwarefile.h"

namespace {
// Copies v's four bytes in host byte order.
QByteArray le32(quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); }

// A header and body written byte by byte, with the checksum computed here.
QByteArray handMade(const QByteArray &magic, quint16 version, quint16 type, quint32 ioBytes, quint32 coreBytes,
                    const QByteArray &images)
{
    // The layout is the magic, then 16-bit version, 16-bit type, 32-bit I/O and core byte counts,
    // then the images. With a four-byte magic the images start at offset 16, and the trailing four
    // bytes hold the sum.
    QByteArray b = magic;
    b += QByteArray(reinterpret_cast<const char *>(&version), 2);
    b += QByteArray(reinterpret_cast<const char *>(&type), 2);
    b += le32(ioBytes) + le32(coreBytes) + images;
    quint32 sum = 0;
    // Each byte is added as 0..255, so 0xFF adds 255, not -1, and the sum wraps at 32 bits.
    for (char c : b)
        sum += quint8(c);
    return b + le32(sum);
}
} // namespace

class TestFirmwareFile : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QByteArray &bytes)
    {
        // The counter is shared by all tests, so each file gets a fresh name (fw0.qdf, fw1.qdf,
        // ...) and earlier files stay intact.
        static int n = 0;
        const QString path = dir.filePath(QString("fw%1.qdf").arg(n++));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write test file");
        return path;
    }

private slots:
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Eight bytes: four for the I/O image and four for the core, matching the sizes 4, 4
        // below.
        const QByteArray images = QByteArray::fromHex("0100020003000400");
        const QByteArray good = handMade("QDFW", 300, 11001, 4, 4, images);
        QByteArray lastByte = good;
        lastByte[lastByte.size() - 1] = char(lastByte.back() ^ 1);
        QByteArray imageByte = good;
        // Offset 17 is the second image byte, since images start at 16, so this row shows the
        // checksum covers the body and not only the header.
        imageByte[17] = char(imageByte[17] ^ 1);
        QTest::newRow("not a firmware file") << QByteArray("PK\x03\x04 zip archive") << "Unknown file type";
        QTest::newRow("empty") << QByteArray() << "Unknown file type";
        QTest::newRow("old format") << handMade("QDFW", 200, 11001, 4, 4, images) << "Unsupported FW file version";
        QTest::newRow("other model") << handMade("QDFW", 300, 4001, 4, 4, images)
                                     << "Selected firmware file not meant for the connected device type";
        QTest::newRow("checksum byte changed") << lastByte << "File corrupted";
        QTest::newRow("image byte changed") << imageByte << "File corrupted";
        // Dropping 6 bytes removes the four checksum bytes and the last two image bytes.
        QTest::newRow("truncated") << good.left(good.size() - 6) << "File corrupted";
        // Declared sizes near the 32-bit limit, far beyond the file's length, must be refused
        // rather than read.
        QTest::newRow("sizes beyond the file") << handMade("QDFW", 300, 11001, 0xFFFFFFF0u, 4, images)
                                               << "File corrupted";
        QTest::newRow("core size beyond the file") << handMade("QDFW", 300, 11001, 4, 0xFFFFFFFEu, images)
                                                   << "File corrupted";
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        FirmwareFile file;
        // load returns the error text, or an empty string on success.
        QCOMPARE(file.load(write(bytes), 11001), text);
    }

    void missingFile()
    {
        FirmwareFile file;
        QCOMPARE(file.load(dir.filePath("none.qdf"), 11001), QString("Can't open file"));
    }

    void readsBothImages()
    {
        FirmwareFile file;
        const QByteArray bytes = handMade("QDFW", 300, 11001, 4, 6, QByteArray::fromHex("3412cdab" "010002000300"));
        QCOMPARE(file.load(write(bytes), 11001), QString());
        // Words are read low byte first: 34 12 gives 0x1234 and cd ab gives 0xABCD.
        QCOMPARE(file.ioFirmware, (QList<quint16>{0x1234, 0xABCD}));
        QCOMPARE(file.coreFirmware, (QList<quint16>{1, 2, 3}));
        QCOMPARE(file.fileVersion, qint16(300));
        QCOMPARE(file.fileDeviceType, quint16(11001));
    }

    void noCoreImage_data()
    {
        QTest::addColumn<quint32>("coreBytes");
        // 0xFFFFFFFF is the core size the writer emits when it has no core image.
        QTest::newRow("marked absent") << 0xFFFFFFFFu;
        QTest::newRow("size 1") << 1u;
        QTest::newRow("size 0") << 0u;
    }

    void noCoreImage()
    {
        QFETCH(quint32, coreBytes);
        FirmwareFile file;
        const QByteArray bytes = handMade("QDFW", 300, 11001, 4, coreBytes, QByteArray::fromHex("3412cdab"));
        QCOMPARE(file.load(write(bytes), 11001), QString());
        QCOMPARE(file.ioFirmware.size(), 2);
        QVERIFY(file.coreFirmware.isEmpty());
    }

    void writerMakesFilesTheReaderAccepts()
    {
        const QList<quint16> io{1, 2, 3, 0xFFFF};
        const QList<quint16> core{9, 8};
        FirmwareFile file;
        QCOMPARE(file.load(write(firmwareFileBytes(11001, io, &core)), 11001), QString());
        QCOMPARE(file.ioFirmware, io);
        QCOMPARE(file.coreFirmware, core);
        QCOMPARE(file.load(write(firmwareFileBytes(11001, io, nullptr)), 11001), QString());
        QVERIFY(file.coreFirmware.isEmpty());
        // With no core, the writer emits version 300, an I/O byte count of 8 for four words and a
        // core size of 0xFFFFFFFF.
        QCOMPARE(firmwareFileBytes(11001, io, nullptr),
                 handMade("QDFW", 300, 11001, 8, 0xFFFFFFFF, QByteArray::fromHex("010002000300ffff")));
    }
};

QTEST_GUILESS_MAIN(TestFirmwareFile)
#include "test_firmware_file.moc"
