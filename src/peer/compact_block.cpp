/*
 * Turns a block into short ids plus a prefilled coinbase, and rebuilds a block from such a form.
 * On the receiving side, `InitData` sizes a table with one slot per transaction, places the
 * prefilled ones, and then scans the mempool and the extra transactions for matches to the short
 * ids. The slots still null are what has to be fetched, and `FillBlock` moves everything into a
 * block and checks the result. A non-null `m_header` marks a block under way, so nulling it is how
 * a finished or failed attempt is spent. Throughout, READ_INVALID blames the sender, while
 * READ_FAILED allows for an unlucky collision.
 */
#include "peer/compact_block.h"

#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "serialize/integers.h"
#include "util/check.h"
#include "validation/block_checks.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

namespace {

// Six bytes make this 2^48 - 1. Without the mask a computed hash would keep its upper 16 bits and
// hardly ever equal an id read from the stream.
constexpr uint64_t SHORT_ID_MASK{(uint64_t{1} << (8 * CBlockHeaderAndShortTxIDs::SHORT_ID_BYTES)) - 1};
/// More transactions than this cannot fit a block.
constexpr size_t MAX_BLOCK_TRANSACTIONS{100'000};
/// Honest short ids are uniform, so a fuller bucket means that the sender is trying to make lookups slow.
constexpr size_t MAX_BUCKET_SIZE{12};
constexpr size_t MAX_LOGGED_MISSING{4};

} // namespace

// `at(0)` throws on a block without transactions, before the `size() - 1` below could wrap around.
// The key has to be derived before the first call of `GetShortID`, which asserts that it exists.
CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, uint64_t nonce)
    : m_header{block}, m_nonce{nonce}, m_prefilled{{0, block.vtx.at(0)}}
{
    DeriveShortIdKey();
    m_short_ids.reserve(block.vtx.size() - 1);
    for (const CTransactionRef& tx : std::span{block.vtx}.subspan(1))
        m_short_ids.push_back(GetShortID(tx->GetWitnessHash()));
}

// The key is the first two 64-bit words of the SHA-256 of header and nonce. Changing either field
// afterwards leaves the old key in place, and the ids would no longer match those of the other
// side.
void CBlockHeaderAndShortTxIDs::DeriveShortIdKey()
{
    HashWriter writer;
    writer << m_header << m_nonce;
    const uint256 digest{writer.GetSHA256()};
    m_hasher.emplace(digest.GetUint64(0), digest.GetUint64(1));
}

ReadStatus CBlockHeaderAndShortTxIDs::ReadWithinLimits(std::span<const std::byte> bytes)
{
    LimitedReader reader{bytes};
    BlockValidationState state;
    if (!reader.ReadHeader(m_header, state)) return READ_INVALID;
    reader >> m_nonce;
    const uint64_t short_ids{ReadCompactSize(reader)};
    // Checked before the resize, so that a count in the payload cannot claim memory for more ids
    // than there are positions. The sum is checked again below: 65,000 short ids and 536 prefilled
    // transactions make 65,536, one too many.
    if (short_ids > MAX_COMPACT_POSITION) ThrowStreamFailure("indexes overflowed 16 bits");
    m_short_ids.resize(short_ids);
    for (uint64_t& short_id : m_short_ids)
        reader >> WithFormatter<CustomUintFormatter<SHORT_ID_BYTES>>(short_id);
    const uint64_t prefilled{ReadCompactSize(reader)};
    if (short_ids + prefilled > MAX_COMPACT_POSITION) ThrowStreamFailure("indexes overflowed 16 bits");

    // The extent starts from the full count of transactions, although only the prefilled ones are
    // read here.
    BlockExtent extent{m_header, short_ids + prefilled};
    m_prefilled.resize(prefilled);
    for (PrefilledTx& entry : m_prefilled) {
        reader >> AsCompactSize(entry.m_index_delta);
        if (!reader.ReadTransaction(entry.m_tx, extent, state)) {
            // The list was resized ahead of reading, so entries not yet reached hold null
            // transactions that nobody should see. No key is derived on this path either, and
            // `GetShortID` would assert.
            m_prefilled.clear();
            return READ_INVALID;
        }
    }
    DeriveShortIdKey();
    return READ_OK;
}

uint64_t CBlockHeaderAndShortTxIDs::GetShortID(const Wtxid& wtxid) const
{
    return (*Assert(m_hasher))(wtxid.ToUint256()) & SHORT_ID_MASK;
}

/// Fills the empty slots of a block with the transactions that match their short ids. A slot that two different
/// transactions match stays empty, since asking for it is cheaper than a failed reconstruction.
class PartiallyDownloadedBlock::SlotFinder
{
public:
    enum class Source : uint8_t { None, Mempool, Extra, Collided };

