#include "qt/widgets/quorvaneamountfield.h"

#include "qt/widgets/guiutil.h"
#include "qt/widgets/qvaluecombobox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <cassert>

AmountSpinBox::AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAlignment(Qt::AlignRight);
    connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::valueChanged);
}

QValidator::State AmountSpinBox::validate(QString& text, int& /*pos*/) const
{
    if (text.isEmpty()) return QValidator::Intermediate;
    bool valid{false};
    parse(text, &valid);
    // Acceptable would keep the box from tidying the text when it loses focus.
    return valid ? QValidator::Intermediate : QValidator::Invalid;
}

void AmountSpinBox::fixup(QString& input) const
{
    bool valid{false};
    CAmount amount{0};
    if (input.isEmpty() && !m_allow_empty) {
        valid = true;
        amount = m_min_amount;
    } else {
        amount = parse(input, &valid);
    }
    if (!valid) return;
    amount = std::clamp(amount, m_min_amount, m_max_amount);
    input = QuorvaneUnits::format(m_current_unit, amount, false, QuorvaneUnits::DigitGrouping::ALWAYS);
    lineEdit()->setText(input);
}

CAmount AmountSpinBox::value(bool* valid_out) const
{
    return parse(text(), valid_out);
}

void AmountSpinBox::setValue(const CAmount& value)
{
    lineEdit()->setText(QuorvaneUnits::format(m_current_unit, value, false, QuorvaneUnits::DigitGrouping::ALWAYS));
    Q_EMIT valueChanged();
}

void AmountSpinBox::stepBy(int steps)
{
    bool valid{false};
    CAmount amount{value(&valid)};
    amount = std::clamp(amount + steps * m_single_step, m_min_amount, m_max_amount);
    setValue(amount);
}

void AmountSpinBox::setDisplayUnit(QuorvaneUnit unit)
{
    bool valid{false};
    const CAmount amount{value(&valid)};
    m_current_unit = unit;
    lineEdit()->setPlaceholderText(
        QuorvaneUnits::format(m_current_unit, m_min_amount, false, QuorvaneUnits::DigitGrouping::ALWAYS));
    if (valid) {
        setValue(amount);
    } else {
        clear();
    }
}

QSize AmountSpinBox::minimumSizeHint() const
{
    if (m_cached_minimum_size_hint.isEmpty()) {
        ensurePolished();
        const QFontMetrics metrics{fontMetrics()};
        const int h{lineEdit()->minimumSizeHint().height()};
        const int w{GUIUtil::TextWidth(metrics, QuorvaneUnits::format(QuorvaneUnit::QZN, QuorvaneUnits::maxAmount(),
                                                                      false, QuorvaneUnits::DigitGrouping::ALWAYS)) +
                    2};

        QStyleOptionSpinBox option;
        initStyleOption(&option);
        QSize hint{w, h};
        QSize extra{35, 6};
        option.rect.setSize(hint + extra);
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this).size();
        option.rect.setSize(hint + extra);
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this).size();
        hint += extra;
        hint.setHeight(h);
        option.rect = rect();
        m_cached_minimum_size_hint = style()->sizeFromContents(QStyle::CT_SpinBox, &option, hint, this);
    }
    return m_cached_minimum_size_hint;
}

CAmount AmountSpinBox::parse(const QString& text, bool* valid_out) const
{
    CAmount amount{0};
    bool valid{QuorvaneUnits::parse(m_current_unit, text, &amount)};
    if (valid && (amount < 0 || amount > QuorvaneUnits::maxAmount())) valid = false;
    if (valid_out) *valid_out = valid;
    return valid ? amount : 0;
}

bool AmountSpinBox::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* const key{static_cast<QKeyEvent*>(event)};
        if (key->key() == Qt::Key_Comma) {
            // The decimal mark is always a period, whatever the keyboard offers.
            QKeyEvent period{event->type(), Qt::Key_Period,      key->modifiers(),
                             ".",           key->isAutoRepeat(), static_cast<ushort>(key->count())};
            return QAbstractSpinBox::event(&period);
        }
    }
    return QAbstractSpinBox::event(event);
}

