#pragma once

// Replacing an unconfirmed wallet transaction by one that spends the same inputs at a higher fee rate: create, sign,
// commit. Create and commit hold the wallet lock for their whole run, sign only for the wallet's own work; commit
// checks the preconditions and the coins again, since the lock is not held from one to the next.

#include "primitives/transaction.h"
#include "script/signature_checker.h"
#include "util/amount.h"
#include "util/translation.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CFeeRate;

namespace wallet {

class CCoinControl;
class CWallet;
class CWalletTx;

namespace feebumper {

enum class Result {
    OK,
    INVALID_ADDRESS_OR_KEY,
    INVALID_REQUEST,
    INVALID_PARAMETER,
    WALLET_ERROR,
    MISC_ERROR,
};

/// Whether the wallet holds the transaction and it may be bumped.
bool TransactionCanBeBumped(const CWallet& wallet, const Txid& txid);

/// Builds the unsigned replacement of `txid` under `coin_control`'s fee settings: at its fee rate when it has one,
/// else at an estimate above the old rate. New outputs replace the old ones; otherwise `change_index` names the old
/// change output, or the wallet recognises it. `old_fee` is written once the preconditions pass, `new_fee` and `mtx`
/// only on success. A failure appends one message to `errors`.
Result CreateRateBumpTransaction(CWallet& wallet, const Txid& txid, const CCoinControl& coin_control,
                                 std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                 CMutableTransaction& mtx, bool require_mine, const std::vector<CTxOut>& outputs,
                                 std::optional<uint32_t> change_index = std::nullopt);

/// Signs with the wallet's keys, or through its external signer; true when every input is signed. The signer device,
/// which may wait for its user, is asked without the wallet lock, with the wallet's coins that `mtx` spends reserved
/// (`CoinsReservation`) unless the caller has reserved them already. A caller that holds `cs_wallet` keeps the wallet
/// waiting for the device. Where the signer's devices could not be asked, because none or more than one is connected,
/// `signer_failure`, when given, says which.
bool SignTransaction(CWallet& wallet, CMutableTransaction& mtx, std::string* signer_failure = nullptr);

/// Stores and broadcasts the replacement and marks `txid` as replaced by it. Refuses at once when `errors` already
/// holds a message, and with `Result::MISC_ERROR` when a coin that the replacement spends can no longer be spent by
/// it: a block spent it, a payment in progress holds it (a caller that reserved the coins itself lets them go under
/// the hold of `cs_wallet` that commits), or another transaction of the wallet spends a coin that the replacement
/// added. The original is refused as mined (`Result::WALLET_ERROR`) when the node's coins show that a block spent one
/// of its inputs, also one that the wallet has not seen yet, and with `Result::MISC_ERROR` when an input's transaction
/// is in neither the node's chain nor its mempool. A replacement that the mempool refuses is given up again and
/// refused with the mempool's reason (`Result::WALLET_ERROR`), and the original stays as it was. Exceptions of the
/// wallet's commit pass through.
Result CommitTransaction(CWallet& wallet, const Txid& txid, CMutableTransaction&& mtx,
                         std::vector<bilingual_str>& errors, Txid& bumped_txid);

/// The checks that the transaction may be replaced, in a fixed order; the first failure appends its message. An
/// output that a payment in progress has reserved counts as spent by a descendant in the wallet.
Result PreconditionChecks(const CWallet& wallet, const CWalletTx& wtx, bool require_mine,
                          std::vector<bilingual_str>& errors);

/// Checks a caller's rate for a replacement of at most `max_tx_size` virtual bytes that `old_fee` paid before.
Result CheckFeeRate(const CWallet& wallet, const CMutableTransaction& mtx, const CFeeRate& newFeerate,
                    int64_t max_tx_size, CAmount old_fee, std::vector<bilingual_str>& errors);

/// What the accepted ECDSA signatures of one input weigh.
struct SignatureWeightTally {
    /// Four for a signature in a scriptSig, one for a signature in a witness.
    int sig_count{0};
    /// Four times the byte length in a scriptSig, the byte length in a witness.
    int64_t sig_weight{0};
};

/// Counts the signatures that the wrapped checker accepts, to size an input that the wallet cannot sign itself.
class SignatureWeightChecker : public DeferringSignatureChecker
{
public:
    SignatureWeightChecker(SignatureWeightTally& tally, const BaseSignatureChecker& checker)
        : DeferringSignatureChecker{checker}, m_tally{tally}
    {}

    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript& script_code,
                             SigVersion sigversion) const override;

private:
    SignatureWeightTally& m_tally;
};

} // namespace feebumper
} // namespace wallet
