#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/errors.h"

namespace Tessaroy::Launcher {

// The HTTP client's own failures, worded the same on every platform.
TimeoutError RequestTimedOut(const std::string& address, std::chrono::milliseconds timeout);
InvalidDataError BodyOverLimit(const std::string& address, std::size_t maxBytes);

}  // namespace Tessaroy::Launcher
