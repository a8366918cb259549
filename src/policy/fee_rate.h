#pragma once

#include "util/amount.h"
#include "util/fee_frac.h"

#include <compare>
#include <cstdint>
#include <string>

enum class FeeRateFormat {
    COIN_PER_KVB, ///< "0.00001000 QZN/kvB"
    ATOM_PER_VB,  ///< "1.000 zeqn/vB"
};

/// A fee for each virtual byte, kept as an exact fraction. Rates compare by value.
class CFeeRate
{
public:
    static constexpr int32_t VBYTES_PER_KVB{1000};

    /// A rate of zero.
    constexpr CFeeRate() = default;
    constexpr explicit CFeeRate(CAmount fee_per_kvb) : m_rate{fee_per_kvb, VBYTES_PER_KVB} {}
    /// A size that is not positive gives the empty rate, which charges nothing.
    constexpr CFeeRate(CAmount fee, int32_t virtual_bytes)
        : m_rate{virtual_bytes > 0 ? FeeFrac{fee, virtual_bytes} : FeeFrac{}}
    {}

    /// The fee for a size that is not negative, rounded up; a negative rate charges at most -1 for any bytes at all.
    CAmount GetFee(int32_t virtual_bytes) const;

    /// The fee for 1000 virtual bytes, rounded down.
    constexpr CAmount GetFeePerK() const { return m_rate.IsEmpty() ? 0 : m_rate.EvaluateFeeDown(VBYTES_PER_KVB); }

    std::string ToString(FeeRateFormat format = FeeRateFormat::COIN_PER_KVB) const;

    /// Adds the two rates per 1000 virtual bytes.
    constexpr CFeeRate& operator+=(const CFeeRate& other)
    {
        return *this = CFeeRate{GetFeePerK() + other.GetFeePerK()};
    }

    friend constexpr std::weak_ordering operator<=>(const CFeeRate& a, const CFeeRate& b)
    {
        return a.Ratio() <=> b.Ratio();
    }
    friend constexpr bool operator==(const CFeeRate& a, const CFeeRate& b) { return a.Ratio() == b.Ratio(); }

private:
    /// The empty fraction would tie with every rate, so it stands in as zero.
    constexpr ByRatio Ratio() const { return {m_rate.IsEmpty() ? FeeFrac{0, 1} : m_rate}; }

    FeeFrac m_rate{0, VBYTES_PER_KVB};
};
