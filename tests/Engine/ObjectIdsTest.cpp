// Object ids, the lookup table, renumbering and walking the object list.
#include <gtest/gtest.h>

#include "support/TestEngine.h"
#include "support/TestModules.h"

namespace object_ids_test {

using kvetest::TestEngine;

// Ids come from one counter that wires, modules and layouts share, so the two wires, the module
// and the layout get 1 to 4 in the order they are made. After kve_fwDestroy the counter starts
// again, and the next wire is id 1 once more.
TEST(ObjectIds, AreIssuedInCreationOrderAndRestartAfterDestroy)
{
    TestEngine engine;
    GenericWire *a = engine.wire(2, 32);
    GenericWire *b = engine.wire(2, 32);
    ClassModule *m = engine.module(kvetest::kGainClassId, 0x101, {a, b}, {kvetest::bitsOf(1.0f), 2});
    ClassLayout *l = engine.layout(4, 1);
    EXPECT_EQ(a->objectId, 1u);
    EXPECT_EQ(b->objectId, 2u);
    EXPECT_EQ(m->objectId, 3u);
    EXPECT_EQ(l->objectId, 4u);
    // A table of 8 slots is made so that destroy is seen to free it and set its size to 0, as well
    // as emptying both object lists.
    ASSERT_EQ(kve_fwcreateLookupTable(engine.get(), 8), KVE_OK);

    kve_fwDestroy(engine.get());
    EXPECT_EQ(engine->lookupTable, nullptr);
    EXPECT_EQ(engine->lookupSize, 0u);
    EXPECT_EQ(engine->firstObject, nullptr);
    EXPECT_EQ(engine->firstLayout, nullptr);
    EXPECT_EQ(engine.wire(1, 8)->objectId, 1u);
}

// With a 4-slot table, ids 1 to 4 are answered from the table and id 5 is past it. After id 3 is
// renumbered to 30005, kve_fwLookupID no longer finds 3 but does find 30005, still the third wire.
TEST(ObjectIds, LookupTableServesLowIdsAndTheRenumberedRange)
{
    TestEngine engine;
    // The table exists before any wire is made. The lookups below expect ids 1 to 4 to be in it.
    ASSERT_EQ(kve_fwcreateLookupTable(engine.get(), 4), KVE_OK);
    GenericWire *w[6];
    for (auto &x : w)
        x = engine.wire(1, 8);
    EXPECT_EQ(kve_fwLookupID(engine.get(), 1), reinterpret_cast<KVEObject *>(w[0]));
    EXPECT_EQ(kve_fwLookupID(engine.get(), 4), reinterpret_cast<KVEObject *>(w[3]));
    EXPECT_EQ(kve_fwLookupID(engine.get(), 5), nullptr) << "ids above N have no slot";

    EXPECT_EQ(kve_fwSetInstanceID(engine.get(), 3, 30005), KVE_OK);
    EXPECT_EQ(kve_fwLookupID(engine.get(), 3), nullptr);
    EXPECT_EQ(kve_fwLookupID(engine.get(), 30005), reinterpret_cast<KVEObject *>(w[2]));
    // Id 5 has no slot, yet renumbering it succeeds, so kve_fwSetInstanceID finds objects without
    // needing the table.
    EXPECT_EQ(kve_fwSetInstanceID(engine.get(), 5, 30099), KVE_OK) << "past the last slot";

    KVEObject *o = nullptr;
    uint32_t cls = 0;
    // kve_fwGetObjectByID also hands back the class code through cls. For a wire that code is
    // KVE_CLASS_WIRE.
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 30099, &o, &cls), KVE_OK) << "found by walking the list";
    EXPECT_EQ(o, reinterpret_cast<KVEObject *>(w[4]));
    EXPECT_EQ(cls, KVE_CLASS_WIRE);
    // After the renumbering the old id 5 matches nothing. On failure the object pointer is set to
    // null, not left as it was.
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 5, &o, &cls), KVE_E_END_OF_LIST);
    EXPECT_EQ(o, nullptr);
}

