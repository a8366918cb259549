#pragma once

#include "kernel/db_options.h"
#include "serialize/obfuscation.h"
#include "serialize/streams.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/expected.h"
#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

namespace leveldb {
class Iterator;
class WriteBatch;
} // namespace leveldb

class CDBWrapper;
struct LevelDBHandles;

/// The store has failed. Nothing that was being done with it can be trusted to have happened.
class dbwrapper_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// How a wipe moves a store aside, put in its place by a test to play what no test machine makes, as the refusal to
/// move a directory that is a mount point. It takes the store's path and the one aside, and gives the reason of a
/// refusal; an empty function gives back the file system's own rename.
using StoreRenameForTests = std::function<std::error_code(const fs::path& from, const fs::path& to)>;
void SetStoreRenameForTests(StoreRenameForTests rename);

inline constexpr size_t DB_KEY_SCRATCH_RESERVE{64};
inline constexpr size_t DB_VALUE_SCRATCH_RESERVE{1024};

namespace dbwrapper_detail {

/// Borrows a scratch buffer for one operation, and leaves it empty however that ends.
class ScratchUse
{
public:
    explicit ScratchUse(DataStream& stream) : m_stream{stream} { Assert(m_stream.empty()); }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    ~ScratchUse() { m_stream.clear(); }

private:
    DataStream& m_stream;
};

inline DataStream SerializeKey(const auto& key)
{
    DataStream stream;
    stream.reserve(DB_KEY_SCRATCH_RESERVE);
    stream << key;
    return stream;
}

/// Ignores any bytes after the value.
inline bool TryDecode(std::span<const std::byte> bytes, auto& value)
{
    try {
        SpanReader{bytes} >> value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace dbwrapper_detail

/// Writes and erasures that will reach one database together or not at all.
/// For one thread at a time; it must not outlive the database.
class CDBBatch
{
public:
    explicit CDBBatch(const CDBWrapper& parent);
    ~CDBBatch();

    void Write(const auto& key, const auto& value)
    {
        const dbwrapper_detail::ScratchUse key_use{m_key_scratch};
        const dbwrapper_detail::ScratchUse value_use{m_value_scratch};
        WriteImpl(m_key_scratch << key, m_value_scratch << value);
    }

    void Erase(const auto& key)
    {
        const dbwrapper_detail::ScratchUse key_use{m_key_scratch};
        EraseImpl(m_key_scratch << key);
    }

    void Clear();
    size_t ApproximateSize() const;

private:
    friend class CDBWrapper;

    void WriteImpl(std::span<const std::byte> key, DataStream& value);
    void EraseImpl(std::span<const std::byte> key);

    const CDBWrapper& m_parent;
    std::unique_ptr<leveldb::WriteBatch> m_batch;
    DataStream m_key_scratch;
    DataStream m_value_scratch;
};

/// Walks a database in the order of its key bytes, seeing it as it was when the iterator was made.
/// A move that meets a store error throws `dbwrapper_error`, so an invalid iterator really is at the end.
/// For one thread at a time; it must not outlive the database.
class CDBIterator
{
public:
    CDBIterator(const CDBWrapper& parent, std::unique_ptr<leveldb::Iterator> iterator);
    ~CDBIterator();

    bool Valid() const;
    void SeekToFirst();
    void Next();

    /// Moves to the first entry whose key is not below `key`.
    void Seek(const auto& key)
    {
        const dbwrapper_detail::ScratchUse use{m_scratch};
        SeekImpl(m_scratch << key);
    }

    /// These two need a valid iterator. They are false when the bytes do not decode, and may have filled a part.
    bool GetKey(auto& key) const { return dbwrapper_detail::TryDecode(GetKeyImpl(), key); }

    bool GetValue(auto& value)
    {
        const dbwrapper_detail::ScratchUse use{m_scratch};
        LoadValue();
        return dbwrapper_detail::TryDecode(m_scratch, value);
    }

    /// The stored bytes, the value still obfuscated. Valid until the iterator moves.
    std::span<const std::byte> GetKeyImpl() const;
    std::span<const std::byte> GetValueImpl() const;

private:
    void SeekImpl(std::span<const std::byte> key);
    /// Copies the value into the scratch buffer, in the clear.
    void LoadValue();

    const CDBWrapper& m_parent;
    std::unique_ptr<leveldb::Iterator> m_iter;
    DataStream m_scratch;
};

/// An ordered map on disk from serializable keys to serializable values. Values may be stored obfuscated.
///
/// Any number of threads may use it at once. Every failure of the store throws `dbwrapper_error`, except in `Read`.
class CDBWrapper
{
public:
    struct ReadFailure {
        enum class Kind {
            BadValue,   ///< The stored value does not decode.
            StoreError, ///< The store could not say what is there.
        };
        Kind kind;
        std::string message;
    };

    explicit CDBWrapper(const DBParams& params);
    CDBWrapper(const CDBWrapper&) = delete;
    CDBWrapper& operator=(const CDBWrapper&) = delete;
    ~CDBWrapper();

    /// Holds true if `value` was filled and false if the key is absent. Bytes after the value are ignored.
    [[nodiscard]] util::Expected<bool, ReadFailure> Read(const auto& key, auto& value) const
    {
        const DataStream key_bytes{dbwrapper_detail::SerializeKey(key)};
        auto failure_kind{ReadFailure::Kind::StoreError};
        try {
            std::optional<std::string> stored{ReadImpl(key_bytes)};
            if (!stored) return false;
            failure_kind = ReadFailure::Kind::BadValue;
            m_obfuscation(AsWritableBytes(*stored));
            SpanReader{AsBytes(*stored)} >> value;
            return true;
        } catch (const std::exception& error) {
            return util::Unexpected{ReadFailure{failure_kind, error.what()}};
        }
    }

    /// Whether `value` was filled. A value that does not decode counts as absent; a store error throws.
    bool ReadOrThrow(const auto& key, auto& value) const
    {
        const auto result{Read(key, value)};
        if (result) return *result;
        if (result.error().kind == ReadFailure::Kind::StoreError) throw dbwrapper_error{result.error().message};
        return false;
    }

    bool Exists(const auto& key) const { return ExistsImpl(dbwrapper_detail::SerializeKey(key)); }

    void Write(const auto& key, const auto& value, bool sync = false)
    {
        CDBBatch batch{*this};
        batch.Write(key, value);
        WriteBatch(batch, sync);
    }

    void Erase(const auto& key, bool sync = false)
    {
        CDBBatch batch{*this};
        batch.Erase(key);
        WriteBatch(batch, sync);
    }

    /// Applies `batch` atomically and leaves it as it is. With `sync` it is on the disk when this returns.
    void WriteBatch(CDBBatch& batch, bool sync = false);

    /// The iterator starts out invalid: seek first.
    std::unique_ptr<CDBIterator> NewIterator() const;

    bool IsEmpty() const;

    /// Roughly how many bytes on disk hold the keys from `first` up to, but not including, `end`.
    uint64_t EstimateSize(const auto& first, const auto& end) const
    {
        return EstimateSizeImpl(dbwrapper_detail::SerializeKey(first), dbwrapper_detail::SerializeKey(end));
    }

    /// Rewrites the whole database without its dead records, and returns when that is done.
    void CompactFull();

    /// The store's own estimate in bytes; 0 if it gives none.
    size_t DynamicMemoryUsage() const;

    std::optional<std::string> GetStoreProperty(const std::string& name) const;

    /// The key that the values of `db` are stored under.
    friend const Obfuscation& ObfuscationOf(const CDBWrapper& db) { return db.m_obfuscation; }

private:
    void EstablishObfuscationKey(const DBParams& params);
    std::optional<std::string> ReadImpl(std::span<const std::byte> key) const;
    bool ExistsImpl(std::span<const std::byte> key) const;
    uint64_t EstimateSizeImpl(std::span<const std::byte> first, std::span<const std::byte> end) const;

    const std::unique_ptr<LevelDBHandles> m_db_context;
    const std::string m_db_name;
    /// Constant once the constructor has returned.
    Obfuscation m_obfuscation;
};

/// Removes the files of a database that is not open, and its directory if that leaves it empty.
[[nodiscard]] bool DestroyDatabaseFiles(const std::string& path);

/// Whether the database at `path`, which must not be open, has a key that begins with `prefix`.
/// False, creating nothing, if there is no database.
bool DatabaseHasKeyWithPrefix(const fs::path& path, uint8_t prefix);
