// Taking blocks out of a file in the format of our block files.

#include "consensus/limits.h"
#include "logging/log.h"
#include "util/check.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {

constexpr uint32_t MIN_RECORD_SIZE{80};
constexpr int ALREADY_HAD_LOG_INTERVAL{1000};
/// The name that the log lines go by.
constexpr char IMPORT_NAME[]{"LoadExternalBlockFile"};

/// What a pass over a file has met, and the new blocks accepted of the records found.
struct ScanCounts {
    ChainstateManager::FileScan scan;
    int loaded{0};
};

/// One pass over one file. Whatever is not a block record is skipped byte by byte.
class BlockFileScan
{
public:
    BlockFileScan(ChainstateManager& chainman, AutoFile& file, FlatFilePos* position,
                  ChainstateManager::UnknownParentMap* waiting, ScanCounts& counts)
        : m_chainman{chainman},
          m_reader{file, 2 * MAX_BLOCK_SERIALIZED_SIZE, MAX_BLOCK_SERIALIZED_SIZE + node::STORAGE_HEADER_SIZE},
          m_position{position},
          m_waiting{waiting},
          m_counts{counts},
          m_resume_at{m_reader.CurrentPos()}
    {}
    BlockFileScan(const BlockFileScan&) = delete;
    BlockFileScan& operator=(const BlockFileScan&) = delete;
    /// However the scan ended, what it read of the file is known.
    ~BlockFileScan() { m_counts.scan.held_data = m_reader.SawData(); }

    /// False if it was interrupted.
    bool Run() LOCKS_EXCLUDED(cs_main)
    {
        while (true) {
            // Going back comes first: a damaged record may have run into the end of the file with good ones inside it.
            m_reader.MoveTo(m_resume_at++);
            if (m_reader.AtEnd()) return true;
            if (m_chainman.m_interrupt.IsSet()) return false;
            m_reader.SetReadLimit();

            std::optional<uint32_t> size;
            try {
                size = ReadFraming();
            } catch (const std::exception&) {
                // The reader of an outside file fails once a stop is asked: the file may never end.
                if (m_chainman.m_interrupt.IsSet()) return false;
                m_counts.scan.read_error = m_reader.ReadError();
                return true;
            }
            try {
                if (size && !ProcessRecord(*size)) return true;
            } catch (const std::exception& error) {
                LogDebug(QZLog::REINDEX, "%s: unexpected data at file offset 0x%x - %s. continuing\n", IMPORT_NAME,
                         m_resume_at - 1, error.what());
            }
        }
    }

private:
    /// The size of the block if a record begins at the next byte that could begin one. Throws at the end of the file.
    std::optional<uint32_t> ReadFraming()
    {
        const MessageStartChars& expected{m_chainman.GetParams().MessageStart()};
        m_reader.FindByte(std::byte{expected.front()});
        m_resume_at = m_reader.CurrentPos() + 1;

        MessageStartChars magic;
        m_reader >> magic;
        if (magic != expected) return std::nullopt;
        uint32_t size;
        m_reader >> size;
        if (size < MIN_RECORD_SIZE || size > MAX_BLOCK_SERIALIZED_SIZE) return std::nullopt;
        ++m_counts.scan.found;
        return size;
    }

    /// False if the scan cannot go on.
    bool ProcessRecord(uint32_t size) LOCKS_EXCLUDED(cs_main)
    {
        const uint64_t start{m_reader.CurrentPos()};
        if (m_position) m_position->nPos = start;
        m_reader.SetReadLimit(start + size);
        CBlockHeader header;
        m_reader >> header;
        const uint256 hash{header.GetHash()};
        m_resume_at = start + size;
        m_reader.SkipForward(m_resume_at);

        const bool is_genesis{hash == m_chainman.GetConsensus().hashGenesisBlock};
        bool is_new;
        std::optional<int> taken_height;
        {
            LOCK(cs_main);
            if (!is_genesis && !m_chainman.m_blockman.LookupBlockIndex(header.hashPrevBlock)) {
                Postpone(hash, header.hashPrevBlock);
                return true;
            }
            is_new = !IsStored(hash);
            if (is_new && !AcceptRecord(start)) return false;
            taken_height = StoredHeight(hash);
        }

        if (is_new && taken_height) m_chainman.HoldImport(*taken_height);
        if (is_genesis && !StartChain()) return false;
        if (is_new && !ActivateForPruning()) return false;
        m_chainman.NotifyHeaderTip();
        if (m_waiting) AcceptDescendants(hash);
        return true;
    }

    void Postpone(const uint256& hash, const uint256& parent_hash)
    {
        LogDebug(QZLog::REINDEX, "%s: Out of order block %s, parent %s not known\n", IMPORT_NAME, hash.ToString(),
                 parent_hash.ToString());
        if (m_waiting) m_waiting->emplace(parent_hash, *m_position);
    }

    bool IsStored(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const std::optional<int> height{StoredHeight(hash)};
        if (!height) return false;
        if (*height > 0 && *height % ALREADY_HAD_LOG_INTERVAL == 0) {
            LogDebug(QZLog::REINDEX, "Block Import: already had block %s at height %d\n", hash.ToString(), *height);
        }
        return true;
    }

    std::optional<int> StoredHeight(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const CBlockIndex* entry{m_chainman.m_blockman.LookupBlockIndex(hash)};
        if (!entry || !(entry->nStatus & BLOCK_HAVE_DATA)) return std::nullopt;
        return entry->nHeight;
    }

