#pragma once

#include "primitives/block.h"
#include "script/script.h"
#include "util/amount.h"

#include <cstdint>
#include <string_view>

/// A first block, whose coinbase quotes `headline` and pays `reward` to `output_script`.
CBlock CreateGenesisBlock(std::string_view headline, const CScript& output_script, uint32_t time, uint32_t nonce,
                          uint32_t bits, CAmount reward);

/// The same, with an output that nobody can spend.
CBlock CreateGenesisBlock(std::string_view headline, uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward);

/// The same, with the headline and output that signet and regtest share.
CBlock CreateGenesisBlock(uint32_t time, uint32_t nonce, uint32_t bits, CAmount reward);
