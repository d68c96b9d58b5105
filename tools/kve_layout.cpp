// Writes an example layout as a stored stream of command packets: a layout file or a C++ header holding a layout
// array, enciphered under the library's key string unless asked otherwise. The same arguments always give the same
// bytes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/LayoutCipher.h"
#include "hostfiles/ReplacingFile.h"
#include "kve/KVELib.h"
#include "layouts/ExampleLayouts.h"
#include "layouts/LayoutOutput.h"
#include "packets/PacketBuilder.h"

namespace {

// Filled by parse; key starts as the library's key string, so enciphering needs no --key.
struct Options {
    std::string layout;
    std::string output;
    bool plain = false;
    std::string key = kve::kLibraryLayoutKey;
    // Kept apart from key, which always holds a value, so parse can refuse --plain given together
    // with --key.
    bool keyGiven = false;
    // Left empty, the output is a layout file; any name makes it a C++ header instead.
    std::string arrayName;
    kvelayouts::LayoutShape shape;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: kve_layout LAYOUT OUTPUT [--plain] [--key STRING] [--array NAME] [--block N]\n"
                 "  --plain       write the packets unenciphered\n"
                 "  --key STRING  encipher under this key string instead of the library's\n"
                 "  --array NAME  write a C++ header declaring the stream as the array NAME\n"
                 "  --block N     block size of the layout's wires (default 32)\n"
                 "layouts:\n");
    for (const kvelayouts::ExampleLayout &l : kvelayouts::exampleLayouts())
        std::fprintf(stderr, "  %-14s %s\n", l.name, l.summary);
}

bool isIdentifier(std::string_view s)
{
    // The unsigned char casts keep negative chars, which are undefined for the ctype functions,
    // out of them.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// A block size the library interface creates engines for (a wire's own field would take more).
bool parseBlockSize(const char *text, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul takes a leading '-' and wraps it to a large value, hence the sign test; end == text
    // means no digits and *end != '\0' means trailing text, so "32x", "-1" and "0" all fail.
    if (end == text || *end != '\0' || text[0] == '-' || v == 0 || v > KVELIB_MAX_BLOCK_SIZE)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse(int argc, char **argv, Options &o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // An option that needs a value but comes last falls through to the "--" branch and is
        // reported as an unknown option or missing value.
        const bool hasValue = i + 1 < argc;
        if (a == "--plain") {
            o.plain = true;
        } else if (a == "--key" && hasValue) {
            // The value is the next argument whatever it starts with, even "--".
            o.key = argv[++i];
            o.keyGiven = true;
        } else if (a == "--array" && hasValue) {
            o.arrayName = argv[++i];
            if (!isIdentifier(o.arrayName)) {
                std::fprintf(stderr, "kve_layout: '%s' is not a C++ identifier\n", o.arrayName.c_str());
                return false;
            }
        } else if (a == "--block" && hasValue) {
            // blockSize is written only when the text passes, so a failed parse leaves the default
            // in place.
            if (!parseBlockSize(argv[++i], o.shape.blockSize)) {
                std::fprintf(stderr, "kve_layout: block size must be 1 to %u\n", unsigned{KVELIB_MAX_BLOCK_SIZE});
                return false;
            }
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "kve_layout: unknown option or missing value: %s\n", argv[i]);
            return false;
        } else {
            positional.emplace_back(a);
        }
    }
    // A wrong count returns with no message of its own; main then prints the usage.
    if (positional.size() != 2)
        return false;
    // Checked after the loop, so the two options clash in either order.
    if (o.plain && o.keyGiven) {
        std::fprintf(stderr, "kve_layout: --plain and --key exclude each other\n");
        return false;
    }
    o.layout = positional[0];
    o.output = positional[1];
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    // Exit status 2 means bad arguments or an unknown layout, and 1 means the output could not be
    // written.
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    const kvelayouts::ExampleLayout *layout = kvelayouts::findExampleLayout(o.layout);
    if (layout == nullptr) {
        std::fprintf(stderr, "kve_layout: no layout named '%s'\n", o.layout.c_str());
        usage();
        return 2;
    }

    const kvepackets::LayoutStream stream = layout->build(o.shape);
    const std::vector<uint32_t> words = o.plain ? stream.words() : kvepackets::encipher(stream.words(), o.key.c_str());

    std::string failure;
    if (o.arrayName.empty()) {
        kvelayouts::writeLayoutFile(o.output, words, &failure);
    } else {
        // For layout "x" at block size 32 without --plain this gives: Layout "x", block size 32,
        // enciphered; written by kve_layout.
        const std::string origin = "Layout \"" + o.layout + "\", block size " + std::to_string(o.shape.blockSize) +
                                   (o.plain ? ", plain" : ", enciphered") + "; written by kve_layout.";
        failure = kvehost::writeWholeFile(o.output, kvelayouts::layoutArrayHeader(o.arrayName, words, origin));
    }
    // Both writers report through failure, and an empty text means the write succeeded.
    if (!failure.empty()) {
        std::fprintf(stderr, "kve_layout: cannot write %s: %s\n", o.output.c_str(), failure.c_str());
        return 1;
    }
    return 0;
}
