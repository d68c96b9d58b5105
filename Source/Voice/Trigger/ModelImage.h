// Checks a wake-word model image and parses it into a vtlSModelConfig in place: the records point into the image, so
// it stays where it is, unchanged, for as long as a decoder built from it lives. Nothing outside the image is read:
// every field is checked against the end of the image and of the chunk it sits in before it is read.
//
// Return codes: 0 success; 8 an unsupported chunk version, a table value outside 16 bits or a missing record;
// 9 an invalid image; 10 an image or chunk header off the 4-byte grid.
#pragma once

#include <cstdint>

#include "Voice/Trigger/ModelRecords.h"

extern "C" {

// Reads the chunk header at *position, which must lie on the 4-byte grid with 12 bytes before `end`; on success
// *position moves past it and *index is the chunk's row of the chunk table.
int32_t vtlLoadModelChunkHeader(vtlSModelChunkHeader *header, const uint8_t **position, const uint8_t *end,
                                int32_t *index);

// The version text of the model, from the image's first chunk, which must be VTLM.
int32_t vtlModelGetVersion(const void *image, uint64_t size, const char **version);

// The decoder kind the first HSSP (HMM/SVM) or MTSP (multi-target) chunk at the top level names.
int32_t vtlModelGetDecoderType(const void *image, uint64_t size, vtlEDecoderType *type);

// Checks the whole image and fills the config from it.
int32_t vtlModelWWCfgInit(vtlSModelConfig *config, const void *image, uint64_t size);

// Chunk parsers: each reads its payload from `payload` up to `end` (the end of its chunk as declared) and reports
// the bytes it took in *consumed, which the caller compares with the chunk's declared size.
int32_t vtlDnnCfgInit(vtlSDnnConfig *config, const uint8_t *payload, const uint8_t *end, int32_t version,
                      int32_t *consumed);
int32_t vtlFeatConfigInit(vtlSFeatConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed);
int32_t vtlScorerConfigInit(vtlSScorerConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed);
int32_t vtlHmmSvmSpotterCfgInit(vtlSHmmSvmSpotterConfig *config, const uint8_t *payload, const uint8_t *end,
                                int32_t *consumed);
int32_t vtlLoadSymbolTableConfig(vtlSSymbolTableConfig *config, const uint8_t *payload, const uint8_t *end,
                                 int32_t *consumed);
int32_t vtlKeywordHmmCfgInit(vtlSKeywordHmmConfig *config, const uint8_t *payload, const uint8_t *end,
                             int32_t *consumed);
int32_t vtlSingleHmmCfgInit(vtlSSingleHmmConfig *config, const uint8_t *payload, const uint8_t *end,
                            int32_t *consumed);
int32_t vtlSvmCfgInit(vtlSSvmConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed);
int32_t vtlMultiTargetDnnSpotterCfgInit(vtlSMultiTargetDnnSpotterConfig *config, const uint8_t *payload,
                                        const uint8_t *end, int32_t version, int32_t *consumed);

} // extern "C"