QAbstractSpinBox::StepEnabled AmountSpinBox::stepEnabled() const
{
    if (isReadOnly()) return StepNone;
    if (text().isEmpty()) return StepUpEnabled;

    StepEnabled enabled{StepNone};
    bool valid{false};
    const CAmount amount{value(&valid)};
    if (valid) {
        if (amount > m_min_amount) enabled |= StepDownEnabled;
        if (amount < m_max_amount) enabled |= StepUpEnabled;
    }
    return enabled;
}

QuorvaneAmountField::QuorvaneAmountField(QWidget* parent) : QWidget(parent)
{
    m_amount = new AmountSpinBox(this);
    m_amount->setLocale(QLocale::c());
    m_amount->installEventFilter(this);
    m_amount->setMaximumWidth(240);

    auto* const layout{new QHBoxLayout(this)};
    layout->addWidget(m_amount);
    m_unit = new QValueComboBox(this);
    m_unit->setModel(new QuorvaneUnits(this));
    layout->addWidget(m_unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_amount);

    connect(m_amount, &AmountSpinBox::valueChanged, this, &QuorvaneAmountField::valueChanged);
    connect(m_unit, qOverload<int>(&QComboBox::currentIndexChanged), this, &QuorvaneAmountField::unitChanged);
    unitChanged(m_unit->currentIndex());
}

void QuorvaneAmountField::clear()
{
    m_amount->clear();
    m_unit->setCurrentIndex(0);
}

void QuorvaneAmountField::setEnabled(bool enabled)
{
    m_amount->setEnabled(enabled);
    m_unit->setEnabled(enabled);
}

bool QuorvaneAmountField::validate()
{
    bool valid{false};
    value(&valid);
    setValid(valid);
    return valid;
}

void QuorvaneAmountField::setValid(bool valid)
{
    m_amount->setStyleSheet(valid ? QString() : QStringLiteral("border: 3px solid #FF8080"));
}

bool QuorvaneAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) setValid(true);
    return QWidget::eventFilter(object, event);
}

QWidget* QuorvaneAmountField::setupTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, m_amount);
    QWidget::setTabOrder(m_amount, m_unit);
    return m_unit;
}

std::vector<QWidget*> QuorvaneAmountField::tabStops() const
{
    return {m_amount, m_unit};
}

CAmount QuorvaneAmountField::value(bool* valid_out) const
{
    return m_amount->value(valid_out);
}

void QuorvaneAmountField::setValue(const CAmount& value)
{
    m_amount->setValue(value);
}

void QuorvaneAmountField::setAllowEmpty(bool allow)
{
    m_amount->setAllowEmpty(allow);
}

void QuorvaneAmountField::setMinimumAmount(const CAmount& value)
{
    m_amount->setMinimumAmount(value);
}

void QuorvaneAmountField::setMaximumAmount(const CAmount& value)
{
    m_amount->setMaximumAmount(value);
}

void QuorvaneAmountField::setReadOnly(bool read_only)
{
    m_amount->setReadOnly(read_only);
}

void QuorvaneAmountField::unitChanged(int idx)
{
    m_unit->setToolTip(m_unit->itemData(idx, Qt::ToolTipRole).toString());
    const QVariant new_unit{m_unit->currentData(QuorvaneUnits::UnitRole)};
    assert(new_unit.isValid());
    m_amount->setDisplayUnit(new_unit.value<QuorvaneUnit>());
}

void QuorvaneAmountField::setDisplayUnit(QuorvaneUnit unit)
{
    m_unit->setValue(QVariant::fromValue(unit));
}

void QuorvaneAmountField::setSingleStep(const CAmount& step)
{
    m_amount->setSingleStep(step);
}
