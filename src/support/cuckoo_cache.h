#pragma once

#include "support/prefetch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

/// A set of fixed capacity that forgets its oldest keys, for remembering checks that have passed.
///
/// `Key` is a uniformly random 32-byte digest with `data()`; its eight 32-bit words pick its eight candidate slots,
/// so the set hashes nothing. Erasure is lazy: an erased or aged key is found until its slot is overwritten.
///
/// Any number of `Contains` calls may run at once. `Insert` must exclude every other call.
template <typename Key>
class CuckooSet
{
public:
    struct Capacity {
        uint32_t slots;
        size_t bytes; ///< Of the table alone.
    };

    /// Gives the set `requested_slots` slots, or two if that is more, and returns their number.
    /// Call it once, before any other operation.
    uint32_t Setup(uint32_t requested_slots)
    {
        m_size = std::max<uint32_t>(2, requested_slots);
        m_depth_limit = static_cast<uint8_t>(std::log2(static_cast<float>(m_size)));
        m_table.resize(m_size);
        m_collectable = std::vector<std::atomic<uint8_t>>((size_t{m_size} + 7) / 8);
        for (auto& flags : m_collectable) {
            flags.store(0xff);
        }
        m_current_epoch.resize(m_size);
        m_epoch_size = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{m_size} * EPOCH_PERCENT / 100));
        m_epoch_countdown = m_epoch_size;
        return m_size;
    }

    /// `Setup` with as many slots as fit in `budget` bytes.
    Capacity SetupBytes(size_t budget)
    {
        const size_t fitting{std::min<size_t>(budget / sizeof(Key), std::numeric_limits<uint32_t>::max())};
        const uint32_t slots{Setup(static_cast<uint32_t>(fitting))};
        return {slots, slots * sizeof(Key)};
    }

    /// Stores `key`. When its neighbourhood is full, one other key is lost.
    void Insert(Key key)
    {
        AgeEpochs();
        Slots slots{ComputeSlots(key)};
        if (const auto present{Find(key, slots)}) {
            MarkLive(*present, /*current_epoch=*/true);
            return;
        }

        bool current_epoch{true};
        std::optional<uint32_t> victim;
        for (uint8_t step{0}; step < m_depth_limit; ++step) {
            const auto free{std::ranges::find_if(slots, [&](uint32_t slot) { return IsCollectable(slot); })};
            if (free != slots.end()) {
                m_table[*free] = key;
                MarkLive(*free, current_epoch);
                return;
            }
            victim = NextVictim(slots, victim);
            std::swap(key, m_table[*victim]);
            const bool victim_epoch{m_current_epoch[*victim]};
            m_current_epoch[*victim] = current_epoch;
            current_epoch = victim_epoch;
            slots = ComputeSlots(key);
        }
    }

    /// Asks the processor to load the candidate slots of `key`, so that a later `Contains` need not wait for them.
    void Prefetch(const Key& key) const
    {
        for (const uint32_t slot : ComputeSlots(key)) {
            PrefetchBytes(&m_table[slot], sizeof(Key));
        }
    }

    /// Whether `key` is stored. With `erase`, its slot becomes free for a later insert.
    bool Contains(const Key& key, bool erase) const
    {
        const auto slot{Find(key, ComputeSlots(key))};
        if (slot && erase) MarkCollectable(*slot);
        return slot.has_value();
    }

private:
    static constexpr size_t SLOTS_PER_KEY{8};
    static_assert(sizeof(Key) == SLOTS_PER_KEY * sizeof(uint32_t));
    /// The share of the table that one epoch fills; two epochs are alive at a time.
    static constexpr uint32_t EPOCH_PERCENT{45};
    /// Bounds how often the whole table is scanned in one epoch.
    static constexpr uint32_t MAX_SCANS_PER_EPOCH{16};

    using Slots = std::array<uint32_t, SLOTS_PER_KEY>;

    Slots ComputeSlots(const Key& key) const
    {
        Slots slots;
        const unsigned char* bytes{key.data()};
        for (uint32_t& slot : slots) {
            const uint32_t word{uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24};
            slot = static_cast<uint32_t>(uint64_t{word} * m_size >> 32);
            bytes += sizeof(word);
        }
        return slots;
    }

    std::optional<uint32_t> Find(const Key& key, const Slots& slots) const
    {
        for (const uint32_t slot : slots) {
            if (m_table[slot] == key) return slot;
        }
        return std::nullopt;
    }

    /// The candidate after the one the key was just pushed out of, so that two keys never swap back and forth.
    static uint32_t NextVictim(const Slots& slots, std::optional<uint32_t> previous)
    {
        const auto position{previous ? std::ranges::find(slots, *previous) : slots.end()};
        return slots[static_cast<size_t>(position - slots.begin() + 1) % SLOTS_PER_KEY];
    }

    static uint8_t BitOf(uint32_t slot) { return static_cast<uint8_t>(1 << (slot % 8)); }

    bool IsCollectable(uint32_t slot) const
    {
        return m_collectable[slot / 8].load(std::memory_order_relaxed) & BitOf(slot);
    }

    void MarkCollectable(uint32_t slot) const { m_collectable[slot / 8].fetch_or(BitOf(slot)); }

    void MarkLive(uint32_t slot, bool current_epoch)
    {
        m_collectable[slot / 8].fetch_and(static_cast<uint8_t>(~BitOf(slot)));
        m_current_epoch[slot] = current_epoch;
    }

    /// Closes the epoch once it is full, looking no earlier than it could be.
    void AgeEpochs()
    {
        if (m_epoch_countdown > 0) {
            --m_epoch_countdown;
            return;
        }
        uint32_t live{0};
        for (uint32_t slot{0}; slot < m_size; ++slot) {
            live += m_current_epoch[slot] && !IsCollectable(slot);
        }
        if (live < m_epoch_size) {
            m_epoch_countdown = std::max(m_epoch_size / MAX_SCANS_PER_EPOCH, m_epoch_size - live);
        } else {
            CloseEpoch();
        }
    }

    void CloseEpoch()
    {
        for (uint32_t slot{0}; slot < m_size; ++slot) {
            if (!m_current_epoch[slot]) MarkCollectable(slot);
            m_current_epoch[slot] = false;
        }
        m_epoch_countdown = m_epoch_size;
    }

    std::vector<Key> m_table;
    uint32_t m_size{0};
    /// One bit a slot, set while the slot may be overwritten.
    mutable std::vector<std::atomic<uint8_t>> m_collectable;
    /// One bit a slot, set if its key was inserted in the current epoch.
    std::vector<bool> m_current_epoch;
    uint32_t m_epoch_countdown{0};
    uint32_t m_epoch_size{0};
    uint8_t m_depth_limit{0};
};
