#include "launcher/main.h"

#include "platform/errors.h"

namespace Tessaroy::Launcher {

std::int32_t Main(const std::vector<std::string>& words) {
  (void)words;
  throw Error("not yet");
}

}  // namespace Tessaroy::Launcher
