// The scope test report: an HTML page with one zoomable flot plot per signal group, the drive
// model, the date and time, and the parameter table.
//
// Built by the window after every capture from the page templates under /resourceSource/.
// Only selected channels appear. Plain functions; callable from any thread.
#pragma once

#include "capturedata.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The page for `channels`, with `table` (Parameters::toHtml()) after the plots and `model` and
// the current local time ("dd.MM.yyyy hh:mm:ss") in the head line. The page is also written to
// the debug log.
QString buildScopeReport(const QList<CaptureData> &channels, const QString &table,
                         const QString &model);
// The same with a given time.
QString buildScopeReport(const QList<CaptureData> &channels, const QString &table,
                         const QString &model, const QDateTime &when);

// The plot element of `group`: <div id="group" style="width:100%;height:400px;"></div>
QString plotDiv(const QString &group);

// The JavaScript data array of the channels with `key`: var key=[[t,v1,v2],...];
// Times come from the first such channel; numbers in the 6-digit general form.
QString plotDataScript(const QList<CaptureData> &channels, const QString &key);

// The JavaScript that draws the plot of `group` and its zoom handler.
QString plotScript(const QList<CaptureData> &channels, const QString &group);
