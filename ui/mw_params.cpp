// The parameter widgets: a widget named like a drive parameter shows and edits it. Filling them
// from a set, collecting them back, tracking changes for the Apply button, Apply itself, the
// unit labels, and the rules that show, hide and couple widgets by the chosen modes.
#include "mw.h"

#include "bitfields.h"
#include "devicetype.h"
#include "numberforms.h"
#include "uilog.h"
#include "windowtexts.h"

#include "ui_mw.h"
#include "ui_overrideparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <cmath>

namespace {

// Nearest integer, halves away from zero, saturated to the 32-bit range.
qint32 roundToInt32(double v)
{
    return truncToInt32(std::round(v));
}

bool isBitField(const QString &name)
{
    return name == QLatin1String("FLAGS") || name == QLatin1String("HOMING");
}

void showWhen(std::initializer_list<QWidget *> widgets, bool visible)
{
    for (QWidget *w : widgets)
        w->setVisible(visible);
}

// A parameter's list shows the item whose index is the value. A value that no item stands for (a
// drive value beyond the list, or one between the steps of a scaled list) gets an item of its own
// after the listed ones, holding the exact value, so that Apply writes back what was read rather
// than -1 or the nearest step. The item of an earlier such value goes first.
void showListValue(QComboBox *list, const Parameter &p)
{
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->itemData(i).isValid())
            list->removeItem(i);
    const qint32 index = roundToInt32(p.value);
    if (index >= 0 && index < list->count() && p.toRaw(index) == p.toRaw(p.value)) {
        list->setCurrentIndex(index);
        return;
    }
    list->addItem(WindowTexts::unlistedValueItem(p.toRaw(p.value)), p.value);
    list->setCurrentIndex(list->count() - 1);
}

// The value a parameter's list stands for: the chosen item's index, or the value an item of
// showListValue() holds.
double listValue(const QComboBox *list)
{
    const QVariant unlisted = list->currentData();
    return unlisted.isValid() ? unlisted.toDouble() : list->currentIndex();
}

} // namespace

void MW::paramsRetreived(Parameters received, bool loadedFromFile)
{
    params = received;
    pulseInputFrequency = params.get(QStringLiteral("PIF")).value;

    // A set from an identified drive: ask the message service about it.
    auto number = [this](const char *name) { return truncToInt32(params.get(QLatin1String(name)).value); };
    if (params.get(QStringLiteral("QCFWVER")).value > 0)
        checker.sendQuery(WindowTexts::version(), number("HWTYPE"), number("HWSERIAL"), number("FWVER"),
                          number("QCFWVER"), number("UID"));

    const int hwtype = truncToInt32(params.get(QStringLiteral("HWTYPE")).value);
    const QString typeName = deviceTypeName(hwtype, false);
    for (int i = 0; i < params.count(); ++i) {
        const Parameter p = params.at(i);
        if (!p.visibilityGroup.isEmpty())
            if (auto *group = findChild<QWidget *>(p.visibilityGroup))
                group->setVisible(p.supportsDevice(typeName));
        if (isBitField(p.name)) {
            showBitField(p.name, p.value);
            continue;
        }
        if (!p.hasWidget)
            continue;
        if (auto *spin = findChild<QSpinBox *>(p.name)) {
            spin->setMaximum(truncToInt32(p.max));
            spin->setMinimum(truncToInt32(p.min));
            spin->setValue(truncToInt32(p.value));
        } else if (auto *real = findChild<QDoubleSpinBox *>(p.name)) {
            real->setMaximum(p.max);
            real->setMinimum(p.min);
            real->setValue(p.value);
        } else if (auto *list = findChild<QComboBox *>(p.name)) {
            showListValue(list, p);
        } else if (auto *label = findChild<QLabel *>(p.name)) {
            label->setText(identityLabelText(p.name, p.value));
        } else if (p.name == QLatin1String("HWTYPE")) {
            if (p.value > 0) {
                ui->HWMODEL->setText(deviceTypeName(truncToInt32(p.value), true));
                ui->HWVER->setText(giveDeviceVersion(truncToInt32(p.value)));
            } else {
                ui->HWMODEL->setText(notIdentifiedText());
                ui->HWVER->setText(notIdentifiedText());
            }
        } else {
            qCDebug(lcUi).noquote() << p.name + QStringLiteral(" NOT FOUND");
        }
    }

    // Values the widgets clamped to their ranges reach the set at once.
    collectWidgets();
    paramsChangedSinceApply = loadedFromFile;
    // The feedback resolution and control rate may have changed without any label's own source.
    updateUnitLabels();
}

