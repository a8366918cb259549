/*
 * Keeps the wallet's record of one transaction: its state against chain and mempool, the forms of
 * it that share a txid but differ in witness, and its metadata. For storage a state is flattened
 * to a block hash and an index, and heights are missing after loading until `RefreshBlockState`
 * runs. `m_canonical_wtxid` names the form in `m_txs` that stands for the transaction. `Update`
 * takes in new forms and states and writes them to the database.
 */
#include "wallet/transaction.h"

#include "interfaces/chain.h"
#include "serialize/streams.h"
#include "util/check.h"
#include "util/format.h"
#include "util/overloaded.h"
#include "util/parse.h"
#include "wallet/db/walletdb.h"

#include <ios>
#include <stdexcept>

namespace wallet {

TxState ToTxState(const SyncTxState& state)
{
    return std::visit([](const auto& alternative) -> TxState { return alternative; }, state);
}

// Hash half of the stored pair, where ZERO and ONE are markers and not blocks. Mempool membership
// is not kept: it is stored like a plain inactive state and loads as one.
uint256 TxStateSerializedBlockHash(const TxState& state)
{
    return std::visit(
        util::Overloaded{
            [](const TxStateConfirmed& confirmed) { return confirmed.confirmed_block_hash; },
            [](const TxStateInMempool&) { return uint256::ZERO; },
            [](const TxStateBlockConflicted& conflicted) { return conflicted.conflicting_block_hash; },
            [](const TxStateInactive& inactive) { return inactive.abandoned ? uint256::ONE : uint256::ZERO; },
            [](const TxStateUnrecognized& unrecognized) { return unrecognized.block_hash; },
        },
        state);
}

// An abandoned state stores ONE in place of a block hash, so a conflict that it remembers does not
// fit the pair and is handed out separately.
std::optional<uint256> TxStateStoredConflict(const TxState& state)
{
    const auto* inactive{std::get_if<TxStateInactive>(&state)};
    if (!inactive || !inactive->abandoned || !inactive->conflict) return std::nullopt;
    return inactive->conflict->conflicting_block_hash;
}

// Index half of the pair. -1 means abandoned beside the hash ONE and conflicted beside a real
// block hash, so neither half can be read alone.
int TxStateSerializedIndex(const TxState& state)
{
    return std::visit(util::Overloaded{
                          [](const TxStateConfirmed& confirmed) { return confirmed.confirmed_block_index; },
                          [](const TxStateInMempool&) { return 0; },
                          [](const TxStateBlockConflicted&) { return -1; },
                          [](const TxStateInactive& inactive) { return inactive.abandoned ? -1 : 0; },
                          [](const TxStateUnrecognized& unrecognized) { return unrecognized.index; },
                      },
                      state);
}

// Reverses the two functions that flatten a state. (ONE, -1) becomes abandoned, (block, 7)
// confirmed at index 7 and (block, -1) conflicted; heights are not stored and start at -1.
TxState TxStateInterpretSerialized(const uint256& block_hash, int index)
{
    if (block_hash == uint256::ZERO) {
        if (index == 0) return TxStateInactive{};
    } else if (block_hash == uint256::ONE) {
        if (index == -1) return TxStateInactive{.abandoned = true};
    } else if (index >= 0) {
        return TxStateConfirmed{block_hash, -1, index};
    } else if (index == -1) {
        return TxStateBlockConflicted{block_hash, -1};
    }
    // Pairs that fit no rule, such as (ZERO, 5) or (block, -2), are kept verbatim, so that saving
    // writes them back unchanged.
    return TxStateUnrecognized{block_hash, index};
}

std::string TxStateString(const TxState& state)
{
    return std::visit(
        util::Overloaded{
            [](const TxStateConfirmed& confirmed) {
                return strprintf("Confirmed (block=%s, height=%i, index=%i)", confirmed.confirmed_block_hash.ToString(),
                                 confirmed.confirmed_block_height, confirmed.confirmed_block_index);
            },
            [](const TxStateInMempool&) { return std::string{"InMempool"}; },
            [](const TxStateBlockConflicted& conflicted) {
                return strprintf("BlockConflicted (block=%s, height=%i)", conflicted.conflicting_block_hash.ToString(),
                                 conflicted.conflicting_block_height);
            },
            [](const TxStateInactive& inactive) {
                return strprintf("Inactive (abandoned=%i)", inactive.abandoned ? 1 : 0);
            },
            [](const TxStateUnrecognized& unrecognized) {
                return strprintf("Unrecognized (block=%s, index=%i)", unrecognized.block_hash.ToString(),
                                 unrecognized.index);
            },
        },
        state);
}

CAmount CachableAmount::Get(bool avoid_reuse) const
{
    if (avoid_reuse) {
        Assert(m_avoid_reuse_value.has_value());
        return *m_avoid_reuse_value;
    }
    Assert(m_all_value.has_value());
    return *m_all_value;
}

CWalletTx::CWalletTx(CTransactionRef tx, const TxState& state) : m_state{state}
{
    Assert(tx);
    m_canonical_wtxid = tx->GetWitnessHash();
    m_txs.emplace(m_canonical_wtxid, std::move(tx));
}

CWalletTx::CWalletTx(DataStream& stream, const std::map<Wtxid, CTransactionRef>& variants) : m_state{TxStateInactive{}}
{
    Unserialize(stream);
    const Txid txid{GetHash()};
    // The forms are all checked before one is added. They may differ from the record in witness
    // data alone, which the txid does not cover.
    for (const auto& [wtxid, variant] : variants) {
        if (variant->GetHash() != txid) throw std::runtime_error{"variant txid does not match wallet txid"};
    }
    for (const auto& [wtxid, variant] : variants)
        m_txs.try_emplace(wtxid, variant);
    Assert(m_txs.contains(GetWitnessHash()));
}

int64_t CWalletTx::GetTxTime() const
{
    return static_cast<int64_t>(m_time_smart ? m_time_smart : m_time_received);
}

void CWalletTx::MarkDirty() const
{
    for (auto& amount : m_cached_amounts)
        amount.Reset();
    m_cached_from_me.reset();
    m_cache_empty = true;
    m_is_cache_change = false;
}

namespace {

int32_t Weight(const CTransaction& tx)
{
    // Bytes outside the witness count four times and witness bytes once: 100 stripped and 150 in
    // total give 450.
    return 3 * static_cast<int32_t>(tx.ComputeStrippedSize()) + static_cast<int32_t>(tx.ComputeTotalSize());
}

/// Whether `candidate` makes a better canonical form than `best`.
bool BetterVariant(const CTransaction& candidate, const CTransaction& best)
{
    // A form with a witness beats one without, whatever their weights; otherwise the lighter wins.
    // Equal forms compare false, so `RecomputeCanonical` keeps the one it met first.
    if (candidate.HasWitness() != best.HasWitness()) return candidate.HasWitness();
    return Weight(candidate) < Weight(best);
}

} // namespace

void CWalletTx::RecomputeCanonical()
{
    Assert(!m_txs.empty());
    auto best{m_txs.begin()};
    for (auto it{std::next(best)}; it != m_txs.end(); ++it) {
        if (BetterVariant(*it->second, *best->second)) best = it;
    }
    m_canonical_wtxid = best->first;
}

// Returns whether anything was written; a different txid changes nothing. Memory is altered before
// the write, and a failed write throws. `rewrite_tx` forces the record out even when nothing
// differs.
bool CWalletTx::Update(const CTransactionRef& new_tx, const TxState& new_state, WalletBatch& batch, bool rewrite_tx)
{
    Assert(new_tx);
    if (new_tx->GetHash() != GetHash()) return false;

    bool changed{false};
    auto [variant, added]{m_txs.try_emplace(new_tx->GetWitnessHash(), new_tx)};
    if (added) {
        if (!batch.WriteTxVariant(GetHash(), *new_tx))
            throw std::ios_base::failure{"Unable to write wtxvariant record"};
        changed = true;
    }

    bool write_tx{rewrite_tx};
    // The kind is compared too, because mempool and plain inactive both flatten to (ZERO, 0).
    // Heights are not compared, so the same block at the same index counts as no change.
    if (new_state.index() != m_state.index() || TxStateSerializedIndex(new_state) != TxStateSerializedIndex(m_state) ||
        TxStateSerializedBlockHash(new_state) != TxStateSerializedBlockHash(m_state)) {
        // A state of another kind, or of the same kind in another form (a recommitted abandoned transaction, a
        // rescan that meets it in another block), replaces the stored one.
        m_state = new_state;
        // Once confirmed, the form passed in with the block stands, even if a lighter one is
        // known.
        if (isConfirmed()) {
            m_canonical_wtxid = variant->first;
        } else {
            RecomputeCanonical();
        }
        write_tx = true;
    } else if (!isConfirmed()) {
        const Wtxid before{m_canonical_wtxid};
        // The form just added may be better: one of weight 560 displaces one of 600, and the
        // record is rewritten although the state is the same.
        RecomputeCanonical();
        write_tx = write_tx || m_canonical_wtxid != before;
    }

    if (!write_tx) return changed;
    if (!batch.WriteTx(*this)) throw std::ios_base::failure{"Unable to write tx record"};
    return true;
}

// Fills in the heights that storage leaves out and drops a state whose block is not in the active
// chain. Returns the block's hash only when the chain does not know it at all. Changes memory, not
// the database.
std::optional<uint256> CWalletTx::RefreshBlockState(interfaces::Chain& chain)
{
    std::optional<uint256> unknown;
    const auto lookup{[&](const uint256& hash, int& height) {
        bool active{false};
        if (!chain.findBlock(hash, interfaces::FoundBlock{}.height(height).inActiveChain(active))) unknown = hash;
        return active;
    }};
    if (auto* confirmed{state<TxStateConfirmed>()}) {
        // Returning here keeps the mined form canonical; a transaction that lost its block goes on
        // to have its form chosen again.
        if (lookup(confirmed->confirmed_block_hash, confirmed->confirmed_block_height)) return std::nullopt;
        m_state = TxStateInactive{};
    } else if (auto* conflicted{state<TxStateBlockConflicted>()}) {
        if (!lookup(conflicted->conflicting_block_hash, conflicted->conflicting_block_height)) {
            m_state = TxStateInactive{};
        }
    }
    RecomputeCanonical();
    return unknown;
}

// Mempool presence overrides any state. Absence demotes only a transaction marked as being there,
// so confirmed, conflicted and abandoned ones keep their state.
void CWalletTx::RefreshMempoolState(interfaces::Chain& chain)
{
    if (chain.isInMempool(GetHash())) {
        m_state = TxStateInMempool{};
    } else if (InMempool()) {
        m_state = TxStateInactive{};
    }
}

// Compares the coins spent, their order, the sequences, outputs, version and lock time. Signature
// scripts and witnesses are left out, since they can differ without changing what is paid.
bool CWalletTx::IsMalleatedVariantOf(const CWalletTx& other) const
{
    const CTransaction& a{*GetCanonicalTx()};
    const CTransaction& b{*other.GetCanonicalTx()};
    if (a.version != b.version || a.nLockTime != b.nLockTime) return false;
    if (a.vout != b.vout || a.vin.size() != b.vin.size()) return false;
    for (size_t i{0}; i < a.vin.size(); ++i) {
        if (a.vin[i].prevout != b.vin[i].prevout || a.vin[i].nSequence != b.vin[i].nSequence) return false;
    }
    return true;
}

namespace {

// Keys of the stored string map.
constexpr const char* KEY_FROM{"from"};
constexpr const char* KEY_MESSAGE{"message"};
constexpr const char* KEY_COMMENT{"comment"};
constexpr const char* KEY_TO{"to"};
constexpr const char* KEY_REPLACES{"replaces_txid"};
constexpr const char* KEY_REPLACED_BY{"replaced_by_txid"};
constexpr const char* KEY_FROM_ACCOUNT{"fromaccount"};
constexpr const char* KEY_SPENT{"spent"};
constexpr const char* KEY_ORDER_POS{"n"};
constexpr const char* KEY_TIME_SMART{"timesmart"};
constexpr const char* ORDER_FORM_MESSAGE{"Message"};
constexpr const char* ORDER_FORM_REQUEST{"PaymentRequest"};

/// An entry of the list of previous transactions that old versions stored, read only to be skipped.
struct LegacyMerkleTx {
    CMutableTransaction tx;
    uint256 block_hash;
    std::vector<uint256> branch;
    int32_t index;

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        ::Unserialize(stream, WITH_WITNESS(tx));
        // These fields must be consumed in exactly this order, or the rest of the record would be
        // read from the wrong offset.
        UnserializeMany(stream, block_hash, branch, index);
    }
};

// Text that is not 64 hex digits, the 32 bytes of a txid, gives nothing, so a malformed link is
// dropped instead of failing the load.
std::optional<Txid> ParseTxidText(const std::string& text)
{
    if (text.size() != 64) return std::nullopt;
    return Txid::FromHex(text);
}

} // namespace

