/*
 * Builds the errors and redirect explanations for HTTP requests, and decides whether a failure
 * counts as the request's own time-out. The error builders return their objects instead of
 * throwing them, so raising is left to the caller. A reason phrase or redirect target passes
 * through PrintableCut, limited to kShownServerBytes, before it enters a message.
 */
#include "platform/http_errors.h"

#include <cstdio>

#include "platform/printable.h"

namespace Tessaroy::Launcher {
namespace {

// Takes the largest unit that divides the size exactly, so nothing is rounded: 1048576 gives "1
// MiB", but 1536 gives "1536 bytes".
std::string DescribeSize(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Enough of a phrase or an address to recognise it.
constexpr std::size_t kShownServerBytes = 100;

std::string DescribeSeconds(std::chrono::milliseconds time) {
  auto ms = time.count();
  std::string text = std::to_string(ms / 1000);
  // The remainder isn't zero here, so stripping zeros stops at a digit before it can reach the
  // point: 1050 ms gives ".050", then "1.05 seconds".
  if (ms % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms % 1000));
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

TimeoutError RequestTimedOut(const std::string& address, std::chrono::milliseconds timeout) {
  return TimeoutError("The request for " + address + " was cancelled: the time-out of " +
                      DescribeSeconds(timeout) + " elapsed.");
}

InvalidDataError BodyOverLimit(const std::string& address, std::size_t maxBytes) {
  return InvalidDataError("The answer to GET " + address + " is larger than the limit of " +
                          DescribeSize(maxBytes));
}

HttpRequestError HeadersOverLimit(const std::string& address) {
  return HttpRequestError(
      "GET " + address + " failed: the server's headers pass the limit of " + DescribeSize(kMaxHeaderBytes),
      std::nullopt);
}

// An empty `reason` or `why` drops out along with its space or parentheses; with both, the message
// ends like "failed: 302 Found (why)".
HttpRequestError StatusFailure(const std::string& address, long status, std::string_view reason,
                               const std::string& why) {
  std::string message = "GET " + address + " failed: " + std::to_string(status);
  // Appended piece by piece: GCC 12 sees overlaps that aren't in `" " + text`.
  if (!reason.empty()) message.append(" ").append(PrintableCut(reason, kShownServerBytes));
  if (!why.empty()) message.append(" (").append(why).append(")");
  return HttpRequestError(message, static_cast<int>(status));
}

std::string RedirectLeavesHttps(std::string_view target) {
  return "a redirect to " + PrintableCut(target, kShownServerBytes) + ", which leaves https for plain http";
}

std::string RedirectToOtherScheme(std::string_view target) {
  return "a redirect to " + PrintableCut(target, kShownServerBytes) +
         ", which isn't an http or https address";
}

PlatformError OutOfMemoryFor(const std::string& address) {
  return PlatformError("not enough memory for the answer to GET " + address);
}

// With no time left, any failure counts as the time-out. A time-out reported by the system may
// come slightly early, so it counts with up to 50 ms left: 40 ms left gives true, 200 ms false.
bool IsRequestTimeout(bool systemTimedOut, std::chrono::milliseconds left) {
  // Windows' default timer resolution is 15.6 ms.
  constexpr std::chrono::milliseconds kTimerSlack{50};
  return left <= std::chrono::milliseconds::zero() || (systemTimedOut && left <= kTimerSlack);
}

}  // namespace Tessaroy::Launcher
