#pragma once

#include "support/wiping_allocator.h"
#include "wallet/db/database.h"

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wallet {

/// Bytes that are wiped when freed.
using WipedBytes = std::vector<std::byte, wiping_allocator<std::byte>>;

/// The records of an old-format wallet file, read whole into memory when opened and served read-only: writes are
/// accepted and dropped, erasures and transactions fail.
class BerkeleyRODatabase : public WalletDatabase
{
public:
    /// Reads nothing until `Open`.
    explicit BerkeleyRODatabase(const fs::path& file_path) : m_filepath{file_path} {}
    ~BerkeleyRODatabase() override = default;

    /// Reads the whole file; throws `std::runtime_error` when it cannot be read or is damaged.
    void Open() override;
    bool Rewrite() override { return false; }
    bool ClearJournalOnCommit(bool /*clear*/) override { return false; }
    /// Copies the file to `destination`, or into it when it is a directory.
    util::Result<void> Backup(const std::string& destination) const override;
    void Close() override {}
    /// Nothing is ever written here.
    void RefuseWrites() override {}
    bool TakesWrites() const override { return false; }
    std::string Filename() const override { return PathToUtf8String(m_filepath); }
    std::vector<fs::path> Files() const override { return {m_filepath}; }
    std::string Format() const override { return "bdb_ro"; }
    std::unique_ptr<DatabaseBatch> MakeBatch() override;

    using RecordMap = std::map<WipedBytes, WipedBytes, std::less<>>;
    const RecordMap& Records() const { return m_records; }

private:
    const fs::path m_filepath;
    RecordMap m_records;
};

std::unique_ptr<BerkeleyRODatabase> MakeBerkeleyRODatabase(const fs::path& path, const DatabaseOptions& options,
                                                           DatabaseStatus& status, bilingual_str& error);

} // namespace wallet
