#include "common/messages.h"

#include "common/license_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(FeeModes, AreNamedWithoutRegardToCase)
{
    FeeEstimateMode mode{FeeEstimateMode::UNSET};
    EXPECT_TRUE(FeeModeFromString("EcoNomical", mode));
    // The trailing space makes the name unknown, and the failed call must leave `mode` as the
    // first call set it.
    EXPECT_FALSE(FeeModeFromString("unset ", mode));
    EXPECT_EQ(mode, FeeEstimateMode::ECONOMICAL);
    EXPECT_EQ(InvalidEstimateModeErrorMessage(),
              R"(Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative")");
    EXPECT_THAT(FeeModesDetail("why"),
                testing::StartsWith("unset, economical, conservative \nunset means no mode set (why). \neconomical"));
}

TEST(LicenseInfo, KeepsTheOriginalHoldersWhenATranslationDropsThem)
{
    EXPECT_THAT(LicenseInfo(), testing::MatchesRegex("Copyright \\(C\\) [0-9]+-[0-9]+ The Quorvane Core developers\n\n"
                                                     "Please contribute [^\n]+\nThe source code [^\n]+\n\n"
                                                     "This is experimental software.\n[^\n]+<[^\n]+>.\n"));

    // `%.0s` consumes an argument but prints none of it, so the translated line lacks the original
    // holders and they must get a line of their own.
    g_translate_fn = [](const char*) { return "Others%.0s"; };
    const std::string holders{CopyrightHolders("> ")};
    // The hook is global, so it is cleared before the result is checked.
    g_translate_fn = nullptr;
    EXPECT_EQ(holders, "> Others\n> The Quorvane Core developers");
}

} // namespace
