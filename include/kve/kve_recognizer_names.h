/* The recognizer's names objects: the output categories of an acoustic model (entries with their state lists), its
 * id map, alias ids and name texts, the checksum that ties searches, duration models and speaker records to one names
 * object, and the score completion over the object's whole id space. C linkage; exported like the calls of
 * kve_recognizer.h. Every block comes from dbMalloc and goes back with dbFree. */
#ifndef KVE_RECOGNIZER_NAMES_H
#define KVE_RECOGNIZER_NAMES_H

#include <kve/kve_recognizer_runtime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stored records "nn/descript3" (current form, entries "nn/triphone"), "nn/descript2" (earlier form, entries
 * "nn/phone") and "nn/map"; their fields are declared with the other registered records. */
typedef struct nnNames nnNames;
typedef struct nn_descript2 nn_descript2;
typedef struct nnNamesEntry nnNamesEntry;
typedef struct nn_phone nn_phone;
typedef struct nnNamesMap nnNamesMap;

/* Entry types: plain, or carrying three square tables (entry count x entry count each) in array T. */
enum { NAMES_ENTRY_PLAIN = 0, NAMES_ENTRY_TABLES = 3 };
/* An empty place in a group's member list. */
#define NAMES_NO_ID 65535u
/* The stored checksum that tells a reader to skip the comparison. */
#define NAMES_CRC_UNCHECKED 0xDEADBEEFu

/* 1 when the object can be trusted: every non-zero count has its array, every entry's name offset starts a
 * NUL-terminated name inside text A, alias targets and the alias and trailing id ranges lie below the phone count.
 * 0 otherwise (null included). Objects read from a file pass through here before they are combined, pruned or
 * checksummed. */
int32_t namesValid(const nnNames *names);

/* CRC-32 (polynomial 0xDEADBEEF, most significant bit first, from 0, no final inversion) over 16-bit units: entry,
 * map and phone counts, the bytes of text B, each entry's first, third and fourth values with its arrays A, B and
 * T, then each map's three values. Text A, each entry's second value and its name offset are not covered. Assumes
 * a valid object; null gives 0. */
uint32_t namesCrc(const nnNames *names);
/* The same over only the maps whose second and third values are both non-zero, their number standing in for the
 * map count; the checksum speaker records store. */
uint32_t namesCrcEx(const nnNames *names);

/* A new current-form object from an earlier-form one: entries keep their counts, values, name offsets and arrays A
 * and B and get the plain type without array T; everything else is copied. Null for null or without memory. */
nnNames *namesCopy(const nn_descript2 *old);
/* A deep copy; null for null or without memory. */
nnNames *namesClone(const nnNames *names);
/* A deep copy of an earlier-form object; null for null or without memory. */
nn_descript2 *namesCloneShared(const nn_descript2 *old);
/* The earlier form of a current-form object. An entry of any type but plain cannot be carried over: the reason goes
 * to standard output and the result is null. Null also for null or without memory. */
nn_descript2 *namesDowngrade(const nnNames *names);
/* Replaces the three tables of every table entry whose tables are each one value per row (P), one value (Q) and
 * one value per column (R) by array A = P's first column, array B = R's first row and first value = Q's value,
 * making it plain. Returns the number of entries so simplified (0 for null). */
uint32_t namesSimplifyTables(nnNames *names);
/* A new object holding a's entries, then b's, with their names in a new text A, and both objects' maps; the rest
 * comes from a (see the definition for the rules). A null a gives a copy of b, a null b a copy of a. Null when
 * either object fails namesValid, a map's phone is missing from the result (the reason on standard output), the
 * entry or map count would pass 65535, or without memory. */
nnNames *namesCombine(const nnNames *a, const nnNames *b);
/* Frees the object and every block it holds; null does nothing. */
void namesFree(nnNames *names);
void namesFreeShared(nn_descript2 *old);

/* Marks id and the ids it stands for in marks (one byte per id below the phone count) and returns id, or an alias's
 * target. Ids at or above the phone count are passed over; a null marks array or an id already marked returns id
 * at once. An alias marks its target; a group id marks its members (and their alias targets) in every entry list
 * that defines it. */
uint16_t namesMarkRelated(uint16_t id, const nnNames *names, uint8_t *marks);

/* Completes a score vector (one float per id below the phone count) in place: aliases take their targets' scores,
 * trailing ids the trailing scores (or defaultScore when null), group ids the greater of defaultScore and their
 * members' scores. Wanted flags (one byte per id, or null) limit the aliases and groups set. Ids at or above the
 * phone count are passed over. Returns scores. */
float *nnExpandScores(float *scores, const nnNames *names, const uint8_t *wanted, const float *trailing,
                      float defaultScore);

#ifdef __cplusplus
}
#endif

#endif
