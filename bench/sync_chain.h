#pragma once

#include <iosfwd>

/// Supplies the chain for the measurements of a sync. It writes the blocks to `output` in hexadecimal, one a line, and
/// then an empty line. After that it answers each line of `input` with the seconds that the chain's signatures take.
void ServeSyncChain(std::istream& input, std::ostream& output);
