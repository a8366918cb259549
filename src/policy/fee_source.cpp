#include "policy/fee_source.h"

#include "util/check.h"
#include "util/text.h"

std::string StringForFeeSource(FeeSource source)
{
    switch (source) {
    case FeeSource::AUTO: return "auto";
    case FeeSource::BLOCK_POLICY: return "block_policy";
    case FeeSource::MEMPOOL_POLICY: return "mempool_policy";
    }
    AssertionFailure(std::source_location::current(), "false");
}

std::optional<FeeSource> FeeSourceFromString(std::string_view text)
{
    for (const FeeSource source : {FeeSource::AUTO, FeeSource::BLOCK_POLICY, FeeSource::MEMPOOL_POLICY}) {
        if (CaseInsensitiveEqual(text, StringForFeeSource(source))) return source;
    }
    return std::nullopt;
}
