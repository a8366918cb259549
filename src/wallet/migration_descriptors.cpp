/*
 * Swaps a wallet's legacy key store for descriptor managers and shares its records out among the
 * wallet and up to two extra wallets. GetDescriptorsForLegacy builds the MigrationData that
 * ApplyMigrationData then consumes, both with cs_wallet held. Ownership is switched over first,
 * because the later sorting of transactions and addresses asks IsMine, which must by then answer
 * from the descriptors. The main wallet is written through the caller's batch, while each extra
 * wallet gets a transaction opened and closed here. An error may come after memory has changed, so
 * a failed call does not leave the wallet as it was.
 */
#include "keys/key_io.h"
#include "primitives/block.h"
#include "util/check.h"
#include "wallet/address_book.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <utility>
#include <vector>

namespace wallet {
namespace {

// The default argument is evaluated at the call, so the message names the place in the caller that
// found the data missing, not this helper.
bilingual_str LegacyDataMissing(const std::source_location& location = std::source_location::current())
{
    return Untranslated(FormatInternalBugMessage("Error: Legacy wallet data missing", location));
}

/// Whether `tx` pays `owner` or spends from it.
bool Involves(const CWallet& owner, const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(owner.cs_wallet)
{
    // One matching output is enough. A transaction that pays only others still counts through
    // IsFromMe, as when a coin was spent without change.
    for (const CTxOut& out : tx.vout) {
        if (owner.IsMine(out.scriptPubKey)) return true;
    }
    return owner.IsFromMe(tx);
}

} // namespace

std::optional<MigrationData> CWallet::GetDescriptorsForLegacy(bilingual_str& error) const
{
    AssertLockHeld(cs_wallet);
    LegacyDataSPKM* legacy{GetLegacyDataSPKM()};
    if (!legacy) {
        error = LegacyDataMissing();
        return std::nullopt;
    }
    // An empty result is handed on as it is, with `error` filled in, so the caller has one test
    // for both kinds of failure.
    std::optional<MigrationData> data{legacy->MigrateToDescriptor()};
    if (!data) {
        error = Translate("Error: Unable to produce descriptors for this legacy wallet. Make sure to provide the "
                          "wallet's passphrase if it is encrypted.");
    }
    return data;
}

// `data` is used up: its descriptor managers move into the wallet, so it cannot be applied twice.
util::Result<void> CWallet::ApplyMigrationData(WalletBatch& local_wallet_batch, MigrationData& data)
{
    AssertLockHeld(cs_wallet);
    LegacyDataSPKM* legacy{GetLegacyDataSPKM()};
    if (!legacy) return util::Error{LegacyDataMissing()};

    // Decides two things below: whether new managers are set up, and, when false, that no record
    // may be left without a copy elsewhere. A wallet with no valid master key still counts if at
    // least one descriptor came out of it.
    const bool has_spendable_material{!data.descriptor_managers.empty() || data.master_ext_key.key.IsValid()};
    std::set<CTxDestination> not_migrated_dests;
    // Collected while the legacy store still exists. A receiving entry of the address book for one
    // of these destinations may be dropped without a new home, where any other unclaimed one stops
    // the migration.
    for (const CScript& script : legacy->GetUnownedWatchScripts()) {
        CTxDestination dest;
        if (ExtractDestination(script, dest)) not_migrated_dests.insert(dest);
    }

    for (std::unique_ptr<DescriptorScriptPubKeyMan>& desc_spkm : data.descriptor_managers) {
        const uint256 id{desc_spkm->GetID()};
        if (m_spk_managers.contains(id)) {
            return util::Error{
                Translate("Error: Duplicate descriptors created during migration. Your wallet may be corrupted.")};
        }
        AddScriptPubKeyMan(id, std::move(desc_spkm));
    }

    if (!legacy->EraseLegacyRecords(local_wallet_batch)) {
        return util::Error{Translate("Error: cannot remove legacy wallet records")};
    }
    // `legacy` is not used past this line, so its records had to be erased before. The maps of
    // external and internal managers are emptied too, so that neither still refers to it.
    m_spk_managers.erase(legacy->GetID());
    m_external_spk_managers.clear();
    m_internal_spk_managers.clear();

    SetWalletFlagWithDB(local_wallet_batch, WALLET_FLAG_DESCRIPTORS);
    SetWalletFlagWithDB(local_wallet_batch, WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);

    if (has_spendable_material && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        // A valid master key is carried on into the new managers. Descriptors without one, as
        // single imported keys may give, take the other branch.
        if (data.master_ext_key.key.IsValid()) {
            SetupDescriptorScriptPubKeyMansFromMasterKey(local_wallet_batch, data.master_ext_key);
        } else {
            SetupOwnDescriptorScriptPubKeyMans(local_wallet_batch);
        }
    }

    CBlockLocator best_block_locator;
    local_wallet_batch.ReadBestBlock(best_block_locator);

    // These sets were worked out while the legacy store still had a say in ownership. They are
    // rebuilt from nothing, since an output it recognised may no longer be the wallet's own.
    m_own_txos.clear();
    m_own_txos_by_script.clear();
    m_unspent_txos.clear();
    m_foreign_txos.clear();
    for (auto& [txid, wtx] : mapWallet) {
        RefreshOwnTxos(wtx);
    }

    // The extra wallets are filled in transactions of their own, one for each, begun in turn and open until all of
    // them are filled. Nothing of them needs putting back in memory: a migration that fails drops them.
    std::vector<std::shared_ptr<CWallet>> extras;
    // Runs parallel to `extras`, as `extra_batches` does later: the same index means the same
    // wallet. The watch-only wallet, if there is one, is at index 0 in all three, and copy_records
    // relies on that when it takes the front batch.
    std::vector<bilingual_str> locator_errors;
    if (data.watchonly_target) {
        extras.push_back(data.watchonly_target);
        locator_errors.push_back(Translate("Error: Unable to write watchonly wallet best block locator record"));
    }
    if (data.solvable_target) {
        extras.push_back(data.solvable_target);
        locator_errors.push_back(Translate("Error: Unable to write solvable wallet best block locator record"));
    }
    std::vector<std::unique_ptr<WalletBatch>> extra_batches;
    std::vector<Txid> txids_to_delete;
    std::vector<CTxDestination> dests_to_delete;
    std::set<CTxDestination> cloned;
    const auto copy_records{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) -> util::Result<void> {
        for (const auto& [position, wtx] : m_ordered_txs) {
            const CTransaction& tx{*wtx->GetCanonicalTx()};
            // Four cases follow. Mine and watched: kept here and copied. Watched only: copied,
            // then listed for removal. Mine only: written here alone. Neither: the migration
            // stops, rather than lose the transaction.
            const bool mine{Involves(*this, tx)};
            bool copied{false};
            if (data.watchonly_target) {
                CWallet& watchonly{*data.watchonly_target};
                WalletBatch& watchonly_batch{*extra_batches.front()};
                LOCK(watchonly.cs_wallet);
                if (Involves(watchonly, tx)) {
                    DataStream stored;
                    wtx->Serialize(stored);
                    const Txid txid{wtx->GetHash()};
                    if (!watchonly.LoadToWallet(CWalletTx{stored, wtx->m_txs})) {
                        return util::Error{strprintf(
                            Translate("Error: Could not add watchonly tx %s to watchonly wallet"), txid.GetHex())};
                    }
                    // The block that conflicts a payment given up is the source's, as for the wallet's own copy.
                    if (!watchonly_batch.WriteTxWithVariants(*Assert(watchonly.GetWalletTx(txid))) ||
                        !watchonly_batch.WriteAbandonedConflict(*wtx)) {
                        return util::Error{strprintf(Translate("Error: Unable to write data to disk for wallet %s"),
                                                     watchonly.GetName())};
                    }
                    copied = true;
                    if (!mine) {
                        txids_to_delete.push_back(txid);
                        continue;
                    }
                }
            }
            if (!mine && !copied) {
                return util::Error{strprintf(
                    Translate("Error: Transaction %s in wallet cannot be identified to belong to migrated wallets"),
                    wtx->GetHash().GetHex())};
            }
            if (!local_wallet_batch.WriteTx(*wtx)) {
                return util::Error{
                    strprintf(Translate("Error: Unable to write data to disk for wallet %s"), GetName())};
            }
        }
        if (!txids_to_delete.empty()) {
            if (util::Result<void> removed{RemoveTxs(local_wallet_batch, txids_to_delete)}; !removed) {
                return util::Error{Untranslated("Error: Could not delete watchonly transactions. ") + removed.error()};
            }
        }

        for (const auto& [dest, entry] : m_address_book) {
            // Only a receiving address that this wallet no longer owns has to leave. Other
            // entries, including those with no purpose set, stay here and are cloned into each
            // extra wallet.
            const bool must_move{entry.purpose == AddressPurpose::RECEIVE && !IsMine(dest)};
            bool moved{false};
            for (size_t index{0}; index < extras.size(); ++index) {
                const std::shared_ptr<CWallet>& extra{extras[index]};
                WalletBatch* const batch{extra_batches[index].get()};
                LOCK(extra->cs_wallet);
                // A moving entry goes to the first extra wallet that owns it. If the watch-only
                // wallet does not but the solvables wallet does, index 0 is skipped and index 1
                // takes it.
                if (must_move && !extra->IsMine(dest)) continue;
                extra->m_address_book[dest] = entry;
                const std::string address{EncodeDestination(dest)};
                // The &= does not short-circuit, so each write is attempted and a single failure
                // among them is enough to stop below.
                bool written{true};
                if (entry.purpose) written &= batch->WritePurpose(address, PurposeToString(*entry.purpose));
                if (entry.label) written &= batch->WriteName(address, *entry.label);
                for (const auto& [id, request] : entry.receive_requests) {
                    written &= batch->WriteAddressReceiveRequest(dest, id, request);
                }
                if (entry.previously_spent) written &= batch->WriteAddressPreviouslySpent(dest, true);
                if (!written) {
                    return util::Error{
                        strprintf(Translate("Error: Unable to write data to disk for wallet %s"), extra->GetName())};
                }
                if (must_move) {
                    dests_to_delete.push_back(dest);
                    moved = true;
                    break;
                }
                cloned.insert(dest);
            }
            if (must_move && !moved) {
                if (!not_migrated_dests.contains(dest)) {
                    return util::Error{Translate(
                        "Error: Address book data in wallet cannot be identified to belong to migrated wallets")};
                }
                dests_to_delete.push_back(dest);
            }
        }
        return {};
    }};
    // Carries an error out through the nested transactions. The step given to WriteWithinTxn
    // returns no value, so a plain return would pass for success.
    struct Refused {
        bilingual_str error;
    };
    const int64_t order_pos_next{m_order_pos_next};
    // Whether the work within the extra wallets' transactions runs, whose own failed steps pass out as they are.
    bool copying{false};
    std::function<void(size_t)> fill_from;
    // Each level opens one wallet's transaction and calls the next from inside it. With two
    // extras, levels 0 and 1 open theirs, level 2 copies the records, and the transactions then
    // end in reverse order, solvables first. With none, level 0 copies at once.
    fill_from = [&](size_t index) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        if (index == extras.size()) {
            copying = true;
            if (util::Result<void> copied{copy_records()}; !copied) throw Refused{copied.error()};
            copying = false;
            return;
        }
        CWallet& extra{*extras[index]};
        // The batches are held by pointer, so this reference stays valid when a deeper level makes
        // the vector grow.
        WalletBatch& batch{*extra_batches.emplace_back(std::make_unique<WalletBatch>(extra.GetDatabase()))};
        try {
            WriteWithinTxn(batch, "the records of wallet " + extra.GetName(), [&] {
                {
                    LOCK(extra.cs_wallet);
                    // The watch-only wallet, which comes first, takes the order of the transactions along.
                    if (data.watchonly_target && index == 0) {
                        extra.m_order_pos_next = order_pos_next;
                        if (!batch.WriteOrderPosNext(extra.m_order_pos_next)) throw Refused{locator_errors[index]};
                    }
                    if (!batch.WriteBestBlock(best_block_locator)) throw Refused{locator_errors[index]};
                    // The wallet is whole once this transaction commits, and not before.
                    if (!batch.EraseCreationMark()) {
                        throw Refused{
                            strprintf(Translate("Error: Unable to write data to disk for wallet %s"), extra.GetName())};
                    }
                }
                fill_from(index + 1);
            });
        } catch (const TxnStepFailed& failed) {
            // A failure during the copying may belong to another database, so it passes through
            // each level unchanged instead of being blamed on this extra wallet. Once the copying
            // is over the flag is down, and a failed commit is reported under the wallet's own
            // name.
            if (copying) throw;
            if (failed.step() == TxnStepFailed::Step::BEGIN) {
                throw Refused{strprintf(Translate("Error: database transaction cannot be executed for wallet %s"),
                                        extra.GetName())};
            }
            throw Refused{strprintf(Translate("Error: Unable to write data to disk for wallet %s"), extra.GetName())};
        }
    };
    try {
        fill_from(0);
    } catch (const Refused& refused) {
        return util::Error{refused.error};
    }
    // Runs after the extra wallets' transactions have ended, and outside the walk over
    // m_address_book, which this changes.
    for (const CTxDestination& dest : dests_to_delete) {
        if (!DelAddressBookWithDB(local_wallet_batch, dest)) {
            return util::Error{Translate("Error: Unable to remove watchonly address book data")};
        }
    }

    // With nothing to spend, whatever remains here must exist elsewhere or be on its way out, so
    // one stray address or transaction refuses the migration.
    if (!has_spendable_material) {
        // Entries cloned into the extra wallets stay here by design, and the removed transactions leave memory only
        // once the caller's transaction commits, so neither counts.
        if (std::ranges::any_of(m_address_book, [&](const auto& entry) { return !cloned.contains(entry.first); })) {
            return util::Error{Translate("Error: Not all address book records were migrated")};
        }
        if (std::ranges::any_of(mapWallet, [&](const auto& entry) {
                return std::ranges::find(txids_to_delete, entry.first) == txids_to_delete.end();
            })) {
            return util::Error{Translate("Error: Not all transaction records were migrated")};
        }
    }
    return {};
}

} // namespace wallet
