#include "node/notify_command.h"

#include "common/system.h"

#include <thread>
#include <utility>

namespace node {

void RunCommandInBackground(std::string command)
{
    if (!command.empty()) std::thread{runCommand, std::move(command)}.detach();
}

} // namespace node
