/*
 * Builds documentation addresses from one base, taken from the environment, else the settings
 * store, else a built-in default.
 */
#include "doclinks.h"

#include <QSettings>

QString docBase()
{
    QString base = qEnvironmentVariable("KORVALA_DOC_BASE");
    if (base.isEmpty())
        base = QSettings(QStringLiteral("Quarnel Devices"), QStringLiteral("Korvala"))
                   .value(QStringLiteral("docBase"))
                   .toString();
    if (base.isEmpty())
        base = QStringLiteral("https://www.quarneldevices.com");
    // Strips every trailing slash, so a path starting with "/" joins without a doubled slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString docUrl(const QString &path) { return docBase() + path; }
