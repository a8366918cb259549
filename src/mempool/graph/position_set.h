#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace cluster {

/// The place of a transaction in its cluster's dependency graph.
using Position = uint32_t;

/// A set of the numbers 0 to 63 in one word. It iterates in ascending order, over a copy of itself.
class SetType
{
public:
    static constexpr unsigned CAPACITY{64};

    class Iterator
    {
    public:
        explicit constexpr Iterator(uint64_t bits) : m_rest{bits} {}
        constexpr Position operator*() const { return std::countr_zero(m_rest); }
        constexpr void operator++() { m_rest &= m_rest - 1; }
        constexpr bool operator==(const Iterator&) const = default;

    private:
        uint64_t m_rest;
    };

    constexpr SetType() = default;
    static constexpr SetType Singleton(Position position) { return SetType{uint64_t{1} << position}; }
    /// The `count` lowest numbers.
    static constexpr SetType Fill(unsigned count) { return SetType{count ? ~uint64_t{0} >> (CAPACITY - count) : 0}; }

    constexpr bool Contains(Position position) const { return m_bits >> position & 1; }
    constexpr bool Any() const { return m_bits != 0; }
    constexpr unsigned Count() const { return std::popcount(m_bits); }
    constexpr bool Overlaps(SetType other) const { return (m_bits & other.m_bits) != 0; }
    constexpr bool IsSupersetOf(SetType other) const { return !(other - *this).Any(); }

    /// The lowest member; `CAPACITY` if there is none.
    constexpr Position First() const { return std::countr_zero(m_bits); }
    /// One more than the highest member; 0 if there is none.
    constexpr unsigned Range() const { return std::bit_width(m_bits); }
    /// The member with `index` lower members, which must exist.
    constexpr Position Nth(unsigned index) const
    {
        Iterator member{begin()};
        for (; index > 0; --index) {
            ++member;
        }
        return *member;
    }

    /// The set of `table[member]` over all members.
    constexpr SetType Mapped(const std::array<Position, CAPACITY>& table) const
    {
        SetType image;
        for (const Position member : *this) {
            image.Insert(table[member]);
        }
        return image;
    }

    constexpr void Insert(Position position) { *this |= Singleton(position); }
    constexpr void Erase(Position position) { *this -= Singleton(position); }

    friend constexpr SetType operator|(SetType a, SetType b) { return SetType{a.m_bits | b.m_bits}; }
    friend constexpr SetType operator&(SetType a, SetType b) { return SetType{a.m_bits & b.m_bits}; }
    friend constexpr SetType operator-(SetType a, SetType b) { return SetType{a.m_bits & ~b.m_bits}; }
    constexpr SetType& operator|=(SetType other) { return *this = *this | other; }
    constexpr SetType& operator&=(SetType other) { return *this = *this & other; }
    constexpr SetType& operator-=(SetType other) { return *this = *this - other; }
    constexpr bool operator==(const SetType&) const = default;

    constexpr Iterator begin() const { return Iterator{m_bits}; }
    constexpr Iterator end() const { return Iterator{0}; }

private:
    explicit constexpr SetType(uint64_t bits) : m_bits{bits} {}

    uint64_t m_bits{0};
};

} // namespace cluster
