/*
 * Turns error codes and rejected option values into messages for the user. The texts for error
 * codes are marked as untranslated, while those about options are translated first and then filled
 * in.
 */
#include "common/messages.h"

#include "util/check.h"

namespace common {

bilingual_str TransactionErrorString(node::TransactionError error)
{
    // There is no default case, so a compiler that checks switches can point out an enumerator
    // without a text. The enumerators are brought in for this switch alone, because
    // PSBTErrorString uses some of the same names.
    switch (error) {
        using enum node::TransactionError;
    case OK: return Untranslated("No error");
    case MISSING_INPUTS: return Untranslated("Inputs missing or spent");
    case ALREADY_IN_UTXO_SET: return Untranslated("Transaction outputs already in utxo set");
    case MEMPOOL_REJECTED: return Untranslated("Transaction rejected by mempool");
    case MEMPOOL_ERROR: return Untranslated("Mempool internal error");
    case MAX_FEE_EXCEEDED: return Untranslated("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    case MAX_BURN_EXCEEDED:
        return Untranslated("Unspendable output exceeds maximum configured by user (maxburnamount)");
    case INVALID_PACKAGE: return Untranslated("Transaction rejected due to invalid package");
    case PRIVATE_BROADCAST_FULL: return Untranslated("Private broadcast queue is full");
    }
    // Each case returns and there is no value to give here, so reaching this line means the
    // argument was no known enumerator.
    assert(false);
}

// No case stands for success, so ask for a text only when there is an error.
bilingual_str PSBTErrorString(PSBTError error)
{
    switch (error) {
        using enum PSBTError;
    case MISSING_INPUTS: return Untranslated("Inputs missing or spent");
    case SIGHASH_MISMATCH: return Untranslated("Specified sighash value does not match value stored in PSBT");
    case EXTERNAL_SIGNER_NOT_FOUND: return Untranslated("External signer not found");
    case EXTERNAL_SIGNER_FAILED: return Untranslated("External signer failed to sign");
    case UNSUPPORTED: return Untranslated("Signer does not support PSBT");
    case INCOMPLETE: return Untranslated("Input needs additional signatures or other data");
    case INVALID_TX: return Untranslated("The transaction cannot be valid");
    }
    assert(false);
}

} // namespace common

// The format adds no dash: "-maxtxfee" gives "-maxtxfee is set very high!".
bilingual_str AmountHighWarn(const std::string& option)
{
    return strprintf(Translate("%s is set very high!"), option);
}

bilingual_str InvalidPortErrMsg(const std::string& option, const std::string& value)
{
    return strprintf(Translate("Invalid port specified in %s: '%s'"), option, value);
}

// The format supplies the dash: "bind" is shown as -bind, and passing "-bind" would show two
// dashes.
bilingual_str ResolveErrMsg(const std::string& option, const std::string& value)
{
    return strprintf(Translate("Cannot resolve -%s address: '%s'"), option, value);
}

// The word in angle brackets is literal text; only the option and the value are filled in.
bilingual_str AmountErrMsg(const std::string& option, const std::string& value)
{
    return strprintf(Translate("Invalid amount for -%s=<amount>: '%s'"), option, value);
}
