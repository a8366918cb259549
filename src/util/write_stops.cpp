#include "util/write_stops.h"

#include "util/format.h"
#include "util/fs.h"
#include "util/sync.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

// The crash tests stop a command at each of its writes in turn, rather than at moments drawn by chance, which meet the
// short windows between two writes rarely or never.

namespace util {

class WriteStops
{
public:
    explicit WriteStops(const fs::path& directory)
        : m_stop_file{directory / "stop"},
          m_fail_file{directory / "fail"},
          m_hold_file{directory / "hold"},
          m_held_file{directory / "held"},
          m_log{OpenFile(directory / "writes", "a")}
    {}

    /// `failed` is what a change that the test fails gives instead of its own result.
    int Counted(const char* kind, const std::string& path, int64_t offset, int64_t length,
                const std::function<int()>& change, int failed) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        // Outside the lock, so that a held change keeps back no change to another file.
        WaitWhileHeld(kind, path);
        LOCK(m_mutex);
        const uint64_t number{++m_count};
        if (m_log != nullptr) {
            std::fputs(strprintf("%u %s %s %d %d\n", number, kind, path, offset, length).c_str(), m_log);
            std::fflush(m_log);
        }
        if (number == NumberIn(m_stop_file)) std::_Exit(WRITE_STOP_STATUS);
        // Under the count's lock, so that no change numbered later is made before this one.
        WaitWhileNumberHeld(number, kind, path);
        if (NumbersIn(m_fail_file).contains(number)) return failed;
        return change();
    }

private:
    /// The first line of the file `hold`; empty when there is none.
    std::string HeldPrefix() const
    {
        FILE* file{OpenFile(m_hold_file, "r")};
        if (file == nullptr) return {};
        std::array<char, 4096> line{};
        const bool read{std::fgets(line.data(), line.size(), file) != nullptr};
        std::fclose(file);
        if (!read) return {};
        std::string prefix{line.data()};
        if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
        return prefix;
    }

    bool IsHeld(std::string_view path) const
    {
        const std::string prefix{HeldPrefix()};
        return !prefix.empty() && path.starts_with(prefix);
    }

    /// The number of a change that the first line of the file `hold` names, where it holds digits alone; 0 otherwise.
    uint64_t HeldNumber() const
    {
        const std::string line{HeldPrefix()};
        if (line.empty() || !std::ranges::all_of(line, [](char c) { return c >= '0' && c <= '9'; })) return 0;
        return NumberIn(m_hold_file);
    }

    void WaitWhileHeld(const char* kind, const std::string& path) const
    {
        if (IsHeld(path)) WaitWhile(kind, path, [&] { return IsHeld(path); });
    }

    void WaitWhileNumberHeld(uint64_t number, const char* kind, const std::string& path) const
    {
        if (HeldNumber() == number) WaitWhile(kind, path, [&] { return HeldNumber() == number; });
    }

    /// Tells the test that the change waits, then waits while `held` says that it is held.
    void WaitWhile(const char* kind, const std::string& path, const std::function<bool()>& held) const
    {
        FILE* const told{OpenFile(m_held_file, "w")};
        if (told != nullptr) {
            std::fputs(strprintf("%s %s\n", kind, path).c_str(), told);
            std::fclose(told);
        }
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        } while (held());
    }

    /// The number in the file at `path`; 0, which numbers no change, when there is none.
    static uint64_t NumberIn(const fs::path& path)
    {
        const std::set<uint64_t> numbers{NumbersIn(path, /*most=*/1)};
        return numbers.empty() ? 0 : *numbers.begin();
    }

    /// The first `most` numbers in the file at `path`, one a line, up to the first line that holds none.
    static std::set<uint64_t> NumbersIn(const fs::path& path, size_t most = std::numeric_limits<size_t>::max())
    {
        std::set<uint64_t> numbers;
        FILE* file{OpenFile(path, "r")};
        if (file == nullptr) return numbers;
        uintmax_t number{0};
        while (numbers.size() < most && std::fscanf(file, "%" SCNuMAX, &number) == 1)
            numbers.insert(number);
        std::fclose(file);
        return numbers;
    }

    Mutex m_mutex;
    uint64_t m_count GUARDED_BY(m_mutex){0};
    const fs::path m_stop_file;
    const fs::path m_fail_file;
    const fs::path m_hold_file;
    const fs::path m_held_file;
    FILE* const m_log;
};

WriteStops* WriteStopsAskedBy(const char* variable)
{
    static Mutex mutex;
    // Never destroyed: a counter may be used by a library's threads until the process ends.
    static auto* const counters{new std::map<std::string, WriteStops*>};
    LOCK(mutex);
    const auto [found, added]{counters->try_emplace(variable, nullptr)};
    if (added) {
        const char* directory{std::getenv(variable)};
        if (directory != nullptr && *directory != '\0') found->second = new WriteStops{PathFromUtf8(directory)};
    }
    return found->second;
}

int CountedChange(WriteStops& stops, const char* kind, const std::string& path, int64_t offset, int64_t length,
                  const std::function<int()>& change, int failed)
{
    return stops.Counted(kind, path, offset, length, change, failed);
}

bool NodeWriteStopsAsked()
{
    return WriteStopsAskedBy(NODE_WRITE_STOPS_VARIABLE) != nullptr;
}

void CountedNodeChange(const char* kind, const std::string& path, int64_t offset, int64_t length,
                       const std::function<void()>& change)
{
    // Looked up once: the environment does not change while the node runs.
    static WriteStops* const stops{WriteStopsAskedBy(NODE_WRITE_STOPS_VARIABLE)};
    if (stops == nullptr) return change();
    stops->Counted(
        kind, path, offset, length,
        [&] {
            change();
            return 0;
        },
        /*failed=*/0);
}

} // namespace util
