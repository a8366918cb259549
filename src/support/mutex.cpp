#include "support/mutex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <type_traits>

namespace lock_order {
namespace {

struct Held {
    const void* mutex{nullptr};
    LockRank rank{LockRank::NONE};
    std::source_location where{};
};

/// The ranked locks that one thread holds, in the order it took them; a recursive lock appears once a hold.
///
/// It has no destructor, so that it outlives every lock of its thread. At exit the main thread's thread-local objects
/// are destroyed before the static ones, whose destructors may still take ranked locks, and the thread-local objects
/// of any thread are destroyed in an order that nobody chooses. The few holds of an ordinary thread fit in place; a
/// thread that holds more borrows memory, which it gives back as soon as they fit again, so that a thread holding no
/// lock, as every thread that ends does, owns none.
class HeldLocks
{
public:
    std::span<const Held> All() const { return {Data(), m_size}; }

    void Add(const Held& held)
    {
        if (m_size == Capacity()) Move(2 * Capacity());
        Data()[m_size++] = held;
    }

    /// Forgets the latest hold of `mutex`, if there is one.
    void Remove(const void* mutex)
    {
        const std::span<Held> all{Data(), m_size};
        const auto last{std::find_if(all.rbegin(), all.rend(), [&](const Held& h) { return h.mutex == mutex; })};
        if (last == all.rend()) return;
        std::copy(last.base(), all.end(), std::prev(last.base()));
        --m_size;
        if (m_borrowed != nullptr && m_size <= IN_PLACE) Move(IN_PLACE);
    }

private:
    static constexpr size_t IN_PLACE{16};

    Held* Data() { return m_borrowed != nullptr ? m_borrowed : m_in_place.data(); }
    const Held* Data() const { return m_borrowed != nullptr ? m_borrowed : m_in_place.data(); }
    size_t Capacity() const { return m_borrowed != nullptr ? m_capacity : IN_PLACE; }

    /// Moves the holds to room for `capacity` of them: back in place when that is enough, else to borrowed memory.
    void Move(size_t capacity)
    {
        Held* const target{capacity > IN_PLACE ? new Held[capacity] : m_in_place.data()};
        std::copy_n(Data(), m_size, target);
        delete[] m_borrowed;
        m_borrowed = capacity > IN_PLACE ? target : nullptr;
        m_capacity = capacity;
    }

    std::array<Held, IN_PLACE> m_in_place{};
    Held* m_borrowed{nullptr};
    size_t m_capacity{IN_PLACE};
    size_t m_size{0};
};
static_assert(std::is_trivially_destructible_v<HeldLocks>);

constexpr size_t RANKS{static_cast<size_t>(LockRank::LEAF) + 1};

constinit thread_local HeldLocks t_held;
/// For each rank, how many `SameRank` of this thread let it hold two locks of that rank.
constinit thread_local std::array<unsigned, RANKS> t_same_rank{};

constexpr std::array<const char*, RANKS> RANK_NAMES{
    "none",  "wallet list", "mining payout", "wallet unlock", "wallet relock", "wallet", "wallet write gate",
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

/// Whether a wallet's write gate may be waited for under `held`, a lock of a later rank, where `all` are the locks that
/// this thread holds. A key manager's lock taken under its wallet's lock allows it: the thread that holds the gate and
/// waits for that manager holds the same wallet's lock, so the two never meet.
bool GateAllowedUnder(const Held& held, std::span<const Held> all)
{
    if (held.rank != LockRank::KEY_MANAGER) return false;
    for (const Held& earlier : all) {
        if (&earlier == &held) return false;
        if (earlier.rank == LockRank::WALLET) return true;
    }
    return false;
}

} // namespace

void Acquiring(const void* mutex, LockRank rank, const std::source_location& where)
{
    const std::span<const Held> all{t_held.All()};
    const bool held_already{std::any_of(all.begin(), all.end(), [&](const Held& h) { return h.mutex == mutex; })};
    if (!held_already) {
        const bool same_rank_allowed{t_same_rank[static_cast<size_t>(rank)] > 0};
        for (const Held& held : all) {
            if (held.rank > rank && !(rank == LockRank::WALLET_WRITE_GATE && GateAllowedUnder(held, all))) {
                Violated(Fault::ORDER, held, rank, where);
            }
            if (held.rank == rank && !same_rank_allowed) Violated(Fault::SAME_RANK, held, rank, where);
        }
    }
    t_held.Add({mutex, rank, where});
}

void Acquired(const void* mutex, LockRank rank, const std::source_location& where)
{
    t_held.Add({mutex, rank, where});
}

void Released(const void* mutex)
{
    t_held.Remove(mutex);
}

void Waiting(LockRank rank, const std::source_location& where)
{
    for (const Held& held : t_held.All()) {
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
