#pragma once
// Output to a stdio stream that a signal may interrupt: the signal handlers
// leave out SA_RESTART so that waits return, so a write to a terminal that is
// slow to drain can stop half-way with EINTR; it goes on from there.

#include <cstdio>
#include <string_view>

namespace mirrox::host {

// Every byte taken by the stream; false on a real failure, errno telling it.
bool PutAll(std::FILE* out, std::string_view bytes);
// The stream's buffer sent; false on a real failure, errno telling it.
bool FlushAll(std::FILE* out);

}  // namespace mirrox::host
