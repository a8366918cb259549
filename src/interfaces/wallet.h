#pragma once

#include "interfaces/chain_client.h"
#include "interfaces/change_type.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "primitives/transaction.h"
#include "psbt/psbt_error.h"
#include "support/secure_allocator.h"
#include "util/amount.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/translation.h"
#include "util/uint256.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ArgsManager;
class CKeyID;
class CPubKey;
class CScript;
class PartiallySignedTransaction;
struct PSBTFillOptions;
enum class FeeReason;
enum class SigningResult;

namespace wallet {
class CCoinControl;
class CWallet;
struct CRecipient;
struct CreatedTransactionResult;
struct WalletContext;
enum class AddressPurpose;
} // namespace wallet

namespace interfaces {

class Chain;
class Handler;
class Wallet;

/// One entry of a wallet's address book, as the address list shows it.
struct WalletAddress {
    CTxDestination dest;
    bool is_mine;
    /// An entry stored without a purpose shows as received when the wallet owns it, else as sent.
    wallet::AddressPurpose purpose;
    std::string name;
};

/// The five parts of a wallet's balance.
struct WalletBalances {
    CAmount balance{0};
    CAmount unconfirmed_balance{0};
    CAmount immature_balance{0};
    CAmount used_balance{0};
    CAmount nonmempool_balance{0};

    friend bool operator==(const WalletBalances&, const WalletBalances&) = default;
};

/// A summary of one wallet transaction, taken under the wallet's lock, that shares nothing with the wallet but the
/// immutable transaction. An unknown transaction gives the empty summary: null `tx`, no outputs, nothing owned.
struct WalletTx {
    CTransactionRef tx;
    std::vector<bool> input_is_mine;
    std::vector<bool> output_is_mine;
    std::vector<bool> output_is_change;
    /// Whatever the output script's destination is, `CNoDestination` included.
    std::vector<CTxDestination> output_address;
    std::vector<bool> output_address_is_mine;
    CAmount credit{0};
    CAmount debit{0};
    CAmount change{0};
    int64_t time{0};
    std::optional<std::string> from;
    std::optional<std::string> message;
    std::optional<std::string> comment;
    std::optional<std::string> comment_to;
    bool is_coinbase{false};

    /// Orders by transaction id taken as 32 raw bytes, so that a set holds one summary per transaction.
    bool operator<(const WalletTx& other) const { return tx->GetHash() < other.tx->GetHash(); }
};

/// Where a wallet transaction stands in the chain.
struct WalletTxStatus {
    /// The height of the block that confirms the transaction, or of the block that conflicts with it; the largest
    /// 32-bit value for every other state.
    int block_height;
    int blocks_to_maturity;
    int depth_in_main_chain;
    unsigned int time_received;
    uint32_t lock_time;
    bool is_trusted;
    bool is_abandoned;
    bool is_coinbase;
    bool is_in_main_chain;
};

/// One output that the wallet knows of. An unknown output is the null output with depth -1.
struct WalletTxOut {
    CTxOut txout;
    int64_t time{0};
    int depth_in_main_chain{-1};
    bool is_spent{false};
};

/// What a migration made: the migrated wallet, the names of the companion wallets it created, and the backup of the
/// wallet as it was.
struct WalletMigrationResult {
    std::unique_ptr<Wallet> wallet;
    std::optional<std::string> watchonly_wallet_name;
    std::optional<std::string> solvables_wallet_name;
    fs::path backup_path;
    /// What the caller should know of a migration that went through.
    std::vector<bilingual_str> warnings;
};

/// The coins of a wallet by destination, locked ones included.
using WalletCoinsList = std::map<CTxDestination, std::vector<std::tuple<COutPoint, WalletTxOut>>>;

/// One loaded wallet, as the graphical program reaches it. Any thread may call any member. The interface keeps its
/// wallet alive, even after the wallet is unloaded, until the interface is destroyed.
///
/// Members that read or change the wallet's state take its lock for the whole call; the two `tryGet` polls never
/// wait for it and answer false while another thread holds it. A subscriber's function runs on the thread that raises
/// the event, with that thread's locks held (the wallet's, or the registry's while a wallet is being added), so it
/// must not wait for the wallet and should hand the event to a thread of its own.
class Wallet
{
public:
    virtual ~Wallet() = default;

    /// False when the wallet is already encrypted, has no private keys, or could not be encrypted. True once the
    /// encryption has committed; what failed after that is added to `warnings`.
    virtual bool encryptWallet(const SecureString& wallet_passphrase, std::vector<bilingual_str>& warnings) = 0;
    virtual bool isCrypted() = 0;
    virtual bool lock() = 0;
    virtual bool unlock(const SecureString& wallet_passphrase) = 0;
    virtual bool isLocked() = 0;
    virtual bool changeWalletPassphrase(const SecureString& old_wallet_passphrase,
                                        const SecureString& new_wallet_passphrase) = 0;
    /// A running rescan stops at its next check.
    virtual void abortRescan() = 0;
    /// Copies the wallet's file to `filename`; fails with the reason for the user, a full disk among them.
    virtual util::Result<void> backupWallet(const std::string& filename) = 0;
    /// Empty for the default wallet.
    virtual std::string getWalletName() = 0;

