#pragma once

#include "format/records.h"
#include "updater/reserved_paths.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {

// Refuses with InvalidDataError, before any file is looked at, a manifest
// that the updater could not install faithfully: a member the publisher
// never leaves absent, two paths equal ignoring case (the release's Windows
// players couldn't hold them) or one that names a folder of others, a path
// that names a folder, leads outside the install folder, uses a name the
// launcher keeps for itself or, on Windows, one that Windows can't hold or
// that an existing file or folder of another name answers to (an 8.3 short
// name), and a file or chunk hash that is not 64 lowercase hexadecimal digits. A
// manifest that passes has every member the updater reads.
void CheckRelease(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved);

}  // namespace Tessaroy::Launcher
