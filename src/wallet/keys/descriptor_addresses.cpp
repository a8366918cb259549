#include "wallet/keys/descriptor_spkm.h"

#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace wallet {

bool DescriptorScriptPubKeyMan::IsMine(const CScript& script) const
{
    LOCK(cs_descriptor_manager);
    return m_script_index_map.contains(script);
}

bool DescriptorScriptPubKeyMan::CanProvide(const CScript& script, SignatureData&)
{
    return IsMine(script);
}

bool DescriptorScriptPubKeyMan::IsHDEnabled() const
{
    LOCK(cs_descriptor_manager);
    return m_wallet_descriptor.descriptor->IsRange();
}

bool DescriptorScriptPubKeyMan::CanGetAddresses(bool) const
{
    LOCK(cs_descriptor_manager);
    const Descriptor& descriptor{*m_wallet_descriptor.descriptor};
    return descriptor.IsSingleType() && descriptor.IsRange() &&
           (HavePrivateKeys() || m_wallet_descriptor.next_index < m_wallet_descriptor.GetEnd() ||
            descriptor.CanSelfExpand());
}

bool DescriptorScriptPubKeyMan::HavePrivateKeys() const
{
    LOCK(cs_descriptor_manager);
    return !m_plain_keys.empty() || !m_encrypted_keys.empty();
}

bool DescriptorScriptPubKeyMan::HaveCryptedKeys() const
{
    LOCK(cs_descriptor_manager);
    return !m_encrypted_keys.empty();
}

unsigned int DescriptorScriptPubKeyMan::GetKeyPoolSize() const
{
    LOCK(cs_descriptor_manager);
    return static_cast<unsigned int>(m_wallet_descriptor.GetEnd() - m_wallet_descriptor.next_index);
}

int64_t DescriptorScriptPubKeyMan::GetTimeFirstKey() const
{
    LOCK(cs_descriptor_manager);
    return m_wallet_descriptor.creation_time;
}

uint256 DescriptorScriptPubKeyMan::GetID() const
{
    return m_descriptor_id;
}

int32_t DescriptorScriptPubKeyMan::GetCachedRangeEnd() const
{
    LOCK(cs_descriptor_manager);
    return m_max_cached_index + 1;
}

WalletDescriptor DescriptorScriptPubKeyMan::GetWalletDescriptor() const
{
    AssertLockHeld(cs_descriptor_manager);
    return m_wallet_descriptor;
}

bool DescriptorScriptPubKeyMan::MatchesWalletDescriptor(const WalletDescriptor& descriptor) const
{
    LOCK(cs_descriptor_manager);
    return m_wallet_descriptor == descriptor;
}

template <typename Change>
void DescriptorScriptPubKeyMan::ChangeRange(Change&& change)
{
    AssertLockHeld(cs_descriptor_manager);
    const bool could_get_addresses{CanGetAddresses()};
    const WalletDescriptor& descriptor{m_wallet_descriptor};
    const auto range{[&] { return std::tuple{descriptor.next_index, descriptor.range_start, descriptor.GetEnd()}; }};
    const auto before{range()};
    change();
    if (range() != before) m_record_as_stored = false;
    if (CanGetAddresses() != could_get_addresses) NotifyCanGetAddressesChanged();
}

