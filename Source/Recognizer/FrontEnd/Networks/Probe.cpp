// The vector-unit probe: reads the CPU description once per process and tells the kernel selectors whether the
// four-lane builds may run. ARM describes its units on a "Features" line, x86 on a "flags" line; each name is matched
// with the blanks around it, so "asimd" does not match inside "asimdhp" and a name at the very end of a line does
// not count.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer_networks.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::atomic<uint32_t> afeats{0};

namespace networks_probe {

enum : uint32_t {
    PROBED = 1,
    VECTOR_UNIT = 2,
    FUSED_MULTIPLY_ADD = 4,
    DSP_EXTENSIONS = 8,
};

// Characters the probe reads as one line; a longer line goes on as the next one.
constexpr size_t kLineLength = 1024;

constexpr const char *kCpuInfo = "/proc/cpuinfo";

// The file the next probe reads; tests point it elsewhere.
std::atomic<const char *> probePath{kCpuInfo};

// Adds the features a line names to features; true when it is the line that ends the scan.
bool scanLine(const char *line, uint32_t &features)
{
    if (std::strncmp(line, "Features", 8) == 0) {
        if (std::strstr(line, " neon ") != nullptr)
            features |= VECTOR_UNIT;
        if (std::strstr(line, " vfpv4 ") != nullptr || std::strstr(line, " asimd ") != nullptr)
            features |= FUSED_MULTIPLY_ADD;
        if (std::strstr(line, " edsp ") != nullptr)
            features |= DSP_EXTENSIONS;
        return true;
    }
    if (std::strncmp(line, "flags", 5) == 0) {
        if (std::strstr(line, " sse4_1 ") != nullptr)
            features |= VECTOR_UNIT;
        if (std::strstr(line, " fma ") != nullptr)
            features |= FUSED_MULTIPLY_ADD;
        return true;
    }
    return false;
}

// The feature word of the file at path; bit 0 alone when it cannot be opened.
uint32_t probeFile(const char *path)
{
    uint32_t features = PROBED;
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return features;
    char line[kLineLength + 1];
    while (std::fgets(line, sizeof line, file) != nullptr && !scanLine(line, features)) {
    }
    std::fclose(file);
    return features;
}

} // namespace networks_probe

extern "C" {

// Lines are cut as the file reader cuts them: through the newline, at most kLineLength characters.
uint32_t simdFeaturesFromText(const char *text)
{
    uint32_t features = networks_probe::PROBED;
    if (text == nullptr)
        return features;
    char line[networks_probe::kLineLength + 1];
    while (*text != '\0') {
        size_t length = 0;
        while (length < networks_probe::kLineLength && text[length] != '\0') {
            if (text[length++] == '\n')
                break;
        }
        std::memcpy(line, text, length);
        line[length] = '\0';
        text += length;
        if (networks_probe::scanLine(line, features))
            break;
    }
    return features;
}

void simdProbeReset(const char *path)
{
    networks_probe::probePath.store(path != nullptr ? path : networks_probe::kCpuInfo, std::memory_order_relaxed);
    afeats.store(0, std::memory_order_relaxed);
}

int32_t detectSimd(void)
{
    uint32_t features = afeats.load(std::memory_order_relaxed);
    if (features == 0) {
        features = networks_probe::probeFile(networks_probe::probePath.load(std::memory_order_relaxed));
        afeats.store(features, std::memory_order_relaxed);
    }
    if (features < networks_probe::VECTOR_UNIT)
        return 0;
    return (features & networks_probe::FUSED_MULTIPLY_ADD) != 0 ? 2 : 1;
}

const char *getAccelerationText(void)
{
    return detectSimd() == 0 ? "No SIMD acceleration" : "Using AARCH64 acceleration";
}

} // extern "C"
