/*
 * Keeps one flag for how the edit is shown and changes the style sheet along with it. Typing,
 * clearing and gaining focus set the flag to valid, while losing focus, being enabled, `setText`
 * and a new check validator run the full judgement in `checkValidity`, which ends with the signal.
 */
#include "qt/widgets/qvalidatedlineedit.h"

#include <QValidator>

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QValidatedLineEdit::textChanged, this, &QValidatedLineEdit::markValid);
}

void QValidatedLineEdit::setValid(bool valid)
{
    // `textChanged` leads here at each keystroke, so an unchanged state returns before the style
    // sheet is set again.
    if (valid == m_valid) return;
    setStyleSheet(valid ? QString() : QStringLiteral("QValidatedLineEdit { border: 3px solid #FF8080}"));
    m_valid = valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* event)
{
    setValid(true);
    QLineEdit::focusInEvent(event);
}

void QValidatedLineEdit::focusOutEvent(QFocusEvent* event)
{
    checkValidity();
    QLineEdit::focusOutEvent(event);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}

void QValidatedLineEdit::setEnabled(bool enabled)
{
    if (!enabled) {
        setValid(true);
    } else {
        checkValidity();
    }
    QLineEdit::setEnabled(enabled);
}

void QValidatedLineEdit::checkValidity()
{
    if (text().isEmpty()) {
        setValid(true);
    } else if (hasAcceptableInput()) {
        setValid(true);
        if (m_check_validator) {
            // `validate` takes the text and the cursor position by reference and may alter both,
            // so it works on copies.
            QString address{text()};
            int position{0};
            setValid(m_check_validator->validate(address, position) == QValidator::Acceptable);
        }
    } else {
        setValid(false);
    }
    Q_EMIT validationDidChange(this);
}

void QValidatedLineEdit::setCheckValidator(const QValidator* validator)
{
    m_check_validator = validator;
    checkValidity();
}

bool QValidatedLineEdit::isValid()
{
    if (m_check_validator) {
        QString address{text()};
        int position{0};
        if (m_check_validator->validate(address, position) == QValidator::Acceptable) return true;
    }
    return m_valid;
}

void QValidatedLineEdit::setText(const QString& text)
{
    // A changed text emits `textChanged`, which marks the edit valid, so the judgement has to
    // follow.
    QLineEdit::setText(text);
    checkValidity();
}
