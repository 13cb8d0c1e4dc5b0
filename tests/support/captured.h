#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher::Testing {

// What a call printed on standard output, and the error it ended with.
struct Outcome {
  std::string Output;
  std::exception_ptr Error;
};

inline Outcome Capture(const std::function<void()>& run) {
  testing::internal::CaptureStdout();
  std::exception_ptr error;
  try {
    run();
  } catch (...) {
    error = std::current_exception();
  }
  return {testing::internal::GetCapturedStdout(), error};
}

// The error of kind E; a test failure and none when there is no error or
// one of another kind.
template <class E>
std::optional<E> ErrorOf(const std::exception_ptr& error) {
  if (!error) {
    ADD_FAILURE() << "no error";
    return std::nullopt;
  }
  try {
    std::rethrow_exception(error);
  } catch (const E& expected) {
    return expected;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another kind of error: " << other.what();
  }
  return std::nullopt;
}

// The message of an error of kind E; a test failure when there is none or another kind.
template <class E>
std::string MessageOf(const std::exception_ptr& error) {
  const std::optional<E> found = ErrorOf<E>(error);
  return found ? found->what() : "";
}

// What went wrong, if anything, for the message of a failed assertion.
inline std::string Describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// Reproducible bytes that hardly compress.
inline Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace Tessaroy::Launcher::Testing
