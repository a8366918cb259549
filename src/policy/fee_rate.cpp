#include "policy/fee_rate.h"

#include "util/check.h"
#include "util/format.h"

namespace {

/// `value` with its last `decimals` digits, which make up `scale`, behind the point.
std::string FormatRate(CAmount value, uint64_t scale, int decimals, const std::string& unit, const char* per)
{
    const uint64_t magnitude{value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value)};
    return strprintf("%s%d.%0*d %s/%s", value < 0 ? "-" : "", magnitude / scale, decimals, magnitude % scale, unit,
                     per);
}

} // namespace

CAmount CFeeRate::GetFee(int32_t virtual_bytes) const
{
    if (m_rate.IsEmpty()) return 0;
    const CAmount fee{m_rate.EvaluateFeeUp(virtual_bytes)};
    return fee == 0 && virtual_bytes != 0 && m_rate.fee < 0 ? -1 : fee;
}

std::string CFeeRate::ToString(FeeRateFormat format) const
{
    switch (format) {
    case FeeRateFormat::COIN_PER_KVB: return FormatRate(GetFeePerK(), COIN, 8, CURRENCY_UNIT, "kvB");
    case FeeRateFormat::ATOM_PER_VB: return FormatRate(GetFeePerK(), VBYTES_PER_KVB, 3, CURRENCY_ATOM, "vB");
    }
    AssertionFailure(std::source_location::current(), "false");
}