void MW::showBitField(const QString &word, double value)
{
    const QHash<QString, int> states = unpackBitField(word, std::round(value));
    const auto widgets = bitFieldWidgets(word);
    for (const BitFieldWidget &w : widgets) {
        const int state = states.value(w.widget);
        if (w.isList) {
            if (auto *list = findChild<QComboBox *>(w.widget))
                list->setCurrentIndex(state);
        } else if (auto *box = findChild<QCheckBox *>(w.widget)) {
            box->setChecked(state != 0);
        }
    }
}

int MW::bitFieldFromWidgets(const QString &word)
{
    QHash<QString, int> states;
    const auto widgets = bitFieldWidgets(word);
    for (const BitFieldWidget &w : widgets) {
        if (w.isList) {
            if (auto *list = findChild<QComboBox *>(w.widget))
                states.insert(w.widget, list->currentIndex());
        } else if (auto *box = findChild<QCheckBox *>(w.widget)) {
            states.insert(w.widget, box->checkState());
        }
    }
    return packBitField(word, states);
}

void MW::collectWidgets()
{
    for (int i = 0; i < params.count(); ++i) {
        Parameter p = params.at(i);
        if (isBitField(p.name)) {
            p.value = bitFieldFromWidgets(p.name);
        } else if (!p.hasWidget) {
            continue;
        } else if (auto *spin = findChild<QSpinBox *>(p.name)) {
            p.value = spin->value();
        } else if (auto *real = findChild<QDoubleSpinBox *>(p.name)) {
            p.value = real->value();
        } else if (auto *list = findChild<QComboBox *>(p.name)) {
            p.value = listValue(list);
        } else {
            if (p.name != QLatin1String("HWTYPE") && !findChild<QLabel *>(p.name))
                qCDebug(lcUi).noquote() << p.name + QStringLiteral(" NOT FOUND");
            continue;
        }
        if (params.setAt(i, p))
            paramsChangedSinceApply = true;
    }
}

void MW::updateApplyButtonState()
{
    collectWidgets();
    ui->apply_button->setDefault(paramsChangedSinceApply);
    ui->apply_button->setText(paramsChangedSinceApply ? WindowTexts::applyButtonChanged()
                                                      : WindowTexts::applyButtonUnchanged());
}

void MW::on_apply_button_clicked()
{
    // Alt+A reaches here while no drive is connected, too.
    if (!ui->apply_button->isEnabled())
        return;
    connection.setDebugParamAddress(overrideUi->customParamDisplay->value());
    collectWidgets();
    paramsChangedSinceApply = false;
    savedToDrive = false;
    appliedSinceSavePosted = true;
    connection.setParameters(params);
    connection.postTask(Connection::TaskApply);
    // The drive refuses values outside its limits itself; this read of its device status
    // reports them.
    connection.requestDeviceErrors();
    updateUnitLabels();
}

// ---- Units ----

MachineUnits MW::machineUnits() const
{
    MachineUnits u;
    u.fbr = ui->FBR->value();
    u.axs = ui->AXS->value();
    u.mul = ui->MUL->value();
    u.div = ui->DIV->value();
    u.pif = pulseInputFrequency;
    u.unitName = unitName;
    return u;
}

QString MW::convertHWtoMachinePositionUnitsLabel(double hwunits, bool rawHWscale)
{
    return positionLabel(machineUnits(), hwunits, rawHWscale);
}

QString MW::convertHWtoMachineVelocityUnitsLabel(double hwunits, bool isSetpoint, bool rawHWscale)
{
    return velocityLabel(machineUnits(), hwunits, isSetpoint, rawHWscale);
}

QString MW::convertHWtoMachineAccelerationUnitsLabel(double hwunits)
{
    return accelerationLabel(machineUnits(), hwunits);
}

QString MW::convertHWtoMachineUnitsLabel(double hwunits, QString labelname)
{
    return unitLabelText(machineUnits(), hwunits, labelname);
}

QString MW::convertHWrefToUnitsLabel(double hwunits)
{
    // By the control mode the drive was last given, not the one being edited.
    const int mode = truncToInt32(connection.parameterValue(QStringLiteral("CM")));
    return setpointLabel(machineUnits(), mode, hwunits, connection.parameterValue(QStringLiteral("CVL")),
                         connection.parameterValue(QStringLiteral("MMC")));
}

QString MW::giveDeviceVersion(int hwtypeid)
{
    return deviceVersionText(hwtypeid);
}

