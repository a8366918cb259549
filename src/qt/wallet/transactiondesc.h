#pragma once

#include "qt/widgets/quorvaneunits.h"

#include <QObject>
#include <QString>

class TransactionRecord;

namespace interfaces {
class Node;
class Wallet;
struct WalletTxStatus;
} // namespace interfaces

/// The long description of a history row, as rich text, built afresh from the wallet at every call.
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    /// The whole description of `rec`'s transaction: status, parties, amounts, notes, sizes, and with any log
    /// category on a debug part. Each query takes the wallet's or the node's lock on its own, so the text is no single
    /// snapshot. A transaction the wallet no longer holds shows its id only.
    static QString toHTML(interfaces::Node& node, interfaces::Wallet& wallet, const TransactionRecord* rec,
                          QuorvaneUnit unit);
    /// "0/unconfirmed, in memory pool", "3/unconfirmed", "6 confirmations" and the like.
    static QString statusText(const interfaces::WalletTxStatus& status, bool in_mempool);

private:
    TransactionDesc() = default;
};
