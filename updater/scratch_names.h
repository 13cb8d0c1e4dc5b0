#pragma once

namespace Tessaroy::Launcher {

// The names the updater keeps for itself in an install folder: its own
// folder, and the suffix of a rebuilt file before the swap.
inline constexpr char kStateFolder[] = ".tessaroy";
inline constexpr char kRebuiltSuffix[] = ".tessaroy-new";

}  // namespace Tessaroy::Launcher
