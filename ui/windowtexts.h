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

// ---- Status and the Apply button ----
QString notConnected();
QString programStarted();
QString applyButtonChanged();
QString applyButtonUnchanged();

} // namespace WindowTexts
