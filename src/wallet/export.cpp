#include "wallet/export.h"

#include "interfaces/handler.h"
#include "keys/key_io.h"
#include "platform/file.h"
#include "primitives/block.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "serialize/streams.h"
#include "util/check.h"
#include "util/text.h"
#include "wallet/address_book.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/wallet.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace wallet {
namespace {

/// Adds the listed descriptors to the new wallet, each active where it was active.
util::Result<void> ImportDescriptors(CWallet& watchonly, const std::vector<WalletDescInfo>& descriptors)
    EXCLUSIVE_LOCKS_REQUIRED(watchonly.cs_wallet)
{
    for (const WalletDescInfo& info : descriptors) {
        FlatSigningProvider dummy_keys;
        std::string parse_error;
        std::vector<std::unique_ptr<Descriptor>> descs{
            Parse(info.descriptor, dummy_keys, parse_error, /*require_checksum=*/true)};
        CheckNonFatal(descs.size() == 1);
        CheckNonFatal(dummy_keys.m_keys.size() == 0);
        std::shared_ptr<Descriptor> descriptor{std::move(descs.front())};

        const auto [first, end]{info.range.value_or(std::pair<int64_t, int64_t>{0, 0})};
        const bool ranged{descriptor->IsRange()};
        WalletDescriptor wallet_descriptor{
            descriptor, static_cast<int64_t>(info.creation_time), ranged ? static_cast<int32_t>(first) : 0,
            ranged ? static_cast<int32_t>(end) : 1, static_cast<int32_t>(info.next_index)};
        if (!descriptor->CanSelfExpand()) wallet_descriptor.cache = info.cache;

        const auto added{
            watchonly.AddWalletDescriptor(wallet_descriptor, dummy_keys, /*label=*/"", /*internal=*/false)};
        if (!added) return util::Error{added.error()};
        if (info.active) {
            watchonly.AddActiveScriptPubKeyMan(added->get().GetID(), *Assert(descriptor->GetOutputType()),
                                               info.internal.value_or(false));
        }
    }
    return {};
}

/// Copies the records of transactions, address book and position counter, in the batch's open transaction.
util::Result<void> CopyRecords(const CWallet& wallet, CWallet& watchonly, WalletBatch& batch)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet, watchonly.cs_wallet)
{
    const bilingual_str write_failed{
        strprintf(Translate("Error: Unable to write the records of watchonly wallet %s"), watchonly.GetName())};
    if (!batch.WriteOrderPosNext(wallet.m_order_pos_next)) return util::Error{write_failed};

    CBlockLocator locator;
    if (!WalletBatch{wallet.GetDatabase()}.ReadBestBlock(locator)) {
        return util::Error{Translate("Error: Unable to read wallet's best block locator record")};
    }
    if (!batch.WriteBestBlock(locator)) {
        return util::Error{Translate("Error: Unable to write watchonly wallet best block locator record")};
    }

    for (const auto& [txid, wtx] : wallet.mapWallet) {
        DataStream stored;
        wtx.Serialize(stored);
        if (!watchonly.LoadToWallet(CWalletTx{stored, wtx.m_txs})) {
            return util::Error{strprintf(Translate("Error: Could not add tx %s to watchonly wallet"), txid.GetHex())};
        }
        // With its witness forms, and the block that conflicts it where it is given up, which the copy's record
        // does not hold in memory: so that the copy loads as the wallet does.
        if (!batch.WriteTxWithVariants(*Assert(watchonly.GetWalletTx(txid))) || !batch.WriteAbandonedConflict(wtx)) {
            return util::Error{write_failed};
        }
    }

    for (const auto& [dest, entry] : wallet.m_address_book) {
        const std::string address{EncodeDestination(dest)};
        bool written{true};
        if (entry.purpose) written &= batch.WritePurpose(address, PurposeToString(*entry.purpose));
        if (entry.label) written &= batch.WriteName(address, *entry.label);
        for (const auto& [id, request] : entry.receive_requests) {
            written &= batch.WriteAddressReceiveRequest(dest, id, request);
        }
        if (entry.previously_spent) written &= batch.WriteAddressPreviouslySpent(dest, true);
        if (!written) return util::Error{write_failed};
    }
    return {};
}

} // namespace

