#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace Tessaroy::Launcher {

// The HTTP client's own failures, worded the same on every platform.
TimeoutError RequestTimedOut(const std::string& address, std::chrono::milliseconds timeout);
InvalidDataError BodyOverLimit(const std::string& address, std::size_t maxBytes);

// What a request may hold of the server's headers and trailers, all
// responses of its redirects together; past it the request fails.
constexpr std::size_t kMaxHeaderBytes = std::size_t{300} << 10;
HttpRequestError HeadersOverLimit(const std::string& address);

// A response with `status` that ends the request; `reason` is the status
// line's phrase as the server sent it, `why` (when not empty) what the client
// makes of it. Server text is shown printable and cut short.
HttpRequestError StatusFailure(const std::string& address, long status, std::string_view reason,
                               const std::string& why = {});
// Why a redirect to `target` (server text) is not followed.
std::string RedirectLeavesHttps(std::string_view target);
std::string RedirectToOtherScheme(std::string_view target);
// Lack of memory while receiving the body of the answer to `address`.
PlatformError OutOfMemoryFor(const std::string& address);

// Whether a failed step of a request is the whole request's time-out, given
// the time `left` until its deadline: only once that has passed. A time-out
// of the system's own before then (Windows gives up a connect after some
// 21 seconds) is an ordinary failure. One that the system reports a timer
// tick early, against a step limit set to the time left, still counts.
bool IsRequestTimeout(bool systemTimedOut, std::chrono::milliseconds left);

}  // namespace Tessaroy::Launcher
