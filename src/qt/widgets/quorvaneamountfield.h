#pragma once

#include "qt/widgets/quorvaneunits.h"
#include "util/amount.h"

#include <QAbstractSpinBox>
#include <QWidget>

#include <vector>

class QValueComboBox;

/// The editable amount box of `QuorvaneAmountField`. The amount lives only as its text, read in the current unit.
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent);

    /// The amount, or 0 when the text is not one between 0 and the money limit.
    CAmount value(bool* valid_out = nullptr) const;
    /// Shows `value` in the current unit, unclamped.
    void setValue(const CAmount& value);
    /// Shows the same amount in `unit`, or clears a text that is no amount.
    void setDisplayUnit(QuorvaneUnit unit);
    void setSingleStep(const CAmount& step) { m_single_step = step; }
    void setAllowEmpty(bool allow) { m_allow_empty = allow; }
    void setMinimumAmount(const CAmount& amount) { m_min_amount = amount; }
    void setMaximumAmount(const CAmount& amount) { m_max_amount = amount; }

    /// Never Acceptable, so that fix-up runs whenever the box loses focus.
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void valueChanged();

protected:
    bool event(QEvent* event) override;
    StepEnabled stepEnabled() const override;

private:
    CAmount parse(const QString& text, bool* valid_out = nullptr) const;

    QuorvaneUnit m_current_unit{QuorvaneUnit::QZN};
    CAmount m_single_step{100000};
    mutable QSize m_cached_minimum_size_hint;
    bool m_allow_empty{true};
    CAmount m_min_amount{0};
    CAmount m_max_amount{QuorvaneUnits::maxAmount()};
};

/// Where the user enters an amount: the amount box and its unit selector. Any text that is not an amount between 0
/// and 15.1 million QZN is refused as it is typed.
class QuorvaneAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QuorvaneAmountField(QWidget* parent = nullptr);

    CAmount value(bool* valid = nullptr) const;
    void setValue(const CAmount& value);
    void setAllowEmpty(bool allow);
    void setMinimumAmount(const CAmount& value);
    void setMaximumAmount(const CAmount& value);
    void setSingleStep(const CAmount& step);
    void setReadOnly(bool read_only);
    /// Marks the amount box, red when not `valid`.
    void setValid(bool valid);
    /// Marks the amount box by whether its text is an amount, and returns that.
    bool validate();
    void setDisplayUnit(QuorvaneUnit unit);
    /// Empties the box and selects QZN again.
    void clear();
    void setEnabled(bool enabled);
    /// Orders the tab chain `prev`, amount box, unit selector, and returns the last for the caller to go on.
    QWidget* setupTabOrder(QWidget* prev);
    /// The controls that Tab reaches in the field, in its order: the amount box and the unit selector.
    std::vector<QWidget*> tabStops() const;

Q_SIGNALS:
    void valueChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private Q_SLOTS:
    void unitChanged(int idx);

private:
    AmountSpinBox* m_amount{nullptr};
    QValueComboBox* m_unit{nullptr};
};
