#include "fuzz/fuzz.h"
#include "http/request.h"
#include "util/check.h"

#include <stdexcept>

namespace {

/// The target and the body of the first request, if the bytes hold a valid one. They arrive `step` at a time.
std::optional<std::pair<std::string, std::string>> ReadRequest(std::string_view bytes, size_t step)
{
    HTTPRequest request;
    std::string buffer;
    try {
        for (size_t offset = 0; offset < bytes.size() && !request.IsComplete(); offset += step) {
            buffer += bytes.substr(offset, step);
            request.Parse(buffer);
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (!request.IsComplete()) return std::nullopt;
    request.QueryParameter("count");
    return std::pair{request.GetURI(), request.GetBody()};
}

} // namespace

/// A request means the same however its bytes are cut.
void FuzzOne(FuzzedDataProvider& input)
{
    const auto step{input.ConsumeIntegralInRange<size_t>(1, 64)};
    const std::string bytes{input.ConsumeRemainingBytesAsString()};
    Assert(ReadRequest(bytes, step) == ReadRequest(bytes, bytes.size()));
}
