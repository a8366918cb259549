#pragma once

#include "crypto/siphash.h"
#include "index/base_index.h"
#include "primitives/transaction.h"
#include "util/expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct DiskTxPos;

struct TxoSpender {
    CTransactionRef tx;
    uint256 block_hash;
};

/// Finds the confirmed transaction that spends an output.
///
/// It stores only a salted hash of each outpoint, and confirms a candidate by reading it from the block files.
class TxoSpenderIndex final : public BaseIndex
{
public:
    TxoSpenderIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory = false,
                    bool wipe = false);

    /// Holds nothing if no indexed block of the active chain spends `outpoint`, and an error if a candidate cannot be
    /// read. Any thread may call it after `Init`; a failure of the database throws `dbwrapper_error`.
    util::Expected<std::optional<TxoSpender>, std::string> FindSpender(const COutPoint& outpoint) const;

    Options CustomOptions() const override { return {.disconnect_data = true}; }

private:
    struct Key;

    bool AllowPrune() const override { return false; }
    DB& GetDB() const override { return *m_db; }
    bool CustomInit(const std::optional<interfaces::BlockRef>& best_block) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    bool CustomRemove(const interfaces::BlockInfo& block) override;

    uint64_t HashOf(const COutPoint& outpoint) const;
    /// One for each input that spends something.
    std::vector<Key> KeysOf(const interfaces::BlockInfo& block) const;
    util::Expected<TxoSpender, std::string> ReadTransaction(const DiskTxPos& position) const;
    bool IsOnActiveChain(const uint256& block_hash) const;

    const std::unique_ptr<DB> m_db;
    /// Absent if the stored key is damaged, and then `Init` fails.
    const std::optional<PresaltedSipHasher> m_hasher;
};

/// Null without -txospenderindex.
extern std::unique_ptr<TxoSpenderIndex> g_txospenderindex;
