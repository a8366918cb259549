#pragma once

#include "keys/destination.h"
#include "keys/ext_key.h"
#include "keys/key.h"

#include <string>
#include <string_view>
#include <vector>

// The text forms of addresses and keys. Each belongs to one network: the selected one, unless a function is given
// another. No decoder throws on bad text.

class CChainParams;

/// The address of `destination`; empty if it has none.
std::string EncodeDestination(const CTxDestination& destination);

/// Reads an address. On failure returns an empty `CNoDestination` and explains in `error_msg`, which is otherwise
/// emptied. If the text is damaged Bech32, `error_locations` (unless null) receives the suspect positions.
CTxDestination DecodeDestinationWithError(std::string_view text, const CChainParams& params, std::string& error_msg,
                                          std::vector<int>* error_locations);
CTxDestination DecodeDestination(std::string_view text, std::string& error_msg,
                                 std::vector<int>* error_locations = nullptr);
CTxDestination DecodeDestination(std::string_view text);

bool IsValidDestinationString(std::string_view text, const CChainParams& params);
bool IsValidDestinationString(std::string_view text);

/// The key must be valid.
std::string EncodeSecret(const CKey& key);
/// An invalid key on failure.
CKey DecodeSecret(std::string_view text);

std::string EncodeExtKey(const CExtKey& key);
/// On failure the result's `key` is invalid.
CExtKey DecodeExtKey(std::string_view text);

std::string EncodeExtPubKey(const CExtPubKey& key);
/// On failure the result's `pubkey` is invalid.
CExtPubKey DecodeExtPubKey(std::string_view text);
