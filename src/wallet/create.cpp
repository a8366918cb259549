#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <chrono>

namespace wallet {
namespace {

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Binds the wallet to the chain. Whether that fails or throws (a write during the catching up may), the chain's
/// notifications are ended first: they hold the wallet, which could otherwise never be released.
bool AttachChainOrDisconnect(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bool rescan_required,
                             bilingual_str& error)
{
    bool attached{false};
    try {
        attached = CWallet::AttachChain(wallet, chain, rescan_required, error);
    } catch (...) {
        wallet->DisconnectChainNotifications();
        throw;
    }
    if (!attached) wallet->DisconnectChainNotifications();
    return attached;
}

} // namespace

CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database)
    : m_chain{chain}, m_wallet_name{name}, m_database{std::move(database)}
{
    if (m_database) WatchStopsAtCommit();
}

CWallet::~CWallet()
{
    // Whoever listens for the unload must have let go before the wallet goes, and a scan's reservation, which clears
    // the wallet's flag at its own end, must have ended.
    Assert(NotifyUnload.empty());
    Assert(!m_scanning);
}

void CWallet::ReleaseWallet(CWallet* wallet)
{
    const std::string name{wallet->GetName()};
    wallet->WalletLogPrintf("Releasing wallet %s..\n", name);
    delete wallet;
    bool released{false};
    {
        LOCK(g_unloading_wallets_mutex);
        released = g_unloading_wallets.erase(name) > 0;
    }
    if (released) g_wallet_released.notify_all();
}

std::string CWallet::GetDisplayName() const
{
    return m_wallet_name.empty() ? "default wallet" : m_wallet_name;
}

WalletDatabase& CWallet::GetDatabase() const
{
    Assert(static_cast<bool>(m_database));
    return *m_database;
}

interfaces::Chain& CWallet::chain() const
{
    Assert(m_chain);
    return *m_chain;
}

void CWallet::Close()
{
    GetDatabase().Close();
}

void CWallet::DisconnectChainNotifications()
{
    if (!m_notifications_handler) return;
    m_notifications_handler->disconnect();
    // The events still queued for this wallet are dropped; one may be under way.
    chain().waitForClientNotifications(*this);
    m_notifications_handler.reset();
}

void CWallet::SetLastBlockProcessed(int block_height, uint256 block_hash)
{
    AssertLockHeld(cs_wallet);
    m_last_block_processed_height = block_height;
    m_last_block_processed = block_hash;
}

bool CWallet::SetLastBlockProcessedToTip(interfaces::Chain& chain)
{
    AssertLockHeld(cs_wallet);
    // An invalidation between the two questions leaves the chain without a block at the height read; the height is
    // then asked again.
    while (const std::optional<int> height{chain.getHeight()}) {
        const uint256 hash{chain.getBlockHash(*height)};
        if (hash.IsNull()) continue;
        SetLastBlockProcessed(*height, hash);
        return true;
    }
    SetLastBlockProcessed(-1, uint256{});
    return false;
}

void CWallet::LowerBirthTime(int64_t time)
{
    int64_t birth_time{m_birth_time};
    while (time < birth_time && !m_birth_time.compare_exchange_weak(birth_time, time)) {
    }
}

