// A subject's own network trained from its kept recordings. Frames are drawn per category without replacement (a
// selection that keeps exactly min(frames, wanted) of them), topped up with noisy copies, shuffled and handed to the
// trainer; in the speaker-specific mode the other subjects' frames train a second bank of outputs (category + d2),
// which becomes the subject's anti network. The generator is seeded anew on every call, so the same recordings give
// the same network.
#include "Recognizer/None.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_tools.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace SpeakerAdapt {

constexpr uint32_t kSeed = 2;
constexpr float kDecay = 0.95f;
constexpr double kLargestDraw = 1073741823.0;

// The phones each named ignore list stands for.
const char *const kPauseAndSpecials = ".pau .garbage .any .nota";
const char *const kVerificationDefault =
    ".pau b b-j b: b_c c c' c-h d d-j d: d_c dr dr: g g-j g: g_c J K k k' k-h k-j K: k: k_c k_h p p' p-h p-j p: "
    "p_c p_h t t' t-h t-j t: t_c t_h tq tq: tr tr: t_( z D v s T f h";
const char *const kRealTimeDefault =
    ".pau M m m-j M: m: n n-j n: n[ ng ng: nj nj: Nq nr nr: ? ?: b b-j b: b_c c c' c-h d d-j d: d_c dr dr: g g-j g: "
    "g_c J K k k' k-h k-j K: k: k_c k_h p p' p-h p-j p: p_c p_h t t' t-h t-j t: t_c t_h tq tq: tr tr:";

