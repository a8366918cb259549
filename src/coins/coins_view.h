#pragma once

#include "coins/coin.h"
#include "primitives/transaction.h"
#include "util/uint256.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class CoinsViewCacheCursor;

/// A way of reaching the set of unspent outputs. Views stack: caches lie on other caches, and those on the database.
/// No view takes a lock; its owner says which one guards it.
class CCoinsView
{
public:
    virtual ~CCoinsView() = default;

    /// The unspent coin at `outpoint`. Caches on the way may keep a copy.
    virtual std::optional<Coin> GetCoin(const COutPoint& outpoint) const = 0;

    /// The same answer, changing no cache. Threads may call it at once while nobody writes to the stack.
    virtual std::optional<Coin> PeekCoin(const COutPoint& outpoint) const = 0;

    virtual bool HaveCoin(const COutPoint& outpoint) const = 0;

    /// The block after which the coins are as this view shows them; null if there is none.
    virtual uint256 GetBestBlock() const = 0;

    /// The new and the old best block of a database flush that was cut short; otherwise empty.
    virtual std::vector<uint256> GetHeadBlocks() const = 0;

    /// Takes over the changes of a cache above, advancing `cursor` to its end, and makes `block_hash` the best block.
    virtual void BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash) = 0;

    /// Roughly how many bytes the coins take on disk; 0 without storage.
    virtual size_t EstimateSize() const = 0;
};

/// A walk over all stored coins, ordered by the bytes of the txid and then by output index.
class CCoinsViewCursor
{
public:
    explicit CCoinsViewCursor(const uint256& best_block) : m_best_block{best_block} {}
    virtual ~CCoinsViewCursor() = default;

    /// False when the cursor is not on a coin.
    virtual bool GetKey(COutPoint& outpoint) const = 0;
    /// False when the stored coin cannot be decoded; the walk can go on.
    virtual bool GetValue(Coin& coin) const = 0;
    virtual bool Valid() const = 0;
    virtual void Next() = 0;

    /// The best block at the time the cursor was made.
    const uint256& GetBestBlock() const { return m_best_block; }

private:
    uint256 m_best_block;
};

/// Holds no coins and discards what is written to it.
class CoinsViewEmpty : public CCoinsView
{
public:
    /// The instance that everybody may share.
    static CoinsViewEmpty& Get();

    std::optional<Coin> GetCoin(const COutPoint&) const override { return std::nullopt; }
    std::optional<Coin> PeekCoin(const COutPoint& outpoint) const override { return GetCoin(outpoint); }
    bool HaveCoin(const COutPoint& outpoint) const override { return GetCoin(outpoint).has_value(); }
    uint256 GetBestBlock() const override { return {}; }
    std::vector<uint256> GetHeadBlocks() const override { return {}; }
    void BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash) override;
    size_t EstimateSize() const override { return 0; }
};

/// Forwards everything to the view below, which must outlive it.
class CCoinsViewBacked : public CCoinsView
{
public:
    /// `in_view` must not be null.
    explicit CCoinsViewBacked(CCoinsView* in_view);

    /// Puts another view below this one.
    void SetBackend(CCoinsView& view) { base = &view; }

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override { return base->GetCoin(outpoint); }
    std::optional<Coin> PeekCoin(const COutPoint& outpoint) const override { return base->PeekCoin(outpoint); }
    bool HaveCoin(const COutPoint& outpoint) const override { return base->HaveCoin(outpoint); }
    uint256 GetBestBlock() const override { return base->GetBestBlock(); }
    std::vector<uint256> GetHeadBlocks() const override { return base->GetHeadBlocks(); }
    void BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash) override;
    size_t EstimateSize() const override { return base->EstimateSize(); }

protected:
    CCoinsView* base;
};

/// Ends the process when a coin cannot be read. Carrying on would make a failed read look like a missing coin, and a
/// valid block would be rejected for good.
class CCoinsViewErrorCatcher final : public CCoinsViewBacked
{
public:
    using CCoinsViewBacked::CCoinsViewBacked;

    /// The callbacks run in the order of registration, before the process ends.
    void AddReadErrorCallback(std::function<void()> callback);

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    std::optional<Coin> PeekCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;

private:
    std::vector<std::function<void()>> m_error_callbacks;
};
