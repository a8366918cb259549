/*
 * Adapts one loaded wallet to the interface that the GUI calls. Calls are forwarded to `CWallet`
 * or to the free functions for spending, receiving and fee bumping, with `cs_wallet` taken here
 * where those need it held, and wallet records are turned into structs that can be used after the
 * lock is released. Operations that may throw pass through `Caught`, which turns a throw into the
 * failure answer the caller expects. A payment takes two calls: `createTransaction` remembers
 * whether the wallet chose the lock time, and `commitTransaction` looks that up again by the
 * transaction's unsigned id.
 */
#include "interfaces/wallet.h"

#include "interfaces/chain.h"
#include "interfaces/found_block.h"
#include "interfaces/handler.h"
#include "keys/pubkey.h"
#include "psbt/psbt.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/random.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/walletdb.h"
#include "wallet/export.h"
#include "wallet/lifecycle.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <exception>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

namespace wallet {
namespace {

// The size is tested first, so `front()` is not reached for a transaction without inputs. A null
// prevout alone is not enough: the transaction must have exactly that one input.
bool IsCoinbase(const CTransaction& tx)
{
    return tx.vin.size() == 1 && tx.vin.front().prevout.IsNull();
}

// Flattens a wallet transaction for display. The input vector runs parallel to `tx.vin` and the
// four output vectors to `tx.vout`, so one index reads the same output in each of them. The
// callers in `WalletImpl` already hold `cs_wallet` when they come here, and the lock is taken once
// more, so it must stay one that a thread may take again.
interfaces::WalletTx MakeWalletTx(CWallet& wallet, const CWalletTx& wtx)
{
    LOCK(wallet.cs_wallet);
    interfaces::WalletTx result;
    const CTransaction& tx{*wtx.GetCanonicalTx()};
    result.tx = wtx.GetCanonicalTx();
    result.input_is_mine.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        result.input_is_mine.push_back(InputIsMine(wallet, txin));
    }
    result.output_is_mine.reserve(tx.vout.size());
    result.output_is_change.reserve(tx.vout.size());
    result.output_address.reserve(tx.vout.size());
    result.output_address_is_mine.reserve(tx.vout.size());
    for (const CTxOut& txout : tx.vout) {
        result.output_is_mine.push_back(wallet.IsMine(txout));
        result.output_is_change.push_back(OutputIsChange(wallet, txout));
        // The slot is added before it is known whether the script has an address, which keeps the
        // vectors equally long. With three outputs of which the second is a data carrier,
        // `output_address` still has three entries, and `output_address_is_mine[1]` is false.
        // Ownership of the address is asked only after the extraction succeeded.
        CTxDestination& address{result.output_address.emplace_back()};
        result.output_address_is_mine.push_back(ExtractDestination(txout.scriptPubKey, address) &&
                                                wallet.IsMine(address));
    }
    result.credit = CachedTxGetCredit(wallet, wtx, /*avoid_reuse=*/true);
    result.debit = CachedTxGetDebit(wallet, wtx, /*avoid_reuse=*/true);
    result.change = CachedTxGetChange(wallet, wtx);
    result.time = wtx.GetTxTime();
    result.from = wtx.m_from;
    result.message = wtx.m_message;
    result.comment = wtx.m_comment;
    result.comment_to = wtx.m_comment_to;
    result.is_coinbase = IsCoinbase(tx);
    return result;
}

interfaces::WalletTxStatus MakeWalletTxStatus(const CWallet& wallet, const CWalletTx& wtx)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    AssertLockHeld(wallet.cs_wallet);
    // The largest int stands for "in no block" and lies above any real height. A transaction
    // confirmed at height 800000 reports 800000, one conflicted by a block at 800001 reports
    // 800001, and one still waiting in the mempool keeps this value.
    int block_height{std::numeric_limits<int>::max()};
    if (const auto* confirmed{wtx.state<TxStateConfirmed>()}) {
        block_height = confirmed->confirmed_block_height;
    } else if (const auto* conflicted{wtx.ConflictingBlock()}) {
        block_height = conflicted->conflicting_block_height;
    }
    return {
        .block_height = block_height,
        .blocks_to_maturity = wallet.BlocksToMaturity(wtx),
        .depth_in_main_chain = wallet.GetTxDepthInMainChain(wtx),
        .time_received = wtx.m_time_received,
        .lock_time = wtx.GetCanonicalTx()->nLockTime,
        .is_trusted = CachedTxIsTrusted(wallet, wtx),
        .is_abandoned = wtx.isAbandoned(),
        .is_coinbase = IsCoinbase(*wtx.GetCanonicalTx()),
        .is_in_main_chain = wtx.isConfirmed(),
    };
}

