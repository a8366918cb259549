#pragma once

#include "util/amount.h"

#include <QAbstractListModel>
#include <QDataStream>
#include <QList>
#include <QString>
#include <QVariant>

/// Every conversion between an amount and its text in the GUI, in the four display units, and the list model that
/// feeds the unit selectors. Texts never depend on the system locale: the decimal mark is "." and digit groups are
/// parted by U+2009 THIN SPACE. The static functions are pure and may be called from any thread.
class QuorvaneUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit QuorvaneUnits(QObject* parent);

    /// The display units, in the order of every unit selector.
    enum class Unit {
        QZN,
        mQZN,
        uQZN,
        ZEQN,
    };
    Q_ENUM(Unit)

    enum class DigitGrouping {
        NEVER,
        /// Only an integer part of more than 4 characters.
        STANDARD,
        /// Any integer part of more than 3 characters.
        ALWAYS,
    };

    static QList<Unit> availableUnits();
    static QString longName(Unit unit);
    static QString shortName(Unit unit);
    static QString description(Unit unit);
    /// Zequin in one whole unit.
    static qint64 factor(Unit unit);
    /// Digits behind the decimal mark, enough to show one zequin.
    static int decimals(Unit unit);
    /// The upper bound of the money range.
    static CAmount maxAmount();

    /// The text of `amount` without its unit. `justify` right-aligns the integer part for columns of amounts.
    static QString format(Unit unit, const CAmount& amount, bool plus_sign = false,
                          DigitGrouping grouping = DigitGrouping::STANDARD, bool justify = false);
    /// `format`, one space, and the unit's short name.
    static QString formatWithUnit(Unit unit, const CAmount& amount, bool plus_sign = false,
                                  DigitGrouping grouping = DigitGrouping::STANDARD);
    /// The same as rich text that never breaks across lines.
    static QString formatHtmlWithUnit(Unit unit, const CAmount& amount, bool plus_sign = false,
                                      DigitGrouping grouping = DigitGrouping::STANDARD);
    /// A justified `amount` (not negative) and the short name, or with `privacy` a mask of the same width.
    static QString formatWithPrivacy(Unit unit, const CAmount& amount, DigitGrouping grouping, bool privacy);

    /// Whether `text` is a well-formed amount of `unit`; a sign is accepted and no range is checked. `amount`, when
    /// given, receives the value (0 if the digits do not convert) unless the text fails before conversion.
    static bool parse(Unit unit, const QString& text, CAmount* amount);
    /// "Amount (QZN)" and the like.
    static QString getAmountColumnTitle(Unit unit);

    /// The unit of a row, as a variant of `Unit`.
    static constexpr int UnitRole{Qt::UserRole};
    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Unit> m_unit_list;
};
using QuorvaneUnit = QuorvaneUnits::Unit;

/// A unit is stored as one signed byte. A byte outside the four units, or a stream that ends first, reads as QZN.
QDataStream& operator<<(QDataStream& out, const QuorvaneUnit& unit);
QDataStream& operator>>(QDataStream& in, QuorvaneUnit& unit);
