#pragma once

#include "interfaces/wallet.h"
#include "qt/widgets/quorvaneunits.h"

#include <QAbstractItemDelegate>
#include <QFont>
#include <QMap>
#include <QModelIndex>
#include <QWidget>

#include <memory>
#include <optional>

class ClientModel;
class PlatformStyle;
class TransactionFilterProxy;
class WalletModel;

namespace Ui {
class OverviewPage;
} // namespace Ui

/// Paints one recent transaction: its icon, then the date and amount over the address or label, which is shortened when
/// the row is too narrow for it, an address in its middle and a label at its end. It measures the date and amount that
/// it paints and asks the view again for a row whose width changed.
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    TxViewDelegate(const PlatformStyle* platform_style, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QuorvaneUnit m_unit{QuorvaneUnit::QZN};

Q_SIGNALS:
    void width_changed(const QModelIndex& index) const;

private:
    const PlatformStyle* const m_platform_style;
    /// Row number to the text width that its last paint needed.
    mutable QMap<int, int> m_minimum_width;
};

/// The first page of a wallet: its balances, the node's warnings and the five most recent transactions.
class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~OverviewPage() override;

    void setClientModel(ClientModel* client_model);
    void setWalletModel(WalletModel* wallet_model);
    void showOutOfSyncWarning(bool fShow);

    /// How many recent transactions are shown.
    static constexpr int NUM_ITEMS{5};

Q_SIGNALS:
    void transactionClicked(const QModelIndex& index);
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void setBalance(const interfaces::WalletBalances& balances);
    /// Masks the amounts and hides the list; needs both models.
    void setPrivacy(bool privacy);

protected:
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void LimitTransactionRows();
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);
    void setMonospacedFont(const QFont& font);

private:
    void setWarningIcons();

    Ui::OverviewPage* m_ui;
    ClientModel* m_client_model{nullptr};
    WalletModel* m_wallet_model{nullptr};
    bool m_privacy{false};
    /// The font of the amounts, once the options have given one.
    std::optional<QFont> m_money_font;
    const PlatformStyle* const m_platform_style;
    TxViewDelegate* m_tx_delegate;
    std::unique_ptr<TransactionFilterProxy> m_filter;
};
