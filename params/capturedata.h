// One captured scope channel: its samples in engineering units and how it is shown.
//
// A plain value type. The worker fills a list of 16 channels after each capture and hands a copy
// to the window in a queued signal (meta-types "CaptureData" and "QList<CaptureData>").
#pragma once

#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QString>

struct CaptureData
{
    QList<QPointF> samples;       // (time in seconds from the first sample, value in `unit`)
    QString name;                 // display name, e.g. "Torque setpoint [A]"
    QString key;                  // identifier used by plots and reports, e.g. "torqueref"
    QString unit;                 // unit label
    double scale = 1.0;           // multiplier from raw drive counts to `unit`
    QString group;                // plot group; channels of one group share one plot
    bool selected = false;        // the channel is part of the capture
    qint32 sourceMask = 0;        // the drive's capture-source bit for this signal
    bool unsignedSamples = false; // raw words are unsigned rather than two's-complement
};

Q_DECLARE_METATYPE(CaptureData)
