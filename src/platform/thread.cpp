#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

namespace platform {

void SetThreadName(std::string_view name)
{
    constexpr std::size_t MAX_LENGTH{15};
    pthread_setname_np(pthread_self(), std::string{name.substr(0, MAX_LENGTH)}.c_str());
}

uint32_t ThreadId()
{
    return static_cast<uint32_t>(gettid());
}

} // namespace platform
