// Where the window finds its data folders and writes its capture text file, and which help page
// belongs to which page of the window.
//
// The offline guide (help/) and the report's plotting scripts (flot/) are looked up under the
// working directory first, then beside the executable, then in the installed data folder
// (share/korvala beside the executable's bin folder, or where the build installs it).
// Plain functions; callable from any thread once the application object exists.
#pragma once

#include <QString>
#include <QUrl>

// The folder `name` at the first of the three places where it holds the file `marker`; the one
// under the working directory when none does. A folder without its marker (the source tree's
// flot/, which lacks the scripts the build copies in) is passed over.
QString dataFolder(const QString &name, const QString &marker);
// The same search over explicit places, in order (for tests).
QString dataFolder(const QString &name, const QString &marker, const QStringList &places);

// The offline guide and the plotting scripts.
QString helpFolder();
QString flotFolder();

// The capture text file rewritten after every capture: c:\temp\plot.csv on Windows, plot.csv in
// the system's temporary folder elsewhere.
QString captureTextFilePath();

// The help page of window page `page` (the page selector's row; any other row gives the welcome
// page): the offline copy's file name under help/, and the online page's path on the
// documentation host.
QString localHelpFile(int page);
QString onlineHelpPath(int page);

// The offline copy of page `page` as a local file address.
QUrl localHelpUrl(int page);
