#pragma once

// The plain records of a wallet's address book, which the user interface may see as they are.

#include <map>
#include <optional>
#include <string>

namespace wallet {

/// Why a destination is in the address book. The stored texts are "receive", "send" and "refund".
enum class AddressPurpose {
    RECEIVE,
    SEND,
    REFUND,
};

std::string PurposeToString(AddressPurpose purpose);
/// Nothing for any text but the three stored ones.
std::optional<AddressPurpose> PurposeFromString(const std::string& text);

struct AddressBookEntry {
    /// An entry without a label is change; an empty label is still a label.
    std::optional<std::string> label;
    /// Absent when no valid purpose was stored.
    std::optional<AddressPurpose> purpose;
    /// An output paying this destination has been spent by the wallet.
    bool previously_spent{false};
    /// Payment requests of a receiving address, by the client's id.
    std::map<std::string, std::string> receive_requests;

    bool IsChange() const { return !label.has_value(); }
    std::string GetLabel() const { return label ? *label : std::string{}; }
    void SetLabel(std::string name) { label = std::move(name); }
};

} // namespace wallet
