#include "storage/db_wrapper.h"

#include "logging/log.h"
#include "storage/counted_env.h"
#include "storage/leveldb_handles.h"
#include "util/encodings.h"
#include "util/parse.h"
#include "util/random.h"

#include <leveldb/write_batch.h>

#include <string_view>
#include <utility>

namespace {

using namespace std::string_view_literals;

/// The leading zero keeps it apart from every other key.
constexpr std::string_view OBFUSCATION_RECORD_KEY{"\0obfuscate_key"sv};
constexpr double BYTES_PER_MIB{1 << 20};

} // namespace

CDBBatch::CDBBatch(const CDBWrapper& parent) : m_parent{parent}, m_batch{std::make_unique<leveldb::WriteBatch>()}
{
    m_key_scratch.reserve(DB_KEY_SCRATCH_RESERVE);
    m_value_scratch.reserve(DB_VALUE_SCRATCH_RESERVE);
}

CDBBatch::~CDBBatch() = default;

void CDBBatch::Clear()
{
    Assert(m_key_scratch.empty());
    Assert(m_value_scratch.empty());
    m_batch->Clear();
}

size_t CDBBatch::ApproximateSize() const
{
    return m_batch->ApproximateSize();
}

// The value is transformed in place, so the caller's stream no longer holds the plain bytes
// afterwards. LevelDB copies the key and the value into the batch, which frees both buffers for
// the next record.
void CDBBatch::WriteImpl(std::span<const std::byte> key, DataStream& value)
{
    ObfuscationOf(m_parent)(value);
    m_batch->Put(ToSlice(key), ToSlice(value));
}

void CDBBatch::EraseImpl(std::span<const std::byte> key)
{
    m_batch->Delete(ToSlice(key));
}

CDBIterator::CDBIterator(const CDBWrapper& parent, std::unique_ptr<leveldb::Iterator> iterator)
    : m_parent{parent}, m_iter{std::move(iterator)}
{
    m_scratch.reserve(DB_KEY_SCRATCH_RESERVE);
}

CDBIterator::~CDBIterator() = default;

bool CDBIterator::Valid() const
{
    return m_iter->Valid();
}

// The store steps over a damaged block and stays valid, so the status is checked after every move.

void CDBIterator::SeekToFirst()
{
    m_iter->SeekToFirst();
    HandleError(m_iter->status());
}

void CDBIterator::SeekImpl(std::span<const std::byte> key)
{
    m_iter->Seek(ToSlice(key));
    HandleError(m_iter->status());
}

void CDBIterator::Next()
{
    m_iter->Next();
    HandleError(m_iter->status());
}

// The span points into memory of the LevelDB iterator and holds good only until the next move.
std::span<const std::byte> CDBIterator::GetKeyImpl() const
{
    return AsBytes(m_iter->key());
}

std::span<const std::byte> CDBIterator::GetValueImpl() const
{
    return AsBytes(m_iter->value());
}

// LevelDB's bytes must not be altered, so the transformation is undone in a copy.
void CDBIterator::LoadValue()
{
    m_scratch.write(GetValueImpl());
    ObfuscationOf(m_parent)(m_scratch);
}

CDBWrapper::CDBWrapper(const DBParams& params)
    : m_db_context{std::make_unique<LevelDBHandles>(params)}, m_db_name{PathToUtf8String(params.path.stem())}
{
    // Compaction moves stored bytes without interpreting the values, so it can run before the key
    // is known.
    if (params.user_options.compact_on_open) {
        LogInfo("Starting database compaction of %s", PathToUtf8String(params.path));
        CompactFull();
        LogInfo("Finished database compaction of %s", PathToUtf8String(params.path));
    }
    EstablishObfuscationKey(params);
}

CDBWrapper::~CDBWrapper() = default;

// A new key is made only for an empty store, because values already written in the clear would
// become unreadable under it. A store with data but no key record keeps the zero key, which leaves
// values unchanged.
void CDBWrapper::EstablishObfuscationKey(const DBParams& params)
{
    const std::string record_key{OBFUSCATION_RECORD_KEY};
    const std::string path{PathToUtf8String(params.path)};

    // The record itself is read and written while the key in force is still zero, and so lies in the clear.
    Obfuscation key;
    if (!ReadOrThrow(record_key, key) && params.obfuscate_values && IsEmpty()) {
        Obfuscation::Key bytes;
        FastRandomContext{}.FillBytes(bytes);
        key = Obfuscation{bytes};
        Assert(!m_obfuscation);
        Write(record_key, key);
        LogInfo("Wrote new obfuscation key for %s: %s", path, HexStr(bytes));
    }
    m_obfuscation = key;
    LogInfo("Using obfuscation key for %s: %s", path, HexStr(key.GetKey()));
}