    SlotFinder(PartiallyDownloadedBlock& block, const CBlockHeaderAndShortTxIDs& compact)
        : m_block{block},
          m_compact{compact},
          m_slots(compact.m_short_ids.size()),
          m_sources(block.txn_available.size(), Source::None)
    {}

    /// False if the short ids repeat or crowd together.
    bool IndexShortIds()
    {
        // Short ids take the free positions in order. With prefilled transactions at 0 and 2, the
        // first two ids get slots 1 and 3. The inner loop stays in range because the table has
        // exactly one slot for each short id and each prefilled transaction.
        size_t slot{0};
        for (const uint64_t short_id : m_compact.m_short_ids) {
            while (m_block.txn_available[slot])
                ++slot;
            // A repeated id overwrites the earlier slot and leaves the map smaller than the list,
            // which the comparison of sizes at the end detects.
            m_slots[short_id] = slot++;
            if (m_slots.bucket_size(m_slots.bucket(short_id)) > MAX_BUCKET_SIZE) return false;
        }
        return m_slots.size() == m_compact.m_short_ids.size();
    }

    /// Stopping here risks missing a collision, which the merkle root will reveal.
    bool AllFound() const { return m_block.m_num_from_mempool == m_slots.size(); }

    std::optional<size_t> SlotOf(const Wtxid& wtxid) const
    {
        const auto found{m_slots.find(m_compact.GetShortID(wtxid))};
        if (found == m_slots.end()) return std::nullopt;
        return found->second;
    }

    // A slot goes from None to a source, and to Collided when a different transaction matches too.
    // The same transaction offered again, say from the mempool and then from the extras, changes
    // nothing. Once collided, a slot matches neither branch, so a third match cannot fill it.
    void Offer(size_t slot, const CTransactionRef& tx, Source source)
    {
        CTransactionRef& held{m_block.txn_available[slot]};
        if (m_sources[slot] == Source::None) {
            held = tx;
            m_sources[slot] = source;
            ++m_block.m_num_from_mempool;
            if (source == Source::Extra) ++m_block.m_num_from_extra;
        } else if (held && held->GetWitnessHash() != tx->GetWitnessHash()) {
            held.reset();
            --m_block.m_num_from_mempool;
            if (m_sources[slot] == Source::Extra) --m_block.m_num_from_extra;
            m_sources[slot] = Source::Collided;
        }
    }

private:
    PartiallyDownloadedBlock& m_block;
    const CBlockHeaderAndShortTxIDs& m_compact;
    /// From short id to position.
    std::unordered_map<uint64_t, size_t> m_slots;
    // By position in the block. A null slot alone could not tell "nothing found yet" from
    // "collided".
    std::vector<Source> m_sources;
};

ReadStatus PartiallyDownloadedBlock::InitData(const CBlockHeaderAndShortTxIDs& compact,
                                              std::span<const ExtraTransaction> extra)
{
    LogDebug(QZLog::CMPCTBLOCK, "Initializing PartiallyDownloadedBlock for block %s using a cmpctblock of %u bytes\n",
             compact.m_header.GetHash().ToString(), GetSerializeSize(compact));
    const size_t count{compact.TransactionCount()};
    if (m_initialized || compact.m_header.IsNull() || count == 0 || count > MAX_BLOCK_TRANSACTIONS) return READ_INVALID;

    // Set before the steps that can fail, so that an object whose table is half filled cannot be
    // initialized again.
    m_initialized = true;
    m_header = compact.m_header;
    txn_available.resize(count);
    if (!PlacePrefilled(compact)) return READ_INVALID;

    // The prefilled transactions must be in place by now, since `IndexShortIds` finds the
    // positions of the short ids by skipping filled slots.
    SlotFinder finder{*this, compact};
    if (!finder.IndexShortIds()) return READ_FAILED;
    {
        LOCK(m_pool->cs);
        for (const auto& [wtxid, entry] : m_pool->GetUnorderedEntries()) {
            if (const auto slot{finder.SlotOf(wtxid)}) {
                finder.Offer(*slot, entry->GetSharedTx(), SlotFinder::Source::Mempool);
            }
            if (finder.AllFound()) break;
        }
    }
    for (const auto& [wtxid, tx] : extra) {
        if (const auto slot{finder.SlotOf(wtxid)}) finder.Offer(*slot, tx, SlotFinder::Source::Extra);
        if (finder.AllFound()) break;
    }

    LogDebug(QZLog::CMPCTBLOCK, "Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of %u bytes\n",
             compact.m_header.GetHash().ToString(), GetSerializeSize(compact));
    return READ_OK;
}