void DescriptorScriptPubKeyMan::AdvanceNextIndex()
{
    ChangeRange([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { ++m_wallet_descriptor.next_index; });
}

void DescriptorScriptPubKeyMan::RetreatNextIndex()
{
    ChangeRange([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { --m_wallet_descriptor.next_index; });
}

void DescriptorScriptPubKeyMan::SetRangeEnd(int32_t end)
{
    ChangeRange([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { m_wallet_descriptor.SetEnd(end); });
}

namespace {

/// The one throw of a hand-out that is no refusal of an address: the caller asked for a kind that the manager's
/// descriptor cannot give, which the wallet never does.
class TypesInconsistent : public std::runtime_error
{
public:
    TypesInconsistent()
        : std::runtime_error{"GetNewDestination: Types are inconsistent. Stored type does not match type of newly "
                             "generated address"}
    {}
};

} // namespace

util::Result<CTxDestination> DescriptorScriptPubKeyMan::GetNewDestination(OutputType type)
{
    // The top-up throws when a write of it fails, as the reservations of payments expect; a new address answers that
    // failure as it answers any other refusal. A transaction that cannot begin is the caller's to tell, in its words.
    try {
        return HandOutDestination(type, /*expansion=*/nullptr);
    } catch (const TypesInconsistent&) {
        throw;
    } catch (const TxnStepFailed&) {
        throw;
    } catch (const std::runtime_error& e) {
        return util::Error{Untranslated(e.what())};
    }
}

util::Result<CTxDestination> DescriptorScriptPubKeyMan::HandOutDestination(OutputType type,
                                                                           FlatSigningProvider* expansion)
{
    if (!CanGetAddresses()) return util::Error{Translate("No addresses available")};

    LOCK(cs_descriptor_manager);
    const Descriptor& descriptor{*m_wallet_descriptor.descriptor};
    Assert(m_wallet_descriptor.descriptor->IsSingleType());
    const std::optional<OutputType> desc_addr_type{descriptor.GetOutputType()};
    Assert(desc_addr_type);
    if (type != *desc_addr_type) throw TypesInconsistent{};

    // A locked wallet hands out what its cache holds before the keys can check it, and the first unlock logs what it
    // handed out if they find the cache wrong. From then on it hands out nothing more from it.
    if (m_cache_disagreement) {
        return util::Error{Translate("Error: Wallet corrupted. The cached keys of this address range disagree with "
                                     "its private keys, so it hands out no more addresses until the wallet is "
                                     "loaded again.")};
    }

    // The top-up and the hand-out reach the disk in one transaction, so that an address costs one wait for it. What
    // the top-up wrote is committed on every path, as a top-up of its own would have committed it; what the
    // transaction's abort takes from the file, its listeners take from memory.
    WalletBatch batch{m_storage.GetDatabase()};
    std::optional<util::Result<CTxDestination>> answer;
    const auto hand_out{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) {
        const PendingTopUps pending{*this, batch};
        answer = HandOutWithinTxn(batch, descriptor, expansion);
    }};
    try {
        WriteWithinTxn(batch, "the hand-out of an address", hand_out);
    } catch (const TxnStepFailed& e) {
        // A transaction that cannot begin writes nothing, and says so as it stands.
        if (e.step() != TxnStepFailed::Step::COMMIT) throw;
        throw std::runtime_error(
            strprintf("Error during descriptors keypool top up. Cannot commit changes for wallet [%s]",
                      m_storage.GetDisplayName()));
    }
    return std::move(*answer);
}

util::Result<CTxDestination> DescriptorScriptPubKeyMan::HandOutWithinTxn(WalletBatch& batch,
                                                                         const Descriptor& descriptor,
                                                                         FlatSigningProvider* expansion)
{
    AssertLockHeld(cs_descriptor_manager);
    (void)TopUpWithDB(batch);
    // Only an index inside the range is watched. The top-up cannot always move the end past the next index: a locked
    // wallet derives no hardened step, and the range stops at the last index there is.
    const auto exhausted{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) {
        return m_wallet_descriptor.next_index >= m_wallet_descriptor.GetEnd();
    }};
    if (exhausted() && (!TopUpWithDB(batch, 1) || exhausted())) {
        // A range that has reached the last index there is can never grow, whatever a refill asks.
        if (m_wallet_descriptor.GetEnd() == std::numeric_limits<int32_t>::max()) {
            return util::Error{Translate("Error: Keypool ran out: the descriptor's range has reached its last index, "
                                         "so keypoolrefill cannot add keys to it")};
        }
        return util::Error{Translate("Error: Keypool ran out, please call keypoolrefill first")};
    }

    std::vector<CScript> scripts;
    FlatSigningProvider out;
    if (!descriptor.ExpandFromCache(m_wallet_descriptor.next_index, m_wallet_descriptor.cache, scripts, out)) {
        return util::Error{Translate("Error: Keypool ran out, please call keypoolrefill first")};
    }
    CTxDestination dest;
    if (!ExtractDestination(scripts.front(), dest)) {
        return util::Error{Translate("Error: Cannot extract destination from the generated scriptpubkey")};
    }

    if (expansion) *expansion = std::move(out);
    const int32_t handed_out{m_wallet_descriptor.next_index};
    // Put back also when the transaction is a part of another, whose failure comes after this one has committed.
    batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { AdvanceNextIndex(); },
                       [this, handed_out] {
                           LOCK(cs_descriptor_manager);
                           while (m_wallet_descriptor.next_index > handed_out)
                               RetreatNextIndex();
                       });
    // An address whose hand-out is not on disk would be handed out again after a restart. The caller answers the
    // failure and its transaction may still commit what it topped up, so the hand-out goes back at once; the put-back
    // then finds nothing left to undo.
    if (!batch.WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
        std::ignore = GiveBackHandOut(scripts.front(), /*batch=*/nullptr);
        return util::Error{Translate("Error: Unable to record the new address in the wallet file")};
    }
    return dest;
}

