#include "common/args.h"
#include "common/chain_selection.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "unit/qt/qt_application.h"
#include "unit/qt/settings_node.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"
#include "util/translation.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(ProxyAddressValidator, TakesNumericAddressesWithoutAPort)
{
    GuiTestApplication();
    ProxyAddressValidator validator{nullptr};
    const std::pair<const char*, QValidator::State> cases[]{
        {"127.0.0.1", QValidator::Acceptable}, {"::1", QValidator::Acceptable},
        {"[::1]", QValidator::Acceptable},     {"127.0.0.1:9050", QValidator::Invalid},
        {"127.0.0.1:0", QValidator::Invalid},  {"localhost", QValidator::Invalid},
        {"0.0.0.0", QValidator::Invalid},      {"10.0.0.300", QValidator::Invalid},
    };
    for (const auto& [text, state] : cases) {
        QString input{text};
        int pos{0};
        EXPECT_EQ(validator.validate(input, pos), state) << text;
    }
}

class OptionsDialogTest : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        bilingual_str error;
        ASSERT_TRUE(m_model.Init(error));
        m_dialog = std::make_unique<OptionsDialog>(nullptr, /*enable_wallet=*/true);
        m_dialog->setModel(&m_model);
    }

    template <typename T>
    T* Find(const char* name)
    {
        T* widget = m_dialog->findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    /// Answers the next message box once it shows.
    static void AnswerNextBox()
    {
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
    }

    OptionsModel m_model{m_node};
    std::unique_ptr<OptionsDialog> m_dialog;
};

TEST_F(OptionsDialogTest, OkWritesTheEditsAndCancelNothing)
{
    Find<QCheckBox>("prune")->setChecked(true);
    Find<QSpinBox>("pruneSize")->setValue(2);
    Find<QCheckBox>("connectSocks")->setChecked(true);
    Find<QLineEdit>("proxyIp")->setText("10.0.0.1");
    Find<QLineEdit>("proxyPort")->setText("1080");
    Find<QCheckBox>("coinControlFeatures")->setChecked(true);

    OptionsDialog cancelled{nullptr, true};
    cancelled.setModel(&m_model);
    cancelled.findChild<QCheckBox*>("prune")->setChecked(true);
    cancelled.findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(m_node.Stored("prune"), "null");
    EXPECT_FALSE(m_model.getCoinControlFeatures());

    Find<QPushButton>("okButton")->click();
    EXPECT_EQ(m_node.Stored("prune"), "1907");
    EXPECT_EQ(m_node.Stored("proxy"), "10.0.0.1:1080");
    EXPECT_TRUE(m_model.getCoinControlFeatures());
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
}

TEST_F(OptionsDialogTest, AFailedSettingsWriteKeepsTheDialogOpen)
{
    m_node.writable = false;
    m_dialog->show();
    Find<QCheckBox>("allowIncoming")->setChecked(false);
    AnswerNextBox();
    Find<QPushButton>("okButton")->click();
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_NE(m_dialog->result(), QDialog::Accepted);
}

TEST_F(OptionsDialogTest, InvalidProxyBlocksOk)
{
    auto* ok = Find<QPushButton>("okButton");
    auto* status = Find<QLabel>("statusLabel");
    Find<QCheckBox>("connectSocks")->setChecked(true);
    Find<QLineEdit>("proxyPort")->setText("");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(status->text(), "The supplied proxy address is invalid.");
    Find<QLineEdit>("proxyPort")->setText("9050");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(status->text().isEmpty());
}

TEST_F(OptionsDialogTest, RestartWarnings)
{
    auto* status = Find<QLabel>("statusLabel");
    EXPECT_TRUE(status->text().isEmpty());
    auto* prune = Find<QCheckBox>("prune");
    auto* warning = Find<QLabel>("pruneWarning");
    const bool warned = warning->isVisibleTo(m_dialog.get());
    prune->click();
    EXPECT_EQ(status->text(), "Client restart required to activate changes.");
    EXPECT_NE(warning->isVisibleTo(m_dialog.get()), warned);
    prune->click();
    EXPECT_EQ(status->text(), "This change would require a client restart.");
    EXPECT_EQ(warning->isVisibleTo(m_dialog.get()), warned);
    Find<QSpinBox>("threadsScriptVerif")->setValue(0);
    Find<QSpinBox>("threadsScriptVerif")->setValue(2);
    EXPECT_EQ(status->text(), "Client restart required to activate changes.");
}

} // namespace