bool PartiallyDownloadedBlock::PlacePrefilled(const CBlockHeaderAndShortTxIDs& compact)
{
    size_t next{0};
    m_prefilled_extent.emplace(compact.m_header, txn_available.size());
    for (const auto& [delta, tx] : compact.m_prefilled) {
        if (tx->vin.empty() && tx->vout.empty()) return false;
        // Deltas 0 and 2 give positions 0 and 3, because `next` is 1 after the first. Position 3
        // then needs at least two short ids to fill 1 and 2; with one, 3 exceeds 1 + 1 and the
        // block is refused.
        const size_t position{next + delta};
        // Every earlier position needs a short id or a prefilled transaction of its own.
        if (position > MAX_COMPACT_POSITION || position > compact.m_short_ids.size() + m_num_prefilled) return false;
        txn_available[position] = tx;
        m_prefilled_extent->Add(*tx);
        ++m_num_prefilled;
        next = position + 1;
    }
    return true;
}

bool PartiallyDownloadedBlock::HaveTransaction(size_t index) const
{
    if (!HasHeader()) return false;
    assert(index < txn_available.size());
    return txn_available[index] != nullptr;
}

std::vector<uint16_t> PartiallyDownloadedBlock::MissingPositions() const
{
    std::vector<uint16_t> missing;
    for (size_t position{0}; position < txn_available.size(); ++position) {
        // The cast loses nothing for a compact block read from a stream, as both ways of reading
        // cap the count at 65,535.
        if (!HaveTransaction(position)) missing.push_back(static_cast<uint16_t>(position));
    }
    return missing;
}

MissingRoom PartiallyDownloadedBlock::Room() const
{
    assert(HasHeader());
    const auto count{std::ranges::count(txn_available, nullptr)};
    return MissingRoom{.count = static_cast<size_t>(count), .held = *Assert(m_prefilled_extent)};
}

// `room` is a copy, so the extent can grow while reading without touching the reconstruction it
// came from. If three are missing, a count of four is refused at once. A count of two within the
// limits is read here, and `FillBlock` refuses it later when it runs out.
ReadStatus ReadMissingTransactions(std::span<const std::byte> bytes, MissingRoom room,
                                   std::vector<CTransactionRef>& missing)
{
    LimitedReader reader{bytes};
    const uint64_t count{ReadCompactSize(reader)};
    missing.clear();
    if (count > room.count) return READ_INVALID;
    BlockValidationState state;
    missing.reserve(count);
    for (uint64_t i{0}; i < count; ++i) {
        if (!reader.ReadTransaction(missing.emplace_back(), room.held, state)) {
            missing.clear();
            return count == room.count ? READ_FAILED : READ_INVALID;
        }
    }
    return READ_OK;
}

ReadStatus PartiallyDownloadedBlock::FillBlock(CBlock& block, std::span<const CTransactionRef> missing,
                                               bool segwit_active)
{
    if (!HasHeader()) return READ_INVALID;

    block = CBlock{m_header};
    block.vtx.reserve(txn_available.size());
    size_t used{0};
    for (CTransactionRef& slot : txn_available) {
        if (!slot && used == missing.size()) return READ_INVALID;
        block.vtx.push_back(slot ? std::move(slot) : missing[used++]);
    }
    // The slots have been moved from, so the state is spent before the checks below, whether they
    // pass or not.
    m_header.SetNull();
    txn_available.clear();

    if (used != missing.size()) return READ_INVALID;
    // A short id may have matched the wrong transaction, which shows only here. That is no proof
    // against the sender, hence READ_FAILED.
    if (IsBlockMutated(block, segwit_active)) return READ_FAILED;
    if (LogAcceptDebug(QZLog::CMPCTBLOCK)) LogReconstruction(block, missing);
    return READ_OK;
}

ReadStatus PartiallyDownloadedBlock::Abandon()
{
    if (!HasHeader()) return READ_INVALID;
    m_header.SetNull();
    txn_available.clear();
    return READ_FAILED;
}

// `FillBlock` has nulled `m_header` by the time it calls this, so the hash comes from `block`. The
// counters outlive the reset.
void PartiallyDownloadedBlock::LogReconstruction(const CBlock& block, std::span<const CTransactionRef> missing) const
{
    const std::string hash{block.GetHash().ToString()};
    uint32_t missing_bytes{0};
    for (const CTransactionRef& tx : missing)
        missing_bytes += tx->ComputeTotalSize();
    LogDebug(QZLog::CMPCTBLOCK,
             "Successfully reconstructed block %s with %u txn prefilled, %u txn from mempool (incl at least %u from "
             "extra pool) and %u txn (%u bytes) requested\n",
             hash, m_num_prefilled, m_num_from_mempool, m_num_from_extra, missing.size(), missing_bytes);
    if (missing.size() > MAX_LOGGED_MISSING) return;
    for (const CTransactionRef& tx : missing)
        LogDebug(QZLog::CMPCTBLOCK, "Reconstructed block %s required tx %s\n", hash, tx->GetHash().ToString());
}
