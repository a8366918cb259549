#include "qt/wallet/coincontroldialog.h"

#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/pubkey.h"
#include "policy/policy.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/quorvaneunits.h"
#include "script/script.h"
#include "wallet/spend/coincontrol.h"

#include <QLabel>

#include <numeric>

std::vector<CAmount> CoinControlDialog::recipientAmounts;
bool CoinControlDialog::subtractFeeFromRecipients{false};

namespace {

// Virtual bytes that the summary counts per input, per output and for the rest of a transaction.
constexpr unsigned int WITNESS_V0_INPUT_BYTES{67};
constexpr unsigned int WITNESS_V1_INPUT_BYTES{57};
constexpr unsigned int COMPRESSED_KEY_INPUT_BYTES{148};
constexpr unsigned int UNCOMPRESSED_KEY_INPUT_BYTES{180};
constexpr unsigned int OUTPUT_BYTES{34};
constexpr unsigned int FIXED_BYTES{10};
constexpr unsigned int FIXED_WITNESS_BYTES{12};

/// The estimated size of an input that spends `out`. Witness programs of versions not yet defined are counted like
/// any script the summary cannot size, rather than refusing the whole pick.
unsigned int InputBytes(interfaces::Wallet& wallet, const CTxOut& out, bool& witness)
{
    int version{0};
    std::vector<unsigned char> program;
    if (out.scriptPubKey.IsWitnessProgram(version, program)) {
        if (version == 0 || version == 1) {
            witness = true;
            return version == 0 ? WITNESS_V0_INPUT_BYTES : WITNESS_V1_INPUT_BYTES;
        }
        return COMPRESSED_KEY_INPUT_BYTES;
    }
    CTxDestination destination;
    if (ExtractDestination(out.scriptPubKey, destination)) {
        if (const auto* key_hash{std::get_if<PKHash>(&destination)}) {
            CPubKey pub_key;
            if (wallet.getPubKey(out.scriptPubKey, ToKeyID(*key_hash), pub_key)) {
                return pub_key.IsCompressed() ? COMPRESSED_KEY_INPUT_BYTES : UNCOMPRESSED_KEY_INPUT_BYTES;
            }
        }
    }
    return COMPRESSED_KEY_INPUT_BYTES;
}

QLabel* Label(QDialog* dialog, const char* name)
{
    return dialog->findChild<QLabel*>(name);
}

} // namespace

void CoinControlDialog::refreshSummary(wallet::CCoinControl& coin_control, WalletModel* model, QDialog* dialog)
{
    if (!model) return;

    const CAmount pay_amount{std::accumulate(recipientAmounts.begin(), recipientAmounts.end(), CAmount{0})};
    CAmount amount{0};
    CAmount fee{0};
    CAmount after_fee{0};
    CAmount change{0};
    unsigned int bytes{0};
    unsigned int input_bytes{0};
    unsigned int quantity{0};
    bool witness{false};

    const std::vector<COutPoint> selected{coin_control.ListSelected()};
    const std::vector<interfaces::WalletTxOut> coins{model->wallet().getCoins(selected)};
    for (size_t i = 0; i < coins.size() && i < selected.size(); ++i) {
        const interfaces::WalletTxOut& coin{coins[i]};
        if (coin.depth_in_main_chain < 0) continue;
        if (coin.is_spent) {
            coin_control.UnSelect(selected[i]);
            continue;
        }
        ++quantity;
        amount += coin.txout.nValue;
        input_bytes += InputBytes(model->wallet(), coin.txout, witness);
    }

    if (quantity > 0) {
        const unsigned int output_bytes{recipientAmounts.empty()
                                            ? 2 * OUTPUT_BYTES
                                            : static_cast<unsigned int>(recipientAmounts.size() + 1) * OUTPUT_BYTES};
        bytes = input_bytes + output_bytes + (witness ? FIXED_WITNESS_BYTES + quantity : FIXED_BYTES);
        // Paying the exact amount with the fee taken from the recipients leaves no change output.
        if (subtractFeeFromRecipients && amount == pay_amount) bytes -= OUTPUT_BYTES;

        fee = model->wallet().getMinimumFee(bytes, coin_control, nullptr, nullptr);

        if (pay_amount > 0) {
            change = amount - pay_amount;
            if (!subtractFeeFromRecipients) change -= fee;
            if (change > 0) {
                const CTxOut change_out{change, CScript() << std::vector<unsigned char>(24, 0)};
                if (IsDust(change_out, model->node().getDustRelayFee())) {
                    fee += change;
                    change = 0;
                    if (subtractFeeFromRecipients) bytes -= OUTPUT_BYTES;
                }
            }
            if (change == 0 && !subtractFeeFromRecipients) bytes -= OUTPUT_BYTES;
        }
        after_fee = std::max<CAmount>(amount - fee, 0);
    }

    const QuorvaneUnit unit{model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : QuorvaneUnit::QZN};

    QLabel* quantity_label{Label(dialog, "labelCoinControlQuantity")};
    QLabel* amount_label{Label(dialog, "labelCoinControlAmount")};
    QLabel* fee_label{Label(dialog, "labelCoinControlFee")};
    QLabel* after_fee_label{Label(dialog, "labelCoinControlAfterFee")};
    QLabel* bytes_label{Label(dialog, "labelCoinControlBytes")};
    QLabel* change_label{Label(dialog, "labelCoinControlChange")};
    QLabel* change_text{Label(dialog, "labelCoinControlChangeText")};

    change_text->setEnabled(pay_amount > 0);
    change_label->setEnabled(pay_amount > 0);

    quantity_label->setText(QString::number(quantity));
    amount_label->setText(QuorvaneUnits::formatWithUnit(unit, amount));
    fee_label->setText(QuorvaneUnits::formatWithUnit(unit, fee));
    after_fee_label->setText(QuorvaneUnits::formatWithUnit(unit, after_fee));
    bytes_label->setText(bytes > 0 ? QString::fromUtf8("\u2248") + QString::number(bytes) : QString::number(bytes));
    change_label->setText(QuorvaneUnits::formatWithUnit(unit, change));
    if (fee > 0) {
        fee_label->setText(QString::fromUtf8("\u2248") + fee_label->text());
        after_fee_label->setText(QString::fromUtf8("\u2248") + after_fee_label->text());
        if (change > 0 && !subtractFeeFromRecipients) {
            change_label->setText(QString::fromUtf8("\u2248") + change_label->text());
        }
    }

    const double variance{bytes > 0 ? static_cast<double>(fee) / bytes : 0.0};
    const QString tool_tip{tr("Can vary +/- %1 zequin(s) per input.").arg(variance)};
    fee_label->setToolTip(tool_tip);
    after_fee_label->setToolTip(tool_tip);
    change_label->setToolTip(tool_tip);
    Label(dialog, "labelCoinControlFeeText")->setToolTip(fee_label->toolTip());
    Label(dialog, "labelCoinControlAfterFeeText")->setToolTip(after_fee_label->toolTip());
    Label(dialog, "labelCoinControlBytesText")->setToolTip(bytes_label->toolTip());
    change_text->setToolTip(change_label->toolTip());

    if (QLabel * insufficient{Label(dialog, "labelCoinControlInsuffFunds")}) insufficient->setVisible(change < 0);
}
