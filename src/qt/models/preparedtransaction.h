#pragma once

#include "primitives/transaction.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/amount.h"

#include <QList>

#include <cstdint>

/// One send in flight: the payments of the send page, the transaction the wallet created for them, and its fee.
class PreparedTransaction
{
public:
    explicit PreparedTransaction(const QList<SendCoinsRecipient>& recipients) : m_recipients{recipients} {}

    QList<SendCoinsRecipient> getRecipients() const { return m_recipients; }
    /// The sum of the recipients' amounts, without the fee.
    CAmount totalAmount() const;
    /// Null until the wallet created the transaction; callers may reset or assign it in place.
    CTransactionRef& transaction() { return m_transaction; }
    void setTransaction(const CTransactionRef& tx) { m_transaction = tx; }
    void setFee(const CAmount& fee) { m_fee = fee; }
    CAmount getTransactionFee() const { return m_fee; }
    /// The size in virtual bytes of the created transaction, 0 without one.
    uint32_t virtualSize() const;
    /// Gives each recipient the value of its created output. The outputs follow the recipients' order, with the
    /// change output at `change_position` (-1 without change) among them; the transaction must have been created for
    /// exactly these recipients.
    void assignRecipientAmounts(int change_position);

private:
    QList<SendCoinsRecipient> m_recipients;
    CTransactionRef m_transaction;
    CAmount m_fee{0};
};
