// Making recognizers: from object records (a file or the caller's reader), around a static table entry, as an empty
// stub or as a hybrid of several; taking them apart again; the model's compact form and the library's version.
#include "Recognizer/Api/RecognizerRecord.h"

#include <kve/kve_recognizer_runtime.h>

#include <cmath>
#include <cstdio>
#include <cstring>

const char qhvLibraryVersion[] = "Lumenspeak SDK v4.4.23";

namespace RecognizerCreate {

using RecognizerRecord::fail;

// Call names passed to fail, so each message names the public entry point the failure came from.
constexpr const char *kFromFunc = "qhvRecogCreateFromFunc";
constexpr const char *kFromStatic = "qhvRecogCreateFromStatic";
// Same as INT16_MAX, because the computed frame count ends up in the 16-bit maxFrames field.
constexpr float kMaxFramesLimit = 32767.0f;
// The speech detector delay a creator counts with when given none.
constexpr uint32_t kDefaultDetectorDelayMs = 500;

// A zeroed block of count elements of T from the recognizer allocator.
template <typename T> T *zeroed(size_t count)
{
    // A count of 0 still asks for one element, so the allocator is never asked for zero bytes and
    // the clear below covers exactly what was taken.
    auto *block = static_cast<T *>(dbMalloc(sizeof(T) * (count == 0 ? 1 : count)));
    if (block != nullptr)
        std::memset(block, 0, sizeof(T) * (count == 0 ? 1 : count));
    return block;
}

// A float from a model file as a 16-bit output value: clamped, NaN as 0, fraction dropped.
int16_t toInt16(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    // The cast drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int16_t>(value);
}

// Whether a stored key (keyLength bytes, the last the terminator) is name.
bool keyIs(const int8_t *key, uint32_t keyLength, const char *name)
{
    size_t n = std::strlen(name);
    // The stored key must carry its terminator and nothing after it: "epqMin" matches only a
    // keyLength of 7 whose seventh byte is 0, so "epqMinX" or an unterminated "epqMin" does not
    // match.
    return key != nullptr && keyLength == n + 1 && std::memcmp(key, name, n + 1) == 0;
}

// The settings every new recognizer starts from, whatever its model came from.
void setDefaults(qhvRecog_t *recog)
{
    // The recognizer is its own single member until qhvRecogCreateHybrid raises the count; the
    // adjust slots not set here stay at the zero the block was cleared to.
    recog->memberCount = 1;
    recog->epqMin = -5.0f;
    recog->svAdjustMethod = 1;
    recog->svAdjust[0] = -256.0f;
    recog->svAdjust[2] = 255.0f;
    recog->paramAAdjustMethod = 1;
    recog->paramAAdjust[0] = -4096.0f;
    recog->paramAAdjust[1] = -256.0f;
    recog->resetDetector = 1;
    recog->resetFrontEnd = 1;
    recog->lastSpotEnd = -1;
    recog->lastSpotStart = -1;
}

// A cleared record with the defaults and its own empty model; if the model block cannot be had,
// the record is freed and null is returned. The caller still has to add the front end.
qhvRecog_t *newRecord()
{
    auto *recog = zeroed<qhvRecog_t>(1);
    if (recog == nullptr)
        return nullptr;
    setDefaults(recog);
    recog->rom = zeroed<qhvRecogRom_t>(1);
    if (recog->rom == nullptr) {
        dbFree(recog);
        return nullptr;
    }
    return recog;
}

// Returns false only when the block cannot be had; the caller writes the message.
bool allocateSpeakerSettings(qhvRecog_t *recog)
{
    recog->speakerSettings = zeroed<speakerConfig>(1);
    if (recog->speakerSettings == nullptr)
        return false;
    speakerConfigDefaults(recog->speakerSettings);
    return true;
}

// count must be the length the list was made with (the model's lineCount), because every slot up
// to it is passed to dbFree, including slots splitLines left empty.
void freeLines(char **lines, uint16_t count)
{
    if (lines == nullptr)
        return;
    for (uint32_t k = 0; k < count; ++k)
        dbFree(lines[k]);
    dbFree(lines);
}

// Releases every slot's evaluator and net, then the three arrays, and zeroes the count so a later
// call finds nothing to release. Both a repeated numNNSV1 key and qhvRecogDestroy go through here.
void freeNnsv(qhvRecog_t *recog)
{
    for (uint32_t m = 0; m < recog->numNNSV1; ++m) {
        if (recog->nnsvEvaluators != nullptr)
            dnnDestroy(recog->nnsvEvaluators[m]);
        if (recog->nnsvNets != nullptr)
            dnnFreeType0(recog->nnsvNets[m]);
    }
    dbFree(recog->nnsvNets);
    dbFree(recog->nnsvEvaluators);
    dbFree(recog->nnsvMap);
    recog->nnsvNets = nullptr;
    recog->nnsvEvaluators = nullptr;
    recog->nnsvMap = nullptr;
    recog->numNNSV1 = 0;
}

// What the walk over the records gathers for the steps after it.
struct WalkState {
    int32_t contextBefore = 0;
    int32_t contextAfter = 0;
    // Separates a stored AGC value of 0 from no fbankAGC key at all.
    bool haveAgc = false;
    int32_t agc = 0;
    fbankTables *fbank = nullptr;
    // Counts raw records seen so far; takeRaw picks each record's role from this count.
    uint32_t rawCount = 0;
};

// The lines of a text record (lines split by one or more newlines, at most count of them) as a new list.
char **splitLines(const int8_t *bytes, uint32_t byteCount, uint16_t count)
{
    // Slots for lines that are never found stay null. Example: bytes "a\n\nb\0" with count 3 give
    // "a", then the two newlines are skipped to give "b", the terminator stops the loop, and slot
    // 2 stays null.
    char **lines = zeroed<char *>(count);
    if (lines == nullptr)
        return nullptr;
    uint32_t at = 0;
    for (uint16_t k = 0; k < count; ++k) {
        while (at < byteCount && bytes[at] == '\n')
            ++at;
        uint32_t end = at;
        while (end < byteCount && bytes[end] != '\n' && bytes[end] != 0)
            ++end;
        // Stops at the end of the text or at a terminator right after the newlines, so an empty
        // line is never stored.
        if (end == at)
            break;
        // One extra byte for the terminator written below.
        lines[k] = static_cast<char *>(dbMalloc(end - at + 1));
        if (lines[k] == nullptr) {
            freeLines(lines, count);
            return nullptr;
        }
        std::memcpy(lines[k], bytes + at, end - at);
        lines[k][end - at] = 0;
        at = end;
        // The terminator ends the whole text, not just the line.
        if (at < byteCount && bytes[at] == 0)
            break;
    }
    return lines;
}

// The n-th "raw" record of a model: the header of six words, the line count, then the two line lists.
bool takeRaw(qhvSession_t *session, qhvRecog_t *recog, WalkState &walk, const raw *record)
{
    // The first record holds the six header words, the second the line count, the third and fourth
    // the two line lists; any later raw record is ignored.
    qhvRecogRom_t *rom = recog->rom;
    uint32_t n = walk.rawCount++;
    if (n == 0) {
        if (record->byteCount < 24 || record->bytes == nullptr)
            return fail(session, kFromFunc, "raw header too short") != 0;
        float words[6];
        // Six 4-byte floats, hence the 24-byte minimum; copying into a local array avoids reading
        // floats from bytes that may not be aligned.
        std::memcpy(words, record->bytes, sizeof words);
        rom->crossmodel = words[0];
        rom->shortpen = words[1];
        rom->longpen = words[2];
        // Stored as 16-bit values through toInt16, so 40000.0 becomes 32767 and NaN becomes 0.
        rom->garbage = toInt16(words[3]);
        rom->any = toInt16(words[4]);
        rom->nota = toInt16(words[5]);
    } else if (n == 1) {
        if (record->byteCount < 2 || record->bytes == nullptr)
            return fail(session, kFromFunc, "raw line count too short") != 0;
        // Copied byte for byte in host order; the two-byte minimum is the size of the count.
        std::memcpy(&rom->lineCount, record->bytes, sizeof rom->lineCount);
    } else if (n == 2 || n == 3) {
        // A text ends inside its record: lines are never looked for past it.
        if (record->bytes == nullptr || std::memchr(record->bytes, 0, record->byteCount) == nullptr)
            return fail(session, kFromFunc, "line text not terminated in its record") != 0;
        char ***lines = n == 2 ? &rom->lines1 : &rom->lines2;
        // A list already made is kept, and with no count (zero, or no second record before this
        // one) no list is made at all.
        if (*lines == nullptr && rom->lineCount > 0) {
            *lines = splitLines(record->bytes, record->bytes != nullptr ? record->byteCount : 0, rom->lineCount);
            if (*lines == nullptr)
                return fail(session, kFromFunc, "out of memory") != 0;
        }
    }
    return true;
}

// Only single-value records count; any other record is skipped, and this never reports a failure.
// Type 1 keys set recognizer settings, type 0 keys set model values.
bool takeKeyedFloat(qhvRecog_t *recog, const keyed_float *keyed)
{
    if (keyed->valueCount != 1 || keyed->value == nullptr)
        return true;
    float v = keyed->value[0];
    const int8_t *key = keyed->key;
    uint32_t length = keyed->keyLength;
    static const char *const adjustSv[4] = {"SVadjust1", "SVadjust2", "SVadjust3", "SVadjust4"};
    static const char *const adjustA[4] = {"paramAadjust1", "paramAadjust2", "paramAadjust3", "paramAadjust4"};
    if (keyed->valueType == 1) {
        if (keyIs(key, length, "epqMin"))
            recog->epqMin = v;
        if (keyIs(key, length, "SVthresh"))
            recog->svThresh = v;
        // The key suffixes count from 1: "SVadjust1" sets svAdjust[0] and "paramAadjust4" sets
        // paramAAdjust[3].
        for (int k = 0; k < 4; ++k) {
            if (keyIs(key, length, adjustSv[k]))
                recog->svAdjust[k] = v;
            if (keyIs(key, length, adjustA[k]))
                recog->paramAAdjust[k] = v;
        }
    } else if (keyed->valueType == 0) {
        if (keyIs(key, length, "crossmodel"))
            recog->rom->crossmodel = v;
        if (keyIs(key, length, "longpen"))
            recog->rom->longpen = v;
        if (keyIs(key, length, "shortpen"))
            recog->rom->shortpen = v;
    }
    return true;
}

// Single-value records only, as for floats; type 1 keys are recognizer settings and the NNSV1 slot
// count, type 0 keys are front-end settings kept in the walk and the model's three output values.
bool takeKeyedS32(qhvSession_t *session, qhvRecog_t *recog, WalkState &walk, const keyed_s32 *keyed)
{
    if (keyed->valueCount != 1 || keyed->value == nullptr)
        return true;
    int32_t v = keyed->value[0];
    const int8_t *key = keyed->key;
    uint32_t length = keyed->keyLength;
    if (keyed->valueType == 1) {
        if (keyIs(key, length, "epqEnabled"))
            recog->epqEnabled = v;
        if (keyIs(key, length, "SVadjustMethod"))
            recog->svAdjustMethod = v;
        if (keyIs(key, length, "paramAadjustMethod"))
            recog->paramAAdjustMethod = v;
        if (keyIs(key, length, "numNNSV1")) {
            // The output map holds 16-bit running numbers.
            if (v < 0 || v > UINT16_MAX)
                return fail(session, kFromFunc, "invalid size of NNSV1 objects") != 0;
            // Any earlier arrays are released first, so a repeated key replaces them, and a value
            // of 0 leaves none at all.
            freeNnsv(recog);
            if (v == 0)
                return true;
            recog->numNNSV1 = static_cast<uint32_t>(v);
            recog->nnsvNets = zeroed<dnnS8Net *>(recog->numNNSV1);
            recog->nnsvEvaluators = zeroed<dnnEvaluator *>(recog->numNNSV1);
            recog->nnsvMap = zeroed<uint16_t>(recog->numNNSV1);
            // On a partial failure the arrays already made stay with the recognizer, and numNNSV1
            // is already set, so qhvRecogDestroy releases them.
            if (recog->nnsvNets == nullptr || recog->nnsvEvaluators == nullptr || recog->nnsvMap == nullptr)
                return fail(session, kFromFunc, "out of memory") != 0;
        }
    } else if (keyed->valueType == 0) {
        if (keyIs(key, length, "contextafter"))
            walk.contextAfter = v;
        if (keyIs(key, length, "contextbefore"))
            walk.contextBefore = v;
        if (keyIs(key, length, "fbankAGC")) {
            walk.haveAgc = true;
            walk.agc = v;
        }
        if (keyIs(key, length, "any"))
            recog->rom->any = static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
        if (keyIs(key, length, "garbage"))
            recog->rom->garbage = static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
        if (keyIs(key, length, "nota"))
            recog->rom->nota = static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
    }
    return true;
}

bool takeKeyedObject(qhvSession_t *session, qhvRecog_t *recog, WalkState &walk, const keyedRecord *keyed)
{
    qhvRecogRom_t *rom = recog->rom;
    // For this key the value type is the slot number, and the slot arrays must already exist, so
    // the numNNSV1 record has to come earlier in the model.
    if (keyIs(keyed->key, keyed->keyLength, "NNSV1adapted")) {
        if (recog->nnsvNets == nullptr)
            return fail(session, kFromFunc, "unallocated NNSV1 objects") != 0;
        uint32_t slot = static_cast<uint32_t>(keyed->valueType);
        if (slot >= recog->numNNSV1)
            return fail(session, kFromFunc, "invalid size of NNSV1 objects") != 0;
        auto *net = static_cast<dnnS8Net *>(keyedObjectDecode(session, keyed, "dnn/cC"));
        if (net == nullptr)
            return false;
        // Whatever the slot held is released before the new net goes in.
        dnnDestroy(recog->nnsvEvaluators[slot]);
        dnnFreeType0(recog->nnsvNets[slot]);
        recog->nnsvEvaluators[slot] = nullptr;
        recog->nnsvNets[slot] = nullptr;
        // A net with no layers or no weights leaves the slot empty, which mapNnsv then marks as
        // kNone16.
        if (net->layerCount == 0 || net->weightCount == 0) {
            dnnFreeType0(net);
            return true;
        }
        recog->nnsvNets[slot] = net;
        recog->nnsvEvaluators[slot] = dnnEvalCreate(net, nullptr, nullptr);
        // The net stays in its slot after a failed evaluator, so it is released with the
        // recognizer.
        if (recog->nnsvEvaluators[slot] == nullptr)
            return fail(session, kFromFunc, "Error initializing acoustic model") != 0;
        return true;
    }
    // Every other key is only used with value type 0.
    if (keyed->valueType != 0)
        return true;
    if (keyIs(keyed->key, keyed->keyLength, "names")) {
        if (rom->names != nullptr)
            return fail(session, kFromFunc, "duplicate names") != 0;
        rom->names = static_cast<nnNames *>(keyedObjectDecode(session, keyed, "nn/descript3"));
        return rom->names != nullptr;
    }
    if (keyIs(keyed->key, keyed->keyLength, "nnet")) {
        // Either kind of acoustic model already present makes a second one an error.
        if (rom->dnn != nullptr || rom->cnn != nullptr)
            return fail(session, kFromFunc, "duplicate dnn acoustic model") != 0;
        rom->dnn = static_cast<dnnS8Net *>(keyedObjectDecode(session, keyed, "dnn/cC"));
        return rom->dnn != nullptr;
    }
    if (keyIs(keyed->key, keyed->keyLength, "fbank")) {
        if (walk.fbank != nullptr)
            return fail(session, kFromFunc, "duplicate fbank") != 0;
        // The decoded tables stay in the walk until finishFromRecords hands them to the front end.
        walk.fbank = static_cast<fbankTables *>(keyedObjectDecode(session, keyed, "fbank/iconstant2"));
        return walk.fbank != nullptr;
    }
    return true;
}

// Takes the record's instance out of its typed object: the recognizer owns it from then on.
void *takeInstance(typedObject *object)
{
    void *instance = object->instance;
    object->instance = nullptr;
    return instance;
}

// Uses one record of a model; false with the reason in the session.
bool takeRecord(qhvSession_t *session, qhvRecog_t *recog, WalkState &walk, typedObject *object)
{
    qhvRecogRom_t *rom = recog->rom;
    const char *name = containerName(object->type);
    if (name == nullptr || object->instance == nullptr)
        return true;
    if (std::strcmp(name, "dnn/cC") == 0) {
        // A later net of the same kind replaces an earlier one rather than being an error.
        dnnFreeType0(rom->dnn);
        rom->dnn = static_cast<dnnS8Net *>(takeInstance(object));
    } else if (std::strcmp(name, "nn/cnnC") == 0) {
        cnnFree(rom->cnn);
        rom->cnn = static_cast<cnnC *>(takeInstance(object));
    } else if (std::strcmp(name, "keyed/float") == 0) {
        return takeKeyedFloat(recog, static_cast<const keyed_float *>(object->instance));
    } else if (std::strcmp(name, "keyed/s32") == 0) {
        return takeKeyedS32(session, recog, walk, static_cast<const keyed_s32 *>(object->instance));
    } else if (std::strcmp(name, "keyed/object") == 0) {
        return takeKeyedObject(session, recog, walk, static_cast<const keyedRecord *>(object->instance));
    } else if (std::strcmp(name, "nn/descript2") == 0) {
        if (rom->names != nullptr)
            return fail(session, kFromFunc, "names object already exists") != 0;
        // This older names form is copied, so its instance stays with the record and is destroyed
        // with it.
        rom->names = namesCopy(static_cast<const nn_descript2 *>(object->instance));
        if (rom->names == nullptr)
            return fail(session, kFromFunc, "out of memory") != 0;
    } else if (std::strcmp(name, "nn/descript3") == 0) {
        if (rom->names != nullptr)
            return fail(session, kFromFunc, "names object already exists") != 0;
        rom->names = static_cast<nnNames *>(takeInstance(object));
    } else if (std::strcmp(name, "mfccdd/iconstant5") == 0 || std::strcmp(name, "mfccdd/iconstant6") == 0) {
        // Index 16 is the version digit just after "mfccdd/iconstant"; version 5 tables are
        // upgraded to the current form, while version 6 tables are taken as they are.
        imfccddTables *tables = name[16] == '5'
                                    ? imfccddUpgradeTables(static_cast<mfccdd_iconstant5 *>(takeInstance(object)))
                                    : static_cast<imfccddTables *>(takeInstance(object));
        if (tables == nullptr)
            return fail(session, kFromFunc, "out of memory") != 0;
        // On failure the front end has already put its reason in the session's error text, so only
        // the tables are released here.
        if (fexImfccddCreate(recog->fex, session->errorText, tables, 1) != FEX_OK) {
            imfccddFreeTables(tables);
            return false;
        }
    } else if (std::strcmp(name, "nn/durmodel") == 0) {
        nnDurationFree(rom->durations);
        rom->durations = static_cast<nnDuration *>(takeInstance(object));
    } else if (std::strcmp(name, "raw") == 0) {
        return takeRaw(session, recog, walk, static_cast<const raw *>(object->instance));
    }
    return true;
}

// The frame buffers for one pipe call of bufSamples samples plus the detector's delay d; false with the reason.
bool allocateFrames(qhvSession_t *session, const char *call, qhvRecog_t *recog, uint32_t delay)
{
    double frames = 0.0;
    // The capacity is a 16-bit signed count: a larger buffer would wrap it.
    if (!RecognizerRecord::pipeFrames(recog, delay, &frames) || !(frames <= kMaxFramesLimit))
        return fail(session, call, "audio buffer too large") != 0;
    recog->maxFrames = static_cast<int16_t>(frames);
    if (!RecognizerRecord::makeFrameBuffers(recog->fex, static_cast<uint32_t>(recog->maxFrames), &recog->energies,
                                            &recog->frames))
        return fail(session, call, "out of memory") != 0;
    return true;
}

// The detector is sized from the front end's feature dimension and frame period, so the front end
// must already exist. Only a null result is treated as failure; the error code it writes is not
// examined.
bool createDetector(qhvSession_t *session, const char *call, qhvRecog_t *recog)
{
    int32_t error = 0;
    recog->detector = efsdetCreate(5000, 750, 500, 10000, 200, 200, static_cast<uint16_t>(recog->fex->featureDim),
                                   300, 3000, &error, recog->fex->framePeriodMs, 0.4f, 0.2f);
    if (recog->detector == nullptr)
        return fail(session, call, "Error initializing speech detector") != 0;
    return true;
}

// Gives each filled slot the next running number and each empty slot kNone16: nets [A, empty, B]
// give the map [0, kNone16, 1].
void mapNnsv(qhvRecog_t *recog)
{
    uint16_t next = 0;
    for (uint32_t m = 0; m < recog->numNNSV1; ++m)
        recog->nnsvMap[m] = recog->nnsvNets[m] != nullptr ? next++ : kNone16;
}

// With the detector off the delay is 0 whatever was passed; with it on, kNone16 gives 500 ms and
// 200 gives 200 ms.
uint32_t detectorDelay(uint16_t sdetDelay, uint8_t useSdet)
{
    if (!useSdet)
        return 0;
    return sdetDelay == kNone16 ? kDefaultDetectorDelayMs : sdetDelay;
}

// The steps after the walk: front end, acoustic model, SNR flag, buffers, detector, output map, settings.
bool finishFromRecords(qhvSession_t *session, qhvRecog_t *recog, WalkState &walk, uint16_t sdetDelay,
                       uint8_t useSdet)
{
    qhvRecogRom_t *rom = recog->rom;
    featureExtractor *fex = recog->fex;
    if (walk.fbank != nullptr) {
        fbankTables *tables = walk.fbank;
        // The tables leave the walk before the front end is made, so they end up either owned by
        // the front end or released just below, and the caller's later release of walk.fbank sees
        // null.
        walk.fbank = nullptr;
        if (fexFbankCreate(fex, session->errorText, tables, 1, walk.contextBefore, walk.contextAfter) != FEX_OK) {
            fbankTablesFree(tables);
            return false;
        }
        if (walk.haveAgc)
            fexFbankSetFlag(fex, 1, walk.agc);
    }
    // When both model kinds are present, the compact one is used and the other is left unused.
    if (rom->cnn != nullptr) {
        if (fex->kind == FEX_KIND_NONE)
            return fail(session, kFromFunc, "No feature object found") != 0;
        // The network's input width must be one more than the feature dimension; 40 features need
        // an input width of 41.
        if (rom->cnn->sizes[0] != fex->featureDim + 1)
            return fail(session, kFromFunc, "Incompatible acoustic model 2") != 0;
        recog->cnn = cnnInit(rom->cnn);
        if (recog->cnn == nullptr)
            return fail(session, kFromFunc, "Error initializing acoustic model") != 0;
    } else {
        if (rom->dnn == nullptr)
            return fail(session, kFromFunc, "No acoustic model found") != 0;
        if (fex->kind == FEX_KIND_NONE)
            return fail(session, kFromFunc, "No feature object found") != 0;
        if (rom->dnn->layerCount == 0 || rom->dnn->layerSizes == nullptr ||
            rom->dnn->layerSizes[0] != fex->featureDim + 1)
            return fail(session, kFromFunc, "Incompatible acoustic model 3") != 0;
        recog->dnn = dnnEvalCreate(rom->dnn, nullptr, nullptr);
        if (recog->dnn == nullptr)
            return fail(session, kFromFunc, "Error initializing acoustic model") != 0;
    }
    RecognizerRecord::updateSnrTracking(recog);
    // The front end's rate is copied into the model so qhvRecogGetSampleRate can report it.
    rom->sampleRate = fex->sampleRate;
    // The buffers and the detector both depend on the front end built above, and the output map
    // needs the NNSV1 arrays filled by the walk.
    if (!allocateFrames(session, kFromFunc, recog, detectorDelay(sdetDelay, useSdet)))
        return false;
    if (useSdet && !createDetector(session, kFromFunc, recog))
        return false;
    recog->spotDelayMs = PHRASESPOT_DELAY_ASAP;
    mapNnsv(recog);
    if (!allocateSpeakerSettings(recog))
        return fail(session, kFromFunc, "out of memory") != 0;
    return true;
}

} // namespace RecognizerCreate