// The cases are checked in this order. Asking for an id that is already taken gives
// KVE_E_ID_IN_USE even when that id is below 30000, so 1 -> 2 does not report ID_TOO_LOW. 29999 is
// one under the floor. A source id of 7 does not exist. Then 30000 itself is accepted, and a
// second object moving to it is refused.
TEST(ObjectIds, RenumberingRefusesTakenLowAndUnknownIds)
{
    TestEngine engine;
    engine.wire(1, 8);
    engine.wire(1, 8);
    struct Case {
        uint32_t from, to;
        int32_t status;
    } cases[] = {
        {1, 2, KVE_E_ID_IN_USE},      // taken, even below 30000
        {1, 29999, KVE_E_ID_TOO_LOW}, //
        {7, 30000, KVE_E_ID_NOT_FOUND},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kve_fwSetInstanceID(engine.get(), c.from, c.to), c.status) << c.from << " -> " << c.to;
    ASSERT_EQ(kve_fwSetInstanceID(engine.get(), 1, 30000), KVE_OK);
    EXPECT_EQ(kve_fwSetInstanceID(engine.get(), 2, 30000), KVE_E_ID_IN_USE);
}

// The list walk is bounded: a list that loops, or a counter lower than the objects walked, ends it
// with KVE_E_ID_COUNTER instead of a match or END_OF_LIST.
TEST(ObjectIds, LookupOnABrokenListStopsWithTheCounterCode)
{
    TestEngine engine;
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 1, &o, &cls), KVE_E_END_OF_LIST) << "empty list";

    GenericWire *a = engine.wire(1, 8);
    GenericWire *b = engine.wire(1, 8);
    b->next = reinterpret_cast<KVEObject *>(a); // a cycle: the walk must still end
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 9, &o, &cls), KVE_E_ID_COUNTER);
    b->next = nullptr;
    // With the loop broken but lastObjectId set to 0, even id 1, which exists, is refused. The
    // limit therefore comes from the counter and not from the loop itself.
    engine->lastObjectId = 0;
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 1, &o, &cls), KVE_E_ID_COUNTER);
}

// kve_fwGetFirstObject2 takes the engine and reports END_OF_LIST while nothing exists.
// kve_fwGetFirstObject takes no engine, yet returns this engine's wire first and then the layout,
// in creation order. The last object ends the walk with a null next. A null object gives
// NOT_AN_OBJECT, and its class type is 0.
TEST(ObjectIds, ListWalkReportsEachClassAndEndsWithANullNext)
{
    TestEngine engine;
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    EXPECT_EQ(kve_fwGetFirstObject2(engine.get(), &o, &cls), KVE_E_END_OF_LIST);
    engine.wire(1, 8);
    engine.layout(1, 1);
    ASSERT_EQ(kve_fwGetFirstObject(&o, &cls), KVE_OK);
    EXPECT_EQ(cls, KVE_CLASS_WIRE);
    KVEObject *next = nullptr;
    ASSERT_EQ(kve_fwGetNextObject(o, &next, &cls), KVE_OK);
    EXPECT_EQ(cls, KVE_CLASS_LAYOUT);
    EXPECT_EQ(kve_fwGetNextObject(next, &o, &cls), KVE_E_END_OF_LIST);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(kve_fwGetNextObject(nullptr, &o, &cls), KVE_E_NOT_AN_OBJECT);
    EXPECT_EQ(kve_fwGetClassType(nullptr), 0u);
}

// A 64-word heap cannot hold 1000 slots. The failed table leaves size 0 and a null pointer, and id
// 1 is still found, by walking the object list.
TEST(ObjectIds, LookupTableFailureLeavesLookupsToTheListWalk)
{
    kvetest::EngineOptions options;
    options.heapWords = 64;
    TestEngine engine(options);
    EXPECT_EQ(kve_fwcreateLookupTable(engine.get(), 1000), KVE_E_HEAPS_FULL);
    EXPECT_EQ(engine->lookupSize, 0u);
    EXPECT_EQ(engine->lookupTable, nullptr);
    GenericWire *w = engine.wire(1, 1);
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    EXPECT_EQ(kve_fwGetObjectByID(engine.get(), 1, &o, &cls), KVE_OK);
    EXPECT_EQ(o, reinterpret_cast<KVEObject *>(w));
}

} // namespace object_ids_test
