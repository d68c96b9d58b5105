// The checked copies behind the _c forms. They carry the names of C11's optional bounds-checked functions,
// which a host's C library may define too: the library calls its own, and never exports them.
#pragma once

#include <kve/kve_recognizer.h>

extern "C" {

/* Checked copies: 0 on success, else 7000 a required pointer is null, 7001 a size is 0, 7003 a size is above the
 * largest signed 64-bit value or the source is larger than the destination, 7004 source and destination overlap,
 * 7006 not enough room in the destination, 7007 the destination string is not terminated within its size. */
/* Each failure writes one "ERROR: (code) text" line to standard error and returns its code. */
unsigned int memcpy_s(void *dest, size_t dmax, const void *src, size_t smax);
unsigned int strcpy_s(char *dest, size_t dmax, const char *src);
unsigned int strcat_s(char *dest, size_t dmax, const char *src);
unsigned int strncpy_s(char *dest, size_t dmax, const char *src, size_t slen);
unsigned int boundsCheckHandler(const char *message, unsigned int code);

}