// A NUL-terminated text at offset inside a pool, or null when it does not lie inside.
const char *poolText(const uint8_t *pool, uint32_t length, int32_t offset)
{
    if (pool == nullptr || offset < 0 || uint32_t(offset) >= length ||
        std::memchr(pool + offset, 0, length - uint32_t(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(pool + offset);
}

// The network output unit u stands for: itself below the output count, an extra unit's target, or a special output
// (the specials follow the outputs). kNone16, with the reason, for anything else.
uint32_t outputOfUnit(const nnNames &names, uint32_t u)
{
    const uint32_t outputs = names.firstAliasId;
    if (u < outputs)
        return u;
    const uint32_t extra = u - outputs;
    if (extra < names.aliasCount) {
        const uint32_t target = names.aliasTable[extra];
        if (target == kNone16)
            return kNone16;
        if (target >= outputs) {
            speakerPrint("ERROR in resolveModel: %d >= %d\n", int(target), int(outputs));
            return kNone16;
        }
        return target;
    }
    if (extra - names.aliasCount < names.trailingIdCount)
        return outputs + (extra - names.aliasCount);
    speakerPrint("ERROR in resolveModel: %d - %d >= %d\n", int(u), int(outputs),
                 int(names.aliasCount + names.trailingIdCount));
    return kNone16;
}

// The name output o carries in the names object's unit names, or null.
const char *outputName(const nnNames &names, uint32_t o)
{
    const uint32_t unit = o < names.firstAliasId ? o : o + names.aliasCount;
    if (unit >= names.phoneCount || names.phoneValues == nullptr)
        return nullptr;
    return poolText(names.textB, names.textBLength, names.phoneValues[unit]);
}

// The first output below `outputs` named name, or kNone16.
uint32_t findOutput(const nnNames &names, uint32_t outputs, const char *name)
{
    for (uint32_t o = 0; o < outputs; ++o) {
        const char *n = outputName(names, o);
        if (n != nullptr && std::strcmp(n, name) == 0)
            return o;
    }
    return kNone16;
}

void markUnit(const nnNames &names, uint32_t u, std::vector<uint8_t> &ignored)
{
    if (u >= speaker_records::kRefusedUnit)
        return;
    const uint32_t o = outputOfUnit(names, u);
    if (o < ignored.size())
        ignored[o] = 1;
}

// Marks every output of the phone called word: its context table, left map, own unit and right map. A word no phone
// carries may still name an output directly (the special outputs are units without a phone entry).
void markPhone(const nnNames &names, const std::string &word, std::vector<uint8_t> &ignored)
{
    for (uint32_t p = 0; p < names.entryCount; ++p) {
        const nnNamesEntry &entry = names.entries[p];
        const char *name = poolText(names.textA, names.textALength, entry.nameOffset);
        if (name == nullptr || word != name)
            continue;
        for (uint32_t i = 0; entry.arrayT != nullptr && i < entry.countT; ++i)
            markUnit(names, entry.arrayT[i], ignored);
        for (uint32_t i = 0; entry.arrayA != nullptr && i < entry.countA; ++i)
            markUnit(names, entry.arrayA[i], ignored);
        markUnit(names, entry.value0, ignored);
        for (uint32_t i = 0; entry.arrayB != nullptr && i < entry.countB; ++i)
            markUnit(names, entry.arrayB[i], ignored);
    }
    const uint32_t o = findOutput(names, uint32_t(ignored.size()), word.c_str());
    if (o != kNone16)
        ignored[o] = 1;
}

// The outputs below d2 that the ignore list leaves out of training.
void resolveIgnored(const nnNames &names, const char *list, std::vector<uint8_t> &ignored)
{
    const char *text = list == nullptr                                ? kPauseAndSpecials
                       : std::strcmp(list, "IGNORE_PAUSE") == 0       ? ".pau"
                       : std::strcmp(list, "IGNORE_SV_DEFAULT") == 0  ? kVerificationDefault
                       : std::strcmp(list, "IGNORE_RTA_DEFAULT") == 0 ? kRealTimeDefault
                                                                      : list;
    for (const char *at = text; *at != 0;) {
        while (*at == ' ')
            ++at;
        const size_t length = std::strcspn(at, " ");
        if (length != 0)
            markPhone(names, std::string(at, length), ignored);
        at += length;
    }
}

// A recording's frames: each its category (read as the unsigned value it is), then its featDim values.
struct Frames {
    const int16_t *data;
    uint32_t count;
    uint32_t stride;
    uint32_t category(uint32_t f) const { return uint16_t(data[size_t(f) * stride]); }
    const int16_t *values(uint32_t f) const { return data + size_t(f) * stride + 1; }
};

Frames framesOf(const speakerVecShort &recording, uint32_t stride)
{
    return {recording.data, recording.data != nullptr ? recording.count / stride : 0, stride};
}

// What one call works with.
struct Job {
    const Speaker *spk;
    uint16_t subjectIdx;
    bool specific;
    uint32_t d2;
    uint32_t A;            // the anti offset: d2 in the speaker-specific mode, else 0
    uint32_t antiCategory; // the ".any" output taking the anti target, or kNone16
    uint32_t featDim;
    std::vector<uint8_t> ignored;     // per category below d2
    std::vector<uint16_t> classOf;    // per output of the trained network: its class, or kNone16
    std::vector<uint16_t> classList;  // class categories in order of first appearance
    std::vector<uint32_t> classCount; // frames available per class
};

// The subjects a pass over the recordings visits: every one in the object's order (the histogram, in either mode),
// those that train in the object's order (the class list), or those that train with the subject first (the draw).
enum class Visiting { Everyone, TrainedInOrder, SubjectFirst };

// Calls visit(frames, offset, anti category) for the recordings of the subjects visited: the subject's own with
// offset 0 and the anti category, every other one's with offset A and none. False when a visit says stop.
template <typename Visit> bool forEachRecording(const Job &job, Visiting visiting, Visit visit)
{
    const uint32_t stride = job.featDim + 1;
    const auto visitSubject = [&](uint32_t s) {
        const spkrSubject &subject = job.spk->subjects[s];
        const bool own = s == job.subjectIdx;
        for (uint32_t r = 0; subject.recordings != nullptr && r < subject.nRecordings; ++r)
            if (!visit(framesOf(subject.recordings[r], stride), own ? 0 : job.A, own ? job.antiCategory : kNone16))
                return false;
        return true;
    };
    if (!job.specific && visiting != Visiting::Everyone)
        return visitSubject(job.subjectIdx);
    const bool ownFirst = visiting == Visiting::SubjectFirst;
    if (ownFirst && !visitSubject(job.subjectIdx))
        return false;
    for (uint32_t s = 0; s < job.spk->nSubjects; ++s)
        if ((!ownFirst || s != job.subjectIdx) && !visitSubject(s))
            return false;
    return true;
}

// The frame histogram over every subject (in the plain mode the others' frames count under their own categories):
// categories with too few frames, or too few anti frames, are left out as well. A category past the base network's
// outputs names nothing this network can learn.
bool markSparseCategories(Job &job, uint32_t minFrames)
{
    std::vector<uint32_t> counts(job.d2 + job.A, 0);
    const bool ok = forEachRecording(job, Visiting::Everyone, [&](const Frames &fr, uint32_t offset, uint32_t) {
        for (uint32_t f = 0; f < fr.count; ++f) {
            const uint32_t c = fr.category(f);
            if (job.antiCategory != kNone16 && c == job.antiCategory)
                continue;
            if (c >= job.d2) {
                speakerPrint("Error1: category %u in data file >= max %d\n", c + offset, int(job.d2 + offset));
                return false;
            }
            ++counts[c + offset];
        }
        return true;
    });
    for (uint32_t c = 0; ok && c < job.d2; ++c)
        if (counts[c] <= minFrames || (job.specific && counts[c + job.d2] <= minFrames))
            job.ignored[c] = 1;
    return ok;
}

// The category a frame trains, or kNone16 when it is left out.
uint32_t trainedCategory(const Job &job, uint32_t c, uint32_t offset, uint32_t antiCategory)
{
    if (antiCategory != kNone16 && c == antiCategory)
        return c;
    if (c >= job.d2 || job.ignored[c] != 0)
        return kNone16;
    return c + offset;
}

// The class list in order of first appearance over the subjects in the object's order.
void listClasses(Job &job)
{
    job.classOf.assign(job.d2 + job.A, kNone16);
    forEachRecording(job, Visiting::TrainedInOrder, [&](const Frames &fr, uint32_t offset, uint32_t anti) {
        for (uint32_t f = 0; f < fr.count; ++f) {
            const uint32_t cat = trainedCategory(job, fr.category(f), offset, anti);
            if (cat == kNone16)
                continue;
            if (job.classOf[cat] == kNone16) {
                job.classOf[cat] = uint16_t(job.classList.size());
                job.classList.push_back(uint16_t(cat));
                job.classCount.push_back(0);
            }
            ++job.classCount[job.classOf[cat]];
        }
        return true;
    });
}

// The training buffer: T rows of featDim values with a category each, classes in consecutive blocks.
struct Buffer {
    std::vector<float> values;
    std::vector<float *> rows;
    std::vector<uint16_t> category;
    std::vector<uint32_t> start;   // per class, its first row
    std::vector<uint32_t> needed;  // per class, rows still to fill
    std::vector<uint32_t> written; // per class, rows filled
};

// Draws without replacement: a frame is kept with probability needed / available, so a class with enough frames
// gets exactly what it needs and a short one all it has.
void selectFrames(const Job &job, Buffer &buf, srandomRecord *random)
{
    std::vector<uint32_t> available = job.classCount;
    forEachRecording(job, Visiting::SubjectFirst, [&](const Frames &fr, uint32_t offset, uint32_t anti) {
        for (uint32_t f = 0; f < fr.count; ++f) {
            const uint32_t cat = trainedCategory(job, fr.category(f), offset, anti);
            if (cat == kNone16)
                continue;
            const uint32_t k = job.classOf[cat];
            const double p = available[k] == 0 ? 0.0 : double(buf.needed[k]) / double(available[k]);
            if (available[k] > 0)
                --available[k];
            const uint32_t r = srandomNext(random);
            if (double(r) / kLargestDraw > p || buf.needed[k] == 0)
                continue;
            float *row = buf.rows[buf.start[k] + buf.written[k]];
            const int16_t *values = fr.values(f);
            for (uint32_t d = 0; d < job.featDim; ++d)
                row[d] = float(values[d]) * (1.0f / 4096.0f);
            buf.category[buf.start[k] + buf.written[k]] = uint16_t(cat);
            ++buf.written[k];
            --buf.needed[k];
        }
        return true;
    });
}

// Fills what a short class still needs with copies of its drawn rows, each value scaled by a factor drawn between
// 1 - noiseScale and 1 + noiseScale.
void topUp(Buffer &buf, uint32_t k, uint32_t featDim, float noiseScale, srandomRecord *random)
{
    const uint32_t drawn = buf.written[k];
    while (buf.needed[k] > 0) {
        const float *from = buf.rows[buf.start[k] + srandomNext(random) % drawn];
        float *to = buf.rows[buf.start[k] + buf.written[k]];
        for (uint32_t d = 0; d < featDim; ++d) {
            const double spread = 2.0 * double(srandomNext(random)) * 0x1p-30 - 1.0;
            to[d] = from[d] * float(1.0 + spread * double(noiseScale));
        }
        buf.category[buf.start[k] + buf.written[k]] = buf.category[buf.start[k]];
        ++buf.written[k];
        --buf.needed[k];
    }
}

void shuffle(Buffer &buf, srandomRecord *random)
{
    const uint32_t T = uint32_t(buf.rows.size());
    for (uint32_t i = 0; i < T; ++i) {
        const uint32_t j = srandomNext(random) % T;
        if (j != i) {
            std::swap(buf.rows[i], buf.rows[j]);
            std::swap(buf.category[i], buf.category[j]);
        }
    }
}

// Targets: framesPerClass rows per class (or every frame the class has), the anti class as many as all the others
// together; the buffer laid out with the classes in consecutive blocks.
bool planBuffer(const Job &job, uint32_t framesPerClass, Buffer &buf)
{
    const uint32_t nClasses = uint32_t(job.classList.size());
    buf.needed.resize(nClasses);
    uint64_t others = 0;
    for (uint32_t k = 0; k < nClasses; ++k) {
        buf.needed[k] = framesPerClass != 0 ? framesPerClass : job.classCount[k];
        others += job.classList[k] != job.antiCategory ? buf.needed[k] : 0;
    }
    if (job.antiCategory != kNone16)
        buf.needed[job.classOf[job.antiCategory]] = uint32_t(others < UINT16_MAX ? others : UINT16_MAX);
    uint64_t T = 0;
    for (uint32_t k = 0; k < nClasses; ++k) {
        buf.start.push_back(uint32_t(T));
        T += buf.needed[k];
    }
    if (T * job.featDim > 0x7FFFFFFFull) {
        speakerPrint("Error: %llu training frames are too many\n", static_cast<unsigned long long>(T));
        return false;
    }
    buf.values.assign(size_t(T) * job.featDim, 0.0f);
    buf.rows.resize(size_t(T));
    buf.category.assign(size_t(T), 0);
    buf.written.assign(nClasses, 0);
    for (uint64_t i = 0; i < T; ++i)
        buf.rows[i] = buf.values.data() + i * job.featDim;
    return true;
}

// The draw, the top-up and the shuffle, from a generator seeded the same on every call.
bool fillBuffer(const Job &job, Buffer &buf, float noiseScale)
{
    std::unique_ptr<srandomRecord, void (*)(srandomRecord *)> random(srandomCreate(kSeed), srandomDestroy);
    if (random == nullptr)
        return false;
    selectFrames(job, buf, random.get());
    for (uint32_t k = 0; k < job.classList.size(); ++k) {
        if (buf.needed[k] == 0)
            continue;
        if (buf.written[k] == 0) {
            const int category = job.classList[k];
            speakerPrint("Error: no data for class %d (%d)\n", category, category - int(job.A));
            return false;
        }
        topUp(buf, k, job.featDim, noiseScale, random.get());
    }
    shuffle(buf, random.get());
    return true;
}

// trunc(value x 4096) as a 32-bit value; NaN gives 0 and the ends of the range hold.
int32_t q12(float value, bool used)
{
    const double v = std::trunc(double(value) * 4096.0);
    if (!used || !(v == v))
        return 0;
    return v >= 2147483647.0 ? 2147483647 : (v <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(v));
}

// The float network back to 8 bits, row by row: scale s = ceil(max |w| x 512) / 512 and w8 = floor(w x 128 / s +
// 0.5) within -128..127. An all-zero row takes the smallest scale (1/512) rather than dividing by zero, and a row
// whose scale would pass the signed 16-bit field takes 32767 with its weights saturated.
cnnC *quantise(const nn_nnC *record)
{
    cnnC *model = nnQuantizeS8(record); // the record's layout with freshly built tables
    if (model == nullptr)
        return nullptr;
    const uint16_t *s = record->sizes;
    uint64_t at = 0;
    for (uint32_t r = 0; r < uint32_t(s[1]) + s[2]; ++r) {
        const uint32_t length = r < s[1] ? s[0] : s[1];
        double largest = 0.0;
        for (uint32_t i = 0; i < length; ++i)
            if (std::fabs(double(record->weights[at + i])) > largest)
                largest = std::fabs(double(record->weights[at + i]));
        double scale = std::ceil(largest * 512.0);
        scale = scale < 1.0 ? 1.0 : (scale > 32767.0 ? 32767.0 : scale);
        model->rowScales[r] = int16_t(scale);
        for (uint32_t i = 0; i < length; ++i) {
            const double q = std::floor(double(record->weights[at + i]) * 128.0 / (scale / 512.0) + 0.5);
            model->weights[at + i] = int8_t(!(q == q) ? 0.0 : (q < -128.0 ? -128.0 : (q > 127.0 ? 127.0 : q)));
        }
        at += length;
    }
    return model;
}

// Zeroes the first-layer weights of the inputs the mask leaves out (the bias column stays).
void maskInputs(cnnC *model, const int8_t *mask, uint32_t maskLength)
{
    const uint32_t s0 = model->sizes[0];
    for (uint32_t h = 0; h < model->sizes[1]; ++h)
        for (uint32_t j = 0; j + 1 < s0 && j < maskLength; ++j)
            if (mask[j] == 0)
                model->weights[size_t(h) * s0 + j] = 0;
}

template <typename T> T *copyOut(const std::vector<T> &values)
{
    auto *out = static_cast<T *>(dbMalloc(values.size() * sizeof(T) + 1));
    if (out != nullptr && !values.empty())
        std::memcpy(out, values.data(), values.size() * sizeof(T));
    return out;
}

// Replaces the subject's feature mask: the caller's, all inputs but the first two (speaker-specific mode), or none.
bool setFeatureMask(spkrSubject &subject, const uint8_t *featMaskIn, bool specific, uint32_t featDim)
{
    dbFree(subject.featMask);
    subject.featMask = nullptr;
    subject.featMaskLen = 0;
    if (featMaskIn == nullptr && !specific)
        return true;
    auto *mask = static_cast<int8_t *>(dbMalloc(featDim));
    if (mask == nullptr)
        return false;
    if (featMaskIn != nullptr) {
        std::memcpy(mask, featMaskIn, featDim);
    } else {
        std::memset(mask, 1, featDim);
        mask[0] = 0;
        if (featDim > 1)
            mask[1] = 0;
    }
    subject.featMask = mask;
    subject.featMaskLen = uint16_t(featDim);
    return true;
}

bool setIgnoreList(spkrSubject &subject, const std::vector<uint8_t> &ignored)
{
    std::vector<int16_t> list;
    for (uint32_t o = 0; o < ignored.size(); ++o)
        if (ignored[o] != 0)
            list.push_back(int16_t(o));
    dbFree(subject.ignoreCats);
    subject.ignoreCats = list.empty() ? nullptr : copyOut(list);
    subject.nIgnoreCats = subject.ignoreCats != nullptr ? uint16_t(list.size()) : 0;
    return list.empty() || subject.ignoreCats != nullptr;
}

// Steps that refuse the call before anything of the subject changes; kNone16 or the subject's index.
uint32_t checkArguments(const Speaker *spk, uint16_t id, const nnNames *names, const cnnC *baseNet, uint16_t mode)
{
    if (spk == nullptr || names == nullptr || baseNet == nullptr) {
        speakerPrint("Error: Speaker_adaptNet called with a NULL object\n");
        return kNone16;
    }
    const uint32_t idx = Speaker_findSubjectIdx(spk, id);
    if (idx == kNone16) {
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(id));
        return kNone16;
    }
    const spkrSubject &subject = spk->subjects[idx];
    if (subject.recordings == nullptr || subject.nRecordings == 0) {
        speakerPrint("Error: no recordings available to use for adaptation\n");
        return kNone16;
    }
    if (spk->featDim < 1) {
        speakerPrint("Warning: feature dimension = %d; not training\n", int(spk->featDim));
        return kNone16;
    }
    if ((mode & SPEAKER_ADAPT_GPU) != 0) {
        speakerPrint((mode & (SPEAKER_ADAPT_FLOAT_PLAIN | SPEAKER_ADAPT_FLOAT)) != 0
                         ? "Error: no GPU support compiled in\n"
                         : "Error: only floating point training is GPU accelerated\n");
        return kNone16;
    }
    // The trainer reads a network's inputs from every row: rows shorter than them would be read past their end.
    if (cnnCValid(baseNet) == 0 || uint32_t(spk->featDim) + 1 != baseNet->sizes[0]) {
        speakerPrint("Error: base network does not take frames of %d features\n", int(spk->featDim));
        return kNone16;
    }
    if (namesValid(names) == 0) {
        speakerPrint("Error: names object of the base network is not usable\n");
        return kNone16;
    }
    return idx;
}

// The training set: every row's values in Q12, those the mask leaves out as 0.
void toQ12(const Buffer &buf, uint32_t featDim, const int8_t *featMask, std::vector<int32_t> &values,
           std::vector<const int32_t *> &inputs)
{
    const size_t T = buf.rows.size();
    values.resize(T * featDim);
    inputs.resize(T);
    for (size_t i = 0; i < T; ++i) {
        int32_t *row = values.data() + i * featDim;
        for (uint32_t d = 0; d < featDim; ++d)
            row[d] = q12(buf.rows[i][d], featMask == nullptr || featMask[d] != 0);
        inputs[i] = row;
    }
}

// Trains the network with the trainer the mode chooses; the network trained (the float path's quantised result in
// place of the given one, which it frees), or null.
cnnC *train(cnnC *net, cgrdTrainData &data, uint32_t A, const std::vector<uint8_t> &mask, uint16_t mode,
            uint32_t framesPerClass, uint16_t passes, void *context, cgrdCallback callback, float rate, float dropout)
{
    if ((mode & (SPEAKER_ADAPT_FLOAT_PLAIN | SPEAKER_ADAPT_FLOAT)) == 0) {
        cgrdTrainInt(net, passes, &data, context, callback, mask.data(), uint16_t(A), mode, int32_t(framesPerClass),
                     rate, kDecay, dropout);
        return net;
    }
    nn_nnC *record = dnnInt8ToFloat(net);
    cnnFree(net);
    if (record == nullptr)
        return nullptr;
    cgrdTrainIntStep(record, passes, &data, context, callback, mask.data(), uint16_t(A), mode,
                     int32_t(framesPerClass), rate, kDecay, dropout);
    cnnC *trained = quantise(record);
    nnFree(record);
    return trained;
}

// The subject's new networks from the trained one: its two output banks split, or the whole network; the old
// networks are released only once the new ones exist.
bool installNetworks(spkrSubject &subject, cnnC *trained, bool specific)
{
    cnnC *net = specific ? cnnKeepFirstHalf(trained) : trained;
    cnnC *anti = specific ? cnnKeepSecondHalf(trained) : nullptr;
    if (specific)
        cnnFree(trained);
    if (net == nullptr || (specific && anti == nullptr)) {
        cnnFree(net);
        cnnFree(anti);
        return false;
    }
    for (cnnC *model : {net, anti})
        if (model != nullptr && subject.featMask != nullptr)
            maskInputs(model, subject.featMask, subject.featMaskLen);
    speaker_records::releaseRecords("nn/cnnC", subject.net, subject.nNet);
    speaker_records::releaseRecords("nn/cnnC", subject.antiNet, subject.nAntiNet);
    subject.net = net;
    subject.nNet = 1;
    subject.antiNet = anti;
    subject.nAntiNet = specific ? 1 : 0;
    subject.adapted = 1;
    return true;
}

int32_t adapt(Speaker *spk, uint16_t id, const nnNames *names, const cnnC *baseNet, uint16_t mode,
              const char *ignoreList, uint32_t framesPerClass, uint32_t minFrames, uint16_t trainPasses,
              uint16_t *nClassesOut, uint32_t **classCountsOut, uint16_t **classListOut, void *trainContext,
              cgrdCallback trainCallback, const uint8_t *featMaskIn, float trainRate, float dropout)
{
    const uint32_t idx = checkArguments(spk, id, names, baseNet, mode);
    if (idx == kNone16)
        return 0;
    spkrSubject &subject = spk->subjects[idx];
    Job job{spk, uint16_t(idx), (mode & (SPEAKER_ADAPT_PLAIN | SPEAKER_ADAPT_FLOAT_PLAIN)) == 0, baseNet->sizes[2],
            0, kNone16, uint32_t(spk->featDim), {}, {}, {}, {}};
    if (job.specific && spk->nSubjects < 2) {
        speakerPrint("Error: can't do speaker-specific training with %d subjects\n", int(spk->nSubjects));
        return 0;
    }
    job.A = job.specific ? job.d2 : 0;
    // Categories and their anti twins are 16-bit, as are the doubled network's rows.
    if (uint32_t(baseNet->sizes[1]) + job.d2 + job.A > UINT16_MAX) {
        speakerPrint("Error: %u outputs with their anti outputs exceed the network's rows\n", unsigned(job.d2));
        return 0;
    }
    if (!setFeatureMask(subject, featMaskIn, job.specific, job.featDim))
        return 0;
    job.ignored.assign(job.d2, 0);
    resolveIgnored(*names, ignoreList, job.ignored);
    if (!setIgnoreList(subject, job.ignored))
        return 0;
    if ((mode & SPEAKER_ADAPT_ANY_IS_ANTI) != 0)
        job.antiCategory = findOutput(*names, job.d2, ".any");
    if (!markSparseCategories(job, minFrames))
        return 0;
    listClasses(job);
    if (job.classList.empty()) {
        speakerPrint("Error: no classes to train on\n");
        return 0;
    }
    if (job.antiCategory != kNone16 && job.classOf[job.antiCategory] == kNone16) {
        speakerPrint("Error: no anti data to train on\n");
        return 0;
    }

    Buffer buf;
    if (!planBuffer(job, framesPerClass, buf) || !fillBuffer(job, buf, subject.noiseScale))
        return 0;
    const uint32_t nClasses = uint32_t(job.classList.size());
    const uint32_t T = uint32_t(buf.rows.size());

    std::vector<uint8_t> classMask(job.d2 + job.A, 0);
    for (uint16_t cat : job.classList)
        classMask[cat] = 1;
    std::vector<int32_t> values;
    std::vector<const int32_t *> inputs;
    toQ12(buf, job.featDim, subject.featMask, values, inputs);
    std::vector<float> classWeights(job.d2 + job.A, 1.0f);
    cgrdTrainData data{uint32_t(T), inputs.data(), buf.category.data(), classWeights.data()};
    cnnC *net = job.specific ? cnnDuplicateOutputs(baseNet) : dnnQuantClone(baseNet);
    if (net == nullptr)
        return 0;
    cnnC *trained = train(net, data, job.A, classMask, mode, framesPerClass, trainPasses, trainContext, trainCallback,
                          trainRate, dropout);
    if (trained == nullptr || !installNetworks(subject, trained, job.specific))
        return 0;
    if (nClassesOut != nullptr)
        *nClassesOut = uint16_t(nClasses);
    if (classCountsOut != nullptr)
        *classCountsOut = copyOut(job.classCount);
    if (classListOut != nullptr)
        *classListOut = copyOut(job.classList);
    return 1;
}

} // namespace SpeakerAdapt

extern "C" {

int32_t Speaker_adaptNet(Speaker *spk, uint16_t id, const nnNames *names, const cnnC *baseNet, uint16_t mode,
                         const char *ignoreList, uint32_t framesPerClass, uint32_t minFrames, uint16_t trainPasses,
                         uint16_t *nClassesOut, uint32_t **classCountsOut, uint16_t **classListOut,
                         void *trainContext, cgrdCallback trainCallback, const uint8_t *featMaskIn, float trainRate,
                         float dropout)
{
    // The training buffer grows with framesPerClass; a request larger than memory is refused, not thrown.
    try {
        return SpeakerAdapt::adapt(spk, id, names, baseNet, mode, ignoreList, framesPerClass, minFrames, trainPasses,
                                   nClassesOut, classCountsOut, classListOut, trainContext, trainCallback, featMaskIn,
                                   trainRate, dropout);
    } catch (const std::bad_alloc &) {
        speakerPrint("Error: not enough memory to adapt subject ID %d\n", int(id));
        return 0;
    }
}

} // extern "C"
