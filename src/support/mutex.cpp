#include "support/mutex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lock_order {
namespace {

struct Held {
    const void* mutex;
    LockRank rank;
    std::source_location where;
};

/// The ranked locks that this thread holds, in the order it took them; a recursive lock appears once a hold.
thread_local std::vector<Held> t_held;

constexpr std::array RANK_NAMES{"none",  "wallet unlock", "wallet relock", "wallet",
                                "chain", "mempool",       "key manager",   "wallet key"};

const char* NameOf(LockRank rank)
{
    return RANK_NAMES.at(static_cast<size_t>(rank));
}

[[noreturn]] void Violated(const Held& held, LockRank rank, const std::source_location& where)
{
    std::fprintf(stderr,
                 "Lock order violated: the %s lock taken at %s:%u, while this thread holds the %s lock taken at "
                 "%s:%u\n",
                 NameOf(rank), where.file_name(), static_cast<unsigned>(where.line()), NameOf(held.rank),
                 held.where.file_name(), static_cast<unsigned>(held.where.line()));
    std::abort();
}

} // namespace

void Acquiring(const void* mutex, LockRank rank, const std::source_location& where)
{
    const bool held_already{std::any_of(t_held.begin(), t_held.end(), [&](const Held& h) { return h.mutex == mutex; })};
    if (!held_already) {
        for (const Held& held : t_held) {
            if (held.rank > rank) Violated(held, rank, where);
        }
    }
    t_held.push_back({mutex, rank, where});
}

void Acquired(const void* mutex, LockRank rank, const std::source_location& where)
{
    t_held.push_back({mutex, rank, where});
}

void Released(const void* mutex)
{
    const auto last{std::find_if(t_held.rbegin(), t_held.rend(), [&](const Held& h) { return h.mutex == mutex; })};
    if (last != t_held.rend()) t_held.erase(std::next(last).base());
}

} // namespace lock_order