// The file is closed whatever the result, so the recognizer never keeps it; all parsing goes
// through qhvRecogCreateFromFunc.
extern "C" qhvRecog_t *qhvRecogCreateFromFile(qhvSession_t *session, const char *path, uint64_t bufSamples,
                                              uint16_t sdetDelay, uint8_t useSdet)
{
    if (session == nullptr)
        return nullptr;
    FILE *file = RecognizerRecord::openFile(session, "qhvRecogCreateFromFile", path);
    if (file == nullptr)
        return nullptr;
    qhvRecog_t *recog = qhvRecogCreateFromFunc(session, freadStatus, file, bufSamples, sdetDelay, useSdet);
    std::fclose(file);
    return recog;
}

extern "C" qhvRecog_t *qhvRecogCreateFromFunc(qhvSession_t *session,
                                              size_t (*readFn)(void *, size_t, size_t, void *, int *), void *stream,
                                              uint64_t bufSamples, uint16_t sdetDelay, uint8_t useSdet)
{
    using namespace RecognizerCreate;
    if (session == nullptr)
        return nullptr;
    // Cleared so a null list can be told apart: null with a message means the read failed, null
    // without one means an empty model, which later fails with "No acoustic model found".
    session->errorText[0] = 0;
    objectListNode *list = objReadFunc(session, readFn, stream);
    if (list == nullptr && session->errorText[0] != 0)
        return nullptr;
    qhvRecog_t *recog = newRecord();
    if (recog != nullptr)
        recog->fex = fexAlloc();
    if (recog == nullptr || recog->fex == nullptr) {
        // Also reached with a null recognizer when the first allocation failed.
        qhvRecogDestroy(recog);
        RecognizerRecord::freeObjectList(session, list);
        fail(session, kFromFunc, "out of memory");
        return nullptr;
    }
    recog->bufSamples = bufSamples;
    WalkState walk;
    bool ok = true;
    while (list != nullptr) {
        objectListNode *next = list->next;
        // After the first failure, the records left are still destroyed and freed node by node,
        // but no longer used.
        ok = ok && takeRecord(session, recog, walk, list->object);
        objectDestroy(session, list->object);
        qhvFree(list);
        list = next;
    }
    ok = ok && finishFromRecords(session, recog, walk, sdetDelay, useSdet);
    // Frees tables the walk decoded but never handed on, because a step failed earlier or the
    // finish step was not reached.
    fbankTablesFree(walk.fbank);
    if (!ok) {
        qhvRecogDestroy(recog);
        return nullptr;
    }
    return recog;
}

