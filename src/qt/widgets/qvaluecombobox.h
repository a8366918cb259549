#pragma once

#include <QComboBox>
#include <QVariant>

/// A combo box whose value is the current item's data under one role, with one signal for every change.
class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    /// Empty without a current item.
    QVariant value() const;
    /// Selects the first item holding exactly `value`; none if no item does.
    void setValue(const QVariant& value);
    void setRole(int role) { m_role = role; }

Q_SIGNALS:
    void valueChanged();

private Q_SLOTS:
    void handleSelectionChanged(int idx);

private:
    int m_role{Qt::UserRole};
};