void MW::updateUnitLabels()
{
    const MachineUnits u = machineUnits();
    const auto labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        const QString name = label->objectName();
        if (!isUnitLabelName(name))
            continue;
        const QString source = name.chopped(4);
        if (auto *spin = findChild<QSpinBox *>(source))
            label->setText(unitLabelText(u, spin->value(), name));
        else if (auto *real = findChild<QDoubleSpinBox *>(source))
            label->setText(unitLabelText(u, real->value(), name));
        else
            qCDebug(lcUi).noquote() << QStringLiteral("spinbox named \"") + source + QStringLiteral("\" not found!");
    }
    on_stimulusTarget1_valueChanged(ui->stimulusTarget1->value());
    on_stimulusTarget2_valueChanged(ui->stimulusTarget2->value());
    ui->SCALINGr->setText(scalingLabel(ui->MUL->value(), ui->DIV->value()));
}

void MW::connectUnitLabelSources()
{
    const auto labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!isUnitLabelName(label->objectName()))
            continue;
        const QString source = label->objectName().chopped(4);
        if (auto *spin = findChild<QSpinBox *>(source))
            connect(spin, &QSpinBox::valueChanged, this, &MW::updateUnitLabels, Qt::UniqueConnection);
        else if (auto *real = findChild<QDoubleSpinBox *>(source))
            connect(real, &QDoubleSpinBox::valueChanged, this, &MW::updateUnitLabels, Qt::UniqueConnection);
    }
    // One motor revolution is four counts per feedback pulse: every label follows FBR.
    connect(ui->FBR, &QSpinBox::valueChanged, this, &MW::updateUnitLabels, Qt::UniqueConnection);
}

void MW::on_stimulusTarget1_valueChanged(int value)
{
    ui->TSR1r->setText(convertHWrefToUnitsLabel(value));
}

void MW::on_stimulusTarget2_valueChanged(int value)
{
    ui->TSR2r->setText(convertHWrefToUnitsLabel(value));
}

void MW::setpointChanged(double setpoint)
{
    ui->setpointNow->setText(setpointNowText(setpoint));
}

void MW::on_AXT_currentIndexChanged(int index)
{
    unitName = unitNameForAxisType(index);
    ui->AXSr->setText(axisScaleLabel(unitName));
}

// ---- Mode-dependent visibility ----

void MW::on_CM_currentIndexChanged(int index)
{
    showWhen({ui->motionDynamicsGroup, ui->velgains, ui->FVTl, ui->FVT, ui->FVThvel}, index != 2);
    showWhen({ui->homingGroup, ui->errorrec_posonly, ui->posgains, ui->FPTl, ui->FPT, ui->FPThpos}, index == 0);
}

void MW::on_MT_currentIndexChanged(int)
{
    // Poles and Hall sensors only mean something to AC/BLDC and stepping motors.
    showWhen({ui->MPC, ui->MPCl, ui->MPCu, ui->FBH, ui->FBHl}, ui->MT->currentIndex() > 1);
}

void MW::on_HME_currentIndexChanged(int index)
{
    ui->homingSettingsGroup->setVisible(index != 0);
}

void MW::on_FB2D_currentIndexChanged(int index)
{
    showWhen({ui->FB2I, ui->FB2R, ui->FB2Il, ui->FB2Rl, ui->FB2Ru}, index != 0);
}

void MW::on_CRI_currentIndexChanged(int index)
{
    const bool analogue = index == 3 || index == 4; // PWM or analog input
    ui->absInSettingGroup->setVisible(analogue);
    if (!analogue)
        ui->CAO->setValue(0);
}

// ---- Couplings on editing finished ----

void MW::on_MPC_editingFinished()
{
    ui->MPC->setValue(ui->MPC->value() / 2 * 2);
}

void MW::on_MMC_editingFinished()
{
    if (ui->MCC->value() > ui->MMC->value())
        ui->MCC->setValue(ui->MMC->value());
}

void MW::on_MCC_editingFinished()
{
    if (ui->MMC->value() < ui->MCC->value())
        ui->MMC->setValue(ui->MCC->value());
}

void MW::on_HLL_editingFinished()
{
    if (ui->HHL->value() < ui->HLL->value())
        ui->HHL->setValue(ui->HLL->value());
}

void MW::on_HHL_editingFinished()
{
    if (ui->HHL->value() < ui->HLL->value())
        ui->HLL->setValue(ui->HHL->value());
}

void MW::on_FUV_valueChanged(double volts)
{
    const QString model = ui->HWMODEL->text();
    if (model.contains(QLatin1String("Brisk"))) {
        ui->FUVwarning->setText(underVoltageWarning(QStringLiteral("Brisk"), 70));
        ui->FUVwarning->setVisible(volts < 70);
    }
    if (model.contains(QLatin1String("Lumo"))) {
        ui->FUVwarning->setText(underVoltageWarning(QStringLiteral("Lumo"), 20));
        ui->FUVwarning->setVisible(volts < 20);
    }
}
