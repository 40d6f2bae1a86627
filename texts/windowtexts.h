// The window's own words: the start-up agreement, the questions that guard unsaved settings and
// the status texts, each kept in one place exactly as the operator reads it.
//
// Plain functions returning translated texts; callable from the window's thread.
#pragma once

#include <QString>

namespace WindowTexts {

// The program version shown on the welcome page and sent with the message query.
QString version();

// ---- The safety-information agreement at start-up ----
QString agreementTitle();
QString agreementText();
QString agreementInformativeText();
QString agreeButton();
QString disagreeButton();
QString exitTitle();
QString exitText();
QString quitButton();

// ---- The apply question ----
QString applyQuestion();
QString applyQuestionWithAbort();  // informative text of the variant with Abort
QString applyQuestionYesNo();      // informative text of the Yes/No variant
QString continueWithoutApplying();
QString applySettings();

// ---- The save-to-drive question ----
QString saveQuestion();
QString saveQuestionInformative();
QString discardChanges();
QString saveToDriveNow();

// ---- Connection controls ----
QString connectButton();        // the connect button at rest
QString searchingDevices();     // the connect button while the bus is searched
QString connectFailed();        // the worker's status when a port would not open
QString restartingDevice();
QString restartQuestion();
QString restartQuestionInformative();
QString dontRestart();
QString restartDriveNow();
// The port list's last item: the demo drive on its pseudo-terminal.
QString virtualDriveItem(const QString &devicePath);

// ---- File dialogs ----
QString openSettingsCaption();
QString saveSettingsCaption();
QString settingsFilter();
QString defaultSettingsFile();  // proposed name in the save dialog
QString openFirmwareCaption();
QString firmwareFilter();
QString saveGraphsCaption();
QString graphsFilter();
QString defaultGraphsFile();
QString graphsNotSaved(const QString &fileName);

// ---- Help ----
QString saveAsPdfButton();
// The notice when the online guide cannot be reached; `root` is the guide's address.
QString offlineHelpMessage(const QString &root);

// ---- Status and the Apply button ----
QString notConnected();
QString programStarted();
QString applyButtonChanged();
QString applyButtonUnchanged();

// ---- Parameter lists ----
// The item a parameter's list adds for a drive value that none of its items stands for; `raw`
// is the value as the drive holds it.
QString unlistedValueItem(qint32 raw);

} // namespace WindowTexts
