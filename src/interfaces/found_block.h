#pragma once

#include "util/uint256.h"

#include <cstdint>

class CBlock;
struct CBlockLocator;

namespace interfaces {

/// Says which facts about a block a lookup is to deliver, and where: `FoundBlock{}.height(height).time(time)`.
/// The targets must outlive the lookup, and are left alone if there is no such block.
struct FoundBlock {
    FoundBlock& hash(uint256& target) { return Want(m_hash, target); }
    FoundBlock& height(int& target) { return Want(m_height, target); }
    FoundBlock& time(int64_t& target) { return Want(m_time, target); }
    /// The latest time of the block and all its ancestors.
    FoundBlock& maxTime(int64_t& target) { return Want(m_max_time, target); }
    FoundBlock& medianTimePast(int64_t& target) { return Want(m_median_time_past, target); }
    FoundBlock& inActiveChain(bool& target) { return Want(m_in_active_chain, target); }
    /// Whether the node found the block, or a block below it, to break the rules, or was told to take it for invalid.
    FoundBlock& invalid(bool& target) { return Want(m_invalid, target); }
    /// Among its entries is also the last block that this one shares with the chain that the node last wrote to
    /// disk, which a node that was killed finds again.
    FoundBlock& locator(CBlockLocator& target) { return Want(m_locator, target); }
    /// A request for the block's successor on the active chain, whose own `m_found` tells whether there is one.
    FoundBlock& nextBlock(const FoundBlock& request) { return Want(m_next_block, request); }
    /// Becomes a null block if it cannot be read.
    FoundBlock& data(CBlock& target) { return Want(m_block_data, target); }

    uint256* m_hash{nullptr};
    int* m_height{nullptr};
    int64_t* m_time{nullptr};
    int64_t* m_max_time{nullptr};
    int64_t* m_median_time_past{nullptr};
    bool* m_in_active_chain{nullptr};
    bool* m_invalid{nullptr};
    CBlockLocator* m_locator{nullptr};
    const FoundBlock* m_next_block{nullptr};
    CBlock* m_block_data{nullptr};
    /// Set when the request has been filled.
    mutable bool m_found{false};

private:
    template <typename T>
    FoundBlock& Want(T*& slot, T& target)
    {
        slot = &target;
        return *this;
    }
};

} // namespace interfaces
