#include "fuzz/fuzz.h"
#include "http/request.h"
#include "rpc/access.h"
#include "util/check.h"

#include <stdexcept>

namespace {

/// What the server acts on in one request.
struct Seen {
    HTTPRequest::RequestMethod method;
    std::string uri;
    std::optional<std::string> count;
    std::string body;
    std::optional<std::string> user;

    friend bool operator==(const Seen&, const Seen&) = default;
};

const RPCCredentials& Credentials()
{
    static const RPCCredentials credentials{[] {
        RPCCredentials all;
        all.AddPassword("user", "password");
        return all;
    }()};
    return credentials;
}

/// The requests that the bytes hold, one after another, up to the first that is malformed. They arrive `step` at a
/// time, as they would from a slow client.
std::vector<Seen> ReadRequests(std::string_view bytes, size_t step)
{
    std::vector<Seen> requests;
    std::string buffer;
    auto request{std::make_unique<HTTPRequest>()};
    try {
        for (size_t offset = 0; offset < bytes.size(); offset += step) {
            buffer += bytes.substr(offset, step);
            for (request->Parse(buffer); request->IsComplete(); request->Parse(buffer)) {
                const auto authorization{request->GetHeaderValue("authorization")};
                requests.push_back({request->GetRequestMethod(), request->GetURI(), request->QueryParameter("count"),
                                    request->GetBody(),
                                    authorization ? Credentials().Authorize(*authorization) : std::nullopt});
                request = std::make_unique<HTTPRequest>();
            }
        }
    } catch (const std::runtime_error&) {
        requests.push_back({HTTPRequest::UNKNOWN, "malformed", {}, {}, {}});
    }
    return requests;
}

} // namespace

/// Requests mean the same however their bytes are cut.
void FuzzOne(FuzzedDataProvider& input)
{
    const auto step{input.ConsumeIntegralInRange<size_t>(1, 64)};
    const std::string bytes{input.ConsumeRemainingBytesAsString()};
    Assert(ReadRequests(bytes, step) == ReadRequests(bytes, bytes.size()));
}
