/* Command packets and stored layouts: the packet interpreter, the layout-file and layout-array loaders, the layout
 * cipher and the platform hooks the library answers itself. */
#ifndef KVE_PACKET_H
#define KVE_PACKET_H

#include <stdint.h>
#include <stdio.h>

#include <kve/kve_engine.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Packet word 0: opcode in bits 0-7, length in words (check word included) in bits 16-31. */
#define KVE_PACKET_OPCODE(w0) ((w0) & 0xFFu)
#define KVE_PACKET_LENGTH(w0) ((w0) >> 16)
#define KVE_PACKET_WORD0(opcode, length) (((uint32_t)(length) << 16) | (uint32_t)(opcode))

/* Packet opcodes. Each name is the opcode's name in the protocol's opcode table with the "cmd" prefix written as
 * KVE_OP_ (cmdSetCall is KVE_OP_SET_CALL). Opcodes that share a row of the table behave identically: the first of
 * them carries the row's name, the others that name with their own number appended (46, a twin of 4, is
 * KVE_OP_GET_CLASS_TYPE_46). Opcodes the interpreter does not recognise (answered with KVE_E_BAD_OPCODE) have no
 * name. */
enum {
    KVE_OP_SET_CALL = 1,
    KVE_OP_GET_CALL = 2,
    KVE_OP_GET_CLASS_TYPE = 4,
    KVE_OP_GET_PIN_TYPE = 5,
    KVE_OP_CREATE_WIRE = 6,
    KVE_OP_BIND_IO_TO_WIRE = 7,
    KVE_OP_FETCH_VALUE = 8,
    KVE_OP_SET_VALUE = 9,
    KVE_OP_GET_HEAP_COUNT = 10,
    KVE_OP_GET_HEAP_SIZE = 11,
    KVE_OP_DESTROY = 12,
    KVE_OP_GET_CLASS_COUNT = 13,
    KVE_OP_GET_CLASS_INFO = 14,
    KVE_OP_CREATE_MODULE = 15,
    KVE_OP_CREATE_LAYOUT = 16,
    KVE_OP_SET_MODULE_STATE = 19,
    KVE_OP_GET_MODULE_STATE = 20,
    KVE_OP_PUMP_MODULE = 21,
    KVE_OP_PUMP_LAYOUT = 22,
    KVE_OP_GET_FIRST_OBJECT = 23,
    KVE_OP_GET_NEXT_OBJECT = 24,
    KVE_OP_GET_FIRST_IO = 25,
    KVE_OP_GET_NEXT_IO = 26,
    KVE_OP_START = 27,
    KVE_OP_STOP = 28,
    KVE_OP_FETCH_VALUES = 29,
    KVE_OP_SET_VALUES = 30,
    KVE_OP_GET_SIZEOF_INT = 31,
    KVE_OP_GET_FIRST_FILE = 32,
    KVE_OP_GET_NEXT_FILE = 33,
    KVE_OP_OPEN_FILE = 34,
    KVE_OP_READ_FILE = 35,
    KVE_OP_WRITE_FILE = 36,
    KVE_OP_CLOSE_FILE = 37,
    KVE_OP_DELETE_FILE = 38,
    KVE_OP_EXECUTE_FILE = 39,
    KVE_OP_ERASE_FLASH = 40,
    KVE_OP_GET_TARGET_INFO = 41,
    KVE_OP_GET_FILE_SYSTEM_INFO = 42,
    KVE_OP_GET_PROFILE_VALUES = 43,
    KVE_OP_RESET_FILE_SYSTEM = 44,
    KVE_OP_GET_CLASS_TYPE_46 = 46,
    KVE_OP_ADD_MODULES_TO_LAYOUT = 47,
    KVE_OP_SET_VALUE_48 = 48,
    KVE_OP_TICK = 54,
    KVE_OP_PUMP_BLOCK = 58,
    KVE_OP_SET_VALUE_SET_CALL = 60,
    KVE_OP_SET_VALUES_SET_CALL = 61,
    KVE_OP_GET_CALL_FETCH_VALUE = 62,
    KVE_OP_GET_CALL_FETCH_VALUES = 63,
    KVE_OP_SET_POINTER = 77,
    KVE_OP_CREATE_LOOKUP_TABLE = 81,
    KVE_OP_UPDATE_LOOKUP_TABLE = 82,
    KVE_OP_DEREF_POINTER = 84,
    KVE_OP_GET_WIRE_TYPE = 85,
    KVE_OP_SET_INSTANCE_ID = 86,
    KVE_OP_NOP = 87,
    KVE_OP_NOP_90 = 90,
    KVE_OP_NOP_92 = 92,
    KVE_OP_STOP_DESTROY = 93,
    KVE_OP_GET_TARGET_INFO_94 = 94,
    KVE_OP_FETCH_VALUES_98 = 98,
    KVE_OP_GET_CALL_FETCH_VALUES_99 = 99,
    KVE_OP_SET_VALUES_100 = 100,
    KVE_OP_SET_VALUES_SET_CALL_101 = 101,
    KVE_OP_FETCH_VALUE_102 = 102,
    KVE_OP_GET_CALL_FETCH_VALUE_103 = 103,
    KVE_OP_SET_VALUE_104 = 104,
    KVE_OP_SET_VALUE_SET_CALL_105 = 105,
    KVE_OP_PRE_PUMP = 108,
    KVE_OP_DESTROY_LAYOUT = 110,
    KVE_OP_ECHO = 111,
    KVE_OP_EXECUTE_ARRAY = 112
};

