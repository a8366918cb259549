/*
 * Makes placeholder signatures of realistic size, so that a signing pass can run without private
 * keys and its result be measured. The creator ignores keys, hashes and transaction data and
 * reports success from its signing calls, while its checker accepts a signature that is not empty.
 * `InputSigner` asks the creator for signatures, and the checker it returns about lock times.
 * Neither holds state that changes.
 */
#include "script/signature_creator.h"

#include "script/signature_encoding.h"

namespace {

class DummySignatureChecker final : public BaseSignatureChecker
{
public:
    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t>, const CScript&,
                             SigVersion) const override
    {
        // An empty signature is how a script states a deliberate failure, so it has to fail here
        // too.
        return !sig.empty();
    }
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t>, SigVersion, ScriptExecutionData&,
                               ScriptError_t*) const override
    {
        return !sig.empty();
    }
    bool CheckLockTime(const CScriptNum&) const override { return true; }
    bool CheckSequence(const CScriptNum&) const override { return true; }
};

class DummySignatureCreator final : public BaseSignatureCreator
{
public:
    constexpr DummySignatureCreator(uint8_t r_len, uint8_t s_len) : m_r_len{r_len}, m_s_len{s_len} {}

    const BaseSignatureChecker& Checker() const override { return ACCEPTING_DUMMY_CHECKER; }

    /// Strict DER with a low S, so that it passes the encoding rules.
    bool CreateSig(const SigningProvider&, std::vector<uint8_t>& sig, const CKeyID&, const CScript&,
                   SigVersion) const override
    {
        sig = {DER_SEQUENCE, static_cast<uint8_t>(m_r_len + m_s_len + 2 * DER_HEADER_SIZE)};
        for (const uint8_t length : {m_r_len, m_s_len}) {
            // The content starts with 1 and goes on with zeros: not negative, not padded, and
            // small enough for a low S. With lengths of 32 the whole is 2 + 34 + 34 + 1 = 71
            // bytes, the last being the hash type. A length must be at least 1, since one byte is
            // already written.
            sig.insert(sig.end(), {DER_INTEGER, length, 1});
            sig.resize(sig.size() + length - 1);
        }
        sig.push_back(SIGHASH_ALL);
        return true;
    }

    bool CreateSchnorrSig(const SigningProvider&, std::vector<uint8_t>& sig, const XOnlyPubKey&, const uint256*,
                          const uint256*, SigVersion) const override
    {
        sig.assign(SCHNORR_SIGNATURE_SIZE, 0);
        return true;
    }

    std::vector<uint8_t> CreateMuSig2Nonce(const SigningProvider&, const CPubKey&, const CPubKey&, const CPubKey&,
                                           const uint256*, const uint256*, SigVersion,
                                           const SignatureData&) const override
    {
        // Zeros, but not empty: `AddMuSig2Nonces` takes an empty result as a failure.
        return std::vector<uint8_t>(MUSIG2_PUBNONCE_SIZE);
    }

    bool CreateMuSig2PartialSig(const SigningProvider&, uint256& partial_sig, const CPubKey&, const CPubKey&,
                                const CPubKey&, const uint256*, const MuSig2Tweaks&, SigVersion,
                                const SignatureData&) const override
    {
        // Not zero, because `AddMuSig2PartialSigs` drops a null partial signature.
        partial_sig = uint256::ONE;
        return true;
    }

    bool CreateMuSig2AggregateSig(const std::vector<CPubKey>&, std::vector<uint8_t>& sig, const CPubKey&,
                                  const CPubKey&, const uint256*, const MuSig2Tweaks&, SigVersion,
                                  const SignatureData&) const override
    {
        sig.assign(SCHNORR_SIGNATURE_SIZE, 0);
        return true;
    }

private:
    uint8_t m_r_len;
    uint8_t m_s_len;
};

const DummySignatureChecker DUMMY_CHECKER;

/// Our signer grinds for a low R, so its signatures are never longer than this one's.
const DummySignatureCreator LOW_R_DUMMY_CREATOR{/*r_len=*/32, /*s_len=*/32};

} // namespace

const BaseSignatureChecker& ACCEPTING_DUMMY_CHECKER{DUMMY_CHECKER};
const BaseSignatureCreator& STANDARD_DUMMY_CREATOR{LOW_R_DUMMY_CREATOR};
