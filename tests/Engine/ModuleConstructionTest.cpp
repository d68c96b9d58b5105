// Building modules from class records, by class id and from wire ids; Set and Get calls; the class table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "InstalledClasses.h"
#include "support/TestEngine.h"
#include "support/TestModules.h"

namespace module_construction_test {

using kvetest::bitsOf;
using kvetest::TestEngine;

// A class of 6 public and no private variables, generic construction, no Set.
struct SixWords {
    ClassModule header;
    uint32_t v[6];
};
void idle(ClassModule *) {}
const kvetest::ClassRecord<6> kSixWordsClass = {
    {nullptr, 0xBEEFF010u, idle, IOMatchUpModule_Bypass, nullptr, nullptr, nullptr, 6, 0, 0}, {56, 60, 64, 68, 72, 76}};

// Generic construction copies each argument word into its public variable, places the wire pointer
// array right after the variable area, and stores the wire-count word in packed. The module gets
// id 3 because the two wires took ids 1 and 2.
TEST(ModuleConstruction, LaysOutHeaderVariablesAndWireArray)
{
    TestEngine engine;
    GenericWire *in = engine.wire(2, 32);
    GenericWire *out = engine.wire(2, 32);
    GenericWire *wires[] = {in, out};
    const uint32_t args[] = {1, 2, 3, 4, 5, 6};
    const uint32_t before = engine->heap1Used;
    int32_t status = KVE_OK;
    // The wire-count word 0x101 is read here as one input and one output, so the array holds two
    // wires.
    ClassModule *m = BaseClassModule_Constructor2(engine.get(), &kSixWordsClass.record, &status, 0x101, wires, 6, args);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(status, KVE_OK);
    // (2 wires + 6 variables) x 8 + header bytes, 8-aligned: the allocator adds a guard word and alignment room.
    EXPECT_EQ(engine->heap1Used - before, ((2 + 6) * 8 + KVE_MODULE_HEADER_SIZE + 4 + 8 + 3) / 4);
    const auto *s = reinterpret_cast<const SixWords *>(m);
    for (uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(s->v[k], k + 1);
    EXPECT_EQ(reinterpret_cast<char *>(m->wires), reinterpret_cast<char *>(m) + KVE_MODULE_HEADER_SIZE + 6 * 8);
    EXPECT_EQ(m->wires[0], in);
    EXPECT_EQ(m->wires[1], out);
    EXPECT_EQ(m->packed, 0x101u);
    EXPECT_EQ(m->process, &idle);
    EXPECT_EQ(m->objectId, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 8, 0u);
    EXPECT_EQ(engine->lastObject, reinterpret_cast<KVEObject *>(m));
    // Generic construction issues an id but does not enter the module in the lookup table.
    EXPECT_EQ(kve_fwLookupID(engine.get(), 3), nullptr) << "only construction by id registers the module";
}

// The case order gives the order of the checks: a failure already in status wins, then the
// argument count, then the wire-count word, then the wire pointers. The "state bits" case passes a
// null wire yet still reports KVE_E_BAD_ARGUMENT, so the word is checked before any wire.
TEST(ModuleConstruction, RefusesBadArgumentsAndPassesAnEarlierFailureThrough)
{
    TestEngine engine;
    GenericWire *w = engine.wire(1, 8);
    KVEObject *notAWire = reinterpret_cast<KVEObject *>(engine.layout(1, 1));
    GenericWire *mixed[] = {w, reinterpret_cast<GenericWire *>(notAWire)};
    GenericWire *withNull[] = {w, nullptr};
    // Seven zero words, so the same array serves both the argc 7 and the argc 6 cases.
    const uint32_t args[7] = {};
    struct Case {
        const char *what;
        int32_t statusOnEntry;
        uint32_t wireWord;
        GenericWire **wires;
        uint32_t argc;
        int32_t expected;
    } cases[] = {
        {"earlier failure passes through first", -79, 0x101, mixed, 7, -79},
        {"argument count differs", KVE_OK, 0x101, mixed, 7, KVE_E_ARG_COUNT},
        {"a wire pointer is a layout", KVE_OK, 0x101, mixed, 6, KVE_E_NOT_A_WIRE},
        {"a wire pointer is null", KVE_OK, 0x101, withNull, 6, KVE_E_NOT_A_WIRE},
        {"no wire array", KVE_OK, 0x1, nullptr, 6, KVE_E_NOT_A_WIRE},
        {"state bits in the wire-count word", KVE_OK, 0x01000001, withNull, 6, KVE_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        int32_t status = c.statusOnEntry;
        // Taken before each call to show that a refused construction issues no object id.
        const uint32_t objects = engine->lastObjectId;
        EXPECT_EQ(BaseClassModule_Constructor2(engine.get(), &kSixWordsClass.record, &status, c.wireWord, c.wires,
                                               c.argc, args),
                  nullptr)
            << c.what;
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_EQ(engine->lastObjectId, objects) << c.what;
    }
}

TEST(ModuleConstruction, AcceptsTheLargestWireCountWordGenerically)
{
    TestEngine engine;
    // 0xFF asks for 255 inputs and no outputs, the largest count one byte holds. The same wire
    // fills all 255 slots, and generic construction accepts the repeats.
    std::vector<GenericWire *> wires(255, engine.wire(1, 1));
    int32_t status = KVE_OK;
    const uint32_t args[6] = {};
    EXPECT_NE(BaseClassModule_Constructor2(engine.get(), &kSixWordsClass.record, &status, 0xFF, wires.data(), 6, args),
              nullptr);
    EXPECT_EQ(status, KVE_OK);
}

TEST(ModuleConstruction, ByClassIdRegistersTheModuleAndCallsSetWithAllBits)
{
    TestEngine engine;
    // Construction by class id enters the module in this table, so a table has to exist first.
    ASSERT_EQ(kve_fwcreateLookupTable(engine.get(), 16), KVE_OK);
    // Cleared so that the single entry checked below can only come from construction.
    kvetest::setLog().clear();
    GenericWire *in = engine.wire(2, 4);
    GenericWire *out = engine.wire(2, 4);
    int32_t status = KVE_OK;
    // The gain class takes a float gain and a channel count, and its private peak array is sized
    // from the count.
    ClassModule *m = engine.module(kvetest::kGainClassId, 0x101, {in, out}, {bitsOf(2.0f), 2}, &status);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(status, KVE_OK);
    EXPECT_EQ(kve_fwLookupID(engine.get(), m->objectId), reinterpret_cast<KVEObject *>(m));
    ASSERT_EQ(kvetest::setLog().size(), 1u);
    // The Set that construction runs gets KVE_MASK_ALL, not the mask of any one variable.
    EXPECT_EQ(kvetest::setLog()[0].mask, KVE_MASK_ALL);
    EXPECT_NE(reinterpret_cast<kvetest::GainModule *>(m)->peak, nullptr) << "the class constructor took its array";
}

TEST(ModuleConstruction, AFailingSetLeavesTheModuleBuiltWithTheSetStatus)
{
    TestEngine engine;
    ASSERT_EQ(kve_fwcreateLookupTable(engine.get(), 16), KVE_OK);
    int32_t status = KVE_OK;
    // This class's Set returns its first argument as the status: -20 in two's complement.
    ClassModule *m = engine.module(kvetest::kFailingSetClassId, 0, {}, {static_cast<uint32_t>(-20)}, &status);
    ASSERT_NE(m, nullptr);
    // The Set status reaches the caller, but the module stays linked and registered.
    EXPECT_EQ(status, -20);
    EXPECT_EQ(engine->lastObject, reinterpret_cast<KVEObject *>(m));
    EXPECT_EQ(kve_fwLookupID(engine.get(), m->objectId), reinterpret_cast<KVEObject *>(m));
}

TEST(ModuleConstruction, AFailedClassConstructorCutsItsObjectsFromListAndLookupTable)
{
    // A small heap lets the 30-word margins below run out partway through construction.
    kvetest::EngineOptions options;
    options.heapWords = 256;
    TestEngine engine(options);
    ASSERT_EQ(kve_fwcreateLookupTable(engine.get(), 8), KVE_OK);
    GenericWire *in = engine.wire(100, 1);
    GenericWire *out = engine.wire(100, 1);
    // Recorded before construction so the test can check that the cut restores this exact tail.
    KVEObject *tail = engine->lastObject;
    // The gain module's header fits, its 100-channel private array does not.
    engine->heap1Used = engine->heap1Size - 30;
    engine->heap2Used = engine->heap2Size - 30;
    engine->heap3Used = engine->heap3Size - 30;
    int32_t status = KVE_OK;
    EXPECT_EQ(engine.module(kvetest::kGainClassId, 0x101, {in, out}, {bitsOf(1.0f), 100}, &status), nullptr);
    EXPECT_EQ(status, KVE_E_HEAPS_FULL);
    EXPECT_EQ(engine->lastObject, tail);
    EXPECT_EQ(tail->next, nullptr);
    // The wires hold ids 1 and 2 and the cut module held 3. The counter is not rolled back, so the
    // next object gets 4.
    EXPECT_EQ(engine->lastObjectId, 3u) << "the cut module's id stays issued";
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    // Id 3 is no longer found in the table, so the cut removed the entry that construction by id
    // had made.
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 3, &o, &cls), KVE_E_END_OF_LIST) << "no lookup entry survives the cut";
}

TEST(ModuleConstruction, FromWireIdsChecksClassWireCountAndEveryId)
{
    TestEngine engine;
    // These take ids 1 and 2 and the layout takes 3, which the id lists below depend on.
    engine.wire(2, 4);
    engine.wire(2, 4);
    engine.layout(1, 1);
    const uint32_t gainArgs[] = {bitsOf(1.0f), 2};
    struct Case {
        const char *what;
        uint32_t classId;
        uint32_t wireWord;
        std::vector<uint32_t> ids;
        int32_t expected;
    } cases[] = {
        {"unknown class", 0xBEEF0999u, 0x101, {1, 2}, KVE_E_CLASS_NOT_FOUND},
        {"more than 64 wires", kvetest::kGainClassId, 0x2121, std::vector<uint32_t>(66, 1), KVE_E_NOT_A_LAYOUT},
        {"unknown wire id", kvetest::kGainClassId, 0x101, {1, 9}, KVE_E_END_OF_LIST},
        {"id of a layout", kvetest::kGainClassId, 0x101, {1, 3}, KVE_E_NOT_A_WIRE},
        {"good", kvetest::kGainClassId, 0x101, {1, 2}, KVE_OK},
    };
    for (const Case &c : cases) {
        int32_t status = KVE_OK;
        ClassModule *m =
            ClassModule_Constructor2(engine.get(), c.classId, &status, c.wireWord, c.ids.data(), 2, gainArgs);
        EXPECT_EQ(status, c.expected) << c.what;
        // Only the good case returns a module. Every refusal returns null together with its
        // status.
        EXPECT_EQ(m != nullptr, c.expected == KVE_OK) << c.what;
    }
    // Starts from a failure so the call is shown to build nothing and to keep that status.
    int32_t status = KVE_E_NOT_A_WIRE;
    const uint32_t ids[] = {1, 2};
    EXPECT_EQ(ClassModule_Constructor2(engine.get(), kvetest::kGainClassId, &status, 0x101, ids, 2, gainArgs), nullptr);
    EXPECT_EQ(status, KVE_E_NOT_A_WIRE) << "a failure on entry passes through";
}

TEST(ModuleConstruction, SetAndGetCallsReachTheClassOrReportTheObject)
{
    TestEngine engine;
    GenericWire *in = engine.wire(1, 4);
    ClassModule *gain = engine.module(kvetest::kGainClassId, 0x101, {in, engine.wire(1, 4)}, {bitsOf(1.0f), 1});
    kvetest::setLog().clear();
    // A null module passed to Set is accepted and does nothing.
    EXPECT_EQ(ClassModule_Set(nullptr, KVE_MASK_ALL), KVE_OK);
    EXPECT_EQ(kve_fwSetCall2(engine.get(), gain->objectId, 0x100), KVE_OK);
    // The gain class has no Get function, so the call returns KVE_OK without reaching any class
    // code.
    EXPECT_EQ(kve_fwGetCall2(engine.get(), gain->objectId, 0x100), KVE_OK) << "no Get: nothing to call";
    EXPECT_EQ(kve_fwSetCall2(engine.get(), in->objectId, 0x100), KVE_E_NOT_A_MODULE);
    EXPECT_EQ(kve_fwSetCall2(engine.get(), 99, 0x100), KVE_E_ID_NOT_FOUND);
    // Of all the calls above, only the Set by the gain module's id reached the class, with its own
    // mask 0x100.
    ASSERT_EQ(kvetest::setLog().size(), 1u);
    EXPECT_EQ(kvetest::setLog()[0].mask, 0x100u);
}

TEST(ModuleConstruction, EveryEntryThatRunsModuleCodeMakesItsInstanceTheOneAtWork)
{
    TestEngine engine;
    // A second engine is made the one at work before each entry, so a logged atWork equal to
    // engine proves that the entry switched instances itself.
    TestEngine other;
    GenericWire *in = engine.wire(1, 4);
    // The two wires take ids 1 and 2, so the module is object 3, which the lambdas below write in
    // directly.
    ClassModule *gain = engine.module(kvetest::kGainClassId, 0x101, {in, engine.wire(1, 4)}, {bitsOf(1.0f), 1});
    // Member 8 is the gain class's first public variable and member 10 its private peak array.
    const uint32_t gainValue = KVE_MEMBER_ADDRESS(gain->objectId, 8);
    const uint32_t peaks = KVE_MEMBER_ADDRESS(gain->objectId, 10);
    uint32_t word = 0;
    struct Entry {
        const char *what;
        // A plain function pointer accepts only lambdas that capture nothing, so the addresses
        // arrive as parameters and the id as a literal.
        void (*call)(KVEInstance *, uint32_t, uint32_t, uint32_t *);
    } entries[] = {
        {"Set by id", [](KVEInstance *e, uint32_t, uint32_t, uint32_t *) { kve_fwSetCall2(e, 3, 0x100); }},
        {"value write with Set",
         [](KVEInstance *e, uint32_t a, uint32_t, uint32_t *) { kve_fwSetValueSetCall(e, a, 0, 0x100, 0, 0); }},
        {"array write with Set",
         [](KVEInstance *e, uint32_t, uint32_t p, uint32_t *w) { kve_fwSetValuesSetCall(e, p, 0, 0x100, 1, w, 0); }},
        {"deferred Set",
         [](KVEInstance *e, uint32_t, uint32_t, uint32_t *) {
             g_pKVE_instance = e; // modules raise the request from their own code, with their instance at work
             // The request only marks the module. The Set runs at the tick below, after
             // g_pKVE_instance has been cleared.
             kve_fwRequestDeferredSet(reinterpret_cast<ClassModule *>(e->lastObject));
             g_pKVE_instance = nullptr;
             kve_fwTick(e);
         }},
        {"teardown", [](KVEInstance *e, uint32_t, uint32_t, uint32_t *) { kve_fwDestroy(e); }},
    };
    for (const Entry &entry : entries) {
        kvetest::setLog().clear();
        g_pKVE_instance = other.get();
        entry.call(engine.get(), gainValue, peaks, &word);
        ASSERT_FALSE(kvetest::setLog().empty()) << entry.what;
        // Every entry, teardown included, must switch the instance at work to the engine that owns
        // the module before the class code runs.
        EXPECT_EQ(kvetest::setLog().back().atWork, engine.get()) << entry.what;
    }
}

TEST(ModuleConstruction, ClassListingReportsTableEntries)
{
    TestEngine engine;
    uint32_t id = 0, count = 0;
    EXPECT_EQ(kve_fwGetCIModuleCount(engine.get()), kvetest::kTestClassCount);
    // On success the call returns the class id itself as its status and also writes it to id.
    EXPECT_EQ(kve_fwGetCIModuleInfo(engine.get(), 0, &id, &count), static_cast<int32_t>(kvetest::kGainClassId));
    EXPECT_EQ(id, kvetest::kGainClassId);
    // The gain class's count word holds 2 public variables in the low half and 1 private variable
    // in the high half.
    EXPECT_EQ(count, 2u | (1u << 16));
    // Index kTestClassCount is one past the last entry and is refused.
    EXPECT_EQ(kve_fwGetCIModuleInfo(engine.get(), kvetest::kTestClassCount, &id, &count), KVE_E_CLASS_INDEX);
    EXPECT_EQ(LookupModuleClass(engine.get(), 0xBEEF0999u), nullptr);
}

// The library's own table: its classes stand in the fixed table order, once each, and every record's offsets
// follow the instance layout (public words from the header on, private pointers 8-aligned after them).
TEST(ClassTable, HoldsInstalledClassesInTableOrderWithConsistentRecords)
{
    std::set<uint32_t> seen;
    size_t position = 0;
    for (uint32_t i = 0; i < g_module_descriptor_count; ++i) {
        const ModClassDescriptor *c = g_module_descriptor_table[i];
        ASSERT_NE(c, nullptr);
        EXPECT_GE(c->classId, KVE_CLASS_MODULE_FIRST);
        EXPECT_LE(c->classId, KVE_CLASS_MODULE_LAST);
        EXPECT_TRUE(seen.insert(c->classId).second) << std::hex << c->classId << " twice";
        // position only moves forward, so the descriptor table must follow kInstalledClasses in
        // the same order, with no class from outside that list.
        while (position < std::size(kvetest::kInstalledClasses) &&
               kvetest::kInstalledClasses[position].classId != c->classId)
            ++position;
        ASSERT_LT(position, std::size(kvetest::kInstalledClasses))
            << "class " << std::hex << c->classId << " is out of table order or not an installed class";
        EXPECT_NE(c->process, nullptr);
        EXPECT_NE(c->bypass, nullptr);
        EXPECT_EQ(c->setState, nullptr);
        EXPECT_EQ(c->reserved, 0u);
        const uint32_t pub = kve_ClassPublicCount(c);
        const uint32_t all = kve_ClassVariableCount(c);
        // The float mask must carry no bits past the last variable. Shifting a 32-bit word by 32
        // or more is undefined, so classes with that many variables are not checked.
        if (all < 32) {
            EXPECT_EQ(c->floatMask >> all, 0u) << "float bits past the variables";
        }
        const uint32_t *offsets = kve_ClassVariableOffsets(c);
        // Rounds the end of the public words up to 8. With a header of 56 bytes and 3 public words
        // this gives (56 + 12 + 7) & ~7 = 72.
        const uint32_t firstPrivate = (KVE_MODULE_HEADER_SIZE + 4 * pub + 7) & ~7u;
        for (uint32_t k = 0; k < all; ++k)
            EXPECT_EQ(offsets[k], k < pub ? KVE_MODULE_HEADER_SIZE + 4 * k : firstPrivate + 8 * (k - pub))
                << "class " << std::hex << c->classId << " variable " << std::dec << k;
    }
    // The table carries a null entry just past its last class.
    EXPECT_EQ(g_module_descriptor_table[g_module_descriptor_count], nullptr);
}

} // namespace module_construction_test
