#pragma once

#include "common/fee_modes.h"
#include "common/transaction_error.h"
#include "psbt/psbt_error.h"
#include "util/translation.h"

#include <string>

namespace common {

bilingual_str TransactionErrorString(node::TransactionError error);
bilingual_str PSBTErrorString(PSBTError error);

} // namespace common

/// `option` is given with its dash.
bilingual_str AmountHighWarn(const std::string& option);
/// `option` is given with its dash.
bilingual_str InvalidPortErrMsg(const std::string& option, const std::string& value);
/// `option` is given without its dash.
bilingual_str ResolveErrMsg(const std::string& option, const std::string& value);
/// `option` is given without its dash.
bilingual_str AmountErrMsg(const std::string& option, const std::string& value);
