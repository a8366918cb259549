#pragma once

#include "http/status.h"

#include <string>

/// Thrown to refuse a request. The client gets the status, and the message as plain text.
struct RestError {
    HTTPStatusCode status;
    std::string message;
};
