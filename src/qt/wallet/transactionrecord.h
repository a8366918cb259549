#pragma once

#include "primitives/txid.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <string>

namespace interfaces {
struct WalletTx;
struct WalletTxStatus;
} // namespace interfaces

/// Where a row of the history stands, recomputed from the wallet when the tip has moved.
struct TransactionRecordStatus {
    enum State {
        /// At least six confirmations, or a mined output that has matured.
        Confirmed,
        /// In no block.
        Unconfirmed,
        /// One to five confirmations.
        Confirming,
        /// Conflicts with the chain.
        Conflicted,
        /// In no block, and given up by the user.
        Abandoned,
        /// A mined output in the active chain that may not be spent yet.
        Immature,
        /// A mined output whose block is not in the active chain.
        NotAccepted,
    };

    /// Whether the row's amount counts towards the spendable balance.
    bool countsForBalance{false};
    /// Orders rows by height, then time received, output and kind.
    std::string sortKey;
    /// Blocks left before a mined output may be spent.
    int maturesIn{0};
    State state{Unconfirmed};
    /// Negative when the transaction conflicts with the chain.
    int64_t depth{0};
    /// The tip for which the status was computed; zero until the first computation.
    uint256 lastBlockHash;
    /// Set when the wallet reported a change, so that the next read recomputes the status.
    bool needsUpdate{false};
};

/// One row of the history: one output that the wallet sent or received, or a summary of a transaction that mixes the
/// wallet's inputs with foreign ones.
class TransactionRecord
{
public:
    enum Type {
        Other,
        Mined,
        SentToAddress,
        SentToOther,
        ReceivedWithAddress,
        ReceivedFromOther,
    };

    /// Confirmations after which a row counts as confirmed.
    static constexpr int RecommendedConfirmations{6};

    /// The rows of one wallet transaction, in output order; the sent row of an output comes before its received row.
    /// Their status is stale until `updateStatus`.
    static QList<TransactionRecord> decomposeTransaction(const interfaces::WalletTx& wtx);

    void updateStatus(const interfaces::WalletTxStatus& wtx, const uint256& block_hash);
    /// Whether the status was computed for another tip, or the wallet reported a change. `block_hash` must be set.
    bool statusUpdateNeeded(const uint256& block_hash) const;
    /// The transaction id in the usual reversed hexadecimal form.
    QString getTxHash() const;

    Txid hash;
    int64_t time{0};
    Type type{Other};
    /// An encoded address, the transaction's "from" or "to" note, or empty.
    std::string address;
    /// Negative: the value sent, with the fee on the first sent row; for a mixed transaction the net change.
    CAmount debit{0};
    CAmount credit{0};
    int outputIndex{0};
    TransactionRecordStatus status;
};
