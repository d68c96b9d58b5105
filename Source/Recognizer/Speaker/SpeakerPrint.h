// The one way the speaker calls write their messages and reports to standard output: every line passes through
// speakerPrint, so where they go is decided in one place.
#pragma once

extern "C" {

// Writes the formatted text to standard output, as printf does.
__attribute__((format(printf, 1, 2))) void speakerPrint(const char *format, ...);

}
