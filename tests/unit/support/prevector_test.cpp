/*
 * Holds a prevector with 36 inline bytes against a standard vector under random edits, then pins
 * down when it allocates, how much, and how it sorts.
 */
#include "support/prevector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {
using Small = prevector<36>;

TEST(Prevector, AgreesWithAStandardVectorAcrossTheInlineLimit)
{
    // The fixed seed repeats the same steps on each run, so a failure can be reproduced.
    std::mt19937 random{1};
    Small actual;
    std::vector<unsigned char> model;
    for (int step{0}; step < 20'000; ++step) {
        // Includes the end position, which is also the only one when the vector is empty.
        const auto place{random() % (model.size() + 1)};
        const auto value{static_cast<unsigned char>(random())};
        const std::vector<unsigned char> run(random() % 30, value);
        switch (random() % 7) {
        case 0:
            actual.insert(actual.begin() + place, run.begin(), run.end());
            model.insert(model.begin() + place, run.begin(), run.end());
            break;
        case 1:
            actual.push_back(value);
            model.push_back(value);
            break;
        case 2:
            actual.erase(actual.begin() + place / 2, actual.begin() + place);
            model.erase(model.begin() + place / 2, model.begin() + place);
            break;
        case 3:
            // Sizes from 0 to 59 cross the limit of 36 in both directions.
            model.resize(value % 60);
            actual.resize(model.size());
            break;
        // This and the next two cases must leave the contents as they are, so the model stays
        // untouched.
        case 4: actual.shrink_to_fit(); break;
        case 5: actual = Small{actual}; break;
        case 6: Small{actual}.swap(actual); break;
        }
        ASSERT_EQ(std::vector(actual.begin(), actual.end()), model);
    }
}

TEST(Prevector, AllocatesOnlyPastTheInlineLimitAndKeepsWhatItHas)
{
    Small bytes(36);
    EXPECT_EQ(bytes.allocated_memory(), 0U);
    bytes.push_back(1);
    // 37 bytes needed, plus half of that rounded down.
    EXPECT_EQ(bytes.capacity(), 55U);

    const Small three(3);
    bytes = three;
    EXPECT_EQ(bytes.allocated_memory(), 55U);
    EXPECT_EQ(Small{bytes}.allocated_memory(), 0U);
    bytes.shrink_to_fit();
    EXPECT_EQ(bytes.allocated_memory(), 0U);
    bytes.resize(37);
    EXPECT_EQ(bytes.capacity(), 37U);
}

TEST(Prevector, ShorterSortsFirst)
{
    EXPECT_TRUE(Small(1, 0xff) < Small(2, 0x00));
    // Bytes compare as unsigned: as a signed value, 0x80 would be negative.
    EXPECT_TRUE(Small(2, 0x7f) < Small(2, 0x80));
    EXPECT_FALSE(Small(2, 0x80) < Small(2, 0x80));
}
} // namespace
