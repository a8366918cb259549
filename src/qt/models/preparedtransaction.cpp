/*
 * Works out the size and the amounts of a prepared send from the wallet's transaction and the
 * stored recipients.
 */
#include "qt/models/preparedtransaction.h"

#include "policy/policy.h"

uint32_t PreparedTransaction::virtualSize() const
{
    if (!m_transaction) return 0;
    return static_cast<uint32_t>(GetVirtualTransactionSize(*m_transaction, 0, 0));
}

void PreparedTransaction::assignRecipientAmounts(int change_position)
{
    const CTransaction& tx = *m_transaction;
    int output = 0;
    for (SendCoinsRecipient& recipient : m_recipients) {
        // With change at 1, two recipients take outputs 0 and 2; -1 matches no index, so nothing
        // is skipped.
        if (output == change_position) ++output;
        recipient.amount = tx.vout.at(output).nValue;
        ++output;
    }
}

CAmount PreparedTransaction::totalAmount() const
{
    CAmount total{0};
    for (const SendCoinsRecipient& recipient : m_recipients)
        total += recipient.amount;
    return total;
}
