#include "coins/undo.h"
#include "consensus/chain_params.h"
#include "consensus/header_pow.h"
#include "consensus/signet.h"
#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/overflow.h"

#include <exception>
#include <type_traits>

namespace node {
namespace {

/// Nothing that we could decode is larger.
constexpr uint64_t MAX_STORED_BLOCK_SIZE{COMPACT_SIZE_LIMIT};

/// A block file that stands at the first byte of a block.
struct OpenRecord {
    AutoFile file;
    uint32_t size;
};

void LogRawReadFailure(const std::exception& error, const FlatFilePos& pos)
{
    LogError("Read from block file failed: %s for %s while reading raw block", error.what(), pos.ToString());
}

/// Checks the storage header in front of the block at `pos`, logging what is wrong.
std::optional<OpenRecord> OpenBlockRecord(const BlockManager& blocks, const FlatFilePos& pos,
                                          const MessageStartChars& expected_start)
try {
    if (pos.nPos < STORAGE_HEADER_SIZE) {
        LogError("Failed for %s while reading raw block storage header", pos.ToString());
        return std::nullopt;
    }
    AutoFile file{blocks.OpenBlockFile({pos.nFile, pos.nPos - STORAGE_HEADER_SIZE}, /*read_only=*/true)};
    if (file.IsNull()) {
        LogError("OpenBlockFile failed for %s while reading raw block", pos.ToString());
        return std::nullopt;
    }

    MessageStartChars start;
    uint32_t size;
    file >> start >> size;
    if (start != expected_start) {
        LogError("Block magic mismatch for %s: %s versus expected %s while reading raw block", pos.ToString(),
                 HexStr(start), HexStr(expected_start));
        return std::nullopt;
    }
    if (size > MAX_STORED_BLOCK_SIZE) {
        LogError("Block data is larger than maximum deserialization size for %s: %s versus %s while reading raw block",
                 pos.ToString(), size, MAX_STORED_BLOCK_SIZE);
        return std::nullopt;
    }
    return OpenRecord{std::move(file), size};
} catch (const std::exception& error) {
    LogRawReadFailure(error, pos);
    return std::nullopt;
}

/// Decodes a block or only its header from `source`, and checks all that can be checked without the chain.
template <typename BlockOrHeader>
bool ReadBlockOrHeader(BlockOrHeader& result, auto&& source, const FlatFilePos& pos, const Consensus::Params& consensus,
                       const std::optional<uint256>& expected_hash)
{
    try {
        source >> WITH_WITNESS(result);
    } catch (const std::exception& error) {
        LogError("Deserialize or I/O error - %s at %s while reading block", error.what(), pos.ToString());
        return false;
    }
    if (!CheckProofOfWork(result, consensus)) {
        LogError("Errors in block header at %s while reading block", pos.ToString());
        return false;
    }
    // The solution lies in the coinbase, so a header alone has none to check.
    if constexpr (std::is_same_v<BlockOrHeader, CBlock>) {
        if (consensus.fSignetBlocks && !CheckSignetBlockSolution(result, consensus)) {
            LogError("Errors in block solution at %s while reading block", pos.ToString());
            return false;
        }
    }
    if (expected_hash && result.GetHash() != *expected_hash) {
        LogError("GetHash() doesn't match index at %s while reading block (%s != %s)", pos.ToString(),
                 result.GetHash().ToString(), expected_hash->ToString());
        return false;
    }
    return true;
}

} // namespace

BlockManager::ReadRawBlockResult BlockManager::ReadRawBlock(const FlatFilePos& pos,
                                                            std::optional<ByteRange> range) const
{
    auto record{OpenBlockRecord(*this, pos, m_opts.chainparams.MessageStart())};
    if (!record) return util::Unexpected{ReadRawError::IO_FAILURE};

    const auto [offset, size]{range.value_or(ByteRange{0, record->size})};
    // Anyone may ask for a bad range, so it is not worth a log line.
    if (range && (size == 0 || SaturatingAdd(offset, size) > record->size)) {
        return util::Unexpected{ReadRawError::BAD_PART_RANGE};
    }
    try {
        if (offset > 0) record->file.seek(static_cast<int64_t>(offset), SEEK_CUR);
        std::vector<std::byte> bytes(size);
        record->file.read(bytes);
        return bytes;
    } catch (const std::exception& error) {
        LogRawReadFailure(error, pos);
        return util::Unexpected{ReadRawError::IO_FAILURE};
    }
}

bool BlockManager::ReadBlock(CBlock& block, const FlatFilePos& pos, const std::optional<uint256>& expected_hash) const
{
    block.SetNull();
    const auto bytes{ReadRawBlock(pos)};
    return bytes && ReadBlockOrHeader(block, SpanReader{*bytes}, pos, m_opts.chainparams.GetConsensus(), expected_hash);
}

bool BlockManager::ReadBlock(CBlock& block, const CBlockIndex& entry) const
{
    return ReadBlock(block, WITH_LOCK(cs_main, return BlockPosition(entry)), entry.GetBlockHash());
}

bool BlockManager::ReadHeader(CBlockHeader& header, const CBlockIndex& entry) const
{
    header.SetNull();
    const FlatFilePos pos{WITH_LOCK(cs_main, return BlockPosition(entry))};
    // Peers may ask for the headers of blocks that we never stored or have pruned, such as those below a snapshot's
    // base; that is no fault of the files, and the callers say what they do without the header.
    if (pos.IsNull()) return false;
    // Straight from the file: peers ask for headers by the thousand, and the block behind each may be megabytes.
    auto record{OpenBlockRecord(*this, pos, m_opts.chainparams.MessageStart())};
    return record &&
           ReadBlockOrHeader(header, record->file, pos, m_opts.chainparams.GetConsensus(), entry.GetBlockHash());
}

bool BlockManager::ReadBlockUndo(CBlockUndo& undo, const CBlockIndex& entry) const
{
    const FlatFilePos pos{WITH_LOCK(cs_main, return UndoPosition(entry))};
    // Clients may ask for the undo data of blocks that were never connected or have been pruned; that is no fault of
    // the files, and the callers say what they do without it.
    if (pos.IsNull()) return false;
    try {
        AutoFile file{OpenUndoFile(pos, /*read_only=*/true)};
        if (file.IsNull()) {
            LogError("OpenUndoFile failed for %s while reading block undo", pos.ToString());
            return false;
        }
        BufferedReader reader{file};
        HashVerifier verifier{reader};
        verifier << Assert(entry.pprev)->GetBlockHash();
        verifier >> undo;

        uint256 checksum;
        reader >> checksum;
        if (checksum == verifier.GetHash()) return true;
        LogError("Checksum mismatch at %s while reading block undo", pos.ToString());
    } catch (const std::exception& error) {
        LogError("Deserialize or I/O error - %s at %s while reading block undo", error.what(), pos.ToString());
    }
    return false;
}

} // namespace node
