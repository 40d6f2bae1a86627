// A firmware file (.qdf): the I/O side and QuarnelCore images for one device type.
//
// Layout, little-endian: "QDFW", format version (300), device type, I/O image size and core
// image size in bytes, the two images as 16-bit words, and a 32-bit sum of every byte before it.
// Created on the worker's stack for one upgrade; also written by tools and tests.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class FirmwareFile : public QObject
{
public:
    enum : quint32 { NoCoreImage = 0xFFFFFFFF };
    static constexpr qint16 SupportedVersion = 300;

    // Reads and checks `fileName` for a drive of `deviceType`. Returns an empty text on success,
    // else "Can't open file", "Unknown file type", "Unsupported FW file version", "Selected
    // firmware file not meant for the connected device type" or "File corrupted" (also for a
    // header whose sizes do not fit the file, which is refused before any image is read).
    QString load(const QString &fileName, qint32 deviceType);

    QList<quint16> coreFirmware;
    QList<quint16> ioFirmware;
    qint16 fileVersion = 0;
    quint16 fileDeviceType = 0;
    quint32 ioFirmwareBytes = 0;
    quint32 coreFirmwareBytes = 0;
};

// The bytes of a firmware file with these images (no core image when `core` is null), with a
// correct checksum. For the tools that make test images.
QByteArray firmwareFileBytes(quint16 deviceType, const QList<quint16> &io, const QList<quint16> *core,
                             qint16 version = FirmwareFile::SupportedVersion);
