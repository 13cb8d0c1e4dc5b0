#include "tests/support/raw_server_tls.h"

// No OpenSSL in the Windows build: the TLS cases run on Linux.
namespace Tessaroy::Launcher::Testing {

bool ServesTls() { return false; }

std::unique_ptr<TlsSide> TlsSide::Make(const std::string&) { return nullptr; }

}  // namespace Tessaroy::Launcher::Testing
