/*
 * Checks how the values of one option are merged from five sources: forced values, the command
 * line, the settings file, and the network and default sections of the configuration. Each case
 * describes its sources as JSON text, builds a `Settings` from them and compares the result of a
 * lookup as JSON text again. The same sources are looked up in two ways, as a single deciding
 * value and as an accumulated list, and negations act differently in each.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

namespace common {
namespace {

/// Builds the values of the option "x" from JSON arrays, in which `false` is a negation. A null pointer is no entry.
struct Sources {
    // The members stand in order of precedence, highest first, which the cases without designators
    // rely on. The forced value and the settings file hold one value each; the others hold arrays.
    const char* forced{};
    const char* command_line{};
    const char* settings_file{};
    const char* network_section{};
    const char* default_section{};

    Settings Build() const
    {
        Settings settings;
        if (forced) settings.forced_values["x"] = Parse(forced);
        if (command_line) settings.command_line_values["x"] = Parse(command_line).GetValues();
        // The text "null" still creates an entry, one that holds null, whereas a null pointer
        // creates none.
        if (settings_file) settings.rw_settings["x"] = Parse(settings_file);
        if (network_section) settings.config_sections["net"]["x"] = Parse(network_section).GetValues();
        if (default_section) settings.config_sections[""]["x"] = Parse(default_section).GetValues();
        return settings;
    }

    static SettingsValue Parse(const char* text)
    {
        SettingsValue value;
        EXPECT_TRUE(value.Read(text)) << text;
        return value;
    }
};

// Picks at most one of the three flags of `GetSetting` for a case.
enum class Lookup { Ordinary, IgnoreDefaultSection, PersistentOnly, ChainType };

TEST(Settings, TheFirstSourceWithAValueDecides)
{
    // The last value wins on the command line, but the first one in a configuration section, so
    // "[1,2]" gives 2 and 1. A negation discards what precedes it in its source: "[1,false,3,4]"
    // in a section gives 3. An empty array falls through to the next source, while a null in the
    // settings file ends the search. A `ChainType` lookup passes over a negated command line and
    // takes the last value of a section.
    const struct {
        Sources sources;
        const char* expected;
        Lookup lookup{Lookup::Ordinary};
    } cases[]{
        {{}, "null"},
        {{"1", "[2]", "3", "[4]", "[5]"}, "1"},
        {{nullptr, "[2]", "3", "[4]", "[5]"}, "2"},
        {{nullptr, nullptr, "3", "[4]", "[5]"}, "3"},
        {{.network_section = "[4]", .default_section = "[5]"}, "4"},
        {{.command_line = "[1,2]"}, "2"},
        {{.default_section = "[1,2]"}, "1"},
        {{.default_section = "[1,false,3,4]"}, "3"},
        {{.command_line = "[1,false]", .default_section = "[5]"}, "false"},
        {{.command_line = "[false,2]"}, "2"},
        {{.command_line = "[]", .default_section = "[5]"}, "5"},
        {{.settings_file = "null", .default_section = "[5]"}, "null"},
        {{"1", "[2]", nullptr, "[4]"}, "4", Lookup::PersistentOnly},
        {{.default_section = "[5]"}, "null", Lookup::IgnoreDefaultSection},
        {{.default_section = "[5,false]"}, "false", Lookup::IgnoreDefaultSection},
        {{.command_line = "[false]", .default_section = "[1]"}, "1", Lookup::ChainType},
        {{.default_section = "[1,0]"}, "0", Lookup::ChainType},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(GetSetting(test.sources.Build(), "net", "x", test.lookup == Lookup::IgnoreDefaultSection,
                             test.lookup == Lookup::PersistentOnly, test.lookup == Lookup::ChainType)
                      .Write(),
                  test.expected)
            << "case " << &test - cases;
    }
}

TEST(Settings, ListsAccumulateUntilANegation)
{
    // A negation drops earlier values of its source and those of the settings file below it. The
    // configuration sections still contribute if the list already holds something: "[1,false,2]"
    // with 3 in the settings file and 5 in the default section gives "[2,5]". If the negation
    // leaves the list empty, they are shut out too.
    const struct {
        Sources sources;
        const char* expected;
        bool ignore_default_section{false};
    } cases[]{
        {{nullptr, "[1]", "[2,3]", "[4]", "[5]"}, "[1,2,3,4,5]"},
        {{.command_line = "[false]", .default_section = "[5]"}, "[]"},
        {{.command_line = "[1,false]", .default_section = "[5]"}, "[]"},
        {{.command_line = "[1,false,2]", .settings_file = "3", .default_section = "[5]"}, "[2,5]"},
        {{.forced = "0", .command_line = "[1]", .default_section = "[5]"}, "[0,5]"},
        {{.settings_file = "false", .default_section = "[5]"}, "[]"},
        {{.command_line = "[1]", .settings_file = "false", .default_section = "[5]"}, "[1,5]"},
        {{.network_section = "[4]", .default_section = "[5]"}, "[4]", true},
    };
    for (const auto& test : cases) {
        // Wrapping the values in one array lets a whole list be compared as text.
        SettingsValue list{SettingsValue::Array};
        list.AppendAll(GetSettingsList(test.sources.Build(), "net", "x", test.ignore_default_section));
        EXPECT_EQ(list.Write(), test.expected) << "case " << &test - cases;
    }
}

TEST(Settings, NegationsDoNotCountAsBeingSetInASection)
{
    // True needs a real value in the default section and none in the network section; a negation
    // on the command line does not get in the way.
    const auto only_default = [](Sources sources) { return OnlyHasDefaultSectionSetting(sources.Build(), "net", "x"); };
    EXPECT_TRUE(only_default({.command_line = "[false]", .default_section = "[5]"}));
    EXPECT_FALSE(only_default({.default_section = "[false]"}));
    EXPECT_FALSE(only_default({.network_section = "[4]", .default_section = "[5]"}));
}

} // namespace
} // namespace common
