#pragma once

// Transactions and blocks as the hex of their serialization. The decoders are safe on any text and never throw.

#include <string>
#include <string_view>

class CBlock;
class CBlockHeader;
class CTransaction;
struct CMutableTransaction;

/// Includes the witnesses.
std::string EncodeHexTx(const CTransaction& tx);

/// Decodes a text that holds exactly one transaction; `tx` is untouched on failure.
///
/// The witness marker also reads as "no inputs, one output", so a text may decode both ways. Then the reading with
/// well-formed scripts wins, and on a tie the one with witnesses.
[[nodiscard]] bool DecodeHexTx(CMutableTransaction& tx, std::string_view hex, bool try_without_witness = false,
                               bool try_with_witness = true);

/// These two ignore trailing bytes, and may have overwritten a part of their output when they fail.
[[nodiscard]] bool DecodeHexBlockHeader(CBlockHeader& header, std::string_view hex);
[[nodiscard]] bool DecodeHexBlk(CBlock& block, std::string_view hex);
