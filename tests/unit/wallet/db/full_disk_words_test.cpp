/*
 * Checks the sentence that blames a full disk: how it is joined to a failure's message, how an
 * earlier step's version of it is taken out, and how the state of a database decides whether it
 * belongs there. The first two tests work on text alone. The third drives a fault-injecting
 * in-memory database through its switches and therefore selects a chain first.
 */
#include "common/chain_selection.h"
#include "unit/support/wallet_fixture.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

const bilingual_str NOTHING_CHANGED{Untranslated("nothing was changed.")};

TEST(FullDiskWordsTest, AFullDiskIsToldOnceWithWhatTheWorkLeftAsItWas)
{
    struct Case {
        bool full;
        std::string message;
        std::string told;
    };
    // One period stands between message and sentence: "Copy failed" gains one, "Copy failed."
    // keeps its own, and a trailing newline is dropped first. An empty message leaves the sentence
    // alone.
    for (const Case& c : {
             Case{false, "Copy failed", "Copy failed"},
             Case{true, "Copy failed", "Copy failed. The disk is full: nothing was changed."},
             Case{true, "Copy failed.", "Copy failed. The disk is full: nothing was changed."},
             Case{true, "database or disk is full\n",
                  "database or disk is full. The disk is full: nothing was changed."},
             // A step of the work said what it left; the work as a whole says it in its own words.
             Case{true, "Step failed. The disk is full: the step stayed.",
                  "Step failed. The disk is full: nothing was changed."},
             Case{true, "", "The disk is full: nothing was changed."},
             // The lines after that step's say what another step left, and stay.
             Case{true, "Step failed. The disk is full: the step stayed.\nWhat could not be removed: x",
                  "Step failed.\nWhat could not be removed: x. The disk is full: nothing was changed."},
         }) {
        // `Untranslated` puts the same words in both members, so both must come out changed alike.
        const bilingual_str told{WithFullDiskCause(c.full, Untranslated(c.message), NOTHING_CHANGED)};
        EXPECT_EQ(told.untranslated, c.told) << c.message;
        EXPECT_EQ(told.translated, c.told) << c.message;
        EXPECT_EQ(IsToldAsFullDisk(told.untranslated), c.full) << c.message;
    }
}

TEST(FullDiskWordsTest, WhatAStepSaidItLeftOfTheFileIsTakenOutAndNothingElse)
{
    // Only the part from the step's sentence to the end of its line goes; the lines after it stay
    // in order.
    for (const auto& [message, without] : std::vector<std::pair<std::string, std::string>>{
             {"Step failed", "Step failed"},
             {"Step failed. The disk is full: the file was left as it was.", "Step failed."},
             {"Step failed. The disk is full: the file was left.\nfilesystem error: x\nUnable to clean up",
              "Step failed.\nfilesystem error: x\nUnable to clean up"},
             {"Error loading w: Unable to write x. The wallet file was left as it was.",
              "Error loading w: Unable to write x."},
             {"Error loading w: Unable to write x. The wallet file was left as it was.\nMore",
              "Error loading w: Unable to write x.\nMore"},
         }) {
        const bilingual_str told{WithoutWhatAStepLeft(Untranslated(message))};
        EXPECT_EQ(told.untranslated, without) << message;
        EXPECT_EQ(told.translated, without) << message;
    }
}

TEST(FullDiskWordsTest, ADatabaseChangeIsToldAsAFullDiskWhenTheDatabaseFoundNoRoom)
{
    SelectParams(ChainType::REGTEST);
    FaultyDatabase database{MakeInMemoryDatabase()};
    // Writes fail here without a lack of room, so the message stays as it is and counts as telling
    // the cause.
    database.switches->fail_writes = true;
    EXPECT_EQ(WithFullDiskCause(database, Untranslated("Writing failed"), NOTHING_CHANGED).untranslated,
              "Writing failed");
    EXPECT_TRUE(TellsWhyTheDatabaseFailed(database, "Writing failed"));

    // Once the database has found no room, the same bare message no longer explains the failure;
    // it does so only with the sentence added.
    database.switches->no_room = true;
    EXPECT_EQ(WithFullDiskCause(database, Untranslated("Writing failed"), NOTHING_CHANGED).untranslated,
              "Writing failed. The disk is full: nothing was changed.");
    EXPECT_FALSE(TellsWhyTheDatabaseFailed(database, "Writing failed"));
    EXPECT_TRUE(TellsWhyTheDatabaseFailed(database, "Writing failed. The disk is full: nothing was changed."));
}

} // namespace
} // namespace wallet
