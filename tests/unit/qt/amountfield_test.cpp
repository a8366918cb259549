/*
 * Drives the amount field through the widgets inside it: text and keys go into its spin box and
 * line edit, and the checks read back the text, the amount and the style sheet. The fixture builds
 * a new field for each test and looks up the inner widgets once in SetUp. A last test, outside the
 * fixture, feeds the URI dialog one text after another and compares its result and the marking of
 * its edit.
 */
#include "qt/app/openuridialog.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/quorvaneamountfield.h"
#include "qt/widgets/qvalidatedlineedit.h"
#include "unit/qt/qt_application.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AmountFieldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The lookups go by type and in this order, since the line edit is searched for inside the
        // spin box that was just found.
        m_box = m_field.findChild<AmountSpinBox*>();
        m_edit = m_box->findChild<QLineEdit*>();
        m_unit = m_field.findChild<QComboBox*>();
    }

    /// Types `keys` into the empty box, as a user would.
    QString Type(const QString& keys)
    {
        m_edit->clear();
        // Keys arrive one at a time, so a refused key leaves the text typed so far and the next
        // key is judged against that.
        QTest::keyClicks(m_box, keys);
        return m_edit->text();
    }

    /// Leaves the box, which tidies its text.
    QString Leave()
    {
        QString text{m_edit->text()};
        // The return value is read from the line edit and not from `text`, so fixup has to write
        // its result back into the box. The thin spaces that group the digits become underscores
        // to keep the expected strings readable.
        m_box->fixup(text);
        return m_edit->text().replace(QChar(0x2009), '_');
    }

    // Declared before the field because members are initialised in this order and a widget needs
    // an application object to exist first.
    TestApplication& m_app{GuiTestApplication()};
    QuorvaneAmountField m_field;
    AmountSpinBox* m_box{nullptr};
    QLineEdit* m_edit{nullptr};
    QComboBox* m_unit{nullptr};
};

TEST_F(AmountFieldTest, StartsEmptyInQzn)
{
    EXPECT_EQ(m_edit->placeholderText().toStdString(), "0.00000000");
    EXPECT_EQ(m_unit->currentText().toStdString(), "QZN");
    EXPECT_EQ(m_unit->toolTip().toStdString(), "Quorvanes");
    bool valid{true};
    EXPECT_EQ(m_field.value(&valid), 0);
    EXPECT_FALSE(valid);
}

TEST_F(AmountFieldTest, RefusesKeysThatWouldMakeNoAmount)
{
    EXPECT_EQ(Type("1,5").toStdString(), "1.5");
    EXPECT_EQ(Type("0.123456789").toStdString(), "0.12345678");
    EXPECT_EQ(Type("1a2").toStdString(), "12");
    EXPECT_EQ(Type("-1").toStdString(), "-");
    // More than 15.1 million QZN is no amount.
    EXPECT_EQ(Type("15100000").toStdString(), "15100000");
    // The last digit would pass the limit, so that key alone is refused and 1510000 stays.
    EXPECT_EQ(Type("15100001").toStdString(), "1510000");
    m_field.setDisplayUnit(QuorvaneUnit::ZEQN);
    EXPECT_EQ(Type("1.5").toStdString(), "1.");
}

TEST_F(AmountFieldTest, TidiesTheTextWithinItsBoundsWhenLeft)
{
    Type("1234.5");
    EXPECT_EQ(Leave().toStdString(), "1_234.50000000");
    // The minimum is 1000 of the smallest units, 0.00001000 QZN. The text set below is worth 500,
    // so leaving the box raises it to the minimum.
    m_field.setMinimumAmount(1000);
    QSignalSpy changes{&m_field, &QuorvaneAmountField::valueChanged};
    m_edit->setText("0.000005");
    EXPECT_EQ(Leave().toStdString(), "0.00001000");
    EXPECT_EQ(changes.count(), 0);
    m_edit->clear();
    EXPECT_EQ(Leave().toStdString(), "");
    m_field.setAllowEmpty(false);
    EXPECT_EQ(Leave().toStdString(), "0.00001000");
}

TEST_F(AmountFieldTest, KeepsTheAmountWhenTheUnitChanges)
{
    m_field.setValue(150000000);
    QSignalSpy changes{&m_field, &QuorvaneAmountField::valueChanged};
    m_field.setDisplayUnit(QuorvaneUnit::mQZN);
    EXPECT_EQ(m_edit->text().replace(QChar(0x2009), '_').toStdString(), "1_500.00000");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(m_field.value(), 150000000);
    // A text that is no amount has nothing to carry over to the new unit, so the change of unit
    // empties the box.
    m_edit->setText("x");
    m_field.setDisplayUnit(QuorvaneUnit::QZN);
    EXPECT_TRUE(m_edit->text().isEmpty());
}

TEST_F(AmountFieldTest, StepsWithinItsBounds)
{
    m_box->stepBy(1);
    EXPECT_EQ(m_edit->text().toStdString(), "0.00100000");
    // Five steps of 0.001 down from 0.001 would end at -0.004; the box stops at zero.
    m_box->stepBy(-5);
    EXPECT_EQ(m_field.value(), 0);
    m_field.setValue(QuorvaneUnits::maxAmount());
    m_box->stepBy(3);
    EXPECT_EQ(m_field.value(), QuorvaneUnits::maxAmount());
}

TEST_F(AmountFieldTest, JudgesOnlyTheMoneyRange)
{
    bool valid{false};
    m_field.setValue(QuorvaneUnits::maxAmount());
    EXPECT_EQ(m_field.value(&valid), QuorvaneUnits::maxAmount());
    EXPECT_TRUE(valid);
    m_field.setValue(QuorvaneUnits::maxAmount() + 1);
    EXPECT_EQ(m_field.value(&valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(m_field.validate());
    EXPECT_TRUE(m_box->styleSheet().contains("#FF8080"));
    // validate() does not look at this maximum: 1000 is above 100 and still passes, and the red
    // marking from before goes away.
    m_field.setMaximumAmount(100);
    m_field.setValue(1000);
    EXPECT_TRUE(m_field.validate());
    EXPECT_TRUE(m_box->styleSheet().isEmpty());
}

TEST(OpenURIDialog, AcceptsOnlyATextThatReadsAsAUri)
{
    GuiTestApplication();
    const std::unique_ptr<const PlatformStyle> style{PlatformStyle::fromName("other")};
    OpenURIDialog dialog{style.get(), nullptr};
    auto* const edit{dialog.findChild<QValidatedLineEdit*>("uriEdit")};
    for (const auto& [text, accepted] : {std::pair{"", false},
                                         {"quorvane:word", true},
                                         {"quorvane://word", true},
                                         {"quorvane:x?req-pay=1", false},
                                         {"quorvane:x?amount=1,5", false}}) {
        // Without this reset, a refused text would still show the Accepted left by the one before
        // it.
        dialog.setResult(QDialog::Rejected);
        edit->setText(text);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, accepted) << text;
        EXPECT_EQ(edit->styleSheet().isEmpty(), accepted) << text;
    }
    EXPECT_EQ(dialog.enteredURI().toStdString(), "quorvane:x?amount=1,5");
}

} // namespace
