/*
 * Wraps LevelDB's default file system so that changes to files are carried out through
 * `util::CountedNodeChange`. The environment hands out wrapped files, which report their own
 * appends and syncs along with the offset reached. Calls that are not overridden go straight to
 * the default environment. The wrapper is built at the first request, and only if write stops are
 * asked for; otherwise the caller gets null.
 */
#include "storage/counted_env.h"

#include "util/write_stops.h"

#include <leveldb/env.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Each change is numbered as the store hands it to the file system, so a stop leaves the files as a kill at that
// moment would.

namespace {

leveldb::Status Counted(const char* kind, const std::string& path, int64_t offset, int64_t length,
                        const std::function<leveldb::Status()>& change)
{
    // This error stands unless `change` is run, so a change that was held back looks to the store
    // like a failed one.
    leveldb::Status status{leveldb::Status::IOError(path, std::strerror(EIO))};
    util::CountedNodeChange(kind, path, offset, length, [&] { status = change(); });
    return status;
}

class CountedWritableFile final : public leveldb::WritableFile
{
public:
    CountedWritableFile(std::unique_ptr<leveldb::WritableFile> base, std::string path)
        : m_base{std::move(base)}, m_path{std::move(path)}
    {}

    leveldb::Status Append(const leveldb::Slice& data) override
    {
        const auto length{static_cast<int64_t>(data.size())};
        const leveldb::Status status{Counted("write", m_path, m_size, length, [&] { return m_base->Append(data); })};
        // Only a successful append moves the offset: after appends of 100 and 50 bytes the next is
        // reported at 150.
        if (status.ok()) m_size += length;
        return status;
    }

    leveldb::Status Close() override { return m_base->Close(); }
    leveldb::Status Flush() override { return m_base->Flush(); }
    leveldb::Status Sync() override
    {
        return Counted("sync", m_path, 0, 0, [&] { return m_base->Sync(); });
    }

private:
    std::unique_ptr<leveldb::WritableFile> m_base;
    const std::string m_path;
    int64_t m_size{0};
};

class CountedEnv final : public leveldb::EnvWrapper
{
public:
    CountedEnv() : leveldb::EnvWrapper{leveldb::Env::Default()} {}

    leveldb::Status NewWritableFile(const std::string& path, leveldb::WritableFile** result) override
    {
        // LevelDB expects null in `*result` after a failure. After a success the wrapper owns
        // `base` and the store owns the wrapper.
        leveldb::WritableFile* base{nullptr};
        const leveldb::Status status{
            Counted("create", path, 0, 0, [&] { return target()->NewWritableFile(path, &base); })};
        *result = status.ok() ? new CountedWritableFile{std::unique_ptr<leveldb::WritableFile>{base}, path} : nullptr;
        return status;
    }

    leveldb::Status NewAppendableFile(const std::string& path, leveldb::WritableFile** result) override
    {
        leveldb::WritableFile* base{nullptr};
        const leveldb::Status status{target()->NewAppendableFile(path, &base)};
        *result = status.ok() ? new CountedWritableFile{std::unique_ptr<leveldb::WritableFile>{base}, path} : nullptr;
        return status;
    }

    leveldb::Status RemoveFile(const std::string& path) override
    {
        return Counted("remove", path, 0, 0, [&] { return target()->RemoveFile(path); });
    }

    leveldb::Status RenameFile(const std::string& from, const std::string& to) override
    {
        // The change is reported under the name that the file receives.
        return Counted("rename", to, 0, 0, [&] { return target()->RenameFile(from, to); });
    }

    leveldb::Status CreateDir(const std::string& path) override
    {
        return Counted("mkdir", path, 0, 0, [&] { return target()->CreateDir(path); });
    }

    leveldb::Status RemoveDir(const std::string& path) override
    {
        return Counted("remove", path, 0, 0, [&] { return target()->RemoveDir(path); });
    }
};

} // namespace

leveldb::Env* CountedStoreEnv()
{
    // C++ initializes a local static once, even when several threads arrive together. The object
    // is never deleted, so no destructor pulls it away from a thread still running at exit.
    static leveldb::Env* const env{util::NodeWriteStopsAsked() ? new CountedEnv : nullptr};
    return env;
}