// The entry's compact model and front-end tables are checked, then the model is used in place
// instead of being read, so there is no record walk and no fbank or dense model here.
extern "C" qhvRecog_t *qhvRecogCreateFromStatic(qhvSession_t *session, const qhvRecogStaticTable *table,
                                                uint32_t index, uint64_t bufSamples, uint16_t sdetDelay,
                                                uint8_t useSdet)
{
    using namespace RecognizerCreate;
    if (session == nullptr)
        return nullptr;
    if (table == nullptr || index >= table->count || table->entries == nullptr ||
        table->entries[index] == nullptr || table->entries[index]->rom == nullptr) {
        fail(session, kFromStatic, "recognizer index is out of range");
        return nullptr;
    }
    const qhvRecogStaticEntry *entry = table->entries[index];
    const qhvRecogRom_t *model = entry->rom;
    if (model->cnn == nullptr) {
        fail(session, kFromStatic, "No acoustic model found");
        return nullptr;
    }
    if (entry->modelKind != QHV_MODEL_KIND_CNN) {
        fail(session, kFromStatic, "Incompatible acoustic model");
        return nullptr;
    }
    if (entry->tables == nullptr) {
        fail(session, kFromStatic, "No feature object found");
        return nullptr;
    }
    // Built directly rather than through newRecord, because this recognizer must not have a model
    // block of its own.
    auto *recog = static_cast<qhvRecog_t *>(dbMalloc(sizeof(qhvRecog_t)));
    if (recog == nullptr)
        return nullptr;
    std::memset(recog, 0, sizeof *recog);
    setDefaults(recog);
    // The entry's model is used in place; the shared flag keeps the recognizer from freeing any of it.
    recog->rom = const_cast<qhvRecogRom_t *>(model);
    recog->romBorrowed = 1;
    recog->bufSamples = bufSamples;
    // When cnnInit returns null, fail records the message; ok then follows fail's result.
    bool ok = (recog->cnn = cnnInit(model->cnn)) != nullptr || fail(session, kFromStatic,
                                                                      "Error initializing acoustic model") != 0;
    ok = ok && (recog->fex = fexAlloc()) != nullptr;
    // The front end is built from the entry's tables with a last argument of 0, where the file
    // path passes 1 for tables it has just taken over.
    ok = ok && fexImfccddCreate(recog->fex, session->errorText, entry->tables, 0) == FEX_OK;
    uint32_t delay = sdetDelay == kNone16 && useSdet ? kDefaultDetectorDelayMs : sdetDelay;
    ok = ok && allocateFrames(session, kFromStatic, recog, delay);
    ok = ok && (!useSdet || createDetector(session, kFromStatic, recog));
    if (ok) {
        recog->spotDelayMs = PHRASESPOT_DELAY_ASAP;
        mapNnsv(recog);
        return recog;
    }
    qhvRecogDestroy(recog);
    return nullptr;
}

