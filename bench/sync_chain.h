#pragma once

#include <iosfwd>

class ChainFixture;

/// Writes the blocks of the node's chain after the genesis block to `output` in hexadecimal, one a line, and then an
/// empty line.
void WriteChain(const ChainFixture& node, std::ostream& output);

/// Supplies the chain for the measurements of a sync. It writes the blocks to `output` as `WriteChain` does. After
/// that it answers each line of `input` with the seconds that the chain's signatures take.
void ServeSyncChain(std::istream& input, std::ostream& output);
