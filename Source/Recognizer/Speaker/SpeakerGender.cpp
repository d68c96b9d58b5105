// The speaker's gender from the current utterance: each kept frame's first cepstra (and products of them) are
// centred, projected and scored under the two class Gaussians of the object's stored gender model; the class with
// the greater sum wins. Frames of pauses, stops, fricatives and nasals say little about the voice and are skipped,
// as is a long leading silence. The model is a decoded record, so every size it states is checked against what the
// decision reads before any of it is read.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_names.h>

#include <cmath>
#include <cstring>

namespace SpeakerGender {

constexpr const char *kIgnoredPhones[] = {
    ".pau", "b",   "d",   "g",   "p",   "t",   "k",   "p_h", "t_h", "b_c", "d_c", "g_c", "p_c", "t_c",
    "k_c",  "z",   "D",   "v",   "t_(", "s",   "T",   "f",   "h",   "9_0", "w_0", "l_0", "j_0", "m",
    "n",    "ng",  "n_(", "m=",  "n=",  "9=",  "l=",  "h_v", "?",   "S",   "tS",  "dZ",  "Z",   "k_h"};
static_assert(sizeof(kIgnoredPhones) / sizeof(kIgnoredPhones[0]) == 42);

constexpr const char *kMismatch = "multiply:  Matrix dimensions don't agree!";
// Frames of one category at the start beyond this many milliseconds are leading silence.
constexpr double kLeadingMs = 90.0;
constexpr double kProductScale = 10000.0;

bool isIgnoredPhone(const char *name)
{
    for (const char *phone : kIgnoredPhones)
        if (std::strcmp(phone, name) == 0)
            return true;
    return false;
}

// Marks output index in excluded (outputs bytes); an index past the outputs is an alias, resolved through the
// names object's alias table.
void markOutput(uint32_t index, const nnNames *names, uint32_t outputs, uint8_t *excluded)
{
    if (index == NAMES_NO_ID)
        return;
    if (index >= outputs) {
        if (index - outputs >= names->aliasCount) {
            speakerPrint("ERROR in resolveModel: %d - %d >= %d\n", int(index), int(outputs), int(names->aliasCount));
            return;
        }
        index = names->aliasTable[index - outputs];
        if (index == NAMES_NO_ID)
            return;
        if (index >= outputs) {
            speakerPrint("ERROR in resolveModel: %d >= %d\n", int(index), int(outputs));
            return;
        }
    }
    excluded[index] = 1;
}

void markOutputs(const uint16_t *list, uint32_t count, const nnNames *names, uint32_t outputs, uint8_t *excluded)
{
    for (uint32_t k = 0; k < count; ++k)
        markOutput(list[k], names, outputs, excluded);
}

// One byte per output of the names object, set for the outputs of every ignored phone (its own output, its left
// and right units and its context table). A null or malformed names object excludes nothing.
uint8_t *excludedOutputs(const nnNames *names, uint32_t *outputs)
{
    *outputs = names != nullptr && namesValid(names) != 0 ? names->firstAliasId : 0;
    auto *excluded = static_cast<uint8_t *>(dbMalloc(size_t(*outputs) + 1));
    if (excluded == nullptr)
        return nullptr;
    std::memset(excluded, 0, size_t(*outputs) + 1);
    if (*outputs == 0)
        return excluded;
    for (uint32_t e = 0; e < names->entryCount; ++e) {
        const nnNamesEntry &entry = names->entries[e];
        if (!isIgnoredPhone(reinterpret_cast<const char *>(names->textA) + entry.nameOffset))
            continue;
        markOutputs(entry.arrayT, entry.countT, names, *outputs, excluded);
        markOutput(entry.value0, names, *outputs, excluded);
        markOutputs(entry.arrayA, entry.countA, names, *outputs, excluded);
        markOutputs(entry.arrayB, entry.countB, names, *outputs, excluded);
    }
    return excluded;
}

bool matrixHolds(const sfaMatrix *m, uint64_t rows, uint64_t cols)
{
    return m != nullptr && m->nValues >= rows * cols && (rows * cols == 0 || m->values != nullptr);
}

// Whether every array the decision reads over frames of featDim values has the size the record states.
bool modelFits(const sfa *model, uint32_t featDim)
{
    const uint32_t nRaw = uint16_t(model->nRaw), nExt = model->nExt, nProj = uint16_t(model->nProj);
    if (nRaw > featDim || nRaw > nExt || model->nPairs < nExt - nRaw)
        return false;
    if (nExt > nRaw && (model->pairA == nullptr || model->pairB == nullptr))
        return false;
    for (uint32_t k = 0; k < nExt - nRaw; ++k)
        if (uint32_t(model->pairA[k]) >= nExt || uint32_t(model->pairB[k]) >= nExt)
            return false;
    if (uint64_t(model->nProjValues) < uint64_t(nProj) * nExt || (nProj != 0 && nExt != 0 && model->proj == nullptr))
        return false;
    if ((nExt != 0 && model->mean == nullptr) || model->nClasses < 2 || model->classes == nullptr)
        return false;
    for (uint32_t c = 0; c < model->nClasses; ++c) {
        const sfaTrain &cls = model->classes[c];
        if (cls.count < 1 || !matrixHolds(cls.classMean, nProj, 1) || !matrixHolds(cls.precision, nProj, nProj))
            return false;
        if (uint64_t(int64_t(cls.precision->rows)) != nProj || uint64_t(int64_t(cls.precision->cols)) != nProj)
            return false;
    }
    return true;
}

// Frames to drop at the start: the first run of equal categories beyond kLeadingMs.
uint32_t leadingSilence(const uint16_t *labels, uint32_t frames, float framePeriodMs)
{
    uint32_t run = 1;
    while (run < frames && labels[run] == labels[0])
        ++run;
    const double keep = std::floor(kLeadingMs / double(framePeriodMs));
    if (!(framePeriodMs > 0.0f) || !(double(run) > keep))
        return 0;
    return run - uint32_t(keep);
}

// Adds each class's log-likelihood of one frame to scores; x and y hold nExt and nProj values of work space.
void scoreFrame(const sfa *model, const int16_t *frame, float *x, float *y, double *scores)
{
    const uint32_t nRaw = uint16_t(model->nRaw), nExt = model->nExt, nProj = uint16_t(model->nProj);
    for (uint32_t k = 0; k < nRaw; ++k)
        x[k] = float(frame[k]);
    for (uint32_t k = nRaw; k < nExt; ++k)
        x[k] = float(double(x[model->pairA[k - nRaw]]) * x[model->pairB[k - nRaw]] / kProductScale);
    for (uint32_t k = 0; k < nExt; ++k)
        x[k] -= model->mean[k];
    for (uint32_t i = 0; i < nProj; ++i) {
        const float *row = model->proj + size_t(i) * nExt;
        float sum = 0.0f;
        for (uint32_t k = 0; k < nExt; ++k)
            sum += row[k] * x[k];
        y[i] = sum;
    }
    for (uint32_t c = 0; c < model->nClasses; ++c) {
        const sfaTrain &cls = model->classes[c];
        const float *mean = cls.classMean->values;
        const float *precision = cls.precision->values;
        double q = 0.0;
        for (uint32_t i = 0; i < nProj; ++i) {
            double row = 0.0;
            for (uint32_t j = 0; j < nProj; ++j)
                row += double(precision[size_t(i) * nProj + j]) * (y[j] - mean[j]);
            q += (y[i] - mean[i]) * row;
        }
        scores[c] += double(cls.constant) - 0.5 * q;
    }
}

} // namespace SpeakerGender