// A recognizer with a model that holds only the sample rate, and with speaker settings: no front
// end, acoustic model, buffers or detector, and of the defaults only the member count.
extern "C" qhvRecog_t *qhvRecogCreateStub(qhvSession_t *session, uint64_t sampleRate)
{
    using namespace RecognizerCreate;
    if (session == nullptr)
        return nullptr;
    auto *recog = zeroed<qhvRecog_t>(1);
    if (recog == nullptr)
        return nullptr;
    recog->memberCount = 1;
    recog->rom = zeroed<qhvRecogRom_t>(1);
    if (recog->rom == nullptr || !allocateSpeakerSettings(recog)) {
        qhvRecogDestroy(recog);
        fail(session, "qhvRecogCreateStub", "out of memory");
        return nullptr;
    }
    recog->rom->sampleRate = sampleRate;
    return recog;
}

// Makes recogs[0] the head of a group: it gets a copy of the whole list, itself at index 0, and
// qhvRecogDestroy on the head then destroys the other members. Returns 1 on success, otherwise
// fail's result.
extern "C" int qhvRecogCreateHybrid(qhvSession_t *session, qhvRecog_t **recogs, void **pronuns, uint16_t count,
                                    const uint64_t *values1, const uint64_t *values2, const uint16_t *ids,
                                    qhvRecog_t **outRecog, void **outPronun)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvRecogCreateHybrid";
    if (count < 2)
        return fail(session, kCall, "Hybrid count must be greater than one");
    if (recogs == nullptr)
        return fail(session, kCall, "Recog object list not specified");
    if (recogs[0] == nullptr)
        return fail(session, kCall, "Recognition object is NULL");
    for (uint16_t k = 1; k < count; ++k)
        if (recogs[k] == nullptr || recogs[k] == recogs[0] || recogs[k]->memberCount > 1)
            return fail(session, kCall, "Recognition object is NULL");
    if (pronuns != nullptr && pronuns[0] == nullptr)
        return fail(session, kCall, "Pronunciation object is NULL");
    auto *members = static_cast<qhvRecog_t **>(dbMalloc(sizeof(qhvRecog_t *) * count));
    if (members == nullptr)
        return fail(session, kCall, "out of memory");
    std::memcpy(members, recogs, sizeof(qhvRecog_t *) * count);
    // The per-member values are set only when all three arrays are given, each indexed by member
    // position.
    if (values1 != nullptr && values2 != nullptr && ids != nullptr)
        for (uint16_t k = 0; k < count; ++k)
            recogs[k]->member = qhvRecogMember{values1[k], values2[k], ids[k]};
    qhvRecog_t *first = recogs[0];
    dbFree(first->members);
    first->members = members;
    first->memberCount = count;
    if (outRecog != nullptr)
        *outRecog = first;
    // The pronunciation object is not joined; the first one is only passed back as the group's.
    if (pronuns != nullptr && outPronun != nullptr)
        *outPronun = pronuns[0];
    return 1;
}

