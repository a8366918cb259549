/*
 * Audits the address tables against each other and reports the first disagreement as a negative
 * code. A pass over the entries notes which ids the tried table should hold and how many positions
 * each id should have in the new table; the passes over the tables then use these notes up, so
 * whatever is left over is missing from a table. A tally per network is built in the same first
 * pass and compared last. CheckAddrman runs the audit and returns its code, while Check runs it
 * for a random share of calls and asserts that nothing was found.
 */
#include "net/addrman/addrman_impl.h"

#include "logging/log.h"
#include "logging/timer.h"
#include "util/format.h"

#include <cassert>
#include <unordered_set>

namespace {

/// The numbers appear in messages to the user.
enum Fault : int {
    // Success has to stay zero: Run takes any other value as a fault, and Unserialize compares the
    // code with 0.
    NO_FAULT = 0,
    TRIED_WITHOUT_SUCCESS = -1,
    TRIED_WITH_NEW_POSITIONS = -2,
    REFERENCES_OUT_OF_RANGE = -3,
    NEW_WITHOUT_POSITION = -4,
    ADDRESS_NOT_MAPPED = -5,
    NEGATIVE_ATTEMPT_TIME = -6,
    RANDOM_ORDER_SIZE = -7,
    NEGATIVE_SUCCESS_TIME = -8,
    TRIED_COUNT = -9,
    NEW_COUNT = -10,
    STRAY_IN_TRIED_TABLE = -11,
    STRAY_IN_NEW_TABLE = -12,
    MISSING_FROM_TRIED_TABLE = -13,
    RANDOM_INDEX = -14,
    MISSING_FROM_NEW_TABLE = -15,
    ZERO_KEY = -16,
    WRONG_TRIED_BUCKET = -17,
    WRONG_TRIED_SLOT = -18,
    WRONG_NEW_SLOT = -19,
    NETWORK_NOT_COUNTED = -20,
    NETWORK_COUNT = -21,
};

} // namespace

/// Notes from the entries what the tables should hold, and then strikes off what they do hold.
class AddrManImpl::ConsistencyCheck
{
public:
    explicit ConsistencyCheck(const AddrManImpl& tables) : m_tables{tables} {}

    // Good for one call per object: the network tally is only added to, so a second run would
    // count the entries twice.
    Fault Run()
    {
        using Self = ConsistencyCheck;
        for (const auto phase : {&Self::CheckEntries, &Self::CheckTriedTable, &Self::CheckNewTable,
                                 &Self::CheckLeftovers, &Self::CheckNetworkCounts}) {
            if (const Fault fault{(this->*phase)()}) return fault;
        }
        return NO_FAULT;
    }

private:
    Fault CheckEntries()
    {
        // Together with the two counts below and the index test in CheckEntry, this makes vRandom
        // hold each id exactly once. With 3 new and 2 tried entries it must have 5 elements.
        if (std::ssize(m_tables.vRandom) != m_tables.nNew + m_tables.nTried) return RANDOM_ORDER_SIZE;
        for (const auto& [id, info] : m_tables.mapInfo) {
            if (const Fault fault{info.fInTried ? NoteTried(id, info) : NoteNew(id, info)}) return fault;
            if (const Fault fault{CheckEntry(id, info)}) return fault;
        }
        if (std::ssize(m_tried) != m_tables.nTried) return TRIED_COUNT;
        if (std::ssize(m_new_references) != m_tables.nNew) return NEW_COUNT;
        return NO_FAULT;
    }

    Fault NoteTried(nid_type id, const AddrInfo& info)
    {
        if (info.nLastSuccessTime == NodeSeconds{}) return TRIED_WITHOUT_SUCCESS;
        if (info.nRefCount != 0) return TRIED_WITH_NEW_POSITIONS;
        m_tried.insert(id);
        ++m_network_counts[info.GetNetwork()].triedCount;
        return NO_FAULT;
    }

    // Keeps the reference count and not just the id, because one new entry may occupy up to
    // MAX_NEW_REFS slots.
    Fault NoteNew(nid_type id, const AddrInfo& info)
    {
        if (info.nRefCount < 0 || info.nRefCount > MAX_NEW_REFS) return REFERENCES_OUT_OF_RANGE;
        if (info.nRefCount == 0) return NEW_WITHOUT_POSITION;
        m_new_references.emplace(id, info.nRefCount);
        ++m_network_counts[info.GetNetwork()].newCount;
        return NO_FAULT;
    }

