#pragma once

#include "kernel/cs_main.h"

#include <array>

class CCoinsView;
class Chainstate;

namespace Consensus {
struct Params;
} // namespace Consensus

namespace kernel {
class Notifications;
} // namespace kernel

inline constexpr int DEFAULT_CHECKBLOCKS{6};
inline constexpr int DEFAULT_CHECKLEVEL{3};

/// The check levels, for help texts.
inline constexpr std::array CHECK_LEVEL_TEXTS{
    "level 0 reads the blocks from disk",
    "level 1 verifies block validity",
    "level 2 verifies undo data",
    "level 3 checks disconnection of tip blocks",
    "level 4 tries to reconnect the blocks",
    "each level includes the checks of the previous levels",
};

enum class VerifyDBResult {
    SUCCESS,
    CORRUPTED,
    INTERRUPTED,
    SKIPPED_LEVEL3,  ///< The coins cache is too small to disconnect that many blocks in.
    SKIPPED_NO_DATA, ///< It stopped at a block that is pruned or lies below a snapshot.
};

/// Checks the newest blocks against their files and the coins, and shows its progress for as long as it lives.
class CVerifyDB
{
public:
    explicit CVerifyDB(kernel::Notifications& notifications);
    CVerifyDB(const CVerifyDB&) = delete;
    CVerifyDB& operator=(const CVerifyDB&) = delete;
    ~CVerifyDB();

    /// `coins_view` must be at the tip, and stays as it is. A depth below 1 means the whole chain.
    [[nodiscard]] VerifyDBResult VerifyDB(Chainstate& chainstate, const Consensus::Params& params,
                                          CCoinsView& coins_view, int check_level, int check_depth)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

private:
    kernel::Notifications& m_notifications;
};
