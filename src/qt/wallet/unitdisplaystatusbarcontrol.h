#pragma once

#include "qt/widgets/quorvaneunits.h"

#include <QLabel>
#include <QString>

class OptionsModel;
class PlatformStyle;
class QAction;
class QEvent;
class QMenu;
class QMouseEvent;

/// The status-bar label that names the unit of the shown amounts; a click offers the other units.
class UnitDisplayStatusBarControl : public QLabel
{
    Q_OBJECT

public:
    explicit UnitDisplayStatusBarControl(const PlatformStyle* platform_style);
    /// Null is ignored.
    void setOptionsModel(OptionsModel* options_model);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void updateDisplayUnit(QuorvaneUnit new_unit);
    void onMenuSelection(QAction* action);

private:
    QString styleSheetForColour() const;

    OptionsModel* m_options_model{nullptr};
    QMenu* m_menu{nullptr};
    const PlatformStyle* const m_platform_style;
};