// Writes the canonical form and the metadata in the field order that `Unserialize` reads, so
// neither can change alone. Other forms are stored separately by `Update`.
void CWalletTx::Serialize(DataStream& stream) const
{
    std::map<std::string, std::string> strings;
    if (m_from) strings[KEY_FROM] = *m_from;
    if (m_message) strings[KEY_MESSAGE] = *m_message;
    if (m_comment) strings[KEY_COMMENT] = *m_comment;
    if (m_comment_to) strings[KEY_TO] = *m_comment_to;
    if (m_replaces_txid) strings[KEY_REPLACES] = m_replaces_txid->ToString();
    if (m_replaced_by_txid) strings[KEY_REPLACED_BY] = m_replaced_by_txid->ToString();
    strings[KEY_FROM_ACCOUNT] = "";
    // An order position of -1 and a smart time of 0 mean unset and are left out; `Unserialize`
    // starts from the same values.
    if (m_order_pos != -1) strings[KEY_ORDER_POS] = strprintf("%d", m_order_pos);
    if (m_time_smart) strings[KEY_TIME_SMART] = strprintf("%u", m_time_smart);

    std::vector<std::pair<std::string, std::string>> order_form;
    for (const auto& message : m_messages)
        order_form.emplace_back(ORDER_FORM_MESSAGE, message);
    for (const auto& request : m_payment_requests)
        order_form.emplace_back(ORDER_FORM_REQUEST, request);

    const std::vector<uint256> no_hashes;
    const std::vector<LegacyMerkleTx> no_previous;
    const uint32_t legacy_flags{0};
    const uint8_t legacy_byte{0};
    ::Serialize(stream, WITH_WITNESS(*GetCanonicalTx()));
    SerializeMany(stream, TxStateSerializedBlockHash(m_state), no_hashes, int32_t{TxStateSerializedIndex(m_state)});
    // The count of an empty list, written directly because `LegacyMerkleTx` can only be read.
    WriteCompactSize(stream, 0); // previous transactions
    SerializeMany(stream, strings, order_form, legacy_flags, m_time_received, legacy_byte, legacy_byte);
}