// For a caller that has the wallet transaction and has already worked out its depth. `at` throws
// when `n` is out of range, so the index has to be checked first, as `getCoins` does.
interfaces::WalletTxOut MakeWalletTxOut(const CWallet& wallet, const CWalletTx& wtx, unsigned int n, int depth)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return {
        .txout = wtx.GetCanonicalTx()->vout.at(n),
        .time = wtx.GetTxTime(),
        .depth_in_main_chain = depth,
        .is_spent = wallet.IsSpent(COutPoint{wtx.GetHash(), n}),
    };
}

// For a coin that a coin listing has already gathered: amount, time and depth are taken from the
// `COutput`, and only the spent state is asked of the wallet.
interfaces::WalletTxOut MakeWalletTxOut(const CWallet& wallet, const COutput& output)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return {
        .txout = output.txout,
        .time = output.time,
        .depth_in_main_chain = output.depth,
        .is_spent = wallet.IsSpent(output.outpoint),
    };
}

/// The purpose that a list shows for an entry stored without one.
AddressPurpose ShownPurpose(const CWallet& wallet, const CTxDestination& dest,
                            const std::optional<AddressPurpose>& purpose) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (purpose) return *purpose;
    return wallet.IsMine(dest) ? AddressPurpose::RECEIVE : AddressPurpose::SEND;
}

/// Runs `call`, a wallet operation that reports some failures by throwing: a top-up or hand-out whose commit fails, as
/// on a full disk. The GUI calls from its own thread, where a throw would end the program, so a throw is logged and
/// becomes what `failed` makes of its text, the answer the caller knows as a failure. A call that a long derivation
/// gave up because the node stops is given the same answer, with "Shutting down", but logged as no error: the GUI
/// asks nothing of the user once the node stops. So is every call once the node has asked to stop, as a fatal error
/// asks while its box holds the GUI's own stop: the GUI's payments, bumps, hand-outs and encryptions pass here, and
/// none of them goes on behind the box, as no command does.
template <typename Call, typename Failed>
auto Caught(CWallet& wallet, Call&& call, Failed&& failed) -> decltype(call())
{
    // This test comes before the call, so a refused operation has changed nothing in the wallet.
    // `HaveChain` goes first because `chain()` is meaningful only for a wallet attached to one.
    if (wallet.HaveChain() && wallet.chain().shutdownRequested()) {
        wallet.WalletLogPrintf("A call of the GUI was refused as the node stops\n");
        return failed(Untranslated(StopRequested::TEXT));
    }
    // `failed` runs inside a handler, and handlers of one try block do not guard each other, so
    // whatever `failed` throws leaves this function. A `failed` that does risky work needs a try
    // of its own, as the one in `commitTransaction` has. Its result must convert to the type that
    // `call` returns.
    try {
        return call();
    } catch (const std::exception& e) {
        wallet.WalletLogPrintf("Error: %s\n", e.what());
        return failed(Untranslated(e.what()));
    } catch (const StopRequested& stop) {
        wallet.WalletLogPrintf("A call of the GUI ended as the node stops\n");
        return failed(Untranslated(stop.what()));
    }
}

/// The same for a call that answers a `util::Result`, whose error then holds the thrown text.
template <typename Call>
auto Caught(CWallet& wallet, Call&& call) -> decltype(call())
{
    return Caught(wallet, std::forward<Call>(call), [](const bilingual_str& reason) { return util::Error{reason}; });
}

// The object shares ownership of the wallet, which therefore outlives an unload for as long as the
// GUI holds this interface. Methods that lock `cs_wallet` themselves keep it for the whole body
// where several reads have to agree with each other.
class WalletImpl final : public interfaces::Wallet
{
public:
    WalletImpl(WalletContext& context, const std::shared_ptr<CWallet>& wallet) : m_context{context}, m_wallet{wallet} {}

