#include "Recognizer/Speaker/SpeakerPrint.h"

#include <cstdarg>
#include <cstdio>

void speakerPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}
