#pragma once

#include "keys/ext_key.h"
#include "script/descriptor/descriptor.h"
#include "serialize/streams.h"
#include "unit/support/descriptors.h"
#include "wallet/db/database.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet::keytest {

using Bytes = std::vector<std::byte>;

/// Records in a map, with transactions that roll back, counters, and writes that can be made to fail.
class MemoryDatabase final : public WalletDatabase
{
public:
    std::map<Bytes, Bytes> records;
    int commits{0};
    int writes{0};
    /// Writes and erases of records whose type is in here fail.
    std::set<std::string> failing_types;
    /// While set, a commit fails and leaves nothing of its transaction written.
    bool failing_commits{false};
    /// Set by `RefuseWrites`: every write, erase and commit fails.
    bool refusing_writes{false};

    void Open() override {}
    bool Rewrite() override { return true; }
    bool ClearJournalOnCommit(bool /*clear*/) override { return true; }
    util::Result<void> Backup(const std::string&) const override { return util::Error{Untranslated("in memory")}; }
    void Close() override {}
    void RefuseWrites() override { refusing_writes = true; }
    std::string Filename() const override { return "memory"; }
    std::vector<fs::path> Files() const override { return {}; }
    std::string Format() const override { return "sqlite"; }
    bool TakesWrites() const override { return true; }
    std::unique_ptr<DatabaseBatch> MakeBatch() override;

    /// How many records there are of one type.
    size_t Count(const std::string& type) const;

    /// Decodes the one record whose key is `key`.
    template <typename Key, typename Value>
    bool Read(const Key& key, Value& value)
    {
        return MakeBatch()->Read(key, value);
    }
};

/// A wallet as its key managers see it: flags, an optional master key and the scripts it was told of.
class TestStorage final : public WalletStorage
{
public:
    MemoryDatabase database;
    uint64_t flags{WALLET_FLAG_DESCRIPTORS};
    /// Set for an encrypted wallet.
    std::optional<CKeyingMaterial> master_key;
    mutable bool locked{false};
    /// Set, the wallet locks as soon as it has answered whether it is locked or handed over its key, as another
    /// thread's lock may land between a manager's two holds of the key lock.
    bool locks_after_answer{false};
    /// What `IsStopping` answers.
    bool stopping{false};
    std::set<CScript> known_scripts;
    /// The scripts that `IsPaidByStoredTransaction` says a stored transaction pays.
    std::set<CScript> paid_scripts;
    int key_uses{0};

    std::string GetDisplayName() const override { return "test"; }
    WalletDatabase& GetDatabase() const override { return const_cast<MemoryDatabase&>(database); }
    bool IsWalletFlagSet(uint64_t flag) const override { return (flags & flag) != 0; }
    void UnsetBlankWalletFlag(WalletBatch&) override { flags &= ~uint64_t{WALLET_FLAG_BLANK}; }
    bool WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const override
    {
        ++const_cast<TestStorage*>(this)->key_uses;
        const CKeyingMaterial key{master_key && !locked ? *master_key : CKeyingMaterial{}};
        if (locks_after_answer) locked = true;
        return callback(key);
    }
    bool HasEncryptionKeys() const override { return master_key.has_value(); }
    bool IsPaidByStoredTransaction(const CScript& script) const override { return paid_scripts.contains(script); }
    bool IsLocked() const override
    {
        const bool answer{master_key && locked};
        if (locks_after_answer) locked = true;
        return answer;
    }
    bool IsStopping() const override { return stopping; }
    void TopUpCallback(const std::set<CScript>& scripts, ScriptPubKeyMan*) override
    {
        known_scripts.insert(scripts.begin(), scripts.end());
    }
};

/// A 32-byte master key made of one repeated byte.
inline CKeyingMaterial FixedMasterKey(unsigned char byte)
{
    return CKeyingMaterial(32, byte);
}

namespace detail {

inline Bytes ToBytes(const DataStream& stream)
{
    return {stream.begin(), stream.end()};
}

inline bool StartsWith(const Bytes& key, std::span<const std::byte> prefix)
{
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

inline Bytes TypePrefix(const std::string& type)
{
    DataStream stream;
    stream << type;
    return ToBytes(stream);
}

class MemoryCursor final : public DatabaseCursor
{
public:
    explicit MemoryCursor(std::vector<std::pair<Bytes, Bytes>> entries) : m_entries{std::move(entries)} {}

    Status Next(DataStream& key, DataStream& value) override
    {
        if (m_next == m_entries.size()) return Status::DONE;
        key.write(m_entries[m_next].first);
        value.write(m_entries[m_next].second);
        ++m_next;
        return Status::MORE;
    }

private:
    std::vector<std::pair<Bytes, Bytes>> m_entries;
    size_t m_next{0};
};

class MemoryBatch final : public DatabaseBatch
{
public:
    explicit MemoryBatch(MemoryDatabase& database) : m_database{database} {}
    ~MemoryBatch() override { Close(); }

    bool ReadKey(DataStream&& key, DataStream& value) override
    {
        const auto it{m_database.records.find(ToBytes(key))};
        if (it == m_database.records.end()) return false;
        value.write(it->second);
        return true;
    }

    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite) override
    {
        if (HasFailingType(key)) return false;
        Bytes bytes{ToBytes(key)};
        if (!overwrite && m_database.records.contains(bytes)) return false;
        m_database.records[std::move(bytes)] = ToBytes(value);
        ++m_database.writes;
        return true;
    }

    bool EraseKey(DataStream&& key) override
    {
        if (HasFailingType(key)) return false;
        m_database.records.erase(ToBytes(key));
        return true;
    }

    bool HasKey(DataStream&& key) override { return m_database.records.contains(ToBytes(key)); }

    void Close() override
    {
        if (m_snapshot) TxnAbort();
    }

    bool ErasePrefix(std::span<const std::byte> prefix) override
    {
        std::erase_if(m_database.records, [&](const auto& entry) { return StartsWith(entry.first, prefix); });
        return true;
    }

    bool RewriteAll() override { return true; }

    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return GetNewPrefixCursor({}); }

