/*
 * Hides the echo implementation in an unnamed namespace, so callers obtain it through `MakeEcho`.
 */
#include "interfaces/echo.h"

namespace interfaces {
namespace {

class EchoImpl final : public Echo
{
public:
    std::string echo(const std::string& text) override { return text; }
};

} // namespace

std::unique_ptr<Echo> MakeEcho()
{
    return std::make_unique<EchoImpl>();
}

} // namespace interfaces
