#pragma once

#include <cstddef>
#include <functional>

namespace Tessaroy::Launcher {

// Calls `work` once for every index below `count`, from up to `threads`
// threads (the calling one among them), each taking the next index in turn.
// Once a call has raised, no further index starts; when all have stopped the
// first error is raised again. `work` must be safe to call from several
// threads at once; everything it wrote is seen by the caller on return.
void ForEachInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace Tessaroy::Launcher
