#pragma once

#include "apps/tool.h"

/// Does what the options and the words after them ask for. A server's error becomes the exit status.
tool::Outcome CommandLineRPC(std::vector<std::string> words);
