// The capture text file: the selected channels of a capture as semicolon-separated columns.
//
// Called by the window after every capture. Plain function; callable from any thread.
#pragma once

#include "capturedata.h"

#include <QList>
#include <QString>

// The file text: a header line "Time;<name>;<name>..." and one line per sample with the time
// and each selected channel's value in the 6-digit general form. If channels hold different
// sample counts, only samples present in every selected channel are written.
QString captureCsvText(const QList<CaptureData> &channels);

// Writes captureCsvText() to `fileName`, replacing any old content (line ends of the platform).
// Returns false, leaving any old file as it was, if the file cannot be written.
bool exportCaptureCsv(const QList<CaptureData> &channels, const QString &fileName);