std::optional<std::string> CDBWrapper::ReadImpl(std::span<const std::byte> key) const
{
    leveldb::ReadOptions options;
    // Damaged data then yields an error status instead of altered bytes.
    options.verify_checksums = true;
    std::string value;
    const leveldb::Status status{m_db_context->db->Get(options, ToSlice(key), &value)};
    // A missing record is an ordinary answer, but its status is not `ok()` either, so it has to be
    // sorted out before the error handling.
    if (status.IsNotFound()) return std::nullopt;
    if (!status.ok()) LogError("LevelDB read failure: %s", status.ToString());
    HandleError(status);
    return value;
}

// This reads the whole value, so a damaged record is reported as an error here too.
bool CDBWrapper::ExistsImpl(std::span<const std::byte> key) const
{
    return ReadImpl(key).has_value();
}

void CDBWrapper::WriteBatch(CDBBatch& batch, bool sync)
{
    const bool log_memory{LogAcceptDebug(QZLog::LEVELDB)};
    const size_t memory_before{log_memory ? DynamicMemoryUsage() : 0};

    leveldb::WriteOptions options;
    // Without `sync`, a batch survives the end of the process but can be lost when the whole
    // system goes down.
    options.sync = sync;
    // After a failure no later batch may land on top of the missing one. The flag belongs to the
    // open handles, so a newly opened wrapper starts without it.
    if (m_db_context->write_failed) throw dbwrapper_error{"An earlier write to the database has failed"};
    const leveldb::Status status{m_db_context->db->Write(options, batch.m_batch.get())};
    if (!status.ok()) m_db_context->write_failed = true;
    HandleError(status);

    if (log_memory) {
        LogDebug(QZLog::LEVELDB, "WriteBatch memory usage: db=%s, before=%.1fMiB, after=%.1fMiB\n", m_db_name,
                 memory_before / BYTES_PER_MIB, DynamicMemoryUsage() / BYTES_PER_MIB);
    }
}

std::unique_ptr<CDBIterator> CDBWrapper::NewIterator() const
{
    return std::make_unique<CDBIterator>(*this, NewScan(*m_db_context->db));
}

bool CDBWrapper::IsEmpty() const
{
    const auto iterator{NewIterator()};
    iterator->SeekToFirst();
    return !iterator->Valid();
}

uint64_t CDBWrapper::EstimateSizeImpl(std::span<const std::byte> first, std::span<const std::byte> end) const
{
    const leveldb::Range range{ToSlice(first), ToSlice(end)};
    uint64_t size{0};
    // LevelDB estimates the file space between the keys, so recent writes may be missing from the
    // figure.
    m_db_context->db->GetApproximateSizes(&range, 1, &size);
    return size;
}

void CDBWrapper::CompactFull()
{
    // Two null bounds stand for the whole range of keys.
    m_db_context->db->CompactRange(nullptr, nullptr);
}

std::optional<std::string> CDBWrapper::GetStoreProperty(const std::string& name) const
{
    std::string value;
    if (!m_db_context->db->GetProperty(name, &value)) return std::nullopt;
    return value;
}

size_t CDBWrapper::DynamicMemoryUsage() const
{
    const auto usage{ToIntegral<size_t>(GetStoreProperty("leveldb.approximate-memory-usage").value_or(""))};
    if (!usage) LogDebug(QZLog::LEVELDB, "Failed to get approximate-memory-usage property\n");
    return usage.value_or(0);
}

bool DestroyDatabaseFiles(const std::string& path)
{
    leveldb::Options options;
    // `DestroyDB` works through this environment, so its removals are numbered as well when
    // counting is on.
    if (leveldb::Env * counted{CountedStoreEnv()}) options.env = counted;
    return leveldb::DestroyDB(path, options).ok();
}

bool DatabaseHasKeyWithPrefix(const fs::path& path, uint8_t prefix)
{
    // LevelDB keeps a CURRENT file in each database, so without one there is nothing to open.
    if (!fs::exists(path / "CURRENT")) return false;

    // Declared before `db` and thus destroyed after it, since the store may log until it is
    // closed.
    CQuorvaneLevelDBLogger logger;
    leveldb::Options options;
    options.paranoid_checks = true;
    options.info_log = &logger;
    const auto db{OpenStore(options, path)};

    const leveldb::Slice wanted{ToSlice(std::as_bytes(std::span{&prefix, 1}))};
    const auto iterator{NewScan(*db)};
    iterator->Seek(wanted);
    HandleError(iterator->status());
    // The seek stops at the first key at or after the prefix; if that one does not start with it,
    // none does.
    return iterator->Valid() && iterator->key().starts_with(wanted);
}
