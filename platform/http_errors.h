#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/errors.h"

namespace Tessaroy::Launcher {

// The HTTP client's own failures, worded the same on every platform.
TimeoutError RequestTimedOut(const std::string& address, std::chrono::milliseconds timeout);
InvalidDataError BodyOverLimit(const std::string& address, std::size_t maxBytes);

// Whether a failed step of a request is the whole request's time-out, given
// the time `left` until its deadline: only once that has passed. A time-out
// of the system's own before then (Windows gives up a connect after some
// 21 seconds) is an ordinary failure. One that the system reports a timer
// tick early, against a step limit set to the time left, still counts.
bool IsRequestTimeout(bool systemTimedOut, std::chrono::milliseconds left);

}  // namespace Tessaroy::Launcher