extern "C" void qhvRecogDestroy(qhvRecog_t *recog)
{
    using namespace RecognizerCreate;
    if (recog == nullptr)
        return;
    // The search outlives the recognizer and may serve another one from now on.
    if (recog->search != nullptr)
        recog->search->binder = nullptr;
    rcRelease(recog->seqAudio);
    rcRelease(recog->seqEnergies);
    rcRelease(recog->seqFrames);
    fexFreeBuffer(recog->energies);
    fexFreeArray(recog->frames);
    fexDestroy(recog->fex);
    // Starts at 1 because member 0 is the recognizer being destroyed.
    for (uint32_t k = 1; k < recog->memberCount && recog->members != nullptr; ++k)
        qhvRecogDestroy(recog->members[k]);
    dbFree(recog->members);
    dbFree(recog->keptAudio);
    cnnFreeBuffers(recog->cnn);
    dnnDestroy(recog->dnn);
    qhvRecogRom_t *rom = recog->rom;
    dbFree(recog->frameScratchA);
    dbFree(recog->frameScratchB);
    for (uint32_t k = 0; k < recog->resultCount; ++k)
        dbFree(recog->results[k]);
    dbFree(recog->results);
    freePathRecord(recog->spotPath);
    // The model is released only when this recognizer owns it: neither marked shared nor borrowed
    // from a static table.
    if (rom != nullptr && rom->shared == 0 && recog->romBorrowed == 0) {
        dnnFreeType0(rom->dnn);
        cnnFree(rom->cnn);
        namesFree(rom->names);
        nnDurationFree(rom->durations);
        freeLines(rom->lines1, rom->lineCount);
        freeLines(rom->lines2, rom->lineCount);
        dbFree(rom);
    }
    efsdetDestroy(recog->detector);
    dbFree(recog->wordAlignment);
    dbFree(recog->secondAlignment);
    RecognizerRecord::freeSampleConverter(recog->sampleConverter);
    if (recog->speaker != nullptr)
        Speaker_destroy(recog->speaker);
    cnnFreeBuffers(recog->speakerCnn);
    cnnFree(recog->speakerNet);
    dbFree(recog->speakerSettings);
    dbFree(recog->speakerSettingsSecond);
    snrDestroy(recog->snr);
    // Runs last, just before the record goes, because it reads the slot count and arrays in the
    // record.
    freeNnsv(recog);
    dbFree(recog);
}

