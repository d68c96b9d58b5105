// The generic feature extractor record: allocation, destruction, the flag calls, result texts and the arrays both kinds
// hand out. The kinds themselves fill the slots (FexFbank.cpp, FexMfcc.cpp).
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Runtime/SafeCopy.h"

#include <cstring>

// File-local helpers live in a namespace named after the file: the recognizer's sources compile in unity batches.
namespace feature_extractor {

// Holds the parts of the feature extractor record that do not depend on its kind: allocating and
// destroying the record, the filter-bank flag calls, result texts and error messages, and the
// zeroed buffers and frame arrays the kinds hand out. The kind-specific slots are filled by the
// create calls, and fexDestroy reaches them through the record's destroy pointer. Frame arrays are
// one zeroed block plus a table of row pointers into it, so they must be freed with fexFreeArray.
// fexTablesEncodeAlike compares two table records by encoding both through a named container type.
constexpr size_t kErrorTextSize = 256;

// The index is the feature extractor return code, so the order must match the codes; fexResultText
// maps any code outside the table to a generic text.
const char *const kResultTexts[] = {
    "no error",
    "cannot re-initialize feature extractor",
    "required input pointer is NULL",
    "required output pointer is NULL",
    "cannot copy: target feature extractor is of a different type",
    "cannot copy: incompatible feature extractors",
    "argument is not in the valid range",
    "target feature array is not large enough to hold the result",
    "energy and feature buffers are out of sync",
};

// The record's encoding as a new block (its size through size), or null when it cannot be encoded.
uint8_t *encodeTables(qhvSession_t *session, const containerDescriptor *type, const void *record, uint64_t *size)
{
    // A null record, a failed size query or a zero size all give null, so such records never
    // compare alike.
    if (record == nullptr || containerEncodedSize(session, type, record, size) != 0 || *size == 0)
        return nullptr;
    auto *bytes = static_cast<uint8_t *>(dbMalloc(*size));
    int64_t position = 0;
    // The block is also dropped when the encoder wrote fewer or more bytes than the size query
    // promised, since the comparison reads exactly size bytes.
    if (bytes != nullptr &&
        (containerEncode(session, type, record, bytes, &position) != 0 || static_cast<uint64_t>(position) != *size)) {
        dbFree(bytes);
        return nullptr;
    }
    return bytes;
}

} // namespace feature_extractor


featureExtractor *fexAlloc(void)
{
    auto *fex = static_cast<featureExtractor *>(dbMalloc(sizeof(featureExtractor)));
    if (fex != nullptr)
        *fex = featureExtractor{};
    return fex;
}

int32_t fexDestroy(featureExtractor *fex)
{
    if (fex == nullptr)
        return 0;
    // The kind's destroy runs only when the record has a kind and a destroy slot; the record
    // itself is freed in every case, and the kind's result is returned.
    const int32_t result = fex->kind != FEX_KIND_NONE && fex->destroy != nullptr ? fex->destroy(fex) : 0;
    dbFree(fex);
    return result;
}

int32_t fexFbankSetFlag(featureExtractor *fex, uint32_t mask, int32_t on)
{
    if (fex == nullptr || fex->kind != FEX_KIND_FBANK || fex->impl == nullptr)
        return 0;
    fbankSetFlag(static_cast<fexFbankImpl *>(fex->impl)->state, mask, on);
    return 1;
}

int32_t fexFbankGetFlag(const featureExtractor *fex, uint32_t mask)
{
    if (fex == nullptr || fex->kind != FEX_KIND_FBANK || fex->impl == nullptr)
        return 0;
    return fbankGetFlag(static_cast<const fexFbankImpl *>(fex->impl)->state, mask);
}

const char *fexResultText(int32_t code)
{
    const auto &texts = feature_extractor::kResultTexts;
    if (code < 0 || code >= static_cast<int32_t>(sizeof(texts) / sizeof(texts[0])))
        return "unknown feature extractor return code";
    return texts[code];
}

int32_t fexErrorMessage(char *errorText, int32_t code)
{
    if (errorText != nullptr) {
        // errorText must hold at least kErrorTextSize (256) characters. The code is returned
        // unchanged, so kind code can write the message and return the code in one statement.
        strcpy_s(errorText, feature_extractor::kErrorTextSize, "feature extractor failed: ");
        strcat_s(errorText, feature_extractor::kErrorTextSize, fexResultText(code));
    }
    return code;
}

void fexFreeBuffer(int16_t *energies)
{
    dbFree(energies);
}

void fexFreeArray(int16_t **frames)
{
    if (frames == nullptr)
        return;
    // Every row points into the block that frames[0] owns, so only that block and the pointer
    // table are freed.
    dbFree(frames[0]);
    dbFree(frames);
}

int16_t *fexZeroValues(uint64_t count)
{
    // Null on zero, or when count times two bytes would overflow size_t.
    if (count == 0 || count > SIZE_MAX / sizeof(int16_t))
        return nullptr;
    auto *values = static_cast<int16_t *>(dbMalloc(count * sizeof(int16_t)));
    if (values != nullptr)
        std::memset(values, 0, count * sizeof(int16_t));
    return values;
}

int16_t **fexFrameArray(uint32_t n, uint64_t blockFrames, uint32_t stride)
{
    // Callers pass blockFrames of at least n. For the filter-bank kind, rows overlap: with n = 3,
    // contexts 2 and 2 and stride 40, the block holds 7 × 40 = 280 values and the rows start at 0,
    // 40 and 80, each spanning five frames.
    if (n == 0 || stride == 0 || blockFrames > SIZE_MAX / sizeof(int16_t) / stride)
        return nullptr;
    auto **frames = static_cast<int16_t **>(dbMalloc(static_cast<size_t>(n) * sizeof(int16_t *)));
    if (frames == nullptr)
        return nullptr;
    frames[0] = fexZeroValues(blockFrames * stride);
    if (frames[0] == nullptr) {
        dbFree(frames);
        return nullptr;
    }
    for (uint32_t k = 1; k < n; ++k)
        frames[k] = frames[0] + static_cast<size_t>(k) * stride;
    return frames;
}

int32_t fexTablesEncodeAlike(qhvSession_t *session, const char *container, const void *a, const void *b)
{
    const containerDescriptor *type = nullptr;
    if (containerFind(session, container, &type) != 0)
        return 0;
    uint64_t sizeA = 0;
    uint64_t sizeB = 0;
    uint8_t *bytesA = feature_extractor::encodeTables(session, type, a, &sizeA);
    uint8_t *bytesB = feature_extractor::encodeTables(session, type, b, &sizeB);
    // Two records are alike only when both encode and their encodings agree in size and in every
    // byte.
    const bool alike =
        bytesA != nullptr && bytesB != nullptr && sizeA == sizeB && std::memcmp(bytesA, bytesB, sizeA) == 0;
    dbFree(bytesA);
    dbFree(bytesB);
    return alike ? 1 : 0;
}
