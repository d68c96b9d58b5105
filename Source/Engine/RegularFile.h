// Opening a file a host or a layout names (a model, a search, a model image) for reading, when it is a file that
// reads to an end: a FIFO, a device or a socket may block the open or a read, or never end.
#pragma once

#include <cstdio>

namespace kve {

// The file at path opened for reading in byte mode; null when it does not open, or when it is a FIFO, a device or
// another special file: then *refusal says what it is ("a FIFO, not a regular file"), else *refusal is null. The open
// does not wait for a FIFO's writer. A directory opens, and fails at its first read.
FILE *openRegularFile(const char *path, const char **refusal);

} // namespace kve
