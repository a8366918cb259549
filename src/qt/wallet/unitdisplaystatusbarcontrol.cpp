/*
 * Shows the current display unit as a label and lets a click pick another from a menu. The choice
 * goes to the options model, and the label's text changes only when that model's
 * displayUnitChanged signal comes back, so a change made elsewhere shows up in the same way. Until
 * setOptionsModel is called, choices have no effect.
 */
#include "qt/wallet/unitdisplaystatusbarcontrol.h"

#include "qt/models/optionsmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneunits.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>

UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platform_style)
    : m_menu{new QMenu(this)}, m_platform_style{platform_style}
{
    int max_width{0};
    const QFontMetrics metrics{font()};
    for (const QuorvaneUnit unit : QuorvaneUnits::availableUnits()) {
        QAction* action{m_menu->addAction(QuorvaneUnits::longName(unit))};
        // The unit travels as the action's data, which onMenuSelection passes on unchanged.
        action->setData(QVariant::fromValue(unit));
        max_width = std::max(max_width, GUIUtil::TextWidth(metrics, QuorvaneUnits::longName(unit)));
    }
    connect(m_menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
    setToolTip(tr("Unit to show amounts in. Click to select another unit."));
    // As wide as the longest unit name, so that changing the unit does not shift the neighbouring
    // widgets.
    setMinimumSize(max_width, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(styleSheetForColour());
}

QString UnitDisplayStatusBarControl::styleSheetForColour() const
{
    return QString("QLabel { color : %1 }").arg(m_platform_style->IconColor().name());
}

void UnitDisplayStatusBarControl::setOptionsModel(OptionsModel* options_model)
{
    if (!options_model) return;
    m_options_model = options_model;
    connect(options_model, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    updateDisplayUnit(options_model->getDisplayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(QuorvaneUnit new_unit)
{
    setText(QuorvaneUnits::longName(new_unit));
}

void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    if (action && m_options_model) m_options_model->setDisplayUnit(action->data());
}

void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event)
{
    m_menu->exec(mapToGlobal(event->position().toPoint()));
}

void UnitDisplayStatusBarControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        const QString style_sheet{styleSheetForColour()};
        // Setting a style sheet can itself change the palette and bring this event back, so an
        // unchanged sheet is not set again.
        if (style_sheet != styleSheet()) setStyleSheet(style_sheet);
    }
    QLabel::changeEvent(event);
}
