/*
 * Runs a signature-weight checker over stub checkers that accept or refuse, and reads from the
 * shared tally how much weight the signatures could still gain at 72 bytes each.
 */
#include "script/signature_checker.h"
#include "wallet/spend/feebumper.h"

#include <gtest/gtest.h>

#include <vector>

namespace wallet::feebumper {
namespace {

/// Accepts every ECDSA signature.
class AcceptingChecker final : public BaseSignatureChecker
{
public:
    bool CheckECDSASignature(std::span<const uint8_t>, std::span<const uint8_t>, const CScript&,
                             SigVersion) const override
    {
        return true;
    }
};

/// Refuses every one.
class RefusingChecker final : public BaseSignatureChecker
{
};

TEST(SignatureWeight, CountsEachAcceptedSignatureAtItsLargestSize)
{
    const std::vector<uint8_t> pubkey(33, 2);
    const AcceptingChecker accepting;
    // The last number is the shortfall from 72 bytes in weight units: a BASE byte weighs four, so
    // 71 bytes give (72 - 71) * 4 = 4, while a witness byte weighs one, so 70 give 2.
    for (const auto& [size, version, added] : std::vector<std::tuple<size_t, SigVersion, int64_t>>{
             {71, SigVersion::BASE, 4},
             {70, SigVersion::WITNESS_V0, 2},
             {72, SigVersion::WITNESS_V0, 0},
         }) {
        SignatureWeightTally tally;
        const SignatureWeightChecker checker{tally, accepting};
        // Filler bytes suffice, as the accepting stub ignores its arguments and just the length
        // varies.
        const std::vector<uint8_t> signature(size, 0x30);
        EXPECT_TRUE(checker.CheckECDSASignature(signature, pubkey, CScript{}, version));
        EXPECT_EQ(72 * tally.sig_count - tally.sig_weight, added) << size;
    }

    SignatureWeightTally tally;
    const RefusingChecker refusing;
    const SignatureWeightChecker checker{tally, refusing};
    // Same size and version as the first accepted case, so the refusal alone keeps the tally at
    // zero.
    EXPECT_FALSE(checker.CheckECDSASignature(std::vector<uint8_t>(71, 0x30), pubkey, CScript{}, SigVersion::BASE));
    EXPECT_EQ(tally.sig_count, 0);
    EXPECT_EQ(tally.sig_weight, 0);
}

} // namespace
} // namespace wallet::feebumper
