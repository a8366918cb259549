/*
 * Turns a wallet transaction into history rows and keeps each row's status. decomposeTransaction
 * fills in the lasting facts: kind, address, amount and output index. updateStatus then derives
 * state and sort key from the wallet's current view and notes the block hash it was made for,
 * which statusUpdateNeeded later compares with the hash it is given.
 */
#include "qt/wallet/transactionrecord.h"

#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>
#include <variant>

namespace {

// Sent rows order before received ones of the same output, and both before anything else.
int TypeOrder(TransactionRecord::Type type)
{
    switch (type) {
    case TransactionRecord::SentToAddress:
    case TransactionRecord::SentToOther: return 2;
    case TransactionRecord::ReceivedWithAddress:
    case TransactionRecord::ReceivedFromOther: return 3;
    default: return 9;
    }
}

} // namespace

QList<TransactionRecord> TransactionRecord::decomposeTransaction(const interfaces::WalletTx& wtx)
{
    QList<TransactionRecord> parts;
    const CTransaction& tx{*wtx.tx};
    TransactionRecord base;
    base.hash = tx.GetHash();
    base.time = wtx.time;

    // A coinbase has no inputs of ours, so it starts as false and its outputs take the received
    // path only.
    bool all_from_me{!wtx.is_coinbase};
    bool any_from_me{false};
    if (!wtx.is_coinbase) {
        for (const bool mine : wtx.input_is_mine) {
            all_from_me = all_from_me && mine;
            any_from_me = any_from_me || mine;
        }
    }

    // With inputs of ours and of others, no output can be assigned to a payer, so a single row
    // carries the net amount in its debit field, whether gain or loss.
    if (any_from_me && !all_from_me) {
        TransactionRecord mixed{base};
        mixed.type = Other;
        mixed.debit = wtx.credit - wtx.debit;
        parts.append(mixed);
        return parts;
    }

    CAmount fee{wtx.debit - tx.GetValueOut()};
    for (size_t i{0}; i < tx.vout.size(); ++i) {
        const CTxOut& out{tx.vout[i]};
        if (all_from_me) {
            // Change is skipped only when we paid for everything; in a transaction from others, an
            // output to one of our addresses still gets its received row.
            if (wtx.output_is_change[i]) continue;
            TransactionRecord sent{base};
            sent.outputIndex = static_cast<int>(i);
            if (!std::holds_alternative<CNoDestination>(wtx.output_address[i])) {
                sent.type = SentToAddress;
                sent.address = EncodeDestination(wtx.output_address[i]);
            } else {
                sent.type = SentToOther;
                sent.address = wtx.comment_to.value_or("");
            }
            CAmount value{out.nValue};
            // The whole fee goes to the first sent row and is then zeroed, so that it counts once.
            // With 100000 spent, 60000 paid and 39000 in change, that row shows -61000.
            if (fee > 0) {
                value += fee;
                fee = 0;
            }
            sent.debit = -value;
            parts.append(sent);
        }
        // A payment to ourselves that is not change gets here after its sent row and so yields two
        // rows.
        if (wtx.output_is_mine[i]) {
            TransactionRecord received{base};
            received.outputIndex = static_cast<int>(i);
            received.credit = out.nValue;
            if (wtx.output_address_is_mine[i]) {
                received.type = ReceivedWithAddress;
                received.address = EncodeDestination(wtx.output_address[i]);
            } else {
                received.type = ReceivedFromOther;
                received.address = wtx.from.value_or("");
            }
            if (wtx.is_coinbase) received.type = Mined;
            parts.append(received);
        }
    }
    return parts;
}

void TransactionRecord::updateStatus(const interfaces::WalletTxStatus& wtx, const uint256& block_hash)
{
    // Zero padding makes text order follow number order while the numbers fit their width: output
    // 2 as "002" sorts before output 10 as "010".
    status.sortKey = strprintf("%010d-%01d-%010u-%03d-%d", wtx.block_height, wtx.is_coinbase ? 1 : 0, wtx.time_received,
                               outputIndex, TypeOrder(type));
    status.countsForBalance = wtx.is_trusted && !(wtx.blocks_to_maturity > 0);
    status.depth = wtx.depth_in_main_chain;
    status.lastBlockHash = block_hash;

    if (type == Mined) {
        // maturesIn is set in the Immature case alone and has a meaning only with that state.
        if (wtx.blocks_to_maturity > 0) {
            if (wtx.is_in_main_chain) {
                status.maturesIn = wtx.blocks_to_maturity;
                status.state = TransactionRecordStatus::Immature;
            } else {
                status.state = TransactionRecordStatus::NotAccepted;
            }
        } else {
            status.state = TransactionRecordStatus::Confirmed;
        }
    } else if (status.depth < 0) {
        status.state = TransactionRecordStatus::Conflicted;
    } else if (status.depth == 0) {
        status.state = wtx.is_abandoned ? TransactionRecordStatus::Abandoned : TransactionRecordStatus::Unconfirmed;
    } else if (status.depth < RecommendedConfirmations) {
        status.state = TransactionRecordStatus::Confirming;
    } else {
        status.state = TransactionRecordStatus::Confirmed;
    }
    status.needsUpdate = false;
}

bool TransactionRecord::statusUpdateNeeded(const uint256& block_hash) const
{
    assert(!block_hash.IsNull());
    // A new block can change depth and maturity, so a status made for another block is stale even
    // when nobody set needsUpdate.
    return status.lastBlockHash != block_hash || status.needsUpdate;
}

QString TransactionRecord::getTxHash() const
{
    return QString::fromStdString(hash.GetHex());
}
