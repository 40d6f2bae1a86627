/*
 * Holds the window's fixed texts, one function per text, so each wording lives in a single place.
 * Most pass through the local tr helper, which looks them up in the translation context MW. The
 * version, the connect-failed status and the default file names are returned as written. The texts
 * that take a value fill their placeholders after translation.
 */
#include "windowtexts.h"

#include <QCoreApplication>

namespace WindowTexts {

namespace {
QString tr(const char *text)
{
    // Uses the context MW, the same one units.cpp passes, so these texts and the unit labels
    // translate as one group.
    return QCoreApplication::translate("MW", text);
}
} // namespace

QString version()
{
    // A literal not passed to tr, so a translation cannot alter it.
    return QStringLiteral("1.6.0");
}

QString agreementTitle()
{
    return tr("Korvala starting up");
}

QString agreementText()
{
    // The string carries HTML tags (h3, br) inside the translatable text, so a translation has to
    // keep them for the layout to hold.
    return tr("Welcome to Korvala servo drive configuration software!<h3>Important safety information</h3>"
              "The most important thing while operating a servo drive is knowing the electrical and "
              "mechanical risks and hazards involved. If unsure about the dangers involved, don't use this "
              "software or it's associated hardware.<br><br>Only a person with sufficient electrical and "
              "machinery safety skills may install the devices configured by this software.<br><br>"
              "Quarnel Devices Oy or its personnell (later Producers) are not responsible of damages caused "
              "by inproper usage.<br><h3>Limited warranty and liability</h3>Producer is not liable of "
              "damages, losses or other consequences caused directly or indirectly by Quarnel Devices Oy "
              "products (later Products). User's responsibility is to ensure safety of system where "
              "Products are being utilized. Producer's warranty is limited to cover Products only and "
              "Producers will not cover any of the potential harms that may be caused by Products even in "
              "the case of severe Product malfunctioning or defects.<br><br>");
}

QString agreementInformativeText()
{
    return tr("By clicking <i>I Agree</i> you are agreeing these terms and conditions.");
}

QString agreeButton()
{
    return tr("I Agree");
}

QString disagreeButton()
{
    return tr("Disagree");
}

QString exitTitle()
{
    return tr("Korvala");
}

QString exitText()
{
    return tr("This software will exit as Disagree button was clicked. You may contact Quarnel Devices Oy to "
              "obtain customized agreement.");
}

QString quitButton()
{
    return tr("Quit");
}

QString applyQuestion()
{
    return tr("Some paramets have been changed since last Apply. Changed settings won't take effect before "
              "Apply.");
}

QString applyQuestionWithAbort()
{
    return tr("Do you wish to apply changes to drive now? You may also choose Abort to go back.");
}

QString applyQuestionYesNo()
{
    return tr("Do you wish to apply changes to drive now?");
}

QString continueWithoutApplying()
{
    return tr("Continue without applying");
}

QString applySettings()
{
    return tr("Apply settings");
}

QString saveQuestion()
{
    return tr("Some paramets have been changed since last Save to drive. Last changes will be lost on drive "
              "power-off if not saved.");
}

QString saveQuestionInformative()
{
    return tr("Do you wish to save active settings to drive now? You may also choose Abort to go back.");
}

QString discardChanges()
{
    return tr("Discard changes");
}

QString saveToDriveNow()
{
    return tr("Save to drive now");
}

QString connectButton()
{
    return tr("Connect to drive");
}

QString searchingDevices()
{
    return tr("Searching devices...");
}

QString connectFailed()
{
    // Not passed to tr, so it reads the same in every language.
    return QStringLiteral("Connect failed");
}

QString restartingDevice()
{
    return tr("Restarting device");
}

QString restartQuestion()
{
    return tr("Some recently changed parameters or faults require drive restart (Permanent stop state is on). If "
              "this repeats, check parameters and device status page.");
}

QString restartQuestionInformative()
{
    return tr("Do you wish to restart device now?");
}

QString dontRestart()
{
    return tr("Don't restart");
}

QString restartDriveNow()
{
    return tr("Restart drive now");
}

QString virtualDriveItem(const QString &devicePath)
{
    // The translated part starts with a blank, which separates it from the device path placed in
    // front of it.
    return devicePath + tr(" Virtual drive (demo)");
}

QString openSettingsCaption()
{
    return tr("Open settings file");
}

QString saveSettingsCaption()
{
    return tr("Save settings to file");
}

QString settingsFilter()
{
    return tr("Drive settings (*.zev)");
}

QString defaultSettingsFile()
{
    // A file name, so it is not translated.
    return QStringLiteral("settings.zev");
}

QString openFirmwareCaption()
{
    return tr("Open firmware file");
}

QString firmwareFilter()
{
    return tr("Firmware file (*.qdf)");
}

QString saveGraphsCaption()
{
    return tr("Save graphs to file");
}

QString graphsFilter()
{
    return tr("Portable Network Graphics (*.png)");
}

QString defaultGraphsFile()
{
    return QStringLiteral("graphs.png");
}

QString graphsNotSaved(const QString &fileName)
{
    // The file name is filled in after translation, so each translation must keep the %1
    // placeholder.
    return tr("The graphs could not be saved to %1. Choose another folder or file name.").arg(fileName);
}

QString saveAsPdfButton()
{
    return tr("Save as PDF");
}

QString offlineHelpMessage(const QString &root)
{
    // Only the sentence is translated; the address and the closing anchor tag are appended
    // afterwards, so the opening <a> has to stay at the end of every translation.
    return tr("Loading of online documentation Wiki failed (no internet?), displaying an offline copy. It is "
              "advised to check out latest documentation at <a>") +
           root + QStringLiteral("</a>.");
}

QString notConnected()
{
    return tr("Not connected");
}

QString programStarted()
{
    return tr("Program started");
}

QString applyButtonChanged()
{
    return tr("Apply settings (parameters changed)");
}

QString applyButtonUnchanged()
{
    return tr("Apply settings [Alt+A]");
}

QString unlistedValueItem(qint32 raw)
{
    // Example: a raw value of 7 reads "Value 7 (not listed)".
    return tr("Value %1 (not listed)").arg(raw);
}

} // namespace WindowTexts
