// The capture's plots as an image, drawn with QPainter: one plot per signal group, in the order
// and with the colours of the report page, under the page's heading line.
//
// Needs a QGuiApplication (fonts); korvala-cli creates one on the offscreen platform when an
// image is asked for. Command thread only.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include "capturedata.h"

// The image of the selected channels of `channels`: 1100 pixels wide, a heading with `model`
// and `when`, then a 400-pixel plot per group with its legend.
QImage renderCapturePlots(const QList<CaptureData> &channels, const QString &model, const QDateTime &when);

// The tick positions for an axis over `lo`..`hi`: about `count` steps of 1, 2 or 5 times a
// power of ten, covering the range.
QList<double> axisTicks(double lo, double hi, int count);
