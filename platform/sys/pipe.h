// Anonymous pipes handed down by a launcher, read the way the game reads them: ask how many bytes
// are waiting without taking any, then read exactly a record's worth. The handle is the pipe's
// file descriptor.
#pragma once

#include <cstdint>

namespace sys {

// The bytes waiting in the pipe, without removing them (never blocks). False when the descriptor
// is not open or cannot say (the system's PeekNamedPipe failing).
bool PeekPipe(int fd, uint32_t* available);
// Reads up to count bytes into buffer, retrying interrupted and partial reads until count bytes
// came, the writer closed or nothing more is waiting. *read (may be null) gets what was read.
// False on a read error.
bool ReadPipe(int fd, void* buffer, uint32_t count, uint32_t* read);

}  // namespace sys