    bool encryptWallet(const SecureString& wallet_passphrase, std::vector<bilingual_str>& warnings) override
    {
        // Tells a stop apart from other failures. `Caught` passes `failed` only a text, so the
        // inner handler records the kind here and throws on; the logging and the answer are still
        // left to `Caught`.
        bool stopped{false};
        return Caught(
            *m_wallet,
            [&] {
                // Three ways out: a normal return gives the result of `EncryptWallet`; a
                // `StopRequested` sets the flag and ends in false; another exception ends in
                // whether the wallet now has encryption keys, so it can be true with the reason
                // added to `warnings`.
                try {
                    return m_wallet->EncryptWallet(wallet_passphrase, &warnings);
                } catch (const StopRequested&) {
                    stopped = true;
                    throw;
                }
            },
            [&](const bilingual_str& reason) {
                // Keys left encrypted in memory make an encrypted wallet, which must say why what followed failed;
                // a stop leaves the file unencrypted however the memory stands.
                warnings.push_back(reason);
                return !stopped && m_wallet->HasEncryptionKeys();
            });
    }
    bool isCrypted() override { return m_wallet->HasEncryptionKeys(); }
    bool lock() override { return m_wallet->Lock(); }
    bool unlock(const SecureString& wallet_passphrase) override { return m_wallet->Unlock(wallet_passphrase); }
    bool isLocked() override { return m_wallet->IsLocked(); }
    bool changeWalletPassphrase(const SecureString& old_wallet_passphrase,
                                const SecureString& new_wallet_passphrase) override
    {
        return m_wallet->ChangeWalletPassphrase(old_wallet_passphrase, new_wallet_passphrase);
    }
    void abortRescan() override { m_wallet->AbortRescan(); }
    util::Result<void> backupWallet(const std::string& filename) override
    {
        return m_wallet->BackupForUser(filename, LoadedWalletFiles(m_context));
    }
    std::string getWalletName() override { return m_wallet->GetName(); }

