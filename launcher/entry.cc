#include <exception>
#include <string>
#include <vector>

#include "launcher/main.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/errors.h"

int main(int argc, char** argv) {
  Tessaroy::Launcher::PrepareConsole();
  std::vector<std::string> words = Tessaroy::Launcher::OwnArguments(argc, argv);
  try {
    return Tessaroy::Launcher::Main(words);
  } catch (const std::exception& error) {
    // An error that ends Main: its message on standard error, a status other than 0 and 1.
    try {
      Tessaroy::Launcher::WriteErrorLine(Tessaroy::Launcher::MessageOf(error));
    } catch (const std::exception&) {
      // With standard error gone too there is no one left to tell; the status says it.
    }
    return 2;
  }
}
