#pragma once

#include <compare>
#include <cstdint>
#include <span>

/// A fee over a size, kept as the two numbers so that rates compare without rounding.
///
/// `==` compares both fields. There is no `<`: say which order is meant with `ByRatio` or `ByRatioThenSize`.
struct FeeFrac {
    int64_t fee{0};
    int32_t size{0};

    constexpr FeeFrac() = default;
    constexpr FeeFrac(int64_t fee_in, int32_t size_in) : fee{fee_in}, size{size_in} {}

    constexpr bool IsEmpty() const { return size == 0; }

    constexpr FeeFrac& operator+=(const FeeFrac& other)
    {
        fee += other.fee;
        size += other.size;
        return *this;
    }

    constexpr FeeFrac& operator-=(const FeeFrac& other)
    {
        fee -= other.fee;
        size -= other.size;
        return *this;
    }

    friend constexpr FeeFrac operator+(FeeFrac a, const FeeFrac& b) { return a += b; }
    friend constexpr FeeFrac operator-(FeeFrac a, const FeeFrac& b) { return a -= b; }
    friend constexpr bool operator==(const FeeFrac&, const FeeFrac&) = default;

    /// The fee for `at_size` at this rate, rounded toward minus infinity. Needs `size > 0` and `at_size >= 0`.
    constexpr int64_t EvaluateFeeDown(int32_t at_size) const { return EvaluateFee(at_size, /*round_up=*/false); }

    /// The same, rounded toward plus infinity.
    constexpr int64_t EvaluateFeeUp(int32_t at_size) const { return EvaluateFee(at_size, /*round_up=*/true); }

    /// The exact product of a fee and a size.
    static constexpr __int128 WideProduct(int64_t fee, int32_t size) { return static_cast<__int128>(fee) * size; }

private:
    constexpr int64_t EvaluateFee(int32_t at_size, bool round_up) const
    {
        // Below this a product with any size fits 64 bits, and the much slower wide division is not needed.
        constexpr int64_t NARROW_FEE_LIMIT{int64_t{1} << 33};
        if (fee >= 0 && fee < NARROW_FEE_LIMIT) {
            const uint64_t product{static_cast<uint64_t>(fee) * static_cast<uint64_t>(at_size)};
            const auto divisor{static_cast<uint64_t>(size)};
            return static_cast<int64_t>((product + (round_up ? divisor - 1 : 0)) / divisor);
        }
        const __int128 product{WideProduct(fee, at_size)};
        const __int128 remainder{product % size};
        return static_cast<int64_t>(product / size + (round_up && remainder > 0) - (!round_up && remainder < 0));
    }
};

/// Orders fee fractions by fee rate alone: `ByRatio{a} < ByRatio{b}`. An empty fraction ties with everything.
struct ByRatio {
    FeeFrac fraction;

    friend constexpr std::weak_ordering operator<=>(const ByRatio& a, const ByRatio& b)
    {
        return FeeFrac::WideProduct(a.fraction.fee, b.fraction.size) <=>
               FeeFrac::WideProduct(b.fraction.fee, a.fraction.size);
    }
    friend constexpr bool operator==(const ByRatio& a, const ByRatio& b) { return (a <=> b) == 0; }
};

/// Orders fee fractions by fee rate; at equal rates the smaller one ranks higher.
struct ByRatioThenSize {
    FeeFrac fraction;

    friend constexpr std::weak_ordering operator<=>(const ByRatioThenSize& a, const ByRatioThenSize& b)
    {
        const std::weak_ordering by_ratio{ByRatio{a.fraction} <=> ByRatio{b.fraction}};
        if (by_ratio != 0) return by_ratio;
        return b.fraction.size <=> a.fraction.size;
    }
    friend constexpr bool operator==(const ByRatioThenSize& a, const ByRatioThenSize& b) { return (a <=> b) == 0; }
};

/// A fee fraction whose type names the unit of its size.
template <typename UnitTag>
struct FeePerUnit : FeeFrac {
    using FeeFrac::FeeFrac;
    constexpr FeePerUnit() = default;
    constexpr explicit FeePerUnit(const FeeFrac& fraction) : FeeFrac{fraction} {}
};

struct WeightTag;
using FeePerWeight = FeePerUnit<WeightTag>;

/// Compares the diagrams of two chunk lists: the lines through their running sums of size and fee, level beyond the
/// last chunk. The result is `greater` if the first lies above the second somewhere and below it nowhere, and
/// `unordered` if they cross.
std::partial_ordering CompareFeeDiagrams(std::span<const FeeFrac> chunks0, std::span<const FeeFrac> chunks1);
