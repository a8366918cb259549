#pragma once

#include "interfaces/wallet.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "support/secure_allocator.h"
#include "util/uint256.h"
#include "wallet/address_book.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class AddressTableModel;
class ClientModel;
class OptionsModel;
class PlatformStyle;
class PreparedTransaction;
class QTimer;
class RecentRequestsTableModel;
class TransactionTableModel;

namespace interfaces {
class Handler;
class Node;
} // namespace interfaces

namespace wallet {
class CCoinControl;
} // namespace wallet

/// One loaded wallet as the windows see it: its state, its balances polled every 250 ms, its notifications as Qt
/// signals on the GUI thread, its three table models, and sending. Lives on the GUI thread once the wallet controller
/// has moved it there; every member is used on that thread only, while the wallet's callbacks merely post to it.
class WalletModel : public QObject
{
    Q_OBJECT

public:
    enum StatusCode {
        OK,
        InvalidAmount,
        InvalidAddress,
        AmountExceedsBalance,
        DuplicateAddress,
        TransactionCreationFailed,
        AbsurdFee,
    };

    enum EncryptionStatus {
        NoKeys,
        Unencrypted,
        Locked,
        Unlocked,
    };

    struct SendCoinsReturn {
        SendCoinsReturn(StatusCode status_in = OK) : status{status_in} {}
        StatusCode status;
    };

    /// Held while an operation needs the private keys; when it ends it locks the wallet again if the request that
    /// made it unlocked the wallet.
    class UnlockContext
    {
    public:
        UnlockContext(WalletModel* wallet, bool valid, bool relock);
        ~UnlockContext();
        UnlockContext(UnlockContext&& other) noexcept;
        UnlockContext& operator=(UnlockContext&& other) noexcept;
        UnlockContext(const UnlockContext&) = delete;
        UnlockContext& operator=(const UnlockContext&) = delete;

        bool isValid() const { return m_valid; }

    private:
        WalletModel* m_wallet;
        bool m_valid;
        bool m_relock;
    };

    /// Takes `wallet`; `client_model` and `platform_style` must outlive the model.
    WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                const PlatformStyle* platform_style, QObject* parent = nullptr);
    ~WalletModel() override;

    OptionsModel* getOptionsModel() const { return m_options_model; }
    AddressTableModel* getAddressTableModel() const { return m_address_table_model; }
    TransactionTableModel* getTransactionTableModel() const { return m_transaction_table_model; }
    RecentRequestsTableModel* getRecentRequestsTableModel() const { return m_recent_requests_table_model; }
    interfaces::Node& node() const { return m_node; }
    interfaces::Wallet& wallet() const { return *m_wallet; }
    /// A null model also stops the balance poll for good.
    void setClientModel(ClientModel* client_model);
    /// Puts a new address table model in place; views holding the former one keep it.
    void refresh(bool pk_hash_only = false);

    EncryptionStatus getEncryptionStatus() const;
    interfaces::WalletBalances getCachedBalance() const { return m_cached_balances; }
    /// From the cache unless `coin_control` has coins selected.
    CAmount getAvailableBalance(const wallet::CCoinControl* coin_control);
    /// True when `address` is a valid address of the current network.
    bool validateAddress(const QString& address) const;
    QString getWalletName() const;
    QString getDisplayName() const;
    bool isMultiwallet() const;
    /// Shows the address on the wallet's external signer; failures are shown in a message box.
    void displayAddress(const std::string& address) const;
    /// The tip at which the balances were last computed: the client model's best block, zero without one.
    uint256 getLastBlockProcessed() const;

    /// Checks the recipients and has the wallet create the transaction, storing it and its fee in `transaction`.
    SendCoinsReturn prepareTransaction(PreparedTransaction& transaction, const wallet::CCoinControl& coin_control);
    /// Commits a transaction made by `prepareTransaction`, records its recipients in the address book and emits
    /// `coinsSent` for each. False, with the reason shown in a message, when the wallet could not store it.
    [[nodiscard]] bool sendCoins(PreparedTransaction& transaction);
    /// Replaces `hash` by a transaction that pays a higher fee once the user has confirmed the fees, or copies the
    /// unsigned replacement to the clipboard as a PSBT. Runs the confirmation modally and may ask for the pass phrase;
    /// a wallet it unlocked is locked again. False, with every failure shown, when nothing was done; a cancelled
    /// question or unlock is no failure and shows nothing.
    bool bumpFee(Txid hash, Txid& new_hash);

    /// What failed after the encryption committed is added to `warnings`, beside success.
    bool setWalletEncrypted(const SecureString& passphrase, std::vector<bilingual_str>& warnings);
    /// Exceptions of the unlock reach the caller.
    bool setWalletLocked(bool locked, const SecureString& pass_phrase = SecureString());
    bool changePassphrase(const SecureString& old_pass, const SecureString& new_pass);

    /// May show the pass-phrase dialog through `requireUnlock`; on the GUI thread only.
    UnlockContext requestUnlock();

Q_SIGNALS:
    void balanceChanged(const interfaces::WalletBalances& balances);
    void encryptionStatusChanged();
    /// Its receiver asks for the pass phrase modally, so the emission returns once the user answered.
    void requireUnlock();
    void message(const QString& title, const QString& message, unsigned int style);
    void coinsSent(WalletModel* wallet, SendCoinsRecipient recipient, QByteArray transaction);
    void showProgress(const QString& title, int nProgress);
    void unload();
    void canGetAddressesChanged();
    void timerTimeout();

public Q_SLOTS:
    /// Must run on the thread that owns the model.
    void startPollBalance();
    void updateStatus();
    void updateTransaction();
    void updateAddressBook(const QString& address, const QString& label, bool isMine, wallet::AddressPurpose purpose,
                           int status);
    void pollBalanceChanged();

private:
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    void checkBalanceChanged(const interfaces::WalletBalances& new_balances);

    std::unique_ptr<interfaces::Wallet> m_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_unload;
    std::unique_ptr<interfaces::Handler> m_handler_status_changed;
    std::unique_ptr<interfaces::Handler> m_handler_address_book_changed;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_can_get_addrs_changed;
    ClientModel* m_client_model;
    interfaces::Node& m_node;
    bool m_force_check_balance_changed{false};
    OptionsModel* m_options_model;
    AddressTableModel* m_address_table_model{nullptr};
    TransactionTableModel* m_transaction_table_model{nullptr};
    RecentRequestsTableModel* m_recent_requests_table_model{nullptr};
    interfaces::WalletBalances m_cached_balances;
    EncryptionStatus m_recorded_status{Unencrypted};
    QTimer* m_timer;
    uint256 m_cached_last_update_tip;
};

Q_DECLARE_METATYPE(wallet::AddressPurpose)
Q_DECLARE_METATYPE(interfaces::WalletBalances)
