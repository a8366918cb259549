#pragma once

#include "keys/destination.h"
#include "keys/key_io.h"
#include "policy/fee_rate.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/amount.h"
#include "util/uint256.h"
#include "wallet/wallet.h"

#include <QString>

#include <string>
#include <vector>

/// An address of the current network that no wallet of the tests owns, one for each `seed`.
inline std::string Payee(unsigned char seed)
{
    return EncodeDestination(WitnessV0KeyHash{uint160{std::vector<unsigned char>(20, seed)}});
}

inline SendCoinsRecipient Recipient(const std::string& address, CAmount amount, const QString& label = {})
{
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(address);
    recipient.amount = amount;
    recipient.label = label;
    return recipient;
}

/// Has `wallet` pay `rate`, as it does on a chain too young for fee estimates.
inline void PayFallbackFee(wallet::CWallet& wallet, CFeeRate rate)
{
    wallet.m_fallback_fee = rate;
    wallet.m_allow_fallback_fee = true;
}
