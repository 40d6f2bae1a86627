// The page selector, the help and plot pane on the right, and the testing page: help pages
// online first with the offline copy as fallback, the scope report with its links and its
// export as an image, the test stimulus, the set-point buttons and the capture controls.
#include "mw.h"

#include "captureexport.h"
#include "datafiles.h"
#include "doclinks.h"
#include "helpview.h"
#include "savedialog.h"
#include "scopereport.h"
#include "uilog.h"
#include "wholefile.h"
#include "windowtexts.h"

#include "ui_mw.h"

#include <QBuffer>
#include <QCheckBox>
#include <QErrorMessage>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QPointer>

namespace {

// The widest image of the graphs; wider pages are cut at this width.
constexpr int maxGraphsWidth = 1100;
// How long the page gets to lay itself out and redraw its plots at the image's size.
constexpr int renderSettleMs = 250;
constexpr int renderPollMs = 50;
constexpr int renderMaxPolls = 100;

} // namespace

void MW::createHelpView()
{
    helpView = new HelpView(ui->helpViewHost);
    helpView->setObjectName(QStringLiteral("helpView"));
    helpView->setMinimumWidth(400);
    ui->helpViewLayout->addWidget(helpView);
    helpView->setUrl(QUrl(QStringLiteral("about:blank")));
}

// ---- Pages and help ----

void MW::pageChanged()
{
    const auto selected = ui->pageSelector->selectedItems();
    if (selected.isEmpty())
        return;
    const int page = ui->pageSelector->row(selected.first());
    ui->pages->setCurrentIndex(page);

    // Welcome, Connect and Testing edit no drive parameters.
    const bool editsParameters = page != 0 && page != 1 && page != 6;
    ui->apply_button->setVisible(editsParameters);
    if (editsParameters)
        updateApplyButtonState();

    // The plots stay until the operator asks for help again.
    if (!helpMode)
        return;

    helpLoadTimer->stop();
    helpView->stop();
    if (page == 6)
        askApply(false);
    if (offlineHelp)
        helpView->load(localHelpUrl(page));
    else
        helpView->load(QUrl(docUrl(onlineHelpPath(page))));
    qCDebug(lcUi).noquote() << "   start loading";
    if (offlineHelp) {
        ui->offlineHelpNotification->show();
    } else {
        qCDebug(lcUi).noquote() << "   try online";
        helpLoadTimer->start(60000);
        ui->offlineHelpNotification->hide();
    }
}

void MW::helpViewLoadFinished(bool ok)
{
    qCDebug(lcUi).noquote() << QStringLiteral("   help load finished, success=") +
                                   (ok ? QStringLiteral("true") : QStringLiteral("false"));
    // A host that cannot be reached says so at once: no need to wait for the time-out.
    if (!ok && !offlineHelp && helpLoadTimer->isActive())
        helpLoadingTimeouted();
    helpLoadTimer->stop();
}

void MW::helpLoadingTimeouted()
{
    qCDebug(lcUi).noquote() << "   LOAD TIMEOUTED";
    offlineHelp = true;
    const QString notice = WindowTexts::offlineHelpMessage(docUrl(QStringLiteral("/wiki")));
    if (isVisible())
        errorDialog->showMessage(notice);
    else
        heldNotice = notice;
    helpView->stop();
    pageChanged();
}

void MW::browserLinkClicked(QUrl url)
{
    const QString text = url.toString();
    qCDebug(lcUi).noquote() << QLatin1Char('"') + text + QLatin1Char('"');
    if (text.contains(QLatin1String("exportpdf"))) {
        saveTestResults_clicked();
    } else if (text.contains(QLatin1String("reloadplots"))) {
        showScopeReport();
    } else if (text.contains(QLatin1String("showhelp"))) {
        helpMode = true;
        pageChanged();
    } else {
        helpView->load(url);
    }
}

// ---- Capture and plots ----

