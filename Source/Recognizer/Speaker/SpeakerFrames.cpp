// The current utterance in the feature ring: its frames in time order, one category per frame from its alignment,
// and the dynamic range of the recording it came from. The ring ends at featStopIdx - delay; the alignment gives the
// utterance's length. Positions and sizes come from decoded objects too, so each is checked before the ring is read.
#include "Recognizer/None.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <cmath>
#include <cstring>

namespace speaker_frames {

constexpr double kRangeDb = 22.0;

// Energy of each 30 ms frame of the mean-free recording through a squared Hamming window of 24 ms, divided by the
// unsquared window's sum and held at 1.0 or more: a new block of *frames values. Null when the rate gives no hop or
// a window under two points, when no whole hop fits, or without memory.
double *frameEnergies(const int16_t *samples, uint32_t count, uint32_t sampleRate, uint32_t *frames)
{
    const uint32_t hop = uint32_t(std::floor(sampleRate * 0.03));
    const uint32_t width = uint32_t(std::floor(sampleRate * 0.024));
    if (hop == 0 || width < 2 || count / hop == 0)
        return nullptr;
    *frames = count / hop;
    auto *window = static_cast<double *>(dbMalloc(size_t(width) * sizeof(double)));
    auto *energy = static_cast<double *>(dbMalloc(size_t(*frames) * sizeof(double)));
    if (window == nullptr || energy == nullptr) {
        dbFree(window);
        dbFree(energy);
        return nullptr;
    }
    double mean = 0.0;
    for (uint32_t i = 0; i < count; ++i)
        mean += samples[i];
    mean /= count;
    double windowSum = 0.0;
    const double pi = std::acos(-1.0);
    for (uint32_t i = 0; i < width; ++i) {
        const double hamming = 0.54 - 0.46 * std::cos(2.0 * pi * i / (width - 1));
        window[i] = hamming * hamming;
        windowSum += hamming;
    }
    const int64_t half = width / 2;
    for (uint32_t k = 0; k < *frames; ++k) {
        const int64_t first = int64_t(k) * hop - half;
        double sum = 0.0;
        for (int64_t i = 0; i < 2 * half; ++i) {
            const int64_t at = first + i;
            if (at < 0 || at >= int64_t(count))
                continue;
            const double centred = samples[at] - mean;
            sum += window[i] * centred * centred;
        }
        energy[k] = sum / windowSum < 1.0 ? 1.0 : sum / windowSum;
    }
    dbFree(window);
    return energy;
}

} // namespace speaker_frames

