/*
 * Each window text comes through the local tr helper, which translates it in the fixed "MW"
 * context. No function keeps state, so a text depends only on the translator installed when it is
 * called. Each text is defined in exactly one place.
 */
#include "windowtexts.h"

#include <QCoreApplication>

namespace WindowTexts {

namespace {
// Hides QObject::tr inside this namespace. Translation files must list these texts under the
// context "MW"; without a matching entry, QCoreApplication::translate returns the source text
// unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("MW", text);
}
} // namespace

QString version()
{
    // Not passed through tr, so the version reads the same in every language.
    return QStringLiteral("1.6.0");
}

QString agreementTitle()
{
    return tr("Korvala starting up");
}

QString agreementText()
{
    // This is rich text (h3 and br tags), so it needs a widget that renders HTML. The translation
    // key is the whole joined literal, so changing even one character makes existing translations
    // fall back to the source text.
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
    // The i tag needs rich-text display too. The text names the label returned by agreeButton(),
    // so the two must be changed together.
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
    // The main text of the question; applyQuestionWithAbort or applyQuestionYesNo supplies the
    // informative line, depending on which buttons are offered.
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
    // The Alt+A is only words in the label; nothing here binds a shortcut.
    return tr("Apply settings [Alt+A]");
}

} // namespace WindowTexts
