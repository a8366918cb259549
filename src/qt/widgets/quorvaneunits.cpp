#include "qt/widgets/quorvaneunits.h"

#include <QLatin1Char>
#include <QLocale>
#include <QStringList>

#include <cassert>
#include <cstdlib>

namespace {

constexpr QChar THIN_SP{0x2009};
constexpr char THIN_SP_HTML[]{"<span style='white-space: nowrap; font-size: 6pt'> </span>"};

/// Longer texts could exceed 63 bits.
constexpr int MAX_DIGITS{18};

/// The width of a justified integer part: 8 for QZN, 16 for zeqn, so that all columns end together.
constexpr int MAX_DIGITS_QZN{16};

} // namespace

QuorvaneUnits::QuorvaneUnits(QObject* parent) : QAbstractListModel(parent), m_unit_list{availableUnits()} {}

QList<QuorvaneUnit> QuorvaneUnits::availableUnits()
{
    return {Unit::QZN, Unit::mQZN, Unit::uQZN, Unit::ZEQN};
}

QString QuorvaneUnits::longName(Unit unit)
{
    switch (unit) {
    case Unit::QZN: return QStringLiteral("QZN");
    case Unit::mQZN: return QStringLiteral("mQZN");
    case Unit::uQZN: return QString::fromUtf8("\xc2\xb5QZN");
    case Unit::ZEQN: return QStringLiteral("Zequin (zeqn)");
    }
    assert(false);
}

QString QuorvaneUnits::shortName(Unit unit)
{
    if (unit == Unit::ZEQN) return QStringLiteral("zeqn");
    return longName(unit);
}

QString QuorvaneUnits::description(Unit unit)
{
    switch (unit) {
    // The gaps inside the numbers are thin spaces, as in every amount.
    case Unit::QZN: return QStringLiteral("Quorvanes");
    case Unit::mQZN: return QString::fromUtf8("Milli-Quorvanes (1 / 1 000)");
    case Unit::uQZN: return QString::fromUtf8("Micro-Quorvanes (1 / 1 000 000)");
    case Unit::ZEQN: return QString::fromUtf8("Zequin (zeqn) (1 / 100 000 000)");
    }
    assert(false);
}

qint64 QuorvaneUnits::factor(Unit unit)
{
    switch (unit) {
    case Unit::QZN: return 100'000'000;
    case Unit::mQZN: return 100'000;
    case Unit::uQZN: return 100;
    case Unit::ZEQN: return 1;
    }
    assert(false);
}

int QuorvaneUnits::decimals(Unit unit)
{
    switch (unit) {
    case Unit::QZN: return 8;
    case Unit::mQZN: return 5;
    case Unit::uQZN: return 2;
    case Unit::ZEQN: return 0;
    }
    assert(false);
}

CAmount QuorvaneUnits::maxAmount()
{
    return MAX_MONEY;
}

QString QuorvaneUnits::format(Unit unit, const CAmount& amount, bool plus_sign, DigitGrouping grouping, bool justify)
{
    const qint64 coin{factor(unit)};
    const int digits{decimals(unit)};
    // The magnitude of the most negative amount does not fit in 64 signed bits, but fits unsigned.
    const quint64 magnitude{amount < 0 ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount)};
    const quint64 whole{magnitude / static_cast<quint64>(coin)};
    const quint64 remainder{magnitude % static_cast<quint64>(coin)};

    QString whole_text{QString::number(whole)};
    if (justify) whole_text = whole_text.rightJustified(MAX_DIGITS_QZN - digits, ' ');
    const qsizetype length{whole_text.size()};
    if ((grouping == DigitGrouping::ALWAYS && length > 3) || (grouping == DigitGrouping::STANDARD && length > 4)) {
        for (qsizetype position{length - 3}; position > 0; position -= 3)
            whole_text.insert(position, THIN_SP);
    }

    if (amount < 0) {
        whole_text.insert(0, '-');
    } else if (plus_sign && amount > 0) {
        whole_text.insert(0, '+');
    }
    if (digits == 0) return whole_text;
    return whole_text + QLatin1Char('.') + QString::number(remainder).rightJustified(digits, '0');
}

QString QuorvaneUnits::formatWithUnit(Unit unit, const CAmount& amount, bool plus_sign, DigitGrouping grouping)
{
    return format(unit, amount, plus_sign, grouping) + QLatin1Char(' ') + shortName(unit);
}

QString QuorvaneUnits::formatHtmlWithUnit(Unit unit, const CAmount& amount, bool plus_sign, DigitGrouping grouping)
{
    QString text{formatWithUnit(unit, amount, plus_sign, grouping)};
    text.replace(THIN_SP, QString::fromLatin1(THIN_SP_HTML));
    return QString("<span style='white-space: nowrap;'>%1</span>").arg(text);
}

QString QuorvaneUnits::formatWithPrivacy(Unit unit, const CAmount& amount, DigitGrouping grouping, bool privacy)
{
    assert(amount >= 0);
    QString value;
    if (privacy) {
        value = format(unit, 0, false, grouping, true).replace('0', '#');
    } else {
        value = format(unit, amount, false, grouping, true);
    }
    return value + QLatin1Char(' ') + shortName(unit);
}

bool QuorvaneUnits::parse(Unit unit, const QString& text, CAmount* amount)
{
    if (text.isEmpty()) return false;
    const int digits{decimals(unit)};

    QString cleaned{text};
    cleaned.remove(' ').remove(THIN_SP);
    const QStringList parts{cleaned.split('.')};
    if (parts.size() > 2) return false;
    const QString& whole{parts[0]};
    const QString fraction{parts.size() > 1 ? parts[1] : QString()};
    if (fraction.size() > digits) return false;

    const QString all_digits{whole + fraction.leftJustified(digits, '0')};
    if (all_digits.size() > MAX_DIGITS) return false;

    // A comma is no part of an amount here, not even as a group separator.
    QLocale c_locale{QLocale::c()};
    c_locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool converted{false};
    const qint64 value{c_locale.toLongLong(all_digits, &converted)};
    if (amount) *amount = converted ? value : 0;
    return converted;
}

QString QuorvaneUnits::getAmountColumnTitle(Unit unit)
{
    return QObject::tr("Amount") + " (" + shortName(unit) + ")";
}

int QuorvaneUnits::rowCount(const QModelIndex& /*parent*/) const
{
    return m_unit_list.size();
}

QVariant QuorvaneUnits::data(const QModelIndex& index, int role) const
{
    const int row{index.row()};
    if (row < 0 || row >= m_unit_list.size()) return {};
    const Unit unit{m_unit_list[row]};
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole: return longName(unit);
    case Qt::ToolTipRole: return description(unit);
    case UnitRole: return QVariant::fromValue(unit);
    }
    return {};
}

QDataStream& operator<<(QDataStream& out, const QuorvaneUnit& unit)
{
    return out << static_cast<qint8>(unit);
}

QDataStream& operator>>(QDataStream& in, QuorvaneUnit& unit)
{
    qint8 value{0};
    in >> value;
    unit = value >= 0 && value <= static_cast<qint8>(QuorvaneUnit::ZEQN) ? static_cast<QuorvaneUnit>(value)
                                                                         : QuorvaneUnit::QZN;
    return in;
}