std::shared_ptr<CWallet> CWallet::Create(WalletContext& context, const std::string& name,
                                         std::unique_ptr<WalletDatabase> database, uint64_t wallet_creation_flags,
                                         bool deferred_setup, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings)
{
    const std::string walletFile{database->Filename()};
    const auto start{std::chrono::steady_clock::now()};

    std::shared_ptr<CWallet> walletInstance(new CWallet(context.chain, name, std::move(database)), ReleaseWallet);
    if (!LoadWalletArgs(walletInstance, context, error, warnings)) return nullptr;

    {
        if (!RunWithinTxn(walletInstance->GetDatabase(), "the version metadata",
                          [](WalletBatch& batch) { return batch.WriteVersion(WALLET_CLIENT_VERSION); })) {
            error = strprintf(Translate("Error creating %s: Could not write version metadata."), walletFile);
            return nullptr;
        }
    }

    {
        LOCK(walletInstance->cs_wallet);
        walletInstance->InitWalletFlags(wallet_creation_flags | WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
        Assert(walletInstance->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
        if (!deferred_setup) walletInstance->SetupDescriptorsIfNeeded();

        if (interfaces::Chain * chain{walletInstance->m_chain}) {
            if (walletInstance->SetLastBlockProcessedToTip(*chain)) walletInstance->WriteBestBlock();
        }
    }
    walletInstance->WalletLogPrintf("Wallet completed creation in %15dms\n", MillisecondsSince(start));

    std::ignore = walletInstance->TopUpKeyPool();

    if (context.chain && !AttachChainOrDisconnect(walletInstance, *context.chain, /*rescan_required=*/false, error)) {
        return nullptr;
    }
    if (walletInstance->RefusedForStoppedWrites(error)) return nullptr;
    return walletInstance;
}

bilingual_str CWallet::LoadRefusal(bilingual_str message) const
{
    const WalletDatabase& store{GetDatabase()};
    return WithFullDiskCause(store, std::move(message),
                             store.ChangesWritten() == m_changes_before_load
                                 ? Translate("the wallet was not loaded, and its file was left as it was.")
                                 : Translate("the wallet was not loaded; what the load wrote before stays, and the "
                                             "next load goes on from there."));
}

bool CWallet::FinishLoad(bilingual_str& error, bool into_use)
{
    try {
        postInitProcess();
    } catch (const std::runtime_error& e) {
        error = LoadRefusal(Untranslated(e.what()));
    }
    // The events queued so far are the load's: those of the payments that the post-load step handed to the node, and
    // of whatever the chain did while the load caught up with it.
    if (error.empty() && m_chain) chain().waitForNotificationsIfQueued(*this);
    if (error.empty()) std::ignore = RefusedForStoppedWrites(error);
    {
        LOCK(cs_wallet);
        if (m_load_failure) error = *m_load_failure;
        // Under the lock that a failed event takes, so that each later event fails either here, refusing the load,
        // or in a wallet in use.
        if (error.empty() && into_use) m_in_use = true;
    }
    if (error.empty()) {
        // A command's commit that failed after the look above found the wallet not yet in use, and told no one; one
        // that fails from here on finds it in use. The file may hold what memory lacks, so the node stops.
        if (into_use) {
            if (const std::optional<std::string> stopped{GetDatabase().WritesStoppedAtCommit()}) {
                StopAfterUncertainCommit(*stopped);
            }
        }
        return true;
    }
    WalletLogPrintf("The load failed: %s\n", error.untranslated);
    // No event of the chain may record anything more into a wallet that is dropped.
    WITH_LOCK(cs_wallet, m_chain_events_failed = true);
    GetDatabase().StopWrites("the load of the wallet failed");
    DisconnectChainNotifications();
    return false;
}

bool CWallet::RefusedForStoppedWrites(bilingual_str& error)
{
    const std::optional<std::string> stopped{GetDatabase().WritesStoppedAtCommit()};
    if (!stopped) return false;
    // The wallet in memory may hold what the file lacks, or lack what it holds: only a load that reads the file
    // again tells.
    DisconnectChainNotifications();
    error = strprintf(Translate("Error loading %s: %s."), GetDatabase().Filename(), *stopped);
    return true;
}

std::shared_ptr<CWallet> CWallet::LoadExisting(WalletContext& context, const std::string& name,
                                               std::unique_ptr<WalletDatabase> database, bilingual_str& error,
                                               std::vector<bilingual_str>& warnings, bool* awaits_blocks)
{
    const std::string walletFile{database->Filename()};
    const auto start{std::chrono::steady_clock::now()};
    if (IsUnfinishedCreation(*database)) {
        error = Untranslated(UnfinishedWalletError(*database));
        return nullptr;
    }

    std::shared_ptr<CWallet> walletInstance(new CWallet(context.chain, name, std::move(database)), ReleaseWallet);
    walletInstance->m_changes_before_load = walletInstance->GetDatabase().ChangesWritten();
    if (!LoadWalletArgs(walletInstance, context, error, warnings)) return nullptr;
    // Its unconfirmed transactions are read as outside the mempool until the post-load step gives them back.
    WITH_LOCK(walletInstance->cs_wallet, walletInstance->m_returning_to_mempool = true);

    const DBErrors load_result{walletInstance->PopulateWalletFromDB(error, warnings)};
    if (load_result != DBErrors::LOADED && load_result != DBErrors::NEEDS_RESCAN &&
        load_result != DBErrors::NONCRITICAL_LOSS) {
        return nullptr;
    }

    if (walletInstance->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        LOCK(walletInstance->cs_wallet);
        for (const ScriptPubKeyMan* manager : walletInstance->GetActiveScriptPubKeyMans()) {
            if (manager->HavePrivateKeys()) {
                warnings.push_back(strprintf(Translate("Warning: Private keys detected in wallet {%s} with disabled "
                                                       "private keys"),
                                             walletFile));
                break;
            }
        }
    }

    // Nothing writes into the file before every check that can refuse the wallet has passed, so that a refused load
    // leaves it as it was. The repairs come before the top-up, which derives from the upgraded caches, and before the
    // catching up, which numbers new transactions after the renumbered ones.
    const bool rescan_required{load_result == DBErrors::NEEDS_RESCAN};
    if (context.chain && !walletInstance->CanAttach(*context.chain, rescan_required, error, awaits_blocks)) {
        walletInstance->NameRecordsOfUnknownBlocks(error);
        return nullptr;
    }
    if (!walletInstance->RepairAfterLoad(load_result, error)) return nullptr;
    walletInstance->WalletLogPrintf("Wallet completed loading in %15dms\n", MillisecondsSince(start));
    // The top-up and the catching up with the chain are the load's first writes, unless a repair wrote before them.
    WalletDatabase& store{walletInstance->GetDatabase()};
    const auto out_of_room{[&](bilingual_str message) { return walletInstance->LoadRefusal(std::move(message)); }};
    try {
        std::ignore = walletInstance->TopUpKeyPool();
        if (context.chain && !AttachChainOrDisconnect(walletInstance, *context.chain, rescan_required, error)) {
            error = out_of_room(error);
            return nullptr;
        }
        if (!walletInstance->StoreRecordsOfUnknownBlocks(rescan_required)) {
            walletInstance->DisconnectChainNotifications();
            error = out_of_room(strprintf(Translate("Error loading %s: Unable to write the transactions whose blocks "
                                                    "were not found."),
                                          walletFile));
            return nullptr;
        }
    } catch (const StopRequested&) {
        throw;
    } catch (const std::runtime_error& e) {
        if (!store.FailedForLackOfRoom()) throw;
        throw std::runtime_error{out_of_room(Untranslated(e.what())).untranslated};
    }

    if (walletInstance->RefusedForStoppedWrites(error)) return nullptr;

    {
        LOCK(walletInstance->cs_wallet);
        walletInstance->WalletLogPrintf("setKeyPool.size() = %u\n", walletInstance->GetKeyPoolSize());
        walletInstance->WalletLogPrintf("mapWallet.size() = %u\n", walletInstance->mapWallet.size());
        walletInstance->WalletLogPrintf("m_address_book.size() = %u\n", walletInstance->m_address_book.size());
    }
    return walletInstance;
}

void CWallet::NameRecordsOfUnknownBlocks(bilingual_str& error) const
{
    LOCK(cs_wallet);
    if (m_txs_in_unknown_blocks.empty()) return;
    // A lost branch leaves such records by the hundred: the first is named, the others counted.
    const auto& [txid, block]{*m_txs_in_unknown_blocks.begin()};
    error += Untranslated(" ");
    error += strprintf(Translate("The transaction %s names block %s, which this node does not have."), txid.ToString(),
                       block.ToString());
    if (const size_t others{m_txs_in_unknown_blocks.size() - 1}) {
        error += Untranslated(" ");
        error += strprintf(Translate("%u other transactions name blocks that this node does not have."), others);
    }
}

bool CWallet::StoreRecordsOfUnknownBlocks(bool rescanned)
{
    LOCK(cs_wallet);
    const std::map<Txid, uint256> records{std::exchange(m_txs_in_unknown_blocks, {})};
    const std::set<Txid> left_by_chain{std::exchange(m_txs_left_by_chain, {})};
    const bool caught_up_from_fork{std::exchange(m_caught_up_from_fork, false)};
    const bool of_branches_left{std::exchange(m_records_of_branches_left, false)};
    const bool store_unknown{(rescanned || caught_up_from_fork || of_branches_left) && !records.empty()};
    if (!store_unknown && left_by_chain.empty()) return true;
    // The rescan rewrote those that it found. The others are in no block that this chain has, and stored as such so
    // that the next load, whose stored best block the node then has, does not take them for damaged.
    std::vector<Txid> kept;
    size_t left_stored{0};
    const auto store{[&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        // A payment whose block the node has left is in no block, unless the catching up found it again; kept in the
        // file naming that block, it would tell a later load, once the node no longer knows the wallet's best block,
        // a parting of the two chains above the true one.
        for (const Txid& txid : left_by_chain) {
            const auto found{mapWallet.find(txid)};
            if (found == mapWallet.end() || !found->second.state<TxStateInactive>()) continue;
            if (!batch.WriteTx(found->second)) return false;
            ++left_stored;
        }
        if (!store_unknown) return true;
        for (const auto& [txid, block] : records) {
            const auto found{mapWallet.find(txid)};
            if (found == mapWallet.end() || !found->second.state<TxStateInactive>()) continue;
            CWalletTx& wtx{found->second};
            // A coinbase whose block the node does not have is given up, as when its block is disconnected; that
            // block, should it come again, confirms it again. One that a payment of the wallet spends is kept as it
            // is: the wallet may simply be ahead of its node, whose blocks are still to come, and giving it up would
            // give up the payment with it, which only the user may do.
            std::optional<bool> written;
            if (wtx.IsCoinBase() && !HasWalletSpend(wtx.GetCanonicalTx())) written = AbandonTransaction(batch, wtx);
            if (!written) written = batch.WriteTx(wtx);
            if (!*written) return false;
            kept.push_back(txid);
        }
        return true;
    }};
    // A failure refuses the load, and the wallet goes with what it changed in memory.
    if (!RunWithinTxn(GetDatabase(), "the records of unknown blocks", store)) return false;
    if (left_stored) {
        WalletLogPrintf("%u payments name blocks that are not in the node's chain, and are stored as in none.\n",
                        left_stored);
    }
    if (!kept.empty() && of_branches_left) {
        WalletLogPrintf("%u transactions, the first of them %s, name blocks that the node does not have, and its "
                        "chain holds neither them nor an unspent coin of theirs: they are of a branch that the node "
                        "left, and are kept as in none.\n",
                        kept.size(), kept.front().ToString());
    } else if (!kept.empty() && m_last_block_processed_height < 0) {
        WalletLogPrintf("The node holds no block yet: %u transactions, the first of them %s, are kept as in none "
                        "until their blocks come.\n",
                        kept.size(), kept.front().ToString());
    } else if (kept.size() == 1) {
        WalletLogPrintf("The rescan did not find the transaction %s in a block; it is kept as in none.\n",
                        kept.front().ToString());
    } else if (!kept.empty()) {
        WalletLogPrintf("The rescan did not find %u transactions in a block, the first of them %s; they are kept as "
                        "in none.\n",
                        kept.size(), kept.front().ToString());
    }
    return true;
}

bool CWallet::RepairAfterLoad(DBErrors load_result, bilingual_str& error)
{
    std::string failure;
    const DBErrors result{WalletBatch{GetDatabase()}.RepairLoadedWallet(this, load_result, failure)};
    if (result == DBErrors::LOADED) return true;
    const std::string file{GetDatabase().Filename()};
    if (result == DBErrors::CORRUPTED) {
        WalletLogPrintf("Error: the repairs that the wallet needs found it damaged: %s\n", failure);
        error = strprintf(Translate("Error loading %s: Wallet corrupted"), file);
    } else {
        WalletLogPrintf("Error: the repairs that the wallet needs could not write %s\n", failure);
        // A commit that failed once the file had taken the repairs left them in it, as the database's words say.
        if (GetDatabase().FailedForLackOfRoom() || GetDatabase().WritesStoppedAtCommit()) {
            error = WithFullDiskCause(GetDatabase(),
                                      strprintf(Translate("Error loading %s: Unable to write %s."), file, failure),
                                      Translate("the wallet was not loaded, and its file was left as it was."));
        } else {
            error = WithSentence(strprintf(Translate("Error loading %s: Unable to write %s."), file, failure),
                                 FileLeftAsItWasSentence());
        }
    }
    return false;
}

DBErrors CWallet::PopulateWalletFromDB(bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    LOCK(cs_wallet);
    Assert(m_spk_managers.empty());
    Assert(m_wallet_flags == 0);
    const DBErrors result{WalletBatch{GetDatabase()}.LoadWallet(this)};
    if (m_spk_managers.empty()) {
        Assert(m_external_spk_managers.empty());
        Assert(m_internal_spk_managers.empty());
    }

    const std::string file{GetDatabase().Filename()};
    switch (result) {
    case DBErrors::LOADED:
    case DBErrors::NEEDS_REWRITE: break;
    case DBErrors::NEEDS_RESCAN:
        warnings.push_back(strprintf(Translate("Error reading %s! Transaction data may be missing or incorrect. "
                                               "Rescanning wallet."),
                                     file));
        break;
    case DBErrors::SIGNER_SUPPORT_MISSING:
        error = strprintf(Translate("Error loading %s: External signer wallet being loaded without external signer "
                                    "support compiled"),
                          file);
        break;
    case DBErrors::NONCRITICAL_LOSS:
        warnings.push_back(strprintf(Translate("Error reading %s! All keys read correctly, but transaction data or "
                                               "address metadata may be missing or incorrect."),
                                     file));
        break;
    case DBErrors::VERSION_TOO_NEW:
        error =
            strprintf(Translate("Error loading %s: Wallet requires newer version of %s"), file, build::PRODUCT_NAME);
        break;
    case DBErrors::UNRECOGNIZED_DESCRIPTOR:
        error = strprintf(Translate("Unrecognized descriptor found. Loading wallet %s\n\nThe wallet might have been "
                                    "created on a newer version.\nPlease try running the latest software version.\n"),
                          file);
        break;
    case DBErrors::LOAD_FAILED: error = strprintf(Translate("Error loading %s"), file); break;
    case DBErrors::LEGACY_ENTRY_IN_DESCRIPTOR_WALLET:
        error = strprintf(Translate("Unexpected legacy entry in descriptor wallet found. Loading wallet %s\n\nThe "
                                    "wallet might have been tampered with or created with malicious intent.\n"),
                          file);
        break;
    case DBErrors::LEGACY_WALLET_REFUSED:
        error = strprintf(Translate("Error loading %s: Wallet is a legacy wallet. Please migrate to a descriptor "
                                    "wallet using the migration tool (migratewallet RPC)."),
                          file);
        break;
    case DBErrors::CORRUPTED: error = strprintf(Translate("Error loading %s: Wallet corrupted"), file); break;
    }
    return result;
}

} // namespace wallet
