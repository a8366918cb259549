#include "coins/coin.h"
#include "psbt/psbt.h"
#include "script/sighash.h"
#include "script/sign.h"
#include "util/sync.h"
#include "wallet/keys/external_signer_spkm.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <vector>

namespace wallet {

bool CWallet::SignTransaction(CMutableTransaction& tx) const
{
    AssertLockHeld(cs_wallet);
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& input : tx.vin) {
        const auto it{mapWallet.find(input.prevout.hash)};
        if (it == mapWallet.end()) return false;
        const CWalletTx& wtx{it->second};
        const CTransaction& prev{*wtx.GetCanonicalTx()};
        if (input.prevout.n >= prev.vout.size()) return false;
        const auto* confirmed{wtx.state<TxStateConfirmed>()};
        coins[input.prevout] =
            Coin{prev.vout[input.prevout.n], confirmed ? confirmed->confirmed_block_height : 0, wtx.IsCoinBase()};
    }
    std::map<int, bilingual_str> input_errors;
    return SignTransactionWithCoins(tx, coins, SIGHASH_DEFAULT, input_errors);
}

bool CWallet::SignTransactionWithCoins(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                       std::map<int, bilingual_str>& input_errors) const
{
    // A manager that holds none of the spent scripts signs nothing, yet trying it costs a solving attempt and a script
    // check for every input, so the managers of the spent scripts go first; the others still get their turn while
    // an input stays unsigned.
    std::vector<ScriptPubKeyMan*> owners;
    for (const auto& [outpoint, coin] : coins) {
        for (ScriptPubKeyMan* manager : GetScriptPubKeyMans(coin.out.scriptPubKey)) {
            if (std::ranges::find(owners, manager) == owners.end()) owners.push_back(manager);
        }
    }
    for (ScriptPubKeyMan* manager : owners) {
        if (manager->SignTransaction(tx, coins, sighash, input_errors)) return true;
    }
    for (ScriptPubKeyMan* manager : GetAllScriptPubKeyMans()) {
        if (std::ranges::find(owners, manager) != owners.end()) continue;
        if (manager->SignTransaction(tx, coins, sighash, input_errors)) return true;
    }
    return false;
}

std::optional<common::PSBTError> CWallet::FillPSBT(PartiallySignedTransaction& psbtx, const PSBTFillOptions& options,
                                                   bool& complete, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    std::optional<PrecomputedTransactionData> txdata;
    std::set<ScriptPubKeyMan*> managers;
    {
        LOCK(cs_wallet);
        for (PSBTInput& input : psbtx.inputs) {
            if (PSBTInputSigned(input) || input.non_witness_utxo) continue;
            const auto it{mapWallet.find(input.previous_txid)};
            if (it != mapWallet.end()) input.non_witness_utxo = it->second.GetCanonicalTx();
        }
        txdata = PrecomputePSBTData(psbtx);
        if (!txdata) return common::PSBTError::INVALID_TX;
        // A manager, once added, lives as long as the wallet.
        managers = GetAllScriptPubKeyMans();
    }

    for (ScriptPubKeyMan* manager : managers) {
        int signed_here{0};
        std::optional<common::PSBTError> error;
        // A signer device may wait for its user as long as it likes, so it is asked with the wallet lock released:
        // it needs nothing of the wallet but the transaction.
        if (options.sign && dynamic_cast<const ExternalSignerScriptPubKeyMan*>(manager)) {
            error = manager->FillPSBT(psbtx, *txdata, options, &signed_here);
        } else {
            LOCK(cs_wallet);
            error = manager->FillPSBT(psbtx, *txdata, options, &signed_here);
        }
        if (error) return error;
        if (n_signed) *n_signed += signed_here;
    }

    DropRedundantNonWitnessUtxos(psbtx);
    complete = true;
    for (size_t i{0}; i < psbtx.inputs.size(); ++i)
        complete &= PSBTInputSignedAndVerified(psbtx, i, &*txdata);
    return std::nullopt;
}

SigningResult CWallet::SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    const CScript script{GetScriptForDestination(pkhash)};
    SignatureData sigdata;
    // Taken for the whole walk: the manager map is the wallet's, and loading or importing may change it.
    LOCK(cs_wallet);
    for (const auto& [id, manager] : m_spk_managers) {
        if (manager->CanProvide(script, sigdata)) return manager->SignMessage(message, pkhash, str_sig);
    }
    return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
}

} // namespace wallet
