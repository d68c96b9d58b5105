/*
 * Forwards printf-style arguments to vfprintf on standard output and returns its result unchanged.
 */
#include "Recognizer/Speaker/SpeakerPrint.h"

#include <cstdarg>
#include <cstdio>

int speakerPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stdout, format, args);
    va_end(args);
    return written;
}
