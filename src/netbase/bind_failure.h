#pragma once

#include "util/translation.h"

#include <string>

/// What to tell the user when binding a socket to `address` failed with the socket error `error`.
bilingual_str BindFailureText(const std::string& address, int error);
