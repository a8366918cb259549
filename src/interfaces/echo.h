#pragma once

#include <memory>
#include <string>

namespace interfaces {

/// The simplest interface there is, for testing that a call gets through.
class Echo
{
public:
    virtual ~Echo() = default;

    /// Returns `text`.
    virtual std::string echo(const std::string& text) = 0;
};

std::unique_ptr<Echo> MakeEcho();

} // namespace interfaces