util::Expected<std::vector<WalletDescInfo>, std::string> GetActiveDescriptorStrings(const CWallet& wallet, bool priv)
{
    std::vector<WalletDescInfo> result;
    for (ScriptPubKeyMan* spkm : wallet.GetAllScriptPubKeyMans()) {
        const auto* desc_spkm{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
        if (!desc_spkm) return util::Unexpected<std::string>{"Unexpected ScriptPubKey manager type."};
        LOCK(desc_spkm->cs_descriptor_manager);
        const WalletDescriptor descriptor{desc_spkm->GetWalletDescriptor()};
        std::string text;
        if (!desc_spkm->GetDescriptorString(text, priv)) {
            return util::Unexpected<std::string>{"Can't get descriptor string."};
        }
        std::optional<std::pair<int64_t, int64_t>> range;
        if (descriptor.descriptor->IsRange()) range.emplace(descriptor.range_start, descriptor.GetEnd());
        result.push_back({
            .descriptor = std::move(text),
            .creation_time = static_cast<uint64_t>(descriptor.creation_time),
            .active = wallet.IsActiveScriptPubKeyMan(*spkm),
            .internal = wallet.IsInternalScriptPubKeyMan(spkm),
            .range = range,
            .next_index = descriptor.next_index,
            .cache = descriptor.cache,
        });
    }
    return result;
}

util::Result<std::string> ExportWatchOnlyWallet(const CWallet& wallet, const fs::path& destination,
                                                WalletContext& context)
{
    AssertLockHeld(wallet.cs_wallet);
    // The copy's wallet is reached by no other thread, so its locks nest inside the exported wallet's.
    const lock_order::SameRank nested_wallets{LockRank::WALLET};
    const lock_order::SameRank nested_managers{LockRank::KEY_MANAGER};
    const std::string destination_text{PathToUtf8String(destination)};
    if (destination.empty()) return util::Error{Translate("Error: Export destination cannot be empty")};
    const bilingual_str not_created{strprintf(Translate("Error: Could not create file '%s'"), destination_text)};
    // The system would read the path only up to a NUL, and so write another file than the one returned.
    if (ContainsNul(destination_text)) return util::Error{not_created};
    const bilingual_str exists{strprintf(Translate("Error: Export destination '%s' already exists"), destination_text)};
    // Made exclusively, so that of two calls to one destination only one goes on, and no file that stands there, a
    // link included, is touched.
    FILE* const made{platform::CreatePrivateStream(destination.c_str())};
    if (made == nullptr) return util::Error{errno == EEXIST ? exists : not_created};
    if (std::fclose(made) != 0) {
        std::error_code ignored;
        disk::Remove(destination, ignored);
        return util::Error{not_created};
    }

    bool exported{false};
    // Every return from here on, and every exception, takes the destination away unless the copy is complete.
    const std::unique_ptr<interfaces::Handler> clean_up{interfaces::MakeCleanupHandler([&exported, destination] {
        std::error_code ignored;
        if (!exported) disk::Remove(destination, ignored);
    })};

    const auto descriptors{GetActiveDescriptorStrings(wallet, /*priv=*/false)};
    if (!descriptors) return util::Error{Untranslated(descriptors.error())};
    if (descriptors->empty()) return util::Error{Translate("Error: Wallet has no descriptors to export")};

    WalletContext empty_context;
    empty_context.args = context.args;
    bilingual_str create_error;
    std::vector<bilingual_str> warnings;
    // The set-up is deferred: the copy holds exactly the source's descriptors, and a signer wallet's device is not
    // asked for new ones.
    const std::shared_ptr<CWallet> watchonly{CWallet::Create(
        empty_context, wallet.GetName() + "_watchonly_temp", MakeInMemoryDatabase(),
        wallet.GetWalletFlags() | WALLET_FLAG_DISABLE_PRIVATE_KEYS, /*deferred_setup=*/true, create_error, warnings)};
    if (!watchonly) {
        return util::Error{strprintf(Translate("Error: Failed to create new watchonly wallet. %s"), create_error)};
    }

    {
        LOCK(watchonly->cs_wallet);
        if (util::Result<void> imported{ImportDescriptors(*watchonly, *descriptors)}; !imported) {
            return util::Error{imported.error()};
        }

        // The copy is dropped when the export fails, so nothing of it needs putting back in memory.
        struct Refused {
            bilingual_str error;
        };
        WalletBatch batch{watchonly->GetDatabase()};
        bool copying{false};
        try {
            WriteWithinTxn(batch, "the records of the watch-only wallet",
                           [&]() EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet, watchonly->cs_wallet) {
                               copying = true;
                               if (util::Result<void> copied{CopyRecords(wallet, *watchonly, batch)}; !copied) {
                                   throw Refused{copied.error()};
                               }
                               copying = false;
                           });
        } catch (const Refused& refused) {
            return util::Error{refused.error};
        } catch (const TxnStepFailed& step) {
            if (copying) throw;
            if (step.step() == TxnStepFailed::Step::BEGIN) {
                return util::Error{
                    strprintf(Translate("Error: database transaction cannot be executed for new watchonly wallet %s"),
                              watchonly->GetName())};
            }
            return util::Error{Translate("Error: cannot commit db transaction for watchonly wallet export")};
        }

        // After the commit: loading a transaction above may unlock a coin through a batch of its own, which must
        // not wait for the open transaction.
        for (const auto& [output, persistent] : wallet.m_locked_coins) {
            if (persistent && !watchonly->LockCoin(output, /*persist=*/true)) {
                return util::Error{strprintf(Translate("Error: Unable to write the records of watchonly wallet %s"),
                                             watchonly->GetName())};
            }
        }
    }

    if (const util::Result<void> written{watchonly->BackupWallet(destination_text)}; !written) {
        return util::Error{WithFullDiskCause(IsLackOfRoom(written.error()),
                                             Translate("Error: Unable to write the exported wallet") +
                                                 Untranslated(": ") + written.error(),
                                             Translate("nothing was exported, and the wallet is as it was."))};
    }
    exported = true;
    return destination_text;
}

} // namespace wallet
