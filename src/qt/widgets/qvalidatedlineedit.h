#pragma once

#include <QLineEdit>

class QValidator;

/// A line edit that shows a red border while its text is judged invalid. Besides its input validator it may have a
/// check validator, which judges the whole text when editing ends. Any change of the text, and focus, clear the
/// border; leaving the field judges it again.
class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    void clear();
    /// Not owned; null removes it. Judges the text at once.
    void setCheckValidator(const QValidator* validator);
    /// Whether the check validator accepts the text, or without one whether the edit is shown as valid.
    bool isValid();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

public Q_SLOTS:
    void setText(const QString& text);
    void setValid(bool valid);
    void setEnabled(bool enabled);

Q_SIGNALS:
    /// After every judgement, whether or not it changed the state.
    void validationDidChange(QValidatedLineEdit* validatedLineEdit);

private Q_SLOTS:
    void markValid();
    void checkValidity();

private:
    bool m_valid{true};
    const QValidator* m_check_validator{nullptr};
};
