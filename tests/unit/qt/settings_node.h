#pragma once

#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/handler.h"
#include "unit/qt/mock_node.h"
#include "unit/qt/qt_application.h"
#include "unit/support/temp_directory.h"
#include "util/chain_type.h"

#include "json/json_value.h"
#include <QSettings>

#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

/// A node whose read-write settings are a map, as its settings file would hold them.
class SettingsNode : public testing::NiceMock<interfaces::MockNode>
{
public:
    SettingsNode()
    {
        ON_CALL(*this, getPersistentSetting(testing::_)).WillByDefault([this](const std::string& name) {
            const auto it = settings.find(name);
            return it == settings.end() ? JsonValue{} : it->second;
        });
        ON_CALL(*this, updateRwSetting(testing::_, testing::_))
            .WillByDefault([this](const std::string& name, const JsonValue& value) {
                written.push_back(name);
                if (value.IsNull()) {
                    settings.erase(name);
                } else {
                    settings[name] = value;
                }
                return writable;
            });
        ON_CALL(*this, getDefaultDbCacheSize()).WillByDefault(testing::Return(size_t{450} << 20));
    }

    /// The stored text of a setting, "null" when there is none.
    std::string Stored(const std::string& name) const
    {
        const auto it = settings.find(name);
        return it == settings.end() ? "null" : it->second.Text();
    }

    std::map<std::string, JsonValue> settings;
    /// The names of the settings written, in order, whether the write took or not.
    std::vector<std::string> written;
    bool writable{true};
};

/// A test with empty GUI settings, a data directory of its own on the test network, and a node whose settings are
/// kept in memory.
class GuiSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApplication();
        SelectParams(ChainType::REGTEST);
        QSettings().clear();
        gArgs.ForceSetArg("-datadir", PathToUtf8String(m_data_dir.Path()));
    }
    void TearDown() override
    {
        QSettings().clear();
        gArgs.ClearPathCache();
    }

    TempDirectory m_data_dir;
    SettingsNode m_node;
};
