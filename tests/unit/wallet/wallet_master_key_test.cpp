/*
 * Encrypts a master key under a passphrase into a record and decrypts it again. The caller fills
 * in the salt and the derivation method, and encryption adds the encrypted key and a number of
 * rounds that depends on how fast the clock shows the derivation to be. One test therefore stops
 * the clock, while another measures real time.
 */
#include "wallet/master_key.h"

#include "util/time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace wallet {
namespace {

CMasterKey FreshRecord()
{
    CMasterKey record;
    record.vchSalt.assign(WALLET_CRYPTO_SALT_SIZE, 0x5a);
    return record;
}

const CKeyingMaterial PLAIN_KEY(WALLET_CRYPTO_KEY_SIZE, 0x17);
const SecureString PASSPHRASE{"correct horse"};

// Restores the real clock when the test ends, also after a failed assertion. The calibration test
// needs it running.
struct MockedClock {
    explicit MockedClock(int64_t time) { SetMockTime(time); }
    ~MockedClock() { SetMockTime(0); }
};

TEST(MasterKey, AStoppedClockGivesTheFloorAndTheRecordDecrypts)
{
    const MockedClock clock{1700000000};
    CMasterKey record{FreshRecord()};
    ASSERT_TRUE(EncryptMasterKey(PASSPHRASE, PLAIN_KEY, record));
    // No time seems to pass on a stopped clock, so there is no speed to reckon with and the count
    // falls to its lowest value.
    EXPECT_EQ(record.nDeriveIterations, 25000u);
    // The 32 bytes of the key fill two cipher blocks, and the padding adds a whole third: 32 + 16
    // = 48.
    EXPECT_EQ(record.vchEncryptedKey.size(), 48u);
    EXPECT_EQ(record.vchSalt, std::vector<unsigned char>(8, 0x5a));
    EXPECT_EQ(record.nDerivationMethod, 0u);

    CKeyingMaterial decrypted;
    ASSERT_TRUE(DecryptMasterKey(PASSPHRASE, record, decrypted));
    EXPECT_EQ(decrypted, PLAIN_KEY);
    EXPECT_FALSE(DecryptMasterKey(SecureString{"wrong horse"}, record, decrypted));
}

TEST(MasterKey, CalibrationAimsAtATenthOfASecond)
{
    // A shared machine makes single timings noisy: a calibration or a decryption that another process slowed can land
    // far from the aim. A calibration that is wrong misses every time, so three tries are allowed; the floor of rounds
    // may take longer anyway and is not timed.
    bool on_aim{false};
    for (int attempt = 0; attempt < 3 && !on_aim; ++attempt) {
        CMasterKey record{FreshRecord()};
        ASSERT_TRUE(EncryptMasterKey(PASSPHRASE, PLAIN_KEY, record));
        EXPECT_GE(record.nDeriveIterations, 25000u);

        const auto start{std::chrono::steady_clock::now()};
        CKeyingMaterial decrypted;
        ASSERT_TRUE(DecryptMasterKey(PASSPHRASE, record, decrypted));
        const auto elapsed{std::chrono::steady_clock::now() - start};
        EXPECT_EQ(decrypted, PLAIN_KEY);
        RecordProperty("rounds", std::to_string(record.nDeriveIterations));
        RecordProperty("derivation_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        // The bounds are a fifth of the aim and five times it, 100 / 5 = 20 and 100 * 5 = 500
        // milliseconds.
        on_aim = record.nDeriveIterations == 25000u ||
                 (elapsed > std::chrono::milliseconds{20} && elapsed < std::chrono::milliseconds{500});
    }
    EXPECT_TRUE(on_aim) << "three calibrations in a row missed a tenth of a second by more than a factor of five";
}

TEST(MasterKey, AFailedDerivationLeavesTheRecordAlone)
{
    CMasterKey record{FreshRecord()};
    // One byte short of the salt size, which makes the derivation fail before there is a key to
    // encrypt with.
    record.vchSalt.resize(7);
    const CMasterKey before{record};
    EXPECT_FALSE(EncryptMasterKey(PASSPHRASE, PLAIN_KEY, record));
    EXPECT_EQ(record.vchEncryptedKey, before.vchEncryptedKey);
    EXPECT_EQ(record.vchSalt, before.vchSalt);
    EXPECT_EQ(record.nDeriveIterations, before.nDeriveIterations);

    CMasterKey other_method{FreshRecord()};
    // Method 0 is the one that works in the first test. Another number is refused, and no
    // encrypted key is written.
    other_method.nDerivationMethod = 1;
    EXPECT_FALSE(EncryptMasterKey(PASSPHRASE, PLAIN_KEY, other_method));
    EXPECT_TRUE(other_method.vchEncryptedKey.empty());
}

} // namespace
} // namespace wallet