util::Result<CTxDestination> DescriptorScriptPubKeyMan::GetReservedDestination(OutputType type, bool, int64_t& index)
{
    LOCK(cs_descriptor_manager);
    FlatSigningProvider expansion;
    auto result{HandOutDestination(type, &expansion)};
    index = m_wallet_descriptor.next_index - 1;
    // A reserved address is mostly change, whose spending a payment prices at once: the expansion made for the
    // hand-out is the one that its first signing provider would make.
    if (result) m_reserved_expansion.emplace(static_cast<int32_t>(index), std::move(expansion));
    return result;
}

void DescriptorScriptPubKeyMan::ReturnDestination(int64_t, bool, const CTxDestination& dest)
{
    std::ignore = GiveBackHandOut(GetScriptForDestination(dest), /*batch=*/nullptr);
}

std::optional<CTxDestination> DescriptorScriptPubKeyMan::ReserveExpandedDestination(OutputType type, int64_t& index)
{
    LOCK(cs_descriptor_manager);
    if (!CanGetAddresses() || m_cache_disagreement) return std::nullopt;
    const Descriptor& descriptor{*m_wallet_descriptor.descriptor};
    if (!descriptor.IsRange() || !descriptor.IsSingleType() || descriptor.GetOutputType() != type) return std::nullopt;
    const int32_t next{m_wallet_descriptor.next_index};
    // The pool is full, so that the top-up would expand nothing and write only the descriptor record, which the
    // caller's batch writes instead.
    const int64_t pool{std::clamp<int64_t>(m_pool_size, 0, std::numeric_limits<int32_t>::max())};
    if (next >= m_wallet_descriptor.GetEnd() || int64_t{next} + pool > int64_t{m_max_cached_index} + 1) {
        return std::nullopt;
    }
    std::vector<CScript> scripts;
    FlatSigningProvider expansion;
    if (!descriptor.ExpandFromCache(next, m_wallet_descriptor.cache, scripts, expansion)) return std::nullopt;
    CTxDestination dest;
    if (!ExtractDestination(scripts.front(), dest)) return std::nullopt;
    AdvanceNextIndex();
    index = next;
    m_reserved_expansion.emplace(next, std::move(expansion));
    return dest;
}

bool DescriptorScriptPubKeyMan::WriteHandOutWithDB(WalletBatch& batch)
{
    LOCK(cs_descriptor_manager);
    return batch.WriteDescriptor(m_descriptor_id, m_wallet_descriptor);
}

