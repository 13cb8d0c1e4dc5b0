/*
 * Serves small reads and writes from memory and passes large ones straight to the system, then
 * builds reading, writing and replacing of whole files on that. A reader's unread bytes lie
 * between bufferStart_ and bufferEnd_, a writer's unwritten ones in the first used_ bytes. Written
 * data may wait in memory, so the helpers close the writer before they return or move the file.
 */
#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/errors.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {

// The buffering of FileReader and FileWriter and the whole-file helpers on
// top of them; each platform supplies only ReadFromSystem and WriteToSystem.

std::size_t FileReader::Read(std::uint8_t* data, std::size_t size) {
  if (bufferStart_ == bufferEnd_) {
    // Large requests go straight to the caller's memory; the buffer serves small ones.
    if (size >= buffer_.size()) return ReadFromSystem(data, size);
    bufferStart_ = 0;
    bufferEnd_ = ReadFromSystem(buffer_.data(), buffer_.size());
  }
  // What the buffer still holds is handed out before more is fetched: with 10 bytes left, a
  // request for 100 returns 10. ReadExactly loops for that reason.
  std::size_t take = std::min(size, bufferEnd_ - bufferStart_);
  if (take > 0) std::memcpy(data, buffer_.data() + bufferStart_, take);
  bufferStart_ += take;
  return take;
}

void FileReader::ReadExactly(std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = Read(data + done, size - done);
    if (got == 0)
      throw FileError("can't read " + path_ + ": the file ended early",
                      std::make_error_code(std::errc::io_error));
    done += got;
  }
}

void FileWriter::Write(ByteView data) {
  if (data.empty()) return;
  // Older bytes must go out first to keep the file in order: with 60,000 of 65,536 bytes used, a
  // write of 10,000 flushes, then lands at offset 0.
  if (used_ + data.size() > buffer_.size()) Flush();
  if (data.size() >= buffer_.size()) {
    WriteToSystem(data.data(), data.size());
    return;
  }
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
}

void FileWriter::Flush() {
  WriteToSystem(buffer_.data(), used_);
  used_ = 0;
}

Bytes ReadWholeFile(const std::string& path) {
  FileReader reader(path, 1 << 16, true);
  Bytes data;
  FileAttributes attributes = QueryFile(path);
  if (attributes.Exists && attributes.Size > 0) data.reserve(static_cast<std::size_t>(attributes.Size));
  std::uint8_t block[1 << 16];
  for (;;) {
    std::size_t got = reader.Read(block, sizeof block);
    if (got == 0) break;
    data.insert(data.end(), block, block + got);
  }
  return data;
}

void WriteWholeFile(const std::string& path, ByteView data) {
  FileWriter writer(path, 1 << 16);
  writer.Write(data);
  writer.Close();
}

void ReplaceWholeFile(const std::string& path, ByteView data) {
  const std::string temporary = path + ".tmp";
  try {
    FileWriter writer(temporary, 1 << 16, Creation::Fresh);
    writer.Write(data);
    writer.SyncAndClose();
    ClearBlockingAttributes(path);
    MoveFile(temporary, path, true);
  } catch (const Error&) {
    try {
      DeleteFile(temporary);
    } catch (const Error&) {
      // The error that stopped the write is the one to report.
    }
    throw;
  }
  // Outside the try block: once the move has succeeded, no temporary file is left to delete.
  SyncFolder(ParentFolder(path));
}

}  // namespace Tessaroy::Launcher
