#include "util/subprocess.h"

#include "util/error_text.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace childproc {
namespace {

void ConnectByPipe(platform::Descriptor& writer, platform::Descriptor& reader)
{
    std::optional<platform::Pipe> pipe{platform::CreatePipe()};
    if (!pipe) {
        const int error_number{errno};
        throw OSError{"CreatePipe", error_number};
    }
    writer = std::move(pipe->write_end);
    reader = std::move(pipe->read_end);
}

} // namespace

OSError::OSError(const std::string& operation, int error_number)
    : std::runtime_error{operation + ": " + SystemErrorString(error_number)}
{}

Popen::Popen(const std::vector<std::string>& arguments)
{
    // Our copies of the child's ends close with this scope, so its outputs end when it closes them.
    platform::StandardStreams child_ends;
    ConnectByPipe(m_streams.input, child_ends.input);
    ConnectByPipe(child_ends.output, m_streams.output);
    ConnectByPipe(child_ends.error, m_streams.error);

    const std::optional<platform::ChildId> child{platform::StartChild(arguments, child_ends)};
    if (!child) {
        const int error_number{errno};
        throw CalledProcessError{"CreateProcess failed: " + std::generic_category().message(error_number),
                                 error_number};
    }
    m_child = *child;
}

Popen::~Popen()
{
    m_streams = {};
    if (!m_exit_code) platform::WaitForChild(m_child);
}

Output Popen::Communicate(std::string_view input)
{
    Output result;
    const auto outcome{platform::ExchangeWithChild(std::move(m_streams), input, result.output, result.error)};
    const int error_number{errno};
    switch (outcome) {
    case platform::ExchangeResult::Done: break;
    case platform::ExchangeResult::InputFailed: throw OSError{"fwrite error", error_number};
    case platform::ExchangeResult::OutputFailed: throw OSError{"read to obuf failed", error_number};
    case platform::ExchangeResult::ErrorOutputFailed: throw OSError{"read to ebuf failed", error_number};
    }
    return result;
}

int Popen::wait()
{
    if (!m_exit_code) m_exit_code = platform::WaitForChild(m_child);
    if (!m_exit_code) {
        const int error_number{errno};
        throw OSError{"Unexpected return code from WaitForSingleObject", error_number};
    }
    return *m_exit_code;
}

} // namespace childproc
