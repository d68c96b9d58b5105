// A C++ header (C++17 or later): the library interface, a class a host creates through KVELibraryFactory and
// drives the engine through. The order of the operations below is the object's binary interface and never changes.
// A C host drives the engine through the calls of kve_engine.h and kve_packet.h.
#ifndef KVE_KVELIB_H
#define KVE_KVELIB_H

#include <cstdint>

// The largest block size and channel counts CreateEx accepts: the engine's target information keeps the block
// size in 12 bits and each channel count in 8, and CreateEx refuses larger values with -67 rather than cut them.
enum : uint32_t {
    KVELIB_MAX_BLOCK_SIZE = 4095,
    KVELIB_MAX_CHANNELS = 255
};

// The 32-bit value type of the interface: a float or an integer, passed as its bits.
union _Sample {
    float f;
    int32_t i;
    uint32_t u;
};

class CKVELib {
public:
    // Destroys the engine, if any, and the object.
    virtual ~CKVELib() = default;
    // Average layout time per pump, in 100-ns ticks; 0.0 before the first timed pump.
    virtual double AverageCycles() = 0;
    // Pumps counted since the last ClearMeasure.
    virtual uint64_t PumpCount() = 0;
    // Sets the pump count and the summed layout time to zero.
    virtual void ClearMeasure() = 0;
    // The library's version text, "KVELib V1.5".
    virtual const char *GetLibraryVersion() = 0;
    // Chooses the wires whose buffers (member 3) the pump writes and reads, by object id, and a layout to run alone
    // (0: every layout, each at its clock divider). An id of 0 leaves the pump without that address.
    virtual void SetLayoutAddresses(uint32_t inputId, uint32_t outputId, uint32_t layoutId) = 0;
    // Whether an engine exists.
    virtual bool IsCreated() = 0;
    // CreateEx with the defaults: no profiling, blocks of 32 frames, two input and two output channels.
    virtual int32_t Create(const char *name, float f1, float f2) = 0;
    // Frees the engine; refused with -67 while a command or layout load of this object runs (from a start or stop
    // callback), so that the running command finishes on a live engine.
    virtual int32_t Destroy() = 0;
    // Writes inputCount words into the input object's buffer, runs the layouts that are due (or the one chosen with
    // SetLayoutAddresses), serves at most one deferred Set and reads outputCount words from the output object's
    // buffer; the read's status. Until SetLayoutAddresses the addresses are 0x1003 and 0x2003, the buffers of
    // objects 1 and 2. -90 when an address is 0 (an id of 0 given to SetLayoutAddresses), -91 without an engine;
    // output zeroed with -93 while not started and -26 without a layout; -67, before anything runs, for a null
    // array with a count or a count beyond the object's buffer.
    virtual int32_t PumpAudio(const _Sample *input, _Sample *output, uint32_t inputCount, uint32_t outputCount) = 0;
    // PinPropsEx without the input's sample rate.
    virtual int32_t PinProps(uint32_t *inputSize, uint32_t *inputChannels, uint32_t *inputComplex,
                             uint32_t *inputWireId, uint32_t *outputSize, uint32_t *outputChannels,
                             uint32_t *outputComplex, uint32_t *outputWireId) = 0;
    // The value at a member address (object id << 12 | member index, | 0x800 to read where the member points) after
    // the owning module's Get; status (may be null) receives 0, or -18 for an id no object has, -82 for a member
    // index the object lacks, -91 without an engine, the value then 0.
    virtual _Sample FetchValue(uint32_t address, int32_t *status) = 0;
    // Writes the value at a member address and calls the owning module's Set with the mask 0x7FFFFFFF; Set's
    // result, or the address's status as FetchValue gives it, nothing written. A class whose Set acts only on the
    // mask of one variable takes that variable through command 60 (SendCommand) with its mask, 1 << (8 + k).
    virtual int32_t SetValue(uint32_t address, _Sample value) = 0;
    // Copies count words from element `offset` of the array a member points to, after the module's Get.
    virtual int32_t FetchValues(uint32_t address, uint32_t count, _Sample *values, uint32_t offset) = 0;
    // Copies count words to element `offset` of the array a member points to, then calls the module's Set.
    virtual int32_t SetValues(uint32_t address, uint32_t count, const _Sample *values, uint32_t offset) = 0;
    // Loads an enciphered layout file under the library's key; the loader's status, and the word offset of a
    // failing packet in errorOffset (may be null; 0 on success). -67 for a null or empty name, -91 without an
    // engine, -43 when the file cannot be opened, -95 when it is not enciphered under the library's key, else the
    // status of the first packet that fails. A load adds to what the engine holds: a second layout's stream names
    // the ids a fresh engine gives, so it fails at its first pin binding with -89 (the packets before it stay in
    // effect); Destroy and CreateEx before loading another. The end of the stream is success: an empty file, or
    // one cut after its header or at a 64-word block, loads what it holds with 0, and PinPropsEx tells whether a
    // layout came; a file cut inside a block fails with -95.
    virtual int32_t LoadKvxFile(const char *fileName, uint32_t *errorOffset) = 0;
    // Loads an enciphered layout held in memory, as LoadKvxFile does (-67 for a null array or a count of 0);
    // errorOffset is written only on failure.
    virtual int32_t LoadKvxMem(const uint32_t *words, uint32_t count, uint32_t *errorOffset) = 0;
    // Runs one command packet and writes its reply over it; 0 whatever the packet's own status (in the reply), -67
    // for a buffer shorter than its packet, -91 without an engine.
    virtual int32_t SendCommand(uint32_t *buffer, uint32_t length) = 0;
    // The real-time clock in 100-ns units, truncated to 32 bits.
    virtual uint32_t GetCycles() = 0;
    // Whether a start command has started the engine (and no stop command stopped it since).
    virtual bool IsStarted() = 0;
    // The size field, channel count, complex flag and id of the first wire bound to the input pin and of the first
    // bound to the output pin (zeros for an unbound pin), and the input wire's sample rate in whole Hz, truncated
    // (may be null); 1, 0 without a layout (outputs untouched), -91 without an engine.
    virtual int32_t PinPropsEx(uint32_t *inputSize, uint32_t *inputChannels, uint32_t *inputComplex,
                               uint32_t *inputWireId, uint32_t *outputSize, uint32_t *outputChannels,
                               uint32_t *outputComplex, uint32_t *outputWireId, uint32_t *inputRate) = 0;
    // Creates the engine with its pins and heaps: blockSize frames per block and the channel counts of the input
    // and output pin (0 takes 32, 2 and 2). profiling times layouts and modules (AverageCycles stays 0.0 without).
    // name (its first 8 characters), f1, f2 and number13 (1 to 8192, 0 takes 4105) are kept in the engine's target
    // information, which command 41 reads back, and used by nothing else. -92 when one exists; -67 for a null name,
    // one that starts with a tab, or values over the limits above; -66 without memory for the heaps.
    virtual int32_t CreateEx(const char *name, float f1, float f2, bool profiling, uint32_t blockSize,
                             uint32_t number13, uint32_t inputChannels, uint32_t outputChannels) = 0;
    // The host's callbacks for start and stop commands, called with context from the command that starts or stops.
    virtual void SetStartStopCallbacks(void *context, void (*start)(void *), void (*stop)(void *)) = 0;
    // Sets KVE_SEARCH_PATH, the directories where the recognizer modules look for their files.
    virtual void SetSearchPath(const char *directories) = 0;
};

// A new library object without an engine; the host deletes it. Its calls may come from any thread; every object of
// the process takes one lock, so two objects' calls run one at a time.
extern "C" CKVELib *KVELibraryFactory();

#endif
