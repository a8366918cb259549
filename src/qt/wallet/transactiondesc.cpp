/*
 * Builds the rich-text details of a history row from one wallet query for the transaction and
 * further queries for names, credits and debits. toHTML appends in display order: status and date,
 * parties, amounts, notes, sizes, merchants and, with logging on, debug data. The amounts take one
 * of four routes, depending on whether the transaction is an uncounted coinbase, a net gain, paid
 * wholly by this wallet or paid partly by others. Line and Block insert their values as they are,
 * so outside text has to go through HtmlEscape before it reaches them.
 */
#include "qt/wallet/transactiondesc.h"

#include "coins/coin.h"
#include "consensus/limits.h"
#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "policy/policy.h"
#include "primitives/transaction.h"
#include "qt/wallet/transactionrecord.h"
#include "qt/widgets/guiutil.h"

#include <QApplication>
#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/// Characters reserved for a description before its first append; most fit.
constexpr qsizetype DESCRIPTION_RESERVE{4000};

/// The certificate-type field of a payment request, either value, as its bytes stand.
const QByteArray X509_SHA256_TYPE{QByteArrayLiteral("\x12\x0bx509+sha256")};
const QByteArray X509_SHA1_TYPE{QByteArrayLiteral("\x12\x09x509+sha1")};
/// The encoded attribute type of a certificate's common name.
const QByteArray COMMON_NAME_OID{QByteArrayLiteral("\x06\x03\x55\x04\x03")};
// A name is accepted only under one of these two string tags; any other makes the search fail.
constexpr char PRINTABLE_STRING_TAG{0x13};
constexpr char UTF8_STRING_TAG{0x0c};

/// Finds the certificate subject's common name in a stored payment request by searching its bytes; nothing is
/// verified. The issuer's name comes first, the subject's second. A name whose length does not lie within the request,
/// or is written in the long form, is not taken.
bool PaymentRequestMerchantName(const std::string& request, QString& merchant)
{
    // A view, not a copy; it is valid only as long as `request` is.
    const QByteArrayView bytes{request.data(), static_cast<qsizetype>(request.size())};
    if (!bytes.contains(X509_SHA256_TYPE) && !bytes.contains(X509_SHA1_TYPE)) return false;
    const qsizetype issuer{bytes.indexOf(COMMON_NAME_OID)};
    if (issuer < 0) return false;
    // Starts behind the first match, so that the issuer's entry is not found twice. A request with
    // a single common name gives no merchant.
    const qsizetype subject{bytes.indexOf(COMMON_NAME_OID, issuer + COMMON_NAME_OID.size())};
    if (subject < 0) return false;
    const qsizetype tag_pos{subject + COMMON_NAME_OID.size()};
    // Both the tag byte and the length byte must lie inside the request before they are read.
    if (tag_pos + 1 >= bytes.size()) return false;
    if (bytes[tag_pos] != PRINTABLE_STRING_TAG && bytes[tag_pos] != UTF8_STRING_TAG) return false;
    const auto length{static_cast<unsigned char>(bytes[tag_pos + 1])};
    // From 0x80 on, the byte no longer holds the length itself but announces the long form.
    if (length >= 0x80) return false;
    const qsizetype name_pos{tag_pos + 2};
    // Keeps `sliced` within bounds. In a request of 100 bytes with the subject's entry at 80, the
    // tag is at 85 and the name starts at 87, so a length of 13 is accepted and 14 refused. The
    // check above keeps name_pos from passing the end, so the difference is not negative.
    if (length > bytes.size() - name_pos) return false;
    merchant = QString::fromUtf8(bytes.sliced(name_pos, length));
    return true;
}

// Neither part is escaped, which lets callers pass amounts already formatted as HTML.
QString Line(const QString& label, const QString& value)
{
    return "<b>" + label + ":</b> " + value + "<br>";
}

QString Block(const QString& label, const QString& value)
{
    return "<br><b>" + label + ":</b><br>" + value + "<br>";
}

/// The address book's name of `dest`, empty when it has none or no entry.
QString KnownName(interfaces::Wallet& wallet, const CTxDestination& dest)
{
    std::string name;
    if (!wallet.getAddress(dest, &name, nullptr)) return {};
    return QString::fromStdString(name);
}

} // namespace

// A negative depth counts the confirmations of the conflicting transaction: -2 reads "conflicted
// with a transaction with 2 confirmations". Depth 0 tells whether the mempool holds the
// transaction and whether it was abandoned; from 1 up to the recommended number the count is still
// called unconfirmed.
QString TransactionDesc::statusText(const interfaces::WalletTxStatus& status, bool in_mempool)
{
    const int depth{status.depth_in_main_chain};
    if (depth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-depth);
    if (depth == 0) {
        QString text{in_mempool ? tr("0/unconfirmed, in memory pool") : tr("0/unconfirmed, not in memory pool")};
        if (status.is_abandoned) text += QStringLiteral(", ") + tr("abandoned");
        return text;
    }
    if (depth < TransactionRecord::RecommendedConfirmations) return tr("%1/unconfirmed").arg(depth);
    return tr("%1 confirmations").arg(depth);
}