extern "C" {

int16_t **Speaker_linearizeData(const Speaker *spk, uint32_t *frames, uint16_t *featDim)
{
    if (spk == nullptr)
        return nullptr;
    const modlist *list = speaker_records::alignmentOf(spk);
    if (list == nullptr) {
        speakerPrint("Error: called Speaker_linearizeData() with NULL mod list\n");
        return nullptr;
    }
    if (list->count == 0 || list->begin == nullptr || list->end == nullptr)
        return nullptr;
    const uint32_t first = speaker_records::alignmentBegin(list);
    const uint32_t last = speaker_records::alignmentEnd(list);
    const int64_t length = int64_t(last) - int64_t(first);
    if (length <= 0)
        return nullptr;
    const uint32_t n = speaker_records::ringFrames(spk);
    if (n == 0)
        return nullptr;
    const uint32_t stop = uint16_t(spk->featStopIdx);
    const uint32_t delay = uint16_t(spk->delay);
    if (stop >= n || delay >= n) {
        speakerPrint("Error: featStopIdx = %u, delay = %u outside the buffer of %u frames\n", stop, delay, n);
        return nullptr;
    }
    // e is the frame after the utterance's last, b its first; an utterance filling the whole ring has b = e.
    const uint32_t e = (stop + n - delay + 1) % n;
    const uint32_t b = uint32_t((int64_t(e) - length % n + n) % n);
    const uint32_t copied = length == int64_t(n) ? n : (e + n - b) % n;
    if (int64_t(copied) != length) {
        speakerPrint("Error! %d not equal to %d", int(copied), int(length));
        speakerPrint("Error! %d not equal to %d\n", int(copied), int(length));
        speakerPrint("wrdBegin = %d, wrdEnd = %d\n", int(first), int(last));
        speakerPrint("delay = %d\n", int(delay));
        speakerPrint("featStopIdx = %d\n", int(stop));
        speakerPrint("featBufLen = %d\n", int(n));
        speakerPrint("bFrame = %d, eFrame = %d\n", int(b), int(e));
        speakerPrint("bIdx = %d cIdx = %d\n", int(b), int(copied));
        return nullptr;
    }
    const uint32_t dim = uint32_t(spk->featDim);
    auto **rows = static_cast<int16_t **>(dbMalloc(size_t(copied) * sizeof(int16_t *)));
    auto *block = static_cast<int16_t *>(dbMalloc(size_t(copied) * dim * sizeof(int16_t)));
    if (rows == nullptr || block == nullptr) {
        dbFree(rows);
        dbFree(block);
        return nullptr;
    }
    // At most two runs: from b to the ring's end, then from frame 0.
    const uint32_t firstRun = b + copied <= n ? copied : n - b;
    std::memcpy(block, spk->featBuf + size_t(b) * dim, size_t(firstRun) * dim * sizeof(int16_t));
    std::memcpy(block + size_t(firstRun) * dim, spk->featBuf, size_t(copied - firstRun) * dim * sizeof(int16_t));
    for (uint32_t r = 0; r < copied; ++r)
        rows[r] = block + size_t(r) * dim;
    *frames = copied;
    *featDim = uint16_t(dim);
    return rows;
}

uint16_t *linearizeClassLabels(const Speaker *spk, uint32_t frames)
{
    if (spk == nullptr || frames == 0)
        return nullptr;
    const modlist *list = speaker_records::alignmentOf(spk);
    if (list == nullptr || list->count == 0 || list->begin == nullptr || list->end == nullptr ||
        list->category == nullptr)
        return nullptr;
    auto *labels = static_cast<uint16_t *>(dbMalloc(size_t(frames) * sizeof(uint16_t)));
    if (labels == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < frames; ++i)
        labels[i] = kNone16;
    const uint32_t origin = speaker_records::alignmentBegin(list);
    for (uint32_t s = 0; s < list->count; ++s) {
        const uint32_t begin = uint16_t(list->begin[s]);
        const uint32_t end = uint16_t(list->end[s]);
        for (uint32_t f = begin < origin ? origin : begin; f < end && f - origin < frames; ++f)
            labels[f - origin] = uint16_t(list->category[s]);
    }
    return labels;
}

int32_t checkDynamicRange(const Speaker *spk, const int16_t *samples, uint32_t count, uint16_t sampleRate,
                          float framePeriodMs)
{
    if (spk == nullptr) {
        speakerPrint("Error: checkDynamicRange called with NULL speaker object\n");
        return 0;
    }
    const modlist *list = speaker_records::alignmentOf(spk);
    if (list == nullptr || list->count == 0 || list->begin == nullptr || list->end == nullptr ||
        samples == nullptr)
        return 0;
    const double speech = double(speaker_records::alignmentEnd(list)) * framePeriodMs / 30.0 -
                          double(speaker_records::alignmentBegin(list)) * framePeriodMs / 30.0;
    if (!std::isfinite(speech))
        return 0;
    uint32_t frames = 0;
    double *energy = speaker_frames::frameEnergies(samples, count, sampleRate, &frames);
    if (energy == nullptr)
        return 0;
    const double outside = double(frames) - std::floor(speech);
    // Without a frame outside the speech the floor would be taken over nothing.
    if (!(outside >= 1.0)) {
        dbFree(energy);
        return 0;
    }
    const uint32_t s = outside < double(frames) ? uint32_t(outside) : frames;
    double floorLevel = energy[0];
    for (uint32_t k = 1; k < s; ++k)
        floorLevel = energy[k] < floorLevel ? energy[k] : floorLevel;
    double peak = energy[0];
    for (uint32_t k = s; k < frames; ++k)
        peak = energy[k] > peak ? energy[k] : peak;
    dbFree(energy);
    return 10.0 * std::log10(peak / floorLevel) >= speaker_frames::kRangeDb ? 1 : 0;
}

} // extern "C"