    /// A fresh receiving address, entered in the address book with `label`.
    virtual util::Result<CTxDestination> getNewDestination(OutputType type, const std::string& label) = 0;
    /// False when no key manager of the wallet can solve `script` or knows the key.
    virtual bool getPubKey(const CScript& script, const CKeyID& address, CPubKey& pub_key) = 0;
    /// On success `str_sig` holds the signature in Base64.
    virtual SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) = 0;
    virtual bool isSpendable(const CTxDestination& dest) = 0;
    virtual bool setAddressBook(const CTxDestination& dest, const std::string& name,
                                const std::optional<wallet::AddressPurpose>& purpose) = 0;
    virtual bool delAddressBook(const CTxDestination& dest) = 0;
    /// False, leaving the outputs alone, when the book has no labelled entry for `dest`. Either output may be null.
    virtual bool getAddress(const CTxDestination& dest, std::string* name, wallet::AddressPurpose* purpose) = 0;
    /// Every labelled entry, in destination order.
    virtual std::vector<WalletAddress> getAddresses() = 0;
    virtual std::vector<std::string> getAddressReceiveRequests() = 0;
    /// An empty `value` removes the request.
    virtual bool setAddressReceiveRequest(const CTxDestination& dest, const std::string& id,
                                          const std::string& value) = 0;
    /// Shows the address on the external signer that holds its key.
    virtual util::Result<void> displayAddress(const CTxDestination& dest) = 0;
    /// `write_to_db` keeps the lock across restarts.
    virtual bool lockCoin(const COutPoint& output, bool write_to_db) = 0;
    virtual bool unlockCoin(const COutPoint& output) = 0;
    virtual bool isLockedCoin(const COutPoint& output) = 0;
    /// Appends to `outputs`.
    virtual void listLockedCoins(std::vector<COutPoint>& outputs) = 0;

    virtual util::Result<wallet::CreatedTransactionResult>
    createTransaction(const std::vector<wallet::CRecipient>& recipients, const wallet::CCoinControl& coin_control,
                      bool sign, std::optional<unsigned int> change_pos) = 0;
    /// Stores and broadcasts `tx` with the given messages; fails, having broadcast nothing, when it cannot be stored.
    /// Answers the transaction stored: `tx`, or, when the node's chain went back below the lock time that the wallet
    /// chose for it in `createTransaction`, the same payment made again and signed with a lock time at the node's tip.
    virtual util::Result<CTransactionRef> commitTransaction(CTransactionRef tx, std::vector<std::string> messages) = 0;
    virtual bool transactionCanBeAbandoned(const Txid& txid) = 0;
    virtual bool abandonTransaction(const Txid& txid) = 0;
    virtual bool transactionCanBeBumped(const Txid& txid) = 0;
    /// A replacement that pays a higher fee and keeps the outputs of the one it replaces. A failure appends to
    /// `errors`.
    virtual bool createBumpTransaction(const Txid& txid, const wallet::CCoinControl& coin_control,
                                       std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                       CMutableTransaction& mtx) = 0;
    virtual bool signBumpTransaction(CMutableTransaction& mtx) = 0;
    virtual bool commitBumpTransaction(const Txid& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                                       Txid& bumped_txid) = 0;

    /// Null for a transaction that the wallet does not hold.
    virtual CTransactionRef getTx(const Txid& txid) = 0;
    virtual WalletTx getWalletTx(const Txid& txid) = 0;
    virtual std::set<WalletTx> getWalletTxs() = 0;
    /// False at once, touching nothing, while another thread holds the wallet, and for an unknown transaction.
    /// `block_time` is the time of the wallet's last processed block.
    virtual bool tryGetTxStatus(const Txid& txid, WalletTxStatus& tx_status, int& num_blocks, int64_t& block_time) = 0;
    /// The empty summary, touching no output, for an unknown transaction.
    virtual WalletTx getWalletTxDetails(const Txid& txid, WalletTxStatus& tx_status, std::vector<std::string>& messages,
                                        std::vector<std::string>& payment_requests, bool& in_mempool,
                                        int& num_blocks) = 0;
    /// `n_signed` may be null.
    virtual std::optional<common::PSBTError> fillPSBT(const PSBTFillOptions& options, size_t* n_signed,
                                                      PartiallySignedTransaction& psbtx, bool& complete) = 0;