extern "C" {

int32_t Speaker_gender(Speaker *spk, fastSearch *search, float *result)
{
    if (spk == nullptr) {
        speakerPrint("Error: called Speaker_gender with NULL spkr\n");
        return 0;
    }
    if (speaker_records::alignmentOf(spk) == nullptr) {
        speakerPrint("Error: called Speaker_gender with no results to evaluate\n");
        return 0;
    }
    if (search == nullptr || search->net == nullptr || result == nullptr) {
        speakerPrint("Error: called Speaker_gender with NULL search or result\n");
        return 0;
    }
    if (spk->nSfa == 0 || spk->sfa == nullptr) {
        speakerPrint("Error: called Speaker_gender with no gender model\n");
        return 0;
    }
    const sfa *model = spk->sfa;
    if (spk->featDim < 1 || !SpeakerGender::modelFits(model, uint32_t(spk->featDim))) {
        speakerPrint("%s", SpeakerGender::kMismatch);
        return 0;
    }
    const nnNames *names = search->net->NNN != 0 && search->names != nullptr ? search->names[0] : nullptr;
    uint32_t outputs = 0;
    uint8_t *excluded = SpeakerGender::excludedOutputs(names, &outputs);
    if (excluded == nullptr)
        return 0;

    uint32_t frames = 0;
    uint16_t featDim = 0;
    int16_t **rows = Speaker_linearizeData(spk, &frames, &featDim);
    uint16_t *labels = rows != nullptr ? linearizeClassLabels(spk, frames) : nullptr;
    auto *x = static_cast<float *>(dbMalloc((size_t(model->nExt) + 1) * sizeof(float)));
    auto *y = static_cast<float *>(dbMalloc((size_t(uint16_t(model->nProj)) + 1) * sizeof(float)));
    auto *scores = static_cast<double *>(dbMalloc(size_t(model->nClasses) * sizeof(double)));
    const auto release = [&] {
        dbFree(excluded);
        speaker_records::freeRows(rows);
        dbFree(labels);
        dbFree(x);
        dbFree(y);
        dbFree(scores);
    };
    if (labels == nullptr) {
        speakerPrint("Speaker_assignCategories return NULL\n");
        release();
        return 0;
    }
    if (x == nullptr || y == nullptr || scores == nullptr) {
        release();
        return 0;
    }
    for (uint32_t c = 0; c < model->nClasses; ++c)
        scores[c] = 0.0;
    const uint32_t first = SpeakerGender::leadingSilence(labels, frames, search->net->framePeriod);
    for (uint32_t f = first; f < frames; ++f)
        if (labels[f] >= outputs || excluded[labels[f]] == 0)
            SpeakerGender::scoreFrame(model, rows[f], x, y, scores);
    *result = scores[0] > scores[1] ? 1.0f : 0.0f;
    release();
    return 1;
}

} // extern "C"
