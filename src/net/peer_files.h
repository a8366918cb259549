#pragma once

#include "netbase/protocol.h"
#include "util/fs.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <vector>

class AddrMan;
class ArgsManager;
class NetGroupManager;

// peers.dat and anchors.dat. Each is the network's magic, a payload, and the double SHA-256 of both. A write that
// fails is logged and leaves the old file in place.

/// The default of -checkaddrman.
inline constexpr int32_t DEFAULT_ADDRMAN_CHECK_RATIO{0};

/// The address manager as peers.dat has it. A missing file is created, and one of a later format is set aside as
/// peers.dat.bak; one that is damaged or cannot be opened is left alone and is an error.
util::Result<std::unique_ptr<AddrMan>> LoadAddrman(const NetGroupManager& groups, const ArgsManager& args);

bool DumpPeersFile(const ArgsManager& args, const AddrMan& addrman);

/// Remembers the block-relay-only peers to dial first at the next start.
void DumpAnchors(const fs::path& path, const std::vector<CAddress>& anchors);

/// The remembered anchors; none if the file is missing or damaged. Removes the file, so that an anchor that crashes
/// us is not dialled again, and throws `fs::filesystem_error` if it cannot.
std::vector<CAddress> ReadAnchors(const fs::path& path);