    virtual WalletBalances getBalances() = 0;
    /// False at once while another thread holds the wallet. Otherwise the balances are those of the wallet at
    /// `block_hash`, its last processed block.
    virtual bool tryGetBalances(WalletBalances& balances, uint256& block_hash) = 0;
    /// The trusted part of the balance.
    virtual CAmount getBalance() = 0;
    /// What the coin control lets a spend use: its pre-selected inputs, and the wallet's other spendable coins when
    /// it allows them.
    virtual CAmount getAvailableBalance(const wallet::CCoinControl& coin_control) = 0;
    virtual bool txinIsMine(const CTxIn& txin) = 0;
    virtual bool txoutIsMine(const CTxOut& txout) = 0;
    virtual CAmount getDebit(const CTxIn& txin) = 0;
    virtual CAmount getCredit(const CTxOut& txout) = 0;
    virtual WalletCoinsList listCoins() = 0;
    /// One element for each outpoint, in order; an unknown or conflicted outpoint gives the unknown output.
    virtual std::vector<WalletTxOut> getCoins(const std::vector<COutPoint>& outputs) = 0;
    virtual CAmount getRequiredFee(unsigned int tx_bytes) = 0;
    /// The fee of `tx_bytes` at the wallet's rate under `coin_control`. When given, `returned_target` receives the
    /// confirmation target that a fee estimate was made for (none when no estimate was used), and `reason` why the
    /// rate was chosen.
    virtual CAmount getMinimumFee(unsigned int tx_bytes, const wallet::CCoinControl& coin_control,
                                  std::optional<int>* returned_target, FeeReason* reason) = 0;

    virtual unsigned int getConfirmTarget() = 0;
    virtual bool hdEnabled() = 0;
    /// Whether receiving addresses can still be handed out.
    virtual bool canGetAddresses() = 0;
    virtual bool privateKeysDisabled() = 0;
    virtual bool taprootEnabled() = 0;
    virtual bool hasExternalSigner() = 0;
    virtual OutputType getDefaultAddressType() = 0;
    virtual CAmount getDefaultMaxTxFee() = 0;

    /// Unloads the wallet and takes it off the list loaded at start-up. The interface stays usable. Returns what the
    /// wallet's file or the list did not keep, as warnings.
    virtual std::vector<bilingual_str> remove() = 0;

    using UnloadFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleUnload(UnloadFn fn) = 0;
    using ShowProgressFn = std::function<void(const std::string& title, int progress)>;
    virtual std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) = 0;
    using StatusChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) = 0;
    using AddressBookChangedFn = std::function<void(const CTxDestination& address, const std::string& label,
                                                    bool is_mine, wallet::AddressPurpose purpose, ChangeType status)>;
    virtual std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) = 0;
    using TransactionChangedFn = std::function<void(const Txid& txid, ChangeType status)>;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;
    using CanGetAddressesChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn fn) = 0;

    /// The wallet object itself, owned by the interface and the wallets' registry.
    virtual wallet::CWallet* wallet() = 0;

    /// Writes a copy of the wallet without private keys to `destination`, and returns the path it wrote.
    virtual util::Result<std::string> exportWatchOnlyWallet(const fs::path& destination) = 0;
};

/// The wallets of the process as a whole: the node drives it through start-up and shutdown as a chain client, and
/// the graphical program creates, loads, restores, migrates and lists wallets through it. Any thread may call the
/// wallet operations.
class WalletLoader : public ChainClient
{
public:
    /// A new wallet in the wallets directory, loaded and added to the list loaded at start-up. `warnings` is
    /// appended to in both outcomes.
    virtual util::Result<std::unique_ptr<Wallet>> createWallet(const std::string& name, const SecureString& passphrase,
                                                               uint64_t wallet_creation_flags,
                                                               std::vector<bilingual_str>& warnings) = 0;
    virtual util::Result<std::unique_ptr<Wallet>> loadWallet(const std::string& name,
                                                             std::vector<bilingual_str>& warnings) = 0;
    virtual std::string getWalletDir() = 0;
    /// Copies `backup_file` into a new wallet named `wallet_name`. Success with a null wallet when `load_after_restore`
    /// is false.
    virtual util::Result<std::unique_ptr<Wallet>> restoreWallet(const fs::path& backup_file,
                                                                const std::string& wallet_name,
                                                                std::vector<bilingual_str>& warnings,
                                                                bool load_after_restore) = 0;
    /// Converts an old-format wallet, which need not be loaded, into the current format.
    virtual util::Result<WalletMigrationResult> migrateWallet(const std::string& name, const SecureString& passphrase,
                                                              bool load) = 0;
    /// A loaded wallet answers from memory; any other is read from its file. False for a wallet that cannot be opened.
    virtual bool isEncrypted(const std::string& wallet_name) = 0;
    /// The wallets found in the wallets directory, as (path, format) pairs.
    virtual std::vector<std::pair<std::string, std::string>> listWalletDir() = 0;
    /// The loaded wallets, in the order in which they were loaded.
    virtual std::vector<std::unique_ptr<Wallet>> getWallets() = 0;

    using LoadWalletFn = std::function<void(std::unique_ptr<Wallet> wallet)>;
    /// `fn` runs for every wallet loaded from now until the handler goes.
    virtual std::unique_ptr<Handler> handleLoadWallet(LoadWalletFn fn) = 0;

    /// The wallets' registry, for the wallet's own commands.
    virtual wallet::WalletContext* context() = 0;
};

} // namespace interfaces

namespace wallet {

/// Null for a null wallet.
std::unique_ptr<interfaces::Wallet> MakeWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

/// `chain` and `args` must outlive the loader.
std::unique_ptr<interfaces::WalletLoader> MakeWalletLoader(interfaces::Chain& chain, ArgsManager& args);

} // namespace wallet
