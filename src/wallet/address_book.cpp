/*
 * Maps address purposes to their stored texts and back; both functions must keep the same pairs,
 * or a purpose written by one is lost on reading.
 */
#include "wallet/address_book.h"

namespace wallet {

std::string PurposeToString(AddressPurpose purpose)
{
    switch (purpose) {
    case AddressPurpose::RECEIVE: return "receive";
    case AddressPurpose::SEND: return "send";
    case AddressPurpose::REFUND: return "refund";
    }
    return {};
}

std::optional<AddressPurpose> PurposeFromString(const std::string& text)
{
    if (text == "receive") return AddressPurpose::RECEIVE;
    if (text == "send") return AddressPurpose::SEND;
    if (text == "refund") return AddressPurpose::REFUND;
    return std::nullopt;
}

} // namespace wallet