void CWalletTx::Unserialize(DataStream& stream)
{
    m_txs.clear();
    m_is_cache_change = false;
    m_cached_change = 0;
    m_time_received = 0;
    m_time_smart = 0;
    m_order_pos = -1;
    m_canonical_wtxid = Wtxid{};

    CMutableTransaction tx;
    uint256 block_hash;
    std::vector<uint256> legacy_hashes;
    int32_t index{0};
    std::vector<LegacyMerkleTx> legacy_previous;
    std::map<std::string, std::string> strings;
    std::vector<std::pair<std::string, std::string>> order_form;
    uint32_t legacy_flags{0};
    uint8_t legacy_byte{0};
    ::Unserialize(stream, WITH_WITNESS(tx));
    UnserializeMany(stream, block_hash, legacy_hashes, index, legacy_previous, strings, order_form, legacy_flags,
                    m_time_received, legacy_byte, legacy_byte);

    const CTransactionRef read{MakeTransactionRef(std::move(tx))};
    m_canonical_wtxid = read->GetWitnessHash();
    m_txs.emplace(m_canonical_wtxid, read);
    m_state = TxStateInterpretSerialized(block_hash, index);

    strings.erase(KEY_FROM_ACCOUNT);
    strings.erase(KEY_SPENT);
    for (const auto& [key, value] : strings) {
        if (key == KEY_ORDER_POS) {
            m_order_pos = SaturatingAtoi<int64_t>(value);
        } else if (key == KEY_TIME_SMART) {
            // Parsed wider than it is stored, so times above the signed 32-bit limit, such as
            // 3,000,000,000, come through.
            m_time_smart = static_cast<uint32_t>(SaturatingAtoi<int64_t>(value));
        } else if (key == KEY_FROM) {
            m_from = value;
        } else if (key == KEY_MESSAGE) {
            m_message = value;
        } else if (key == KEY_COMMENT) {
            m_comment = value;
        } else if (key == KEY_TO) {
            m_comment_to = value;
        } else if (key == KEY_REPLACES) {
            m_replaces_txid = ParseTxidText(value);
        } else if (key == KEY_REPLACED_BY) {
            m_replaced_by_txid = ParseTxidText(value);
        } else {
            // A new key must be added here as well as in `Serialize`, or records that hold it will
            // not load.
            throw std::runtime_error{"Unexpected value in CWalletTx strings value map"};
        }
    }
    // A list of pairs, since a key may repeat. Messages keep their order among themselves, as do
    // requests, but how the two were interleaved is lost.
    for (const auto& [key, value] : order_form) {
        if (key == ORDER_FORM_MESSAGE) {
            m_messages.push_back(value);
        } else if (key == ORDER_FORM_REQUEST) {
            m_payment_requests.push_back(value);
        } else {
            throw std::runtime_error{"Unknown type in CWalletTx messages and requests vector"};
        }
    }
}

} // namespace wallet