    Fault CheckEntry(nid_type id, const AddrInfo& info) const
    {
        const auto& order{m_tables.vRandom};
        // LookupId returns an optional, so an address that is not mapped fails here just as one
        // mapped to another id does.
        if (m_tables.LookupId(info) != id) return ADDRESS_NOT_MAPPED;
        // The range is tested before the index is used, so a bad index gives a fault and not a
        // read out of bounds.
        if (info.nRandomIndex < 0 || info.nRandomIndex >= std::ssize(order) || order[info.nRandomIndex] != id) {
            return RANDOM_INDEX;
        }
        if (info.nLastAttemptTime < NodeSeconds{}) return NEGATIVE_ATTEMPT_TIME;
        if (info.nLastSuccessTime < NodeSeconds{}) return NEGATIVE_SUCCESS_TIME;
        return NO_FAULT;
    }

    Fault CheckTriedTable()
    {
        for (int bucket = 0; bucket < TRIED_TABLE_BUCKETS; ++bucket) {
            for (int slot = 0; slot < SLOTS_PER_BUCKET; ++slot) {
                const nid_type id{m_tables.vvTried[bucket][slot]};
                if (id == EMPTY_SLOT) continue;
                // The id is struck off when first seen, so an id stored in two slots is a stray
                // the second time. Passing this test also means that the id came from mapInfo, so
                // the lookup below cannot throw.
                if (m_tried.erase(id) == 0) return STRAY_IN_TRIED_TABLE;
                const Position expected{m_tables.TriedPosition(m_tables.mapInfo.at(id))};
                if (expected.bucket != bucket) return WRONG_TRIED_BUCKET;
                if (expected.slot != slot) return WRONG_TRIED_SLOT;
            }
        }
        return NO_FAULT;
    }

    /// The bucket cannot be checked: it depends on a source that may not be the one remembered.
    Fault CheckNewTable()
    {
        for (int bucket = 0; bucket < NEW_TABLE_BUCKETS; ++bucket) {
            for (int slot = 0; slot < SLOTS_PER_BUCKET; ++slot) {
                const nid_type id{m_tables.vvNew[bucket][slot]};
                if (id == EMPTY_SLOT) continue;
                const auto references{m_new_references.find(id)};
                if (references == m_new_references.end()) return STRAY_IN_NEW_TABLE;
                if (m_tables.NewPositionIn(bucket, m_tables.mapInfo.at(id)).slot != slot) return WRONG_NEW_SLOT;
                // An entry with 3 references goes from 3 to 2 to 1 and is then erased; a fourth
                // slot with its id would be reported as a stray.
                if (--references->second == 0) m_new_references.erase(references);
            }
        }
        return NO_FAULT;
    }

    Fault CheckLeftovers()
    {
        if (!m_tried.empty()) return MISSING_FROM_TRIED_TABLE;
        if (!m_new_references.empty()) return MISSING_FROM_NEW_TABLE;
        return m_tables.nBucketKey.IsNull() ? ZERO_KEY : NO_FAULT;
    }

    Fault CheckNetworkCounts()
    {
        if (m_tables.mapNetCounts.size() < m_network_counts.size()) return NETWORK_NOT_COUNTED;
        for (const auto& [network, counts] : m_tables.mapNetCounts) {
            // AdjustCounts leaves a network in the map when its counts fall to zero. The tally has
            // no such network, and operator[] then supplies zeros to compare with.
            if (m_network_counts[network] != counts) return NETWORK_COUNT;
        }
        return NO_FAULT;
    }

    const AddrManImpl& m_tables;
    std::unordered_set<nid_type> m_tried;
    // The positions of each new entry that have not been found yet; an id is removed when its
    // number reaches zero, so empty means that all were found.
    std::unordered_map<nid_type, int32_t> m_new_references;
    std::unordered_map<Network, NetTableCounts> m_network_counts;
};

int AddrManImpl::CheckAddrman() const
{
    const QZLog::Timer<std::chrono::milliseconds> timer{
        __func__, strprintf("new %i, tried %i, total %u", nNew, nTried, vRandom.size()), QZLog::ADDRMAN,
        /*repeat_operation_at_end=*/false};
    return ConsistencyCheck{*this}.Run();
}

void AddrManImpl::Check()
{
    // A ratio of 0 turns the check off and must be tested first, since no number can be drawn
    // below 0. A ratio of 100 checks about one call in 100, a ratio of 1 every call.
    if (nCheckRatio == 0 || rng.UniformBelow(nCheckRatio) != 0) return;
    const int code{CheckAddrman()};
    if (code != NO_FAULT) LogError("ADDRMAN CONSISTENCY CHECK FAILED!!! err=%i", code);
    assert(code == NO_FAULT);
}