bool DescriptorScriptPubKeyMan::GiveBackHandOut(const CScript& script, WalletBatch* batch)
{
    LOCK(cs_descriptor_manager);
    const auto found{m_script_index_map.find(script)};
    if (found == m_script_index_map.end()) return false;
    const int32_t index{found->second};
    // The expansion made for the address serves no payment once the address is given up, whether it comes back or
    // stays handed out.
    if (m_reserved_expansion && m_reserved_expansion->first == index) m_reserved_expansion.reset();

    // An address handed out after this one may have been shown or paid by now: the index then stays skipped, as does
    // one that lies below the range, which a replaced descriptor no longer hands out.
    if (index + 1 != m_wallet_descriptor.next_index || index < m_wallet_descriptor.range_start) return false;
    // A commit that may have reached the file may hold a payment to it, and the wallet takes no more writes.
    if (m_storage.GetDatabase().WritesStoppedAtCommit()) return false;
    // A stored transaction that pays it, given up or not, keeps it handed out for good.
    if (m_storage.IsPaidByStoredTransaction(script)) return false;

    if (!batch) {
        // Only memory goes back. The file holds this index or a later one as the next, so that after a restart an
        // address given back here is at worst skipped, never handed out twice; a write here would sync the file under
        // the wallet's lock for every payment that failed.
        RetreatNextIndex();
    } else {
        batch->ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { RetreatNextIndex(); },
                            [this, index] {
                                LOCK(cs_descriptor_manager);
                                if (m_wallet_descriptor.next_index == index) AdvanceNextIndex();
                            });
        // As at a hand-out, a failed write is put back at once, which leaves the put-back nothing to undo.
        if (!batch->WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
            AdvanceNextIndex();
            return false;
        }
    }
    if (m_reserved_expansion && m_reserved_expansion->first >= m_wallet_descriptor.next_index) {
        m_reserved_expansion.reset();
    }
    return true;
}

bool DescriptorScriptPubKeyMan::CheckReplacementDescriptor(const WalletDescriptor& descriptor, std::string& error) const
{
    LOCK(cs_descriptor_manager);
    if (!MatchesWalletDescriptor(descriptor)) {
        error = "can only update matching descriptor";
        return false;
    }
    if (!descriptor.descriptor->IsRange()) return true;
    if (m_wallet_descriptor.range_start < descriptor.range_start ||
        descriptor.GetEnd() < m_wallet_descriptor.GetEnd()) {
        error = strprintf("new range must include current range = [%d,%d]", m_wallet_descriptor.range_start,
                          m_wallet_descriptor.GetEnd() - 1);
        return false;
    }
    return true;
}

bool DescriptorScriptPubKeyMan::GetDescriptorString(std::string& out, bool priv) const
{
    LOCK(cs_descriptor_manager);
    FlatSigningProvider provider;
    provider.m_keys = GetKeys();
    if (priv) return m_wallet_descriptor.descriptor->ToPrivateString(provider, out);
    return m_wallet_descriptor.descriptor->ToNormalizedString(provider, out, &m_wallet_descriptor.cache);
}

void DescriptorScriptPubKeyMan::WriteDescriptor(WalletBatch* batch)
{
    LOCK(cs_descriptor_manager);
    std::optional<WalletBatch> own;
    if (!batch) batch = &own.emplace(m_storage.GetDatabase());
    if (!batch->WriteDescriptor(m_descriptor_id, m_wallet_descriptor)) {
        throw std::runtime_error(std::string{__func__} + ": writing descriptor failed");
    }
}

bool DescriptorScriptPubKeyMan::UpgradeDescriptorCache(WalletBatch& batch)
{
    LOCK(cs_descriptor_manager);
    if (m_storage.IsLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)) return true;
    if (!m_wallet_descriptor.cache.GetCachedLastHardenedExtPubKeys().empty()) return true;

    FlatSigningProvider provider;
    provider.m_keys = GetKeys();
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    DescriptorCache derived;
    if (!m_wallet_descriptor.descriptor->Expand(0, provider, scripts, out, &derived)) {
        throw std::runtime_error("Unable to expand descriptor");
    }
    // The new keys are merged into a copy, which memory takes with its put-back registered: an upgrade that found
    // them in memory would write nothing.
    DescriptorCache upgraded{m_wallet_descriptor.cache};
    const DescriptorCache added{upgraded.MergeAndDiff(derived)};
    // Within a transaction the file takes them only with its commit, which may yet fail, also as a part of another:
    // its abort puts the cache back, as it does after a failed write, which every caller answers with an abort.
    batch.ChangeMemory(
        [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) { m_wallet_descriptor.cache = std::move(upgraded); },
        [this, before = m_wallet_descriptor.cache] {
            LOCK(cs_descriptor_manager);
            m_wallet_descriptor.cache = before;
        });
    return batch.WriteDescriptorCacheItems(m_descriptor_id, added);
}

} // namespace wallet
