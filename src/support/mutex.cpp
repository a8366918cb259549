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

constexpr size_t RANKS{static_cast<size_t>(LockRank::LEAF) + 1};

/// The ranked locks that this thread holds, in the order it took them; a recursive lock appears once a hold.
thread_local std::vector<Held> t_held;
/// For each rank, how many `SameRank` of this thread let it hold two locks of that rank.
thread_local std::array<unsigned, RANKS> t_same_rank{};

constexpr std::array<const char*, RANKS> RANK_NAMES{
    "none",  "wallet list", "mining payout", "wallet unlock", "wallet relock", "wallet",
    "chain", "mempool",     "key manager",   "wallet key",    "leaf",
};

const char* NameOf(LockRank rank)
{
    return RANK_NAMES.at(static_cast<size_t>(rank));
}

enum class Fault { ORDER, SAME_RANK, WAIT };

[[noreturn]] void Violated(Fault fault, const Held& held, LockRank rank, const std::source_location& where)
{
    const char* const name{NameOf(rank)};
    const char* const file{where.file_name()};
    const auto line{static_cast<unsigned>(where.line())};
    switch (fault) {
    case Fault::ORDER: std::fprintf(stderr, "Lock order violated: the %s lock taken at %s:%u", name, file, line); break;
    case Fault::SAME_RANK:
        std::fprintf(stderr, "Lock order violated: a second %s lock taken at %s:%u", name, file, line);
        break;
    case Fault::WAIT:
        std::fprintf(stderr, "Lock order violated: a wait at %s:%u for a thread that may take the %s lock", file, line,
                     name);
        break;
    }
    std::fprintf(stderr, ", while this thread holds the %s lock taken at %s:%u\n", NameOf(held.rank),
                 held.where.file_name(), static_cast<unsigned>(held.where.line()));
    std::abort();
}

} // namespace

void Acquiring(const void* mutex, LockRank rank, const std::source_location& where)
{
    const bool held_already{std::any_of(t_held.begin(), t_held.end(), [&](const Held& h) { return h.mutex == mutex; })};
    if (!held_already) {
        const bool same_rank_allowed{t_same_rank[static_cast<size_t>(rank)] > 0};
        for (const Held& held : t_held) {
            if (held.rank > rank) Violated(Fault::ORDER, held, rank, where);
            if (held.rank == rank && !same_rank_allowed) Violated(Fault::SAME_RANK, held, rank, where);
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

void Waiting(LockRank rank, const std::source_location& where)
{
    for (const Held& held : t_held) {
        if (held.rank >= rank) Violated(Fault::WAIT, held, rank, where);
    }
}

SameRank::SameRank(LockRank rank) : m_rank{rank}
{
    ++t_same_rank.at(static_cast<size_t>(m_rank));
}

SameRank::~SameRank()
{
    --t_same_rank.at(static_cast<size_t>(m_rank));
}

} // namespace lock_order
