// TableLookupV2: TableLookup whose table comes from the heap list `tableHeap`.
#include "Modules/Standard/Delays.h"

namespace {

using namespace kve::kit;
using namespace kve::shapes;
using namespace kve::delays;

// The instance of the class. It matches TableLookup's fields, so the shared lookupBody and
// lookupSet can work on it, with tableHeap added before the table pointer.
struct TableLookupV2Module {
    ClassModule header;
    uint32_t tableSize;
    uint32_t interpolationType;
    float minX;
    float maxX;
    float divisor;
    // The heap list that the table is allocated from.
    uint32_t tableHeap;
    float *table;
};

constexpr std::array<Variable, 7> kVariables = {
    KVE_VARIABLE(TableLookupV2Module, tableSize, UInt),  KVE_VARIABLE(TableLookupV2Module, interpolationType, UInt),
    KVE_VARIABLE(TableLookupV2Module, minX, Float),      KVE_VARIABLE(TableLookupV2Module, maxX, Float),
    KVE_VARIABLE(TableLookupV2Module, divisor, Float),   KVE_VARIABLE(TableLookupV2Module, tableHeap, UInt),
    // Sized by tableSize in the heap list tableHeap: the constructor allocates it.
    KVE_ARRAY(TableLookupV2Module, table, FloatArray, fixedLength(0)),
};

// Tells withOwnArray where to store the table pointer, how many floats it holds (tableSize), and
// which heap list to take it from (tableHeap).
OwnArray table(ClassModule *m)
{
    auto *s = reinterpret_cast<TableLookupV2Module *>(m);
    return {&s->table, s->tableSize, s->tableHeap};
}

} // namespace

// The constructor is withOwnArray with one input and one output, which allocates the table.
// Process and Set are the same templates TableLookup uses.
extern "C" constinit const ClassRecord<7> kve_modTableLookupV2Class =
    makeClass<7>(0xBEEF08DDu,
                 {withOwnArray<&kve_modTableLookupV2Class, 1, 1, table>, oneToOne<lookupBody<TableLookupV2Module>>,
                  IOMatchUpModule_Bypass,
                  lookupSet<TableLookupV2Module, kVariables>},
                 kVariables);
