// The one way the speaker calls write their messages and reports to standard output: every line passes through
// speakerPrint, so where they go is decided in one place.
#pragma once

extern "C" {

// Writes the formatted text to standard output and returns what printf does: the characters written, or a negative
// value when the output failed (the grammar dump hands that on as its result).
__attribute__((format(printf, 1, 2))) int speakerPrint(const char *format, ...);

}
