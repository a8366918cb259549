/*
 * Checks that 0xfffffffd is the highest sequence that signals replacement, and that one input of
 * two is enough.
 */
#include "primitives/replaceability.h"

#include <gtest/gtest.h>

namespace {

TEST(Replaceability, OneInputWithALowSequenceSignals)
{
    CMutableTransaction tx;
    tx.vin.resize(2);
    tx.vin[1].nSequence = 0xfffffffe;
    EXPECT_FALSE(SignalsReplaceByFee(CTransaction{tx}));
    tx.vin[1].nSequence = 0xfffffffd;
    EXPECT_TRUE(SignalsReplaceByFee(CTransaction{tx}));
}

} // namespace