/* Words of the loaders' own packet buffers, and of the scratch that holds an embedded packet array. */
#define KVE_LOADER_BUFFER_WORDS 264u
#define KVE_EMBEDDED_ARRAY_WORDS 200u

/* Enciphered layout streams: an unenciphered magic word, a 64-word header block, then 64-word body blocks. */
#define KVE_CIPHER_MAGIC 0x7A6B5C4Du
#define KVE_CIPHER_BLOCK_WORDS 64u

/* ---- Packet interpreter ---- */
void kve_fwPacketInit(uint32_t *buffer, uint32_t capacity);
void kve_fwGetPacketInfo(uint32_t **buffer, uint32_t *capacity);
int32_t kve_fwPacketProcess(KVEInstance *instance);

/* ---- Layout files and arrays ---- */
/* Runs a layout file's packets on the instance in order, until the end of the stream or the first failing packet.
 * key: null reads a plain stream, else the key string it was enciphered under (`kve_layout --key`). 0 at the end of
 * the stream (an empty file, or an enciphered one that ends after its header or at a 64-word block, is a success
 * that builds what it holds); -43 when the file cannot be opened; -95 for a stream not enciphered under the key or
 * cut inside a block; else the failing packet's status, its word offset in errorOffset (may be null; 0 on success).
 * The packets before a failure stay in effect; a load adds to what the instance holds. Traces its path to standard
 * error. */
int32_t BinaryLoadSinglePrivate(KVEInstance *instance, const char *path, uint32_t *errorOffset, const char *key);
int32_t BinaryLoadSingle(KVEInstance *instance, const char *path, uint32_t *errorOffset);
/* The same for a stream of `words` 32-bit words held in memory; errorOffset is written only on failure. */
int32_t kve_fwPacketExecuteArrayPrivate(KVEInstance *instance, const uint32_t *array, uint32_t words,
                                        uint32_t *errorOffset, const char *key);
int32_t kve_fwPacketExecuteArray(KVEInstance *instance, const uint32_t *array, uint32_t words,
                                 uint32_t *errorOffset);
int32_t BinaryLoadPrivate(const char *path, uint32_t *errorOffset, const char *key);
int32_t BinaryLoad(const char *path, uint32_t *errorOffset);

/* The process-wide file reader and key, for programs that read or write stored streams themselves. g_key is the
 * cipher key of these calls (word 0 least significant): init_key sets it, every xxteaex call advances it. The
 * loaders keep a key of their own per load and never touch it. */
extern uint32_t g_key[4];
void init_read(void);
void init_key(const char *key);
void xxteaex(uint32_t *words, int32_t n);
int32_t sGetNextCommand(uint32_t *packet, uint32_t *consumed, FILE *file, int32_t enciphered);

/* ---- File-system calls: the engine has no file system; these give fixed answers ---- */
int32_t kve_fwResetFileSystem(void);
int32_t kve_fwGetFirstFile(uint32_t *entry);
int32_t kve_fwGetNextFile(uint32_t *entry);
int32_t kve_fwOpenFile(const uint32_t *name, uint32_t mode, uint32_t *handle);
int32_t kve_fwWriteFile(uint32_t handle, const uint32_t *data, uint32_t count);
int32_t kve_fwReadFile(uint32_t handle, uint32_t *data, uint32_t *count);
int32_t kve_fwCloseFile(void);
int32_t kve_fwDeleteFile(const uint32_t *name);
int32_t kve_fwExecuteFile(const uint32_t *name);
int32_t GetFileSystemInfo(uint32_t *info);
int32_t GetNextCommand(void);
int32_t kve_fwEraseFlash(void);
int32_t kve_fwReadFileMem(uint32_t address, uint32_t *data, uint32_t count);
int32_t kve_fwGetFileMemStartingAddress(uint32_t *address);
void *kve_fwFindFile(const uint32_t *name);
uint32_t kve_fwGetFileAttribute(const uint32_t *entry);
int32_t kve_pltInitFileSystem(void);
uint32_t kve_pltGetFlashEraseTime(void);

/* ---- Platform hooks answered inside the library ---- */
int32_t kve_pltPacketProcess(void);
void *kve_pltGetCore(void *context, uint32_t ownerTag);

#ifdef __cplusplus
}
#endif

#endif
