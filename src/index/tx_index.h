#pragma once

#include "index/base_index.h"
#include "primitives/transaction.h"

#include <cstddef>
#include <memory>
#include <optional>

struct DBTxKey;

struct TxIndexResult {
    uint256 block_hash;
    CTransactionRef tx;
};

/// Finds a confirmed transaction by its id.
///
/// It stores only a short salted hash of each id, and confirms a candidate by reading it from the block files.
/// Nothing is ever removed, so the transactions of stale blocks stay to be found.
class TxIndex final : public BaseIndex
{
public:
    TxIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory = false, bool wipe = false);
    ~TxIndex() override;

    /// Prefers a block of the active chain, and then the one indexed last. Nothing if the transaction is not indexed or
    /// cannot be read. Any thread may call it after `Init`; a failure of the database throws `dbwrapper_error`.
    std::optional<TxIndexResult> FindTx(const Txid& txid) const;

private:
    class DB;
    struct Candidate;

    bool AllowPrune() const override { return false; }
    BaseIndex::DB& GetDB() const override;
    bool CustomInit(const std::optional<interfaces::BlockRef>& best_block) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;

    /// Nothing if the block that `key` names is not on disk.
    std::optional<Candidate> Locate(const DBTxKey& key, const Txid& txid) const;
    std::optional<TxIndexResult> FindLegacyTx(const Txid& txid) const;

    const std::unique_ptr<DB> m_db;
};

/// Null without -txindex.
extern std::unique_ptr<TxIndex> g_txindex;
