#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// A chunk object is one zlib stream of one chunk's bytes, named by the
// chunk's content hash and kept under "chunks/" + hash[0..2] + "/" + hash.

// "chunks/ab/ab..." (74 characters): the object's path relative to the store
// and, on the server, relative to "client/".
std::string ChunkObjectPath(const std::string& hash);

// Compresses one chunk: level 9, window bits 15, memory level 8, default
// strategy, finished stream (so the object begins 0x78 0xDA).
Bytes CompressChunk(ByteView chunk);

// Inflates a whole object body. A body that does not inflate as exactly one
// zlib stream, or that inflates past the largest chunk, is InvalidDataError.
// `expectedSize` only reserves room.
Bytes InflateChunk(ByteView body, std::size_t expectedSize);

// Adds one object to the store folder unless a file already lies under its
// final name: written whole to "<path>.tmp" and then moved over the final
// name. Returns the length written, or none when the object was already there.
std::optional<std::int64_t> AddChunkObject(const std::string& storeFolder, const std::string& hash,
                                           ByteView chunk);

}  // namespace Tessaroy::Launcher