// Replaces an owned dense model with a compact one converted from it. A shared or borrowed model
// is refused, and the conversion happens before anything is released, so a failed conversion
// leaves the recognizer as it was.
extern "C" int qhvRecogDowngradeToCnn(qhvSession_t *session, qhvRecog_t *recog)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvRecogDowngradeToCnn";
    if (recog == nullptr)
        return fail(session, kCall, "recog object not found");
    qhvRecogRom_t *rom = recog->rom;
    if (rom == nullptr)
        return fail(session, kCall, "recog ROM structure not found");
    if (rom->shared != 0 || recog->romBorrowed != 0)
        return fail(session, kCall, "no DNN available to downgrade");
    if (rom->dnn == nullptr)
        return fail(session, kCall, "no DNN available to downgrade");
    cnnC *cnn = dnnDowngradeToCnn(rom->dnn);
    if (cnn == nullptr)
        return fail(session, kCall, "failed to downgrade net");
    // The new compact network replaces the model; its scorer is made when the model is next initialised.
    cnnFreeBuffers(recog->cnn);
    recog->cnn = nullptr;
    cnnFree(rom->cnn);
    rom->cnn = cnn;
    dnnDestroy(recog->dnn);
    recog->dnn = nullptr;
    dnnFreeType0(rom->dnn);
    rom->dnn = nullptr;
    recog->cnn = cnnInit(cnn);
    return 1;
}

// On failure the result is fail's return value turned into a rate; otherwise it is the rate taken
// from the front end, or given to qhvRecogCreateStub.
extern "C" uint64_t qhvRecogGetSampleRate(qhvSession_t *session, const qhvRecog_t *recog)
{
    if (recog == nullptr || recog->rom == nullptr)
        return static_cast<uint64_t>(
            RecognizerRecord::fail(session, "qhvRecogGetSampleRate", "recog object not found."));
    return recog->rom->sampleRate;
}

extern "C" const char *qhvVersion(void)
{
    return "4.4.23";
}

// The text comes from getAccelerationText; no state of a recognizer or session is involved.
extern "C" const char *qhvGetAccelerated(void)
{
    return getAccelerationText();
}
