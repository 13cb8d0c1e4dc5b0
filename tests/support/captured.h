#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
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

// The message of an error of kind E; a test failure when there is none or another kind.
template <class E>
std::string MessageOf(const std::exception_ptr& error) {
  if (!error) {
    ADD_FAILURE() << "no error";
    return "";
  }
  try {
    std::rethrow_exception(error);
  } catch (const E& expected) {
    return expected.what();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another kind of error: " << other.what();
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
