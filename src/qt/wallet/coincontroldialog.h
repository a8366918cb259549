#pragma once

#include "util/amount.h"

#include <QDialog>

#include <vector>

class WalletModel;

namespace wallet {
class CCoinControl;
} // namespace wallet

/// The coin control dialog, where the user picks by hand which coins a payment spends.
///
/// So far this holds the summary of a pick, which the send page shows too; the dialog's own tree of coins is still
/// to come.
class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    /// Estimates the payment that the coins picked in `coin_control` would fund and writes quantity, amount, fee,
    /// amount after fee, size and change into the labels of `dialog` that bear the summary's object names. Picked
    /// coins spent elsewhere leave the pick; coins the wallet cannot place stay picked but are not counted.
    static void refreshSummary(wallet::CCoinControl& coin_control, WalletModel* model, QDialog* dialog);

    /// One amount per recipient row of the send page, which keeps them current.
    static std::vector<CAmount> recipientAmounts;
    /// Whether the send page takes the fee out of the recipients' amounts rather than out of the change.
    static bool subtractFeeFromRecipients;
};