void MW::on_ScopeCaptureNow_clicked()
{
    // Alt+S reaches here while not connected, too.
    if (!ui->ScopeCaptureNow->isEnabled())
        return;
    if (!ui->repeatCapture->isChecked() && askApply(true))
        return;
    const double rate = portOfListText(ui->ScopeSampleRate->currentText()).toDouble();
    // In the order of the worker's channel table.
    const QList<bool> selection = {
        ui->ScopeTorqRef->isChecked(),   ui->ScopeTorqMeas->isChecked(),   ui->ScopeVelRef->isChecked(),
        ui->ScopeVelMeas->isChecked(),   ui->ScopePosRef->isChecked(),     ui->ScopePosMeas->isChecked(),
        ui->ScopePosFerror->isChecked(), ui->ScopeOutVoltage->isChecked(), ui->ScopeHVBus->isChecked(),
        ui->scopePWM1->isChecked(),      ui->scopePWM2->isChecked(),       ui->scopePWM3->isChecked(),
        ui->ScopeDebug->isChecked(),     ui->ScopeDebug2->isChecked(),     ui->scopeFluxCurrent->isChecked(),
        ui->scopeFluxVoltage->isChecked(),
    };
    connection.setCaptureSettings(rate, ui->captureTrigger->currentIndex(), selection);
    connection.postTask(Connection::TaskStartCapture);
    connection.requestDeviceErrors();
}

void MW::plotCapture(QList<CaptureData> capture)
{
    captures = capture;
    showScopeReport();
    exportCaptureCsv(captures, captureTextFilePath());
    helpMode = false;
    if (ui->repeatCapture->isChecked())
        on_ScopeCaptureNow_clicked();
}

void MW::showScopeReport()
{
    // The report replaces whatever help page was still loading.
    helpLoadTimer->stop();
    const QString page = buildScopeReport(captures, params.toHtml(), ui->HWMODEL->text());
    // The page's scripts and style are found relative to flot/examples/.
    helpView->setHtml(page, QUrl::fromLocalFile(flotFolder() + QStringLiteral("/examples/")));
}

void MW::changeScopeButtonText(QString text)
{
    ui->ScopeCaptureNow->setText(text);
}

// ---- The graphs as an image ----

void MW::saveTestResults_clicked()
{
    if (renderingGraphs)
        return;
    const QString name = askSaveFileName(this, WindowTexts::saveGraphsCaption(), WindowTexts::defaultGraphsFile(),
                                         WindowTexts::graphsFilter(), QStringLiteral("png"));
    qCDebug(lcUi).noquote() << QStringLiteral("Print file name is \"") + name + QLatin1Char('"');
    if (name.isEmpty())
        return;
    renderGraphsTo(name);
}

void MW::renderGraphsTo(const QString &fileName)
{
    renderingGraphs = true;
    viewSizeBeforeRender = helpView->size();
    // Out of the layout for the time being, so that nothing sizes the view back meanwhile.
    ui->helpViewLayout->removeWidget(helpView);
    // No scroll bars in the picture, also where the page is cut at the widest width.
    helpView->page()->runJavaScript(QStringLiteral("document.documentElement.style.overflow = 'hidden';"));
    measureGraphs(fileName, QSize(), 0);
}

// Asks the page for the size of its contents at the view's present size. The page's own
// measure is taken rather than the view's record of it, which lags behind a resize.
void MW::measureGraphs(const QString &fileName, const QSize &asked, int attempts)
{
    static const QString measure = QStringLiteral(
        "[document.documentElement.scrollWidth, Math.ceil(document.documentElement.getBoundingClientRect().height),"
        " window.innerWidth, window.innerHeight]");
    QPointer<MW> window(this);
    helpView->page()->runJavaScript(measure, [window, fileName, asked, attempts](const QVariant &result) {
        if (window)
            window->fitGraphs(fileName, asked, attempts, result.toList());
    });
}

