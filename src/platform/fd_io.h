#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Whole-buffer reads and writes. The system may move fewer bytes than asked and may be interrupted
// by a signal; these go on until the whole buffer is done, so no caller loops on its own.

// Reads until `count` bytes or the end of the file. Returns the bytes read (fewer than `count` only
// at the end), or -1 with errno set.
ssize_t ReadFull(int fd, void* buffer, size_t count);
ssize_t PreadFull(int fd, void* buffer, size_t count, uint64_t offset);

// Writes all `count` bytes. Returns the bytes written: fewer than `count` means errno says why (EIO
// when the system wrote nothing and gave no reason). What was written stays written.
size_t WriteFull(int fd, const void* data, size_t count);
size_t PwriteFull(int fd, const void* data, size_t count, uint64_t offset);

}  // namespace vantrel