// `rec` must not be null. It supplies the hash, address and output index, while the amounts
// describe the whole transaction, so two rows of one transaction show the same figures.
QString TransactionDesc::toHTML(interfaces::Node& node, interfaces::Wallet& wallet, const TransactionRecord* rec,
                                QuorvaneUnit unit)
{
    interfaces::WalletTxStatus status{};
    std::vector<std::string> messages;
    std::vector<std::string> payment_requests;
    bool in_mempool{false};
    int num_blocks{0};
    const interfaces::WalletTx wtx{
        wallet.getWalletTxDetails(rec->hash, status, messages, payment_requests, in_mempool, num_blocks)};

    const auto amount{[unit](CAmount value, bool plus_sign = false) {
        return QuorvaneUnits::formatHtmlWithUnit(unit, value, plus_sign, QuorvaneUnits::DigitGrouping::STANDARD);
    }};

    QString html;
    html.reserve(DESCRIPTION_RESERVE);
    html += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    // A transaction that has gone since the row was made leaves nothing to describe but the row's own id.
    if (!wtx.tx) {
        html += Line(tr("Transaction ID"), rec->getTxHash());
        html += "</font></html>";
        return html;
    }
    const CTransaction& tx{*wtx.tx};
    // What the wallet gained, negative when it paid. Spending 100000 and getting 39000 back as
    // change gives -61000.
    const CAmount net{wtx.credit - wtx.debit};

    html += Line(tr("Status"), statusText(status, in_mempool));
    html += Line(tr("Date"), wtx.time ? GUIUtil::dateTimeStr(wtx.time) : QString());

    if (wtx.is_coinbase) {
        html += Line(tr("Source"), tr("Generated"));
    } else if (wtx.from) {
        html += Line(tr("From"), GUIUtil::HtmlEscape(*wtx.from));
    } else if (net > 0) {
        // A payment received: the sender is not known, the address it came to is one of ours.
        const CTxDestination address{DecodeDestination(rec->address)};
        std::string name;
        // With no address book entry for the address, both the From and the To line are left out.
        if (IsValidDestination(address) && wallet.getAddress(address, &name, nullptr)) {
            html += Line(tr("From"), tr("unknown"));
            html += "<b>" + tr("To") + ":</b> " + GUIUtil::HtmlEscape(rec->address) + " (" + tr("own address");
            if (!name.empty()) html += ", " + tr("label") + ": " + GUIUtil::HtmlEscape(name);
            html += ")<br>";
        }
    }

    // The stored recipient is free text and is shown even when it is no address; decoding it
    // serves only to look up a name. When it is set, the debit loop below leaves out its own To
    // lines.
    if (wtx.comment_to) {
        html += "<b>" + tr("To") + ":</b> ";
        const CTxDestination dest{DecodeDestination(*wtx.comment_to)};
        if (IsValidDestination(dest)) {
            const QString name{KnownName(wallet, dest)};
            if (!name.isEmpty()) html += GUIUtil::HtmlEscape(name) + " ";
        }
        html += GUIUtil::HtmlEscape(*wtx.comment_to) + "<br>";
    }

    // True for an empty list as well, as all_of is.
    const auto all_set{[](const std::vector<bool>& flags) {
        return std::all_of(flags.begin(), flags.end(), [](bool flag) { return flag; });
    }};
    // While a coinbase has a credit of zero, the net amount says nothing of its worth, so its
    // outputs are added up one by one. Once it has a credit it takes the next branch like any
    // payment received.
    if (wtx.is_coinbase && wtx.credit == 0) {
        CAmount unmatured{0};
        for (const CTxOut& txout : tx.vout)
            unmatured += wallet.getCredit(txout);
        html += "<b>" + tr("Credit") + ":</b> ";
        if (status.is_in_main_chain) {
            html += amount(unmatured) + " (" + tr("matures in %n more block(s)", "", status.blocks_to_maturity) + ")";
        } else {
            html += "(" + tr("not accepted") + ")";
        }
        html += "<br>";
    } else if (net > 0) {
        html += Line(tr("Credit"), amount(net));
    } else if (all_set(wtx.input_is_mine)) {
        for (size_t i{0}; i < tx.vout.size(); ++i) {
            // An output that comes back to this wallet, such as change, is no expense and gets no
            // Debit line.
            if (i < wtx.output_is_mine.size() && wtx.output_is_mine[i]) continue;
            const CTxOut& txout{tx.vout[i]};
            CTxDestination dest;
            if (!wtx.comment_to && ExtractDestination(txout.scriptPubKey, dest)) {
                html += "<b>" + tr("To") + ":</b> ";
                const QString name{KnownName(wallet, dest)};
                if (!name.isEmpty()) html += GUIUtil::HtmlEscape(name) + " ";
                html += GUIUtil::HtmlEscape(EncodeDestination(dest)) + "<br>";
            }
            html += Line(tr("Debit"), amount(-txout.nValue));
        }
        // With every output our own, the loop above printed nothing. The sum moved is shown going
        // out and coming in: a credit of 99000 with change of 39000 gives -60000 and 60000.
        if (all_set(wtx.output_is_mine)) {
            html += Line(tr("Total debit"), amount(wtx.change - wtx.credit));
            html += Line(tr("Total credit"), amount(wtx.credit - wtx.change));
        }
        // Holds only because all inputs are ours, so the debit covers the whole input side. Inputs
        // of 100000 and outputs of 99000 leave a fee of 1000, shown as -1000.
        const CAmount fee{wtx.debit - tx.GetValueOut()};
        if (fee > 0) html += Line(tr("Transaction fee"), amount(-fee));
    } else {
        // Some inputs are foreign: only what this wallet put in and took out can be told apart.
        for (size_t i{0}; i < tx.vin.size() && i < wtx.input_is_mine.size(); ++i) {
            if (wtx.input_is_mine[i]) html += Line(tr("Debit"), amount(-wallet.getDebit(tx.vin[i])));
        }
        for (size_t i{0}; i < tx.vout.size() && i < wtx.output_is_mine.size(); ++i) {
            if (wtx.output_is_mine[i]) html += Line(tr("Credit"), amount(wallet.getCredit(tx.vout[i])));
        }
    }

    // The one amount that asks for a plus sign, so that a gain and a loss are told apart at a
    // glance.
    html += Line(tr("Net amount"), amount(net, true));

    if (wtx.message) html += Block(tr("Message"), GUIUtil::HtmlEscape(*wtx.message, true));
    if (wtx.comment) html += Block(tr("Comment"), GUIUtil::HtmlEscape(*wtx.comment, true));

    html += Line(tr("Transaction ID"), rec->getTxHash());
    html += "<b>" + tr("Transaction total size") + ":</b> " + QString::number(tx.ComputeTotalSize()) + " bytes<br>";
    html += "<b>" + tr("Transaction virtual size") + ":</b> " + QString::number(GetVirtualTransactionSize(tx, 0, 0)) +
            " bytes<br>";
    html += Line(tr("Output index"), QString::number(rec->outputIndex));

    for (const std::string& text : messages)
        html += Block(tr("Message"), GUIUtil::HtmlEscape(text, true));
    // A request in which no name is found is passed over without a line.
    for (const std::string& request : payment_requests) {
        QString merchant;
        if (PaymentRequestMerchantName(request, merchant)) {
            // Escaped after the name is put in, since the name comes from the request's own bytes
            // and could contain markup.
            html += Line(tr("Merchant"), GUIUtil::HtmlEscape(tr("%1 (Certificate was not verified)").arg(merchant)));
        }
    }

    if (wtx.is_coinbase) {
        html += "<br>" +
                tr("Generated coins must mature %1 blocks before they can be spent. Until then they count as immature; "
                   "should the block that made them leave the chain, they will show as \"not accepted\" and can never "
                   "be spent.")
                    .arg(QString::number(COINBASE_MATURITY + 1)) +
                "<br>";
    }

    // Any active log category turns this part on. It lists our inputs and outputs one by one,
    // whichever route the amounts above took.
    if (node.getLogCategoryMask() != 0) {
        // The description is shown in a text field of the application's palette.
        html += GUIUtil::HorizontalRule(QApplication::palette(), QPalette::Base, QStringLiteral("<hr>")) + "<br>" +
                tr("Debug information") + "<br><br>";
        for (const CTxIn& txin : tx.vin) {
            if (wallet.txinIsMine(txin)) html += Line(tr("Debit"), amount(-wallet.getDebit(txin)));
        }
        for (const CTxOut& txout : tx.vout) {
            if (wallet.txoutIsMine(txout)) html += Line(tr("Credit"), amount(wallet.getCredit(txout)));
        }
        html += "<br><b>" + tr("Transaction") + ":</b><br>" + GUIUtil::HtmlEscape(tx.ToString(), true);
        html += "<br><b>" + tr("Inputs") + ":</b><ul>";
        for (const CTxIn& txin : tx.vin) {
            const std::optional<Coin> coin{node.getUnspentOutput(txin.prevout)};
            // The node finds only outputs that are still unspent. Inputs of a confirmed
            // transaction are spent, so the list is often empty for one.
            if (!coin) continue;
            html += "<li>";
            CTxDestination address;
            if (ExtractDestination(coin->out.scriptPubKey, address)) {
                const QString name{KnownName(wallet, address)};
                if (!name.isEmpty()) html += GUIUtil::HtmlEscape(name) + " ";
                html += QString::fromStdString(EncodeDestination(address));
            }
            html += " " + tr("Amount") + "=" + amount(coin->out.nValue);
            html += " IsMine=" + (wallet.txoutIsMine(coin->out) ? tr("true") : tr("false")) + "</li>";
        }
        html += "</ul>";
    }

    html += "</font></html>";
    return html;
}