    std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) override
    {
        std::vector<std::pair<Bytes, Bytes>> entries;
        for (const auto& entry : m_database.records) {
            if (StartsWith(entry.first, prefix)) entries.push_back(entry);
        }
        return std::make_unique<MemoryCursor>(std::move(entries));
    }

    bool TxnBegin() override
    {
        if (m_snapshot) return false;
        m_snapshot = m_database.records;
        return true;
    }

    bool TxnCommit() override
    {
        if (!m_snapshot) return false;
        if (m_database.failing_commits || m_database.refusing_writes) return TxnAbort() && false;
        m_snapshot.reset();
        ++m_database.commits;
        return true;
    }

    bool TxnAbort() override
    {
        if (!m_snapshot) return false;
        m_database.records = std::move(*m_snapshot);
        m_snapshot.reset();
        return true;
    }

    bool HasActiveTxn() override { return m_snapshot.has_value(); }

private:
    /// Every record key begins with its type, so the type is read back rather than matched byte by byte.
    bool HasFailingType(const DataStream& key) const
    {
        if (m_database.refusing_writes) return true;
        if (m_database.failing_types.empty()) return false;
        DataStream copy{key};
        std::string type;
        copy >> type;
        return m_database.failing_types.contains(type);
    }

    MemoryDatabase& m_database;
    std::optional<std::map<Bytes, Bytes>> m_snapshot;
};

} // namespace detail

inline std::unique_ptr<DatabaseBatch> MemoryDatabase::MakeBatch()
{
    return std::make_unique<detail::MemoryBatch>(*this);
}

inline size_t MemoryDatabase::Count(const std::string& type) const
{
    const Bytes prefix{detail::TypePrefix(type)};
    return std::count_if(records.begin(), records.end(), [&](const auto& entry) {
        // A longer type name that begins with this one is another type: the length byte tells them apart.
        return detail::StartsWith(entry.first, prefix);
    });
}

/// A new manager of a descriptor text for `WithKeys`, with the private keys the text holds, topped up.
inline std::unique_ptr<DescriptorScriptPubKeyMan> Imported(TestStorage& storage, const std::string& text,
                                                           int64_t keypool_size, int32_t range_start = 0)
{
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(WithKeys(text), keys, error)};
    if (parsed.size() != 1) throw std::runtime_error{text + ": " + error};
    const WalletDescriptor descriptor{std::move(parsed.front()), 0, range_start, range_start, range_start};
    return DescriptorScriptPubKeyMan::CreateImported(storage, descriptor, keypool_size, keys);
}

/// The derivation cache that the records of descriptor `id` hold.
inline DescriptorCache StoredCache(const MemoryDatabase& database, const uint256& id)
{
    DescriptorCache cache;
    for (const bool last_hardened : {false, true}) {
        const std::string type{last_hardened ? DBKeys::WALLETDESCRIPTORLHCACHE : DBKeys::WALLETDESCRIPTORCACHE};
        const Bytes prefix{detail::TypePrefix(type)};
        for (const auto& [key_bytes, value_bytes] : database.records) {
            if (!detail::StartsWith(key_bytes, prefix)) continue;
            DataStream key{key_bytes};
            std::string read_type;
            uint256 read_id;
            uint32_t position;
            key >> read_type >> read_id >> position;
            if (read_type != type || read_id != id) continue;
            DataStream value{value_bytes};
            std::vector<unsigned char> encoded;
            value >> encoded;
            CExtPubKey xpub;
            xpub.Decode(encoded.data());
            if (last_hardened) {
                cache.CacheLastHardenedExtPubKey(position, xpub);
            } else if (key.empty()) {
                cache.CacheParentExtPubKey(position, xpub);
            } else {
                uint32_t index;
                key >> index;
                cache.CacheDerivedExtPubKey(position, index, xpub);
            }
        }
    }
    return cache;
}

/// The manager that a restarted wallet builds from the stored descriptor record and cache, with the keys of `spkm`.
inline std::unique_ptr<DescriptorScriptPubKeyMan> Reloaded(TestStorage& storage, DescriptorScriptPubKeyMan& spkm)
{
    WalletDescriptor stored;
    if (!storage.database.Read(std::make_pair(DBKeys::WALLETDESCRIPTOR, spkm.GetID()), stored)) {
        throw std::runtime_error{"no descriptor record"};
    }
    stored.cache = StoredCache(storage.database, spkm.GetID());
    KeyMap keys;
    CryptedKeyMap ckeys;
    if (!storage.HasEncryptionKeys()) {
        LOCK(spkm.cs_descriptor_manager);
        keys = spkm.GetKeys();
    }
    return DescriptorScriptPubKeyMan::LoadStored(storage, spkm.GetID(), stored, 1000, keys, ckeys);
}

} // namespace wallet::keytest