// Sizes the view to the page's contents, the width capped at the widest picture, until the page
// has flowed into that size (its height changes with the width); then lets the plots redraw and
// takes the picture. Nothing here waits: each step is a reply of the page or a timer.
void MW::fitGraphs(const QString &fileName, const QSize &asked, int attempts, const QVariantList &measured)
{
    if (measured.size() != 4) {
        takeGraphsPicture(fileName, QSize()); // the page gave no answer: nothing to draw
        return;
    }
    const QSize contents(measured.at(0).toInt(), measured.at(1).toInt());
    const QSize viewport(measured.at(2).toInt(), measured.at(3).toInt());
    const QSize wanted(qMin(qMax(contents.width(), asked.isValid() ? asked.width() : 0), maxGraphsWidth),
                       contents.height());
    qCDebug(lcUi).noquote() << "graphs: page" << contents << "viewport" << viewport << "wanted" << wanted;
    if (wanted.isEmpty()) {
        takeGraphsPicture(fileName, QSize());
        return;
    }
    const bool settled = asked == wanted && viewport == wanted;
    if (!settled && attempts < renderMaxPolls) {
        helpView->resize(wanted);
        QTimer::singleShot(renderPollMs, this,
                           [this, fileName, wanted, attempts] { measureGraphs(fileName, wanted, attempts + 1); });
        return;
    }
    // The plots redraw on the next animation frame after their last change of size.
    QTimer::singleShot(renderSettleMs, this, [this, fileName, wanted] { takeGraphsPicture(fileName, wanted); });
}

void MW::takeGraphsPicture(const QString &fileName, const QSize &size)
{
    QImage image;
    if (!size.isEmpty()) {
        // The page is drawn by the view's render widget; a grab of the view itself may still hold
        // an earlier frame.
        QWidget *surface = helpView->focusProxy() ? helpView->focusProxy() : helpView;
        image = surface->grab(QRect(QPoint(0, 0), size)).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    helpView->page()->runJavaScript(QStringLiteral("document.documentElement.style.overflow = '';"));
    helpView->resize(viewSizeBeforeRender);
    ui->helpViewLayout->addWidget(helpView);
    renderingGraphs = false;

    // A name without an extension names no format: such a file is written as PNG. The picture
    // is made whole first, then written so that a failure leaves an earlier file as it was.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    const bool ok = !image.isNull() && buffer.open(QIODevice::WriteOnly) &&
                    image.save(&buffer, suffix.isEmpty() ? "png" : qPrintable(suffix)) &&
                    writeWholeFile(fileName, bytes);
    if (!ok)
        errorDialog->showMessage(WindowTexts::graphsNotSaved(fileName));
    emit testResultsSaved(fileName, ok);
}

// ---- Test stimulus and set-points ----

void MW::updateStimulus()
{
    const bool on = ui->stimulusEnabled->isChecked();
    connection.setStimulus(ui->stimulusTarget1->value(), ui->stimulusDelay1->value(), ui->stimulusTarget2->value(),
                           ui->stimulusDelay2->value(), on);
    // Set-points by hand would fight the stimulus; without a drive they go nowhere.
    for (QWidget *w : {ui->setAbs1, ui->setAbs2, ui->setInc1, ui->setInc2})
        w->setEnabled(!on && driveConnected);
}

void MW::on_stimulusTarget1_editingFinished()
{
    updateStimulus();
}

void MW::on_stimulusTarget2_editingFinished()
{
    updateStimulus();
}

void MW::on_stimulusDelay1_editingFinished()
{
    updateStimulus();
}

void MW::on_stimulusDelay2_editingFinished()
{
    updateStimulus();
}

void MW::on_stimulusEnabled_stateChanged(int)
{
    updateStimulus();
}

void MW::commandSetpoint(int value, Connection::Task task)
{
    connection.setCommandedSetpoint(value);
    connection.postTask(task);
}

void MW::on_setAbs1_clicked()
{
    if (ui->setAbs1->isEnabled())
        commandSetpoint(ui->stimulusTarget1->value(), Connection::TaskAbsoluteSetpoint);
}

void MW::on_setAbs2_clicked()
{
    if (ui->setAbs2->isEnabled())
        commandSetpoint(ui->stimulusTarget2->value(), Connection::TaskAbsoluteSetpoint);
}

void MW::on_setInc1_clicked()
{
    if (ui->setInc1->isEnabled())
        commandSetpoint(ui->stimulusTarget1->value(), Connection::TaskIncrementalSetpoint);
}

void MW::on_setInc2_clicked()
{
    if (ui->setInc2->isEnabled())
        commandSetpoint(ui->stimulusTarget2->value(), Connection::TaskIncrementalSetpoint);
}

void MW::on_setZero_clicked()
{
    stopStimulus();
    // The button and Alt+0 reach here while not connected, too: with no drive there is no
    // set-point to zero, and the worker would only answer "Last command failed because not
    // connected".
    if (driveConnected)
        commandSetpoint(0, Connection::TaskAbsoluteSetpoint);
}
