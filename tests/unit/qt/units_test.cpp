/*
 * Checks the conversion between amounts and text in both directions, along with the masked text,
 * the stored byte and the list model that `QuorvaneUnits` offers. Formatting and parsing are first
 * held against tables of fixed texts, then joined in a round trip, so that an error that cancels
 * itself out there still shows in the tables. Expected texts with digit groups pass through
 * `Visible`, while the parser is given the real thin space.
 */
#include "qt/widgets/quorvaneunits.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

namespace {

using Unit = QuorvaneUnits::Unit;
using Grouping = QuorvaneUnits::DigitGrouping;

/// Writes the thin space that parts digit groups as "_", so that the expected texts can be read.
QString Visible(QString text)
{
    return text.replace(QChar(0x2009), '_');
}

TEST(QuorvaneUnits, FormatsAmountsWithAllDecimalsAndThinSpaceGroups)
{
    struct Case {
        CAmount amount;
        Unit unit;
        bool plus;
        Grouping grouping;
        bool justify;
        const char* text;
    };
    // STANDARD leaves a whole part of four digits undivided and groups one of five, while ALWAYS
    // groups both: 123400000000 / 10^8 gives "1234" or "1_234". The plus sign goes to positive
    // amounts only, so zero stays bare. Justifying fills the whole part up to eight digit places
    // and two separators, and a minus sign stands before that padding.
    const Case cases[]{
        {0, Unit::QZN, false, Grouping::STANDARD, false, "0.00000000"},
        {123456789, Unit::QZN, false, Grouping::STANDARD, false, "1.23456789"},
        {123400000000, Unit::QZN, false, Grouping::STANDARD, false, "1234.00000000"},
        {123400000000, Unit::QZN, false, Grouping::ALWAYS, false, "1_234.00000000"},
        {1234567800000000, Unit::QZN, false, Grouping::STANDARD, false, "12_345_678.00000000"},
        {12345, Unit::ZEQN, false, Grouping::STANDARD, false, "12_345"},
        {-150000000, Unit::QZN, false, Grouping::STANDARD, false, "-1.50000000"},
        {150000, Unit::mQZN, true, Grouping::STANDARD, false, "+1.50000"},
        {0, Unit::QZN, true, Grouping::STANDARD, false, "0.00000000"},
        {123, Unit::uQZN, false, Grouping::NEVER, false, "1.23"},
        {100000000, Unit::QZN, false, Grouping::STANDARD, true, "  _   _  1.00000000"},
        {-100000000, Unit::QZN, false, Grouping::STANDARD, true, "-  _   _  1.00000000"},
        // The most negative amount has a magnitude that only fits unsigned.
        {std::numeric_limits<CAmount>::min(), Unit::ZEQN, false, Grouping::NEVER, false, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Visible(QuorvaneUnits::format(c.unit, c.amount, c.plus, c.grouping, c.justify)).toStdString(), c.text)
            << c.amount;
    }
}

TEST(QuorvaneUnits, ParsesOnlyWellFormedAmounts)
{
    struct Case {
        Unit unit;
        const char* text;
        bool valid;
        CAmount amount;
    };
    // Blank text and a lone point count as zero only where the unit has decimals. The limit on
    // length counts digits, decimals included: ten whole digits and eight decimals make 18 and
    // pass, while eleven make 19 and are refused, although 12345678901 * 10^8 would still fit a
    // 64-bit amount.
    const Case cases[]{
        {Unit::QZN, "   ", true, 0},
        {Unit::ZEQN, "   ", false, 0},
        {Unit::QZN, ".", true, 0},
        {Unit::QZN, "1.", true, 100000000},
        {Unit::QZN, ".5", true, 50000000},
        {Unit::ZEQN, "1.0", false, 0},
        {Unit::mQZN, "1.5", true, 150000},
        {Unit::QZN, "0.123456789", false, 0},
        {Unit::QZN, "1,5", false, 0},
        {Unit::ZEQN, "1,5", false, 0},
        {Unit::ZEQN, "1,000", false, 0},
        {Unit::QZN, "1.2.3", false, 0},
        {Unit::QZN, "1234567890", true, 123456789000000000},
        {Unit::QZN, "12345678901", false, 0},
        {Unit::QZN, "-1.5", true, -150000000},
        {Unit::QZN, "1.-5", false, 0},
        {Unit::QZN, "1\u2009234.5", true, 123450000000},
        {Unit::QZN, "1\t2", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parse that reported success without writing its result would be
        // caught, even where zero is expected.
        CAmount amount{-1};
        EXPECT_EQ(QuorvaneUnits::parse(c.unit, QString::fromUtf8(c.text), &amount), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(amount, c.amount) << c.text;
        }
    }
    // A refused text must leave the caller's amount as it was.
    CAmount untouched{7};
    EXPECT_FALSE(QuorvaneUnits::parse(Unit::QZN, "", &untouched));
    EXPECT_EQ(untouched, 7);
}

TEST(QuorvaneUnits, EveryUnitRoundTripsItsAmounts)
{
    // Every unit shows down to one zequin, so every amount has a text in every unit.
    const CAmount amounts[]{0, 1, 99, 123456789, 1510000000000000, -250000};
    for (const Unit unit : QuorvaneUnits::availableUnits()) {
        for (const CAmount amount : amounts) {
            CAmount parsed{0};
            // ALWAYS puts thin spaces into the longer texts, so the parser has to take back what
            // the formatter writes: 1510000000000000 becomes "15_100_000.00000000" in QZN, with a
            // thin space at each underscore.
            const QString text{QuorvaneUnits::format(unit, amount, false, Grouping::ALWAYS)};
            ASSERT_TRUE(QuorvaneUnits::parse(unit, text, &parsed)) << text.toStdString();
            EXPECT_EQ(parsed, amount) << text.toStdString();
        }
    }
}

TEST(QuorvaneUnits, MasksValuesWithTheWidthOfAJustifiedZero)
{
    // Unmasked, 12345 would read 0.00012345. The mask shows neither its digits nor how many there
    // are.
    EXPECT_EQ(Visible(QuorvaneUnits::formatWithPrivacy(Unit::QZN, 12345, Grouping::STANDARD, true)).toStdString(),
              "  _   _  #.######## QZN");
    EXPECT_EQ(Visible(QuorvaneUnits::formatWithUnit(Unit::ZEQN, 12345)).toStdString(), "12_345 zeqn");
    EXPECT_EQ(QuorvaneUnits::formatHtmlWithUnit(Unit::QZN, 150000000).toStdString(),
              "<span style='white-space: nowrap;'>1.50000000 QZN</span>");
}

TEST(QuorvaneUnits, StoresAUnitAsOneByteAndReadsAStrayByteAsQzn)
{
    // 2 is a stored unit, 4 lies just past the last one and -1 below the first.
    for (const qint8 byte : {qint8{2}, qint8{4}, qint8{-1}}) {
        QByteArray data;
        QDataStream out{&data, QIODevice::WriteOnly};
        out << byte;
        // Starts as a unit that no case expects, so a read that left the variable alone would fail
        // for each byte.
        QuorvaneUnit unit{QuorvaneUnit::ZEQN};
        QDataStream in{data};
        in >> unit;
        EXPECT_EQ(unit, byte == 2 ? QuorvaneUnit::uQZN : QuorvaneUnit::QZN) << int{byte};
    }
    QByteArray written;
    QDataStream out{&written, QIODevice::WriteOnly};
    out << QuorvaneUnit::ZEQN;
    // One byte of value 3, as the constructor takes a count and then a fill character.
    EXPECT_EQ(written, QByteArray(1, 3));
}

TEST(QuorvaneUnits, TheListModelHasTheFourUnitsAndNothingOutsideThem)
{
    const QuorvaneUnits model{nullptr};
    ASSERT_EQ(model.rowCount(QModelIndex()), 4);
    EXPECT_EQ(model.data(model.index(3), Qt::DisplayRole).toString().toStdString(), "Zequin (zeqn)");
    EXPECT_EQ(model.data(model.index(2), QuorvaneUnits::UnitRole).value<QuorvaneUnit>(), QuorvaneUnit::uQZN);
    // The list has no row 4, so `index(4)` is itself an invalid index, and `data` must answer it
    // with an empty variant. The next line asks for a valid row with a role that the model does
    // not serve.
    EXPECT_FALSE(model.data(model.index(4), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid());
}

} // namespace
