#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// Puts the content of every named file on the disk, as FileWriter's
// SyncAndClose does for one, but for all of them together: the system can
// then write them out in one go instead of one journal commit after another.
// The files must be closed, and stay so until it returns. Raises FileError
// naming a file when the system refuses; which of the files then reached the
// disk is unknown.
//
// Linux flushes a large batch with one syncfs of each file system that holds
// them (which also writes out other programs' pending data there) and a small
// one file by file from several threads; Windows flushes each file from
// several threads. A handful of files are flushed on the calling thread.
void SyncFiles(const std::vector<std::string>& paths);

// Asks the system to start writing the closed file's content to the disk
// without waiting, so that a later SyncFiles finds less left to do. Nothing on
// Windows, nor where the system can't; never an error.
void StartWritingBack(const std::string& path);

}  // namespace Tessaroy::Launcher
