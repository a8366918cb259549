/*
 * Replaces a wallet with gMock methods and offers a helper that gives its notification
 * subscriptions a working default. Answers come from the test's ON_CALL and EXPECT_CALL; a method
 * without one returns the default value of its result type and leaves output arguments as they
 * were. The methods share no state, so unlocking the mock, for instance, does not change what it
 * says about being locked. The helper has to run before the code under test subscribes, since
 * actions apply only to calls made after they are set.
 */
#pragma once

#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "psbt/psbt.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <gmock/gmock.h>

namespace interfaces {

/// A wallet interface whose calls the test sets up and checks.
class MockWallet : public Wallet
{
public:
    MOCK_METHOD(bool, encryptWallet, (const SecureString&, std::vector<bilingual_str>&), (override));
    // The default here is false, as it is for isLocked, so a mock with no actions presents itself
    // as an unencrypted, unlocked wallet.
    MOCK_METHOD(bool, isCrypted, (), (override));
    MOCK_METHOD(bool, lock, (), (override));
    MOCK_METHOD(bool, unlock, (const SecureString&), (override));
    MOCK_METHOD(bool, isLocked, (), (override));
    MOCK_METHOD(bool, changeWalletPassphrase, (const SecureString&, const SecureString&), (override));
    MOCK_METHOD(void, abortRescan, (), (override));
    MOCK_METHOD(util::Result<void>, backupWallet, (const std::string&), (override));
    MOCK_METHOD(std::string, getWalletName, (), (override));
    // gMock can make up a return value only for a type that is default constructible. Where a
    // result type is not, a test that reaches the call has to give an action, or gMock reports the
    // missing default and stops.
    MOCK_METHOD(util::Result<CTxDestination>, getNewDestination, (OutputType, const std::string&), (override));
    MOCK_METHOD(bool, getPubKey, (const CScript&, const CKeyID&, CPubKey&), (override));
    MOCK_METHOD(SigningResult, signMessage, (const std::string&, const PKHash&, std::string&), (override));
    MOCK_METHOD(bool, isSpendable, (const CTxDestination&), (override));
    MOCK_METHOD(bool, setAddressBook,
                (const CTxDestination&, const std::string&, const std::optional<wallet::AddressPurpose>&), (override));
    MOCK_METHOD(bool, delAddressBook, (const CTxDestination&), (override));
    // The last two arguments are output pointers. An action that fills them uses SetArgPointee<1>
    // and SetArgPointee<2>, counting from 0, and has to allow for callers that pass null for a
    // value they do not want.
    MOCK_METHOD(bool, getAddress, (const CTxDestination&, std::string*, wallet::AddressPurpose*), (override));
    MOCK_METHOD(std::vector<WalletAddress>, getAddresses, (), (override));
    MOCK_METHOD(std::vector<std::string>, getAddressReceiveRequests, (), (override));
    MOCK_METHOD(bool, setAddressReceiveRequest, (const CTxDestination&, const std::string&, const std::string&),
                (override));
    MOCK_METHOD(util::Result<void>, displayAddress, (const CTxDestination&), (override));
    MOCK_METHOD(bool, lockCoin, (const COutPoint&, bool), (override));
    MOCK_METHOD(bool, unlockCoin, (const COutPoint&), (override));
    MOCK_METHOD(bool, isLockedCoin, (const COutPoint&), (override));
    MOCK_METHOD(void, listLockedCoins, (std::vector<COutPoint>&), (override));
    MOCK_METHOD(util::Result<wallet::CreatedTransactionResult>, createTransaction,
                (const std::vector<wallet::CRecipient>&, const wallet::CCoinControl&, bool,
                 std::optional<unsigned int>),
                (override));
    MOCK_METHOD(util::Result<CTransactionRef>, commitTransaction, (CTransactionRef, std::vector<std::string>),
                (override));
    MOCK_METHOD(bool, transactionCanBeAbandoned, (const Txid&), (override));
    MOCK_METHOD(bool, abandonTransaction, (const Txid&), (override));
    MOCK_METHOD(bool, transactionCanBeBumped, (const Txid&), (override));
    // The arguments from index 2 to 5 are non-const references that an action can fill. Returning
    // true alone leaves the errors, both amounts and the transaction as the caller had them.
    MOCK_METHOD(bool, createBumpTransaction,
                (const Txid&, const wallet::CCoinControl&, std::vector<bilingual_str>&, CAmount&, CAmount&,
                 CMutableTransaction&),
                (override));
    MOCK_METHOD(bool, signBumpTransaction, (CMutableTransaction&), (override));
    // The transaction arrives as an rvalue reference. An action that wants to keep it must take it
    // by `&&` and move or copy it out before returning, because the reference ends with the call.
    MOCK_METHOD(bool, commitBumpTransaction, (const Txid&, CMutableTransaction&&, std::vector<bilingual_str>&, Txid&),
                (override));
    MOCK_METHOD(CTransactionRef, getTx, (const Txid&), (override));
    MOCK_METHOD(WalletTx, getWalletTx, (const Txid&), (override));
    MOCK_METHOD(std::set<WalletTx>, getWalletTxs, (), (override));
    // By default this returns false and leaves the status and both numbers untouched, so a caller
    // sees a failed attempt and not a status of zeros.
    MOCK_METHOD(bool, tryGetTxStatus, (const Txid&, WalletTxStatus&, int&, int64_t&), (override));
    MOCK_METHOD(WalletTx, getWalletTxDetails,
                (const Txid&, WalletTxStatus&, std::vector<std::string>&, std::vector<std::string>&, bool&, int&),
                (override));
    // The default result is an empty optional, which carries no PSBTError, yet the `bool&`
    // argument and the transaction are not written. A test that depends on completion must set
    // that flag itself.
    MOCK_METHOD(std::optional<common::PSBTError>, fillPSBT,
                (const PSBTFillOptions&, size_t*, PartiallySignedTransaction&, bool&), (override));
    MOCK_METHOD(WalletBalances, getBalances, (), (override));
    MOCK_METHOD(bool, tryGetBalances, (WalletBalances&, uint256&), (override));
    MOCK_METHOD(CAmount, getBalance, (), (override));
    MOCK_METHOD(CAmount, getAvailableBalance, (const wallet::CCoinControl&), (override));
    MOCK_METHOD(bool, txinIsMine, (const CTxIn&), (override));
    MOCK_METHOD(bool, txoutIsMine, (const CTxOut&), (override));
    MOCK_METHOD(CAmount, getDebit, (const CTxIn&), (override));
    MOCK_METHOD(CAmount, getCredit, (const CTxOut&), (override));
    MOCK_METHOD(WalletCoinsList, listCoins, (), (override));
    MOCK_METHOD(std::vector<WalletTxOut>, getCoins, (const std::vector<COutPoint>&), (override));
    MOCK_METHOD(CAmount, getRequiredFee, (unsigned int), (override));
    MOCK_METHOD(CAmount, getMinimumFee, (unsigned int, const wallet::CCoinControl&, std::optional<int>*, FeeReason*),
                (override));
    MOCK_METHOD(unsigned int, getConfirmTarget, (), (override));
    MOCK_METHOD(bool, hdEnabled, (), (override));
    MOCK_METHOD(bool, canGetAddresses, (), (override));
    MOCK_METHOD(bool, privateKeysDisabled, (), (override));
    MOCK_METHOD(bool, taprootEnabled, (), (override));
    MOCK_METHOD(bool, hasExternalSigner, (), (override));
    MOCK_METHOD(OutputType, getDefaultAddressType, (), (override));
    MOCK_METHOD(CAmount, getDefaultMaxTxFee, (), (override));
    MOCK_METHOD(std::vector<bilingual_str>, remove, (), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleUnload, (UnloadFn), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleShowProgress, (ShowProgressFn), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleStatusChanged, (StatusChangedFn), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleAddressBookChanged, (AddressBookChangedFn), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleTransactionChanged, (TransactionChangedFn), (override));
    MOCK_METHOD(std::unique_ptr<Handler>, handleCanGetAddressesChanged, (CanGetAddressesChangedFn), (override));
    // Null unless the test sets an action, so code that goes through this pointer to a real wallet
    // needs one.
    MOCK_METHOD(wallet::CWallet*, wallet, (), (override));
    MOCK_METHOD(util::Result<std::string>, exportWatchOnlyWallet, (const fs::path&), (override));
};

/// Lets `wallet` hand out do-nothing handlers for its notifications, as a wallet model asks for them all.
inline void StubNotificationHandlers(MockWallet& wallet)
{
    using testing::_;
    // Takes whatever callback it is given and drops it, so a test that wants to fire a
    // notification must set its own action for that method. It builds a new handler on each call
    // because a unique_ptr cannot be copied, which rules out one stored return value for repeated
    // subscriptions.
    const auto handler = [](auto&&...) { return MakeCleanupHandler([] {}); };
    // ON_CALL sets an answer without requiring the call, so a wallet that is never subscribed to
    // still passes. A later ON_CALL for the same method takes precedence, which lets a test stub
    // all six first and then replace one.
    ON_CALL(wallet, handleUnload(_)).WillByDefault(handler);
    ON_CALL(wallet, handleShowProgress(_)).WillByDefault(handler);
    ON_CALL(wallet, handleStatusChanged(_)).WillByDefault(handler);
    ON_CALL(wallet, handleAddressBookChanged(_)).WillByDefault(handler);
    ON_CALL(wallet, handleTransactionChanged(_)).WillByDefault(handler);
    ON_CALL(wallet, handleCanGetAddressesChanged(_)).WillByDefault(handler);
}

} // namespace interfaces
