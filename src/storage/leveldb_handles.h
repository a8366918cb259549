#pragma once

// What the database wrapper's source files share. Nothing else should include this.

#include "kernel/db_options.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <span>

/// Passes the store's own log on to ours, from whichever thread it comes.
class CQuorvaneLevelDBLogger final : public leveldb::Logger
{
public:
    void Logv(const char* format, std::va_list arguments) override;
};

/// An open store and the objects that it borrows. The store comes last so that it closes first.
struct LevelDBHandles {
    /// Opens, and if need be creates or wipes, the store. Throws `dbwrapper_error`.
    explicit LevelDBHandles(const DBParams& params);

    /// Once a write has failed, all later ones do. The store would append them to the torn record in its log, which
    /// could then no longer be read, and their callers may rely on what was lost.
    std::atomic<bool> write_failed{false};

    /// Only for a database in memory.
    std::unique_ptr<leveldb::Env> env;
    std::unique_ptr<leveldb::Cache> block_cache;
    CQuorvaneLevelDBLogger logger;
    std::unique_ptr<const leveldb::FilterPolicy> filter_policy;
    std::unique_ptr<leveldb::DB> db;

private:
    leveldb::Options MakeStoreOptions(const DBParams& params);
};

/// Logs and throws `dbwrapper_error` unless `status` is ok.
void HandleError(const leveldb::Status& status);

/// Throws `dbwrapper_error`.
std::unique_ptr<leveldb::DB> OpenStore(const leveldb::Options& options, const fs::path& path);

/// A new iterator that verifies checksums and keeps what it scans out of the read cache.
std::unique_ptr<leveldb::Iterator> NewScan(leveldb::DB& db);

inline leveldb::Slice ToSlice(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