    util::Result<CTxDestination> getNewDestination(OutputType type, const std::string& label) override
    {
        return Caught(*m_wallet, [&] { return m_wallet->GetNewDestination(type, label); });
    }
    bool getPubKey(const CScript& script, const CKeyID& address, CPubKey& pub_key) override
    {
        // The lock covers only the making of the provider. The provider is owned here, so the key
        // lookup can run after the release. When there is none for the script, the answer is false
        // and `pub_key` stays as it was.
        const std::unique_ptr<SigningProvider> provider{
            WITH_LOCK(m_wallet->cs_wallet, return m_wallet->GetSolvingProvider(script))};
        return provider && provider->GetPubKey(address, pub_key);
    }
    SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) override
    {
        return m_wallet->SignMessage(message, pkhash, str_sig);
    }
    bool isSpendable(const CTxDestination& dest) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsMine(dest);
    }
    bool setAddressBook(const CTxDestination& dest, const std::string& name,
                        const std::optional<AddressPurpose>& purpose) override
    {
        return m_wallet->SetAddressBook(dest, name, purpose);
    }
    bool delAddressBook(const CTxDestination& dest) override { return m_wallet->DelAddressBook(dest); }
    bool getAddress(const CTxDestination& dest, std::string* name, AddressPurpose* purpose) override
    {
        LOCK(m_wallet->cs_wallet);
        // Change is left out of the search, so an address known only as change is answered like an
        // unknown one. In that case `name` and `purpose` are not written; either may also be null
        // when the caller does not want it.
        const AddressBookEntry* entry{m_wallet->FindAddressBookEntry(dest, /*allow_change=*/false)};
        if (!entry) return false;
        if (name) *name = entry->GetLabel();
        if (purpose) *purpose = ShownPurpose(*m_wallet, dest, entry->purpose);
        return true;
    }
    std::vector<interfaces::WalletAddress> getAddresses() override
    {
        LOCK(m_wallet->cs_wallet);
        std::vector<interfaces::WalletAddress> result;
        m_wallet->ForEachAddrBookEntry([&](const CTxDestination& dest, const std::string& label, bool is_change,
                                           const std::optional<AddressPurpose>& purpose) {
            // Clang's thread safety analysis looks at a lambda on its own and does not see the
            // lock taken outside it. The assertion tells it that `cs_wallet` is held, which
            // `IsMine` and `ShownPurpose` need.
            AssertLockHeld(m_wallet->cs_wallet);
            if (is_change) return;
            const bool is_mine{m_wallet->IsMine(dest)};
            result.push_back({dest, is_mine, ShownPurpose(*m_wallet, dest, purpose), label});
        });
        return result;
    }
    std::vector<std::string> getAddressReceiveRequests() override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetAddressReceiveRequests();
    }
    bool setAddressReceiveRequest(const CTxDestination& dest, const std::string& id, const std::string& value) override
    {
        LOCK(m_wallet->cs_wallet);
        // An empty `value` is the request to delete, so an empty receive request cannot be stored
        // through this call. Either change is made through the batch that the transaction helper
        // hands in, not through a batch of its own.
        return RunWithinTxn(m_wallet->GetDatabase(), "the receive request",
                            [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet->cs_wallet) {
                                return value.empty() ? m_wallet->EraseAddressReceiveRequest(batch, dest, id)
                                                     : m_wallet->SetAddressReceiveRequest(batch, dest, id, value);
                            });
    }
    util::Result<void> displayAddress(const CTxDestination& dest) override { return m_wallet->DisplayAddress(dest); }
    bool lockCoin(const COutPoint& output, bool write_to_db) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->LockCoin(output, write_to_db);
    }
    bool unlockCoin(const COutPoint& output) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->UnlockCoin(output);
    }
    bool isLockedCoin(const COutPoint& output) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsLockedCoin(output);
    }
    void listLockedCoins(std::vector<COutPoint>& outputs) override
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->ListLockedCoins(outputs);
    }

    util::Result<CreatedTransactionResult> createTransaction(const std::vector<CRecipient>& recipients,
                                                             const CCoinControl& coin_control, bool sign,
                                                             std::optional<unsigned int> change_pos) override
    {
        return Caught(*m_wallet, [&]() -> util::Result<CreatedTransactionResult> {
            LOCK(m_wallet->cs_wallet);
            auto created{CreateTransaction(*m_wallet, recipients, change_pos, coin_control, sign)};
            // The finished transaction holds a lock time but not who chose it, and the GUI hands
            // back only the transaction. The choice is therefore noted here for
            // `commitTransaction`. The key is the id without signatures, because the transaction
            // may be signed between the two calls.
            if (created && LockTimeChosenBy(coin_control, *created->tx) == LockTimeChoice::WALLET) {
                LOCK(m_made_mutex);
                m_lock_time_chosen.insert(Unsigned(*created->tx));
            }
            return created;
        });
    }
    util::Result<CTransactionRef> commitTransaction(CTransactionRef tx, std::vector<std::string> messages) override
    {
        // Taken before the commit, because the failure path below has to find the stored record by
        // id.
        const Txid txid{tx->GetHash()};
        LockTimeChoice lock_time{LockTimeChoice::CALLER};
        {
            // This block ends, and frees `m_made_mutex`, before `cs_wallet` is taken below.
            // `createTransaction` takes the two in the order `cs_wallet`, then `m_made_mutex`;
            // holding this one while waiting for the wallet would let two threads block each other
            // for good.
            LOCK(m_made_mutex);
            // One lookup both tests and removes. A payment noted by `createTransaction` gives a
            // count of 1 and becomes `WALLET`; a transaction that was not noted gives 0 and stays
            // `CALLER`.
            if (m_lock_time_chosen.erase(Unsigned(*tx)) > 0) lock_time = LockTimeChoice::WALLET;
        }
        return Caught(
            *m_wallet,
            [&]() -> util::Result<CTransactionRef> {
                LOCK(m_wallet->cs_wallet);
                // The person read the payment, and a signer device may have waited for its user, since its coins
                // were chosen under an earlier hold: a block may have spent one of them meanwhile.
                return CommitPayment(*m_wallet, tx, lock_time, /*comment=*/std::nullopt, /*comment_to=*/std::nullopt,
                                     std::move(messages));
            },
            [&](const bilingual_str& reason) -> util::Result<CTransactionRef> {
                // A record that reached the disk is spent and goes out as the wallet's other unconfirmed ones do, so
                // the send stands: answered as failed, it would be paid a second time. It is handed to the node once
                // more here, where what threw may have come before the broadcast. One that was given up reached
                // nobody.
                LOCK(m_wallet->cs_wallet);
                // Decides whether the failure is real. No record means that the payment did not
                // get into the wallet, and the caller is told the reason. A record that is not
                // abandoned means that the payment stands, and from here on the answer is `tx`,
                // whatever the broadcast does.
                CWalletTx* const stored{m_wallet->GetWalletTx(txid)};
                if (!stored || stored->isAbandoned()) return util::Error{reason};
                std::string error;
                try {
                    if (m_wallet->SubmitTxMemoryPoolAndRelay(*stored, error,
                                                             node::BroadcastMethod::MEMPOOL_AND_RELAY)) {
                        return tx;
                    }
                } catch (const std::exception& e) {
                    // Brings a throw to the same place as a plain refusal, where
                    // `SubmitTxMemoryPoolAndRelay` has filled `error` itself. Both are logged
                    // below and neither turns the send into a failure.
                    error = e.what();
                }
                m_wallet->WalletLogPrintf("Stored transaction %s is not broadcast yet: %s\n", txid.GetHex(), error);
                return tx;
            });
    }
    bool transactionCanBeAbandoned(const Txid& txid) override { return m_wallet->TransactionCanBeAbandoned(txid); }
    bool abandonTransaction(const Txid& txid) override
    {
        LOCK(m_wallet->cs_wallet);
        // The wallet's answer may hold no value; the interface knows only yes and no, so a missing
        // value counts as not abandoned.
        return m_wallet->AbandonTransaction(txid).value_or(false);
    }
    bool transactionCanBeBumped(const Txid& txid) override
    {
        return feebumper::TransactionCanBeBumped(*m_wallet, txid);
    }
    bool createBumpTransaction(const Txid& txid, const CCoinControl& coin_control, std::vector<bilingual_str>& errors,
                               CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override
    {
        const std::vector<CTxOut> outputs;
        return Caught(
            *m_wallet,
            [&] {
                // Only `OK` is success; the other results become false, with their reasons left in
                // `errors`. The handler below adds a thrown text to the same list, so the caller
                // looks in one place for both kinds of failure.
                return feebumper::CreateRateBumpTransaction(*m_wallet, txid, coin_control, errors, old_fee, new_fee,
                                                            mtx, /*require_mine=*/true,
                                                            outputs) == feebumper::Result::OK;
            },
            [&](const bilingual_str& reason) {
                errors.push_back(reason);
                return false;
            });
    }
    bool signBumpTransaction(CMutableTransaction& mtx) override { return feebumper::SignTransaction(*m_wallet, mtx); }
    bool commitBumpTransaction(const Txid& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                               Txid& bumped_txid) override
    {
        return Caught(
            *m_wallet,
            [&] {
                // `mtx` is moved from only when this lambda runs. If `Caught` refuses the call
                // because the node stops, the caller's transaction is still whole.
                return feebumper::CommitTransaction(*m_wallet, txid, std::move(mtx), errors, bumped_txid) ==
                       feebumper::Result::OK;
            },
            [&](const bilingual_str& reason) {
                errors.push_back(reason);
                return false;
            });
    }

    CTransactionRef getTx(const Txid& txid) override
    {
        LOCK(m_wallet->cs_wallet);
        const CWalletTx* wtx{m_wallet->GetWalletTx(txid)};
        // The reference shares ownership of the transaction, so the caller may go on using it
        // after the lock is released. Null means that the wallet does not know the id.
        return wtx ? wtx->GetCanonicalTx() : nullptr;
    }
    interfaces::WalletTx getWalletTx(const Txid& txid) override
    {
        LOCK(m_wallet->cs_wallet);
        const CWalletTx* wtx{m_wallet->GetWalletTx(txid)};
        // An unknown id gives a default `WalletTx`, whose `tx` is null; that is how the caller can
        // tell it from a found one.
        return wtx ? MakeWalletTx(*m_wallet, *wtx) : interfaces::WalletTx{};
    }
    std::set<interfaces::WalletTx> getWalletTxs() override
    {
        // One hold spans the whole loop, so the set shows the wallet at a single moment and
        // `mapWallet` cannot change under the iteration. The price is that other users of the
        // wallet wait until the last transaction is converted.
        LOCK(m_wallet->cs_wallet);
        std::set<interfaces::WalletTx> result;
        for (const auto& [txid, wtx] : m_wallet->mapWallet) {
            result.emplace(MakeWalletTx(*m_wallet, wtx));
        }
        return result;
    }
    bool tryGetTxStatus(const Txid& txid, interfaces::WalletTxStatus& tx_status, int& num_blocks,
                        int64_t& block_time) override
    {
        // Does not wait: a caller that polls gets false at once while another thread holds the
        // wallet. False also stands for an unknown id, and in both cases the output parameters are
        // untouched, so the caller can keep what it showed before.
        TRY_LOCK(m_wallet->cs_wallet, locked);
        if (!locked) return false;
        const CWalletTx* wtx{m_wallet->GetWalletTx(txid)};
        if (!wtx) return false;
        num_blocks = m_wallet->GetLastBlockHeight();
        block_time = -1;
        // The time belongs to the last block the wallet has processed, not to the block that holds
        // the transaction. The wallet counts on the chain knowing that block, so a failed lookup
        // is treated as a broken assumption and not as a missing status.
        CheckNonFatal(
            m_wallet->chain().findBlock(m_wallet->GetLastBlockHash(), interfaces::FoundBlock{}.time(block_time)));
        tx_status = MakeWalletTxStatus(*m_wallet, *wtx);
        return true;
    }
    interfaces::WalletTx getWalletTxDetails(const Txid& txid, interfaces::WalletTxStatus& tx_status,
                                            std::vector<std::string>& messages,
                                            std::vector<std::string>& payment_requests, bool& in_mempool,
                                            int& num_blocks) override
    {
        LOCK(m_wallet->cs_wallet);
        const CWalletTx* wtx{m_wallet->GetWalletTx(txid)};
        // An unknown id returns here with the output parameters unwritten, so only a result with a
        // transaction in it makes them meaningful. Otherwise status, messages and details are read
        // under the same hold and describe the same state.
        if (!wtx) return {};
        num_blocks = m_wallet->GetLastBlockHeight();
        in_mempool = wtx->InMempool();
        messages = wtx->m_messages;
        payment_requests = wtx->m_payment_requests;
        tx_status = MakeWalletTxStatus(*m_wallet, *wtx);
        return MakeWalletTx(*m_wallet, *wtx);
    }
    std::optional<common::PSBTError> fillPSBT(const PSBTFillOptions& options, size_t* n_signed,
                                              PartiallySignedTransaction& psbtx, bool& complete) override
    {
        // The wallet counts in an int while the interface hands out a `size_t`, hence the local
        // counter. It starts at 0 and is copied out before the error is returned, so `n_signed`,
        // if given, is set on failure too.
        int signed_inputs{0};
        const std::optional<common::PSBTError> error{m_wallet->FillPSBT(psbtx, options, complete, &signed_inputs)};
        if (n_signed) *n_signed = static_cast<size_t>(signed_inputs);
        return error;
    }

    interfaces::WalletBalances getBalances() override
    {
        // No lock is taken at this level; `tryGetBalances` calls this while it holds `cs_wallet`.
        // A minimum depth of 0 lets unconfirmed transactions count.
        const Balance balance{GetBalance(*m_wallet, /*min_depth=*/0, /*avoid_reuse=*/true,
                                         /*include_nonmempool=*/false)};
        return {
            .balance = balance.trusted,
            .unconfirmed_balance = balance.untrusted_pending,
            .immature_balance = balance.immature,
            .used_balance = balance.used,
            .nonmempool_balance = balance.nonmempool,
        };
    }
    bool tryGetBalances(interfaces::WalletBalances& balances, uint256& block_hash) override
    {
        TRY_LOCK(m_wallet->cs_wallet, locked);
        if (!locked) return false;
        // The hash and the balances are read under one hold, so the balances are those at exactly
        // this block. A caller can compare the hash with the one it saw last to learn whether the
        // block has changed. When the lock is busy, neither output is written.
        block_hash = m_wallet->GetLastBlockHash();
        balances = getBalances();
        return true;
    }
    CAmount getBalance() override { return getBalances().balance; }
    CAmount getAvailableBalance(const CCoinControl& coin_control) override
    {
        LOCK(m_wallet->cs_wallet);
        CAmount total{0};
        // The total has two parts: the coins picked by hand, and the wallet's other coins where
        // `coin_control` allows them. With 30000 picked and 70000 in other usable coins the answer
        // is 100000, or 30000 when other inputs are not allowed.
        if (coin_control.HasSelected()) {
            FastRandomContext rng;
            CoinSelectionParams params{rng};
            const util::Result<CoinsResult> selected{FetchSelectedInputs(*m_wallet, coin_control, params)};
            // If the picked inputs cannot be fetched, they add nothing and no error is reported;
            // the second part is still added.
            if (selected) total = selected->GetTotalAmount();
        }
        if (coin_control.m_allow_other_inputs) {
            // A smallest amount of 1 leaves out outputs of zero value, and `MAX_MONEY` as the
            // largest excludes no valid one. Locked coins and immature coinbase outputs stay out,
            // since a payment could not use them now.
            const CoinFilterParams filter{
                .min_amount = 1,
                .max_amount = MAX_MONEY,
                .min_sum_amount = MAX_MONEY,
                .max_count = 0,
                .include_immature_coinbase = false,
                .skip_locked = true,
                .check_truc_version = true,
            };
            total += AvailableCoins(*m_wallet, &coin_control, /*feerate=*/std::nullopt, filter).GetTotalAmount();
        }
        return total;
    }
    bool txinIsMine(const CTxIn& txin) override
    {
        LOCK(m_wallet->cs_wallet);
        return InputIsMine(*m_wallet, txin);
    }
    bool txoutIsMine(const CTxOut& txout) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->IsMine(txout);
    }
    CAmount getDebit(const CTxIn& txin) override
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->GetInputDebit(txin);
    }
    CAmount getCredit(const CTxOut& txout) override
    {
        LOCK(m_wallet->cs_wallet);
        return OutputGetCredit(*m_wallet, txout);
    }
    interfaces::WalletCoinsList listCoins() override
    {
        LOCK(m_wallet->cs_wallet);
        interfaces::WalletCoinsList result;
        for (const auto& [dest, coins] : ListCoins(*m_wallet)) {
            // Makes the group for the destination once, so that its coins are appended to the same
            // entry.
            auto& entry{result[dest]};
            for (const COutput& coin : coins) {
                entry.emplace_back(coin.outpoint, MakeWalletTxOut(*m_wallet, coin));
            }
        }
        return result;
    }
    std::vector<interfaces::WalletTxOut> getCoins(const std::vector<COutPoint>& outputs) override
    {
        LOCK(m_wallet->cs_wallet);
        std::vector<interfaces::WalletTxOut> result;
        result.reserve(outputs.size());
        for (const COutPoint& output : outputs) {
            // The entry is added before the checks, so the result has the length and order of
            // `outputs`. If the second of three outpoints is unknown, `result[1]` keeps its
            // default values and `result[2]` still belongs to the third.
            interfaces::WalletTxOut& coin{result.emplace_back()};
            const CWalletTx* wtx{m_wallet->GetWalletTx(output.hash)};
            // An outpoint comes from the caller and may name an output the transaction does not
            // have. With two outputs, `n` may be 0 or 1, and 2 is skipped here, before `at` would
            // throw.
            if (!wtx || output.n >= wtx->GetCanonicalTx()->vout.size()) continue;
            const int depth{m_wallet->GetTxDepthInMainChain(*wtx)};
            // A negative depth means that a block holds a conflicting transaction, so the coin
            // does not exist on this chain and its entry stays at the default. Depth 0, an
            // unconfirmed transaction, is filled in.
            if (depth >= 0) coin = MakeWalletTxOut(*m_wallet, *wtx, output.n, depth);
        }
        return result;
    }
    CAmount getRequiredFee(unsigned int tx_bytes) override { return GetRequiredFee(*m_wallet, tx_bytes); }
    CAmount getMinimumFee(unsigned int tx_bytes, const CCoinControl& coin_control, std::optional<int>* returned_target,
                          FeeReason* reason) override
    {
        // The rate is chosen once, and the target, the reason and the fee are read from that one
        // choice. Asking again for the fee could meet newer estimates, and the reason shown would
        // then not explain the amount. Both pointers may be null.
        const FeeRateChoice choice{GetMinimumFeeRate(*m_wallet, coin_control)};
        if (returned_target) *returned_target = choice.estimate_target;
        if (reason) *reason = choice.reason;
        return GetMinimumFee(choice, tx_bytes);
    }

    unsigned int getConfirmTarget() override { return m_wallet->m_tx_confirm_target; }
    bool hdEnabled() override { return m_wallet->IsHDEnabled(); }
    bool canGetAddresses() override { return m_wallet->CanGetAddresses(/*internal=*/false); }
    bool privateKeysDisabled() override { return m_wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    bool taprootEnabled() override
    {
        // Taproot addresses are encoded as bech32m, so the wallet can give them out exactly when
        // it has a key manager for receiving with that type.
        return m_wallet->GetScriptPubKeyMan(OutputType::BECH32M, /*internal=*/false) != nullptr;
    }
    bool hasExternalSigner() override { return m_wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER); }
    OutputType getDefaultAddressType() override { return m_wallet->m_address_type; }
    CAmount getDefaultMaxTxFee() override { return m_wallet->m_max_tx_fee; }

    std::vector<bilingual_str> remove() override
    {
        std::vector<bilingual_str> warnings;
        // `m_wallet` keeps its share of the wallet afterwards, so this object and the pointer from
        // `wallet()` remain valid until the interface itself is destroyed.
        RemoveWallet(m_context, m_wallet, /*load_on_start=*/false, warnings);
        return warnings;
    }

    std::unique_ptr<interfaces::Handler> handleUnload(UnloadFn fn) override
    {
        // The caller owns the returned handler, which carries the signal connection. The same
        // holds for the other handlers below.
        return interfaces::MakeSignalHandler(m_wallet->NotifyUnload.connect(fn));
    }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn fn) override
    {
        return interfaces::MakeSignalHandler(m_wallet->NotifyProgress.connect(fn));
    }
    std::unique_ptr<interfaces::Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        // The signal passes the wallet, which the interface's callback does not take, so the
        // lambda drops it. `fn` is captured by copy because the signal fires long after this call
        // has returned.
        return interfaces::MakeSignalHandler(m_wallet->NotifyStatusChanged.connect([fn](CWallet*) { fn(); }));
    }
    std::unique_ptr<interfaces::Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(m_wallet->NotifyAddressBookChanged.connect(
            [fn](const CTxDestination& address, const std::string& label, bool is_mine, AddressPurpose purpose,
                 ChangeType status) { fn(address, label, is_mine, purpose, status); }));
    }
    std::unique_ptr<interfaces::Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(m_wallet->NotifyTransactionChanged.connect(
            [fn](const Txid& txid, ChangeType status) { fn(txid, status); }));
    }
    std::unique_ptr<interfaces::Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(m_wallet->NotifyCanGetAddressesChanged.connect(fn));
    }

    // Hands out a plain pointer without ownership: it may be used only while something, such as
    // this object, still holds the wallet.
    CWallet* wallet() override { return m_wallet.get(); }

    util::Result<std::string> exportWatchOnlyWallet(const fs::path& destination) override
    {
        return Caught(*m_wallet, [&]() -> util::Result<std::string> {
            LOCK(m_wallet->cs_wallet);
            // Done before the export, since the copy has no private keys and a descriptor that
            // cannot expand without them reaches only as far as the exported cache. The outcome is
            // ignored, so a top-up that merely reports failure still lets the keys derived so far
            // be exported. A top-up that throws ends the export through `Caught`. The lock taken
            // above covers both steps, and `ExportWatchOnlyWallet` requires it.
            std::ignore = m_wallet->TopUpKeyPool();
            return ExportWatchOnlyWallet(*m_wallet, destination, m_context);
        });
    }