    /// Reads the whole block at `start` and offers it. False only after a local error.
    bool AcceptRecord(uint64_t start) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        m_reader.MoveTo(start);
        const auto block{std::make_shared<CBlock>()};
        m_reader >> WITH_WITNESS(*block);
        m_resume_at = m_reader.CurrentPos();

        BlockValidationState state;
        Accept(block, m_position, state);
        return !state.IsError();
    }

    bool Accept(const std::shared_ptr<const CBlock>& block, const FlatFilePos* position, BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const bool accepted{m_chainman.AcceptBlock(block, state, /*entry=*/nullptr, /*requested=*/true, position,
                                                   /*new_block=*/nullptr, /*min_work_proven=*/true)};
        if (accepted) ++m_counts.loaded;
        return accepted;
    }

    /// Connects the genesis block at once, because the rest of the node waits for a tip.
    bool StartChain() LOCKS_EXCLUDED(cs_main)
    {
        BlockValidationState state;
        return m_chainman.ActiveTip() || m_chainman.ActiveChainstate().ActivateBestChain(state);
    }

    /// Only connected blocks can be pruned, so an import must connect as it goes to stay within the target.
    bool ActivateForPruning() LOCKS_EXCLUDED(cs_main)
    {
        if (!m_chainman.m_blockman.IsPruneMode() || !m_chainman.m_blockman.m_blockfiles_indexed) return true;
        return m_chainman.ActivateAllBestChains();
    }

    /// Accepts, breadth first, the blocks that were waiting for this one.
    void AcceptDescendants(const uint256& hash) LOCKS_EXCLUDED(cs_main)
    {
        for (std::deque<uint256> parents{hash}; !parents.empty(); parents.pop_front()) {
            auto [child, end]{m_waiting->equal_range(parents.front())};
            while (child != end) {
                if (const auto accepted{AcceptChild(child->second, parents.front())}) parents.push_back(*accepted);
                child = m_waiting->erase(child);
                m_chainman.NotifyHeaderTip();
            }
        }
    }

    /// The hash of the block at `position`, if it can be read and is accepted.
    std::optional<uint256> AcceptChild(const FlatFilePos& position, const uint256& parent_hash) LOCKS_EXCLUDED(cs_main)
    {
        const auto block{std::make_shared<CBlock>()};
        if (!m_chainman.m_blockman.ReadBlock(*block, position)) return std::nullopt;
        const uint256 hash{block->GetHash()};
        LogDebug(QZLog::REINDEX, "%s: Processing out of order child %s of %s", IMPORT_NAME, hash.ToString(),
                 parent_hash.ToString());

        LOCK(cs_main);
        BlockValidationState ignored;
        if (!Accept(block, &position, ignored)) return std::nullopt;
        return hash;
    }

    ChainstateManager& m_chainman;
    BufferedFile m_reader;
    /// Both null unless the file is one of our own.
    FlatFilePos* const m_position;
    ChainstateManager::UnknownParentMap* const m_waiting;
    ScanCounts& m_counts;
    /// Where the search for the next record begins.
    uint64_t m_resume_at;
};

} // namespace

ChainstateManager::FileScan ChainstateManager::LoadExternalBlockFile(AutoFile& file, FlatFilePos* position,
                                                                     UnknownParentMap* blocks_with_unknown_parent)
{
    Assert(!position == !blocks_with_unknown_parent);
    const SteadyClock::time_point start{SteadyClock::now()};
    ScanCounts counts;
    try {
        if (!BlockFileScan{*this, file, position, blocks_with_unknown_parent, counts}.Run()) return counts.scan;
    } catch (const std::runtime_error& error) {
        GetNotifications().fatalError(
            strprintf(Translate("System error while loading external block file: %s"), error.what()));
    }
    LogInfo("Loaded %i blocks from external file in %dms", counts.loaded,
            Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
    return counts.scan;
}

std::vector<Chainstate*> ChainstateManager::ChainstatesToActivate() const
{
    std::vector<Chainstate*> in_use;
    for (const auto& chainstate : m_chainstates) {
        if (chainstate->m_assumeutxo == Assumeutxo::FAILED || chainstate->m_target_utxohash) continue;
        in_use.push_back(chainstate.get());
    }
    return in_use;
}

bool ChainstateManager::HasStoredBlocksBeyondTheTips() const
{
    LOCK(cs_main);
    return std::ranges::any_of(ChainstatesToActivate(), [](const Chainstate* chainstate) {
        AssertLockHeld(cs_main);
        const auto& candidates{chainstate->setBlockIndexCandidates};
        const CBlockIndex* const tip{chainstate->m_chain.Tip()};
        return !candidates.empty() && (!tip || (*candidates.rbegin())->nChainWork > tip->nChainWork);
    });
}

bool ChainstateManager::ActivateAllBestChains()
{
    const std::vector<Chainstate*> in_use{WITH_LOCK(cs_main, return ChainstatesToActivate())};
    for (Chainstate* chainstate : in_use) {
        // Activating the historical chain state may have shown the snapshot to be wrong, and closed its coins.
        if (WITH_LOCK(cs_main, return chainstate->m_assumeutxo) == Assumeutxo::FAILED) continue;
        BlockValidationState state;
        if (chainstate->ActivateBestChain(state)) continue;
        // An error of the node's own, such as a block that cannot be read, was told where it arose.
        if (!state.IsError()) {
            GetNotifications().fatalError(
                Untranslated(strprintf("%s Failed to connect best block (%s)",
                                       WITH_LOCK(cs_main, return chainstate->ToString()), state.ToString())));
        }
        return false;
    }
    return true;
}
