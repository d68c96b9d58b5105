// The per-type-code codec operations behind the container walkers, and the helpers they share.
#pragma once

#include <kve/kve_recognizer_runtime.h>

#include <cstdint>

// The walkers' per-field steps and the registry lookup behind containerFind.
extern "C" {

/* The record (a new zeroed one when record is null) with every field initialised; null on failure. keep: array
 * blocks already held stay when their count is non-zero. */
void *containerCreate(qhvSession_t *session, const containerDescriptor *type, void *record, int keep);
/* One field's codec, skipped when its bit is already set in done[field], the bit set on success. done may be null
 * for a single call outside a walk (nothing skipped then). */
int containerInitField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                       void *record, int keep);
int containerEncodeField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                         const void *record, uint8_t *out, int64_t *position);
int containerDecodeField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                         void *record, const uint8_t *in, int64_t end, int64_t *position);
/* Adds the field's encoded size to *size. */
int containerFieldSize(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                       const void *record, uint64_t *size);
/* True for the inline codes whose aux1 is their element count (0, 2, 4, 6, 8, 11). */
int fieldTypeIsFixed(uint32_t type);
}

extern "C" {

typedef int (*fieldInitOp)(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                           void *record, int keep);
typedef int (*fieldFreeOp)(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                           void *record);
typedef int (*fieldEncodeOp)(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                             const void *record, uint8_t *out, int64_t *position);
typedef int (*fieldDecodeOp)(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                             void *record, const uint8_t *in, int64_t end, int64_t *position);
typedef int (*fieldSizeOp)(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                           const void *record, uint64_t *size);
typedef void *(*fieldGetOp)(const containerDescriptor *type, int32_t field, void *record);

// Six operations per type code; init and free are null for the codes that own nothing outside the record.
typedef struct fieldCodec {
    fieldInitOp init;
    fieldFreeOp free;
    fieldEncodeOp encode;
    fieldDecodeOp decode;
    fieldSizeOp size;
    fieldGetOp get;
} fieldCodec;

extern const fieldCodec fieldCodecTable[FIELD_TYPE_COUNT];

// Replaces the session's error text with "<operation> failed: Invalid object data": input that ends before the
// field it should hold, or whose counts and dimensions disagree with the bytes that follow.
void containerReportInvalidData(qhvSession_t *session, const char *operation);

// Replaces the session's error text with a message of the walkers' own.
void containerReportError(qhvSession_t *session, const char *message);
}