private:
    /// `tx` without its signatures, which a signer adds after the creation.
    static Txid Unsigned(const CTransaction& tx)
    {
        // Works on a copy, so `tx` keeps its signatures. Script signatures count towards a
        // transaction's id, so a signed legacy input would otherwise give another id than the one
        // noted at creation. With them cleared, the unsigned and the signed form give the same
        // value. A change to an input's sequence, an output or the lock time still gives a
        // different one.
        CMutableTransaction bare{tx};
        for (CTxIn& txin : bare.vin) {
            txin.scriptSig.clear();
            txin.scriptWitness.SetNull();
        }
        return bare.GetHash();
    }

    // Held by reference, so the context has to outlive this object.
    WalletContext& m_context;
    const std::shared_ptr<CWallet> m_wallet;
    // Guards the set below on its own, so that the lookup in `commitTransaction` does not need the
    // wallet's lock. Where both are held, `cs_wallet` comes first.
    Mutex m_made_mutex;
    /// The transactions made here, unsigned, whose lock time the wallet chose, until they are committed.
    std::set<Txid> m_lock_time_chosen GUARDED_BY(m_made_mutex);
};

} // namespace

std::unique_ptr<interfaces::Wallet> MakeWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    // A null wallet gives a null interface, so the methods above can use `m_wallet` without
    // testing it.
    return wallet ? std::make_unique<WalletImpl>(context, wallet) : nullptr;
}

} // namespace wallet
