// Moving a search network onto a grown copy of its acoustic model: every state gets an acoustic output of its own,
// so that each state's output row can later be trained on its own. Where states share an output the later ones get
// new outputs behind the model's real ones; the names object gains their units (the aliases and special units move
// behind them) and the output layer gains a copy of each shared row.
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer_network_tools.h>

#include <cstdio>
#include <cstring>

namespace remap
{
namespace
{

constexpr uint32_t kLastUnit = 65533; // unit values above it mean "no unit"

// What the sweep over the states decided: k new outputs from n on, each with the old output it copies and the state
// it was made for.
struct Plan {
    uint32_t n;
    uint32_t k;
    uint32_t *source;
    uint32_t *state;
};

// The copies under construction; each is freed unless handed to the caller.
struct Copies {
    searchfC *net;
    nnNames *names;
    cnnC *cnn;
    dnnS8Net *dnn;
};

void freeCopies(Copies *c)
{
    freeSearchNet(c->net);
    namesFree(c->names);
    cnnFree(c->cnn);
    dnnFreeType0(c->dnn);
    *c = Copies{};
}

template <typename T> void clearOut(T **out)
{
    if (out != nullptr)
        *out = nullptr;
}

// The name of unit u of a valid names object ("" for an offset outside text B or an unterminated name).
const char *unitName(const nnNames *names, uint32_t u)
{
    const int32_t at = names->phoneValues[u];
    if (at < 0 || uint32_t(at) >= names->textBLength ||
        std::memchr(names->textB + at, 0, names->textBLength - uint32_t(at)) == nullptr)
        return "";
    return reinterpret_cast<const char *>(names->textB + at);
}

// The name of a phone (entry) in text A ("" when it is outside text A).
const char *phoneName(const nnNames *names, uint32_t p)
{
    const int32_t at = names->entries[p].nameOffset;
    if (at < 0 || uint32_t(at) >= names->textALength ||
        std::memchr(names->textA + at, 0, names->textALength - uint32_t(at)) == nullptr)
        return "";
    return reinterpret_cast<const char *>(names->textA + at);
}

// A unit after k units are put in at n: units from n up to the old unit count move up k; "no unit" values and
// values past the old units stay.
uint16_t movedUnit(uint16_t unit, uint32_t n, uint32_t units, uint32_t k)
{
    return unit >= n && unit < units ? static_cast<uint16_t>(unit + k) : unit;
}

void moveUnits(uint16_t *values, uint32_t count, uint32_t n, uint32_t units, uint32_t k)
{
    for (uint32_t i = 0; values != nullptr && i < count; ++i)
        values[i] = movedUnit(values[i], n, units, k);
}

// True when names, network and acoustic model describe one model: a network a decoder accepts on one names object
// whose CRC (unless unchecked) and output count (real outputs, then the special ones) are the names object's, and a
// DNN whose output layer has a row per real output.
bool inputsFit(const searchfC *net, const nnNames *names, const cnnC *cnn, const dnnS8Net *dnn)
{
    if (!searchNetValid(net) || !namesValid(names) || net->NNN != 1)
        return false;
    if (net->blockCrc[0] != NAMES_CRC_UNCHECKED && net->blockCrc[0] != namesCrc(names))
        return false;
    if (net->nOutputs != uint32_t(names->firstAliasId) + names->trailingIdCount)
        return false;
    if (cnn != nullptr)
        return cnnCValid(cnn) != 0;
    return dnnS8NetValid(dnn) && dnn->layerCount > 0 && dnn->layerSizes[dnn->layerCount - 1] == names->firstAliasId;
}

// Sweeps the states in order: the first state on a real output keeps it, every later one gets the next new output.
// Special outputs (at or above n) have no row in the acoustic model and stay shared. False without memory.
bool planOutputs(const searchfC *net, uint32_t n, Plan *plan)
{
    *plan = Plan{n, 0, nullptr, nullptr};
    uint8_t *used = static_cast<uint8_t *>(dbMalloc(n > 0 ? n : 1));
    if (net->S > 0) {
        plan->source = static_cast<uint32_t *>(dbMalloc(net->S * sizeof(uint32_t)));
        plan->state = static_cast<uint32_t *>(dbMalloc(net->S * sizeof(uint32_t)));
    }
    if (used == nullptr || (net->S > 0 && (plan->source == nullptr || plan->state == nullptr))) {
        dbFree(used);
        dbFree(plan->source);
        dbFree(plan->state);
        *plan = Plan{};
        return false;
    }
    std::memset(used, 0, n > 0 ? n : 1);
    for (uint32_t s = 0; s < net->S; ++s) {
        const uint32_t o = net->models[net->stateModel[s]].output;
        if (o >= n)
            continue;
        if (used[o] != 0) {
            plan->source[plan->k] = o;
            plan->state[plan->k] = s;
            ++plan->k;
        }
        used[o] = 1;
    }
    dbFree(used);
    return true;
}

// The output state s ends with under the plan: a new one, or its own moved behind the new ones when special.
uint32_t plannedOutput(const searchfC *net, const Plan &plan, uint32_t s)
{
    for (uint32_t j = 0; j < plan.k; ++j)
        if (plan.state[j] == s)
            return plan.n + j;
    const uint32_t o = net->models[net->stateModel[s]].output;
    return o >= plan.n ? o + plan.k : o;
}

// True when every count and index the plan raises stays within its 16-bit field.
bool planFits(const searchfC *net, const nnNames *names, const Plan &plan)
{
    if (uint32_t(names->phoneCount) + plan.k > kLastUnit + 1 || uint32_t(net->nOutputs) + plan.k > UINT16_MAX ||
        uint32_t(net->nModels) + plan.k > UINT16_MAX)
        return false;
    for (uint32_t m = 0; m < net->nModels; ++m)
        if (net->models[m].svOutput >= plan.n && uint32_t(net->models[m].svOutput) + plan.k > UINT16_MAX)
            return false;
    return true;
}

void printCenters(const nnNames *names)
{
    std::printf("ORIGINAL MODEL CENTER STATES:\n");
    for (uint32_t p = 0; p < names->entryCount; ++p)
        std::printf("center[%s] = %d\n", phoneName(names, p), names->entries[p].value0);
}

void printSweep(const searchfC *net, const Plan &plan)
{
    std::printf("OLD NUM MODEL: %u\n", plan.n);
    std::printf("NEW NUM MODEL: %u\n", plan.n + plan.k);
    for (uint32_t s = 0; s < net->S; ++s)
        std::printf("state %2u : model %2u  newModel %2u\n", s, net->models[net->stateModel[s]].output,
                    plannedOutput(net, plan, s));
}

void printNames(const char *title, const nnNames *names)
{
    std::printf("%s Names: S = %d, A = %d, T = %d, E = %d\n", title, names->phoneCount, names->firstAliasId,
                names->trailingIdCount, names->aliasCount);
}

// Prints each moved left, context-independent and right unit of every phone.
void printMovedPhones(const nnNames *names, const Plan &plan)
{
    static const char *const kSides[3] = {"L", "center", "R"};
    for (uint32_t p = 0; p < names->entryCount; ++p) {
        const nnNamesEntry &e = names->entries[p];
        const uint16_t *lists[3] = {e.arrayA, &e.value0, e.arrayB};
        const uint32_t counts[3] = {e.arrayA != nullptr ? e.countA : 0u, 1u, e.arrayB != nullptr ? e.countB : 0u};
        for (uint32_t side = 0; side < 3; ++side)
            for (uint32_t i = 0; i < counts[side]; ++i)
                if (movedUnit(lists[side][i], plan.n, names->phoneCount, plan.k) != lists[side][i])
                    std::printf("moving phone %u = %s %s state from %d by %u\n", p, phoneName(names, p), kSides[side],
                                lists[side][i], plan.k);
    }
}

void printNonRealUnits(const nnNames *names, uint32_t n)
{
    std::printf("non real states: %u\n", names->phoneCount - n);
    if (names->phoneCount <= n)
        return;
    uint32_t bytes = 0;
    for (uint32_t u = n; u < names->phoneCount; ++u)
        bytes += uint32_t(std::strlen(unitName(names, u))) + 1;
    std::printf("first non-real state: '%s' at %u\n", unitName(names, n), n);
    std::printf("nonrealstatenamesLen : %u\n", bytes);
}

// Text B with the new units' names appended ("<source name>:NEW<output>"), and the unit table with their offsets put
// in at n. False without memory (names unchanged).
bool addUnitNames(nnNames *names, const Plan &plan, int32_t verbosity)
{
    uint64_t length = names->textBLength;
    for (uint32_t j = 0; j < plan.k; ++j)
        length += uint64_t(std::snprintf(nullptr, 0, "%s:NEW%u", unitName(names, plan.source[j]), plan.n + j)) + 1;
    if (length > INT32_MAX)
        return false;
    uint8_t *text = static_cast<uint8_t *>(dbMalloc(static_cast<size_t>(length)));
    int32_t *values = static_cast<int32_t *>(dbMalloc((names->phoneCount + plan.k) * sizeof(int32_t)));
    if (text == nullptr || values == nullptr) {
        dbFree(text);
        dbFree(values);
        return false;
    }
    if (names->textBLength > 0)
        std::memcpy(text, names->textB, names->textBLength);
    uint32_t at = names->textBLength;
    for (uint32_t u = 0; u < plan.n; ++u)
        values[u] = names->phoneValues[u];
    for (uint32_t j = 0; j < plan.k; ++j) {
        char *name = reinterpret_cast<char *>(text + at);
        const int written = std::snprintf(name, static_cast<size_t>(length - at), "%s:NEW%u",
                                          unitName(names, plan.source[j]), plan.n + j);
        if (verbosity > 0)
            std::printf("creating name '%s' based on state idx %u\n", name, plan.state[j]);
        values[plan.n + j] = static_cast<int32_t>(at);
        at += uint32_t(written) + 1;
    }
    for (uint32_t u = plan.n; u < names->phoneCount; ++u)
        values[u + plan.k] = names->phoneValues[u];
    dbFree(names->textB);
    dbFree(names->phoneValues);
    names->textB = text;
    names->textBLength = at;
    names->phoneValues = values;
    return true;
}

// Grows the copied names object by the plan's units: every unit reference past the real outputs moves up k, the new
// units' names go into text B, and the unit and output counts rise by k. False without memory.
bool growNames(nnNames *names, const Plan &plan, int32_t verbosity)
{
    if (verbosity > 0) {
        printNames("Old", names);
        printNonRealUnits(names, plan.n);
        printMovedPhones(names, plan);
    }
    if (!addUnitNames(names, plan, verbosity))
        return false;
    const uint32_t units = names->phoneCount;
    for (uint32_t p = 0; p < names->entryCount; ++p) {
        nnNamesEntry &e = names->entries[p];
        e.value0 = movedUnit(e.value0, plan.n, units, plan.k);
        moveUnits(e.arrayA, e.countA, plan.n, units, plan.k);
        moveUnits(e.arrayB, e.countB, plan.n, units, plan.k);
        moveUnits(e.arrayT, e.countT, plan.n, units, plan.k);
    }
    moveUnits(names->aliasTable, names->aliasCount, plan.n, units, plan.k);
    names->phoneCount = static_cast<uint16_t>(units + plan.k);
    names->firstAliasId = static_cast<uint16_t>(names->firstAliasId + plan.k);
    if (verbosity > 0) {
        printNames("New", names);
        std::printf("New Names:\n");
        for (uint32_t j = 0; j < plan.k; ++j)
            std::printf("\t%u : %s\n", plan.n + j, unitName(names, plan.n + j));
    }
    return true;
}

// Points the copied network at the grown names object: special and verification outputs move up k, each remapped
// state gets a model entry of its own (its old entry on the new output, a verification output equal to the old
// output following it), and the CRC is the new names object's. False without memory.
bool remapNetwork(searchfC *net, const nnNames *names, const Plan &plan, int32_t verbosity)
{
    const uint32_t count = uint32_t(net->nModels) + plan.k;
    searchModel *models = static_cast<searchModel *>(dbMalloc(count * sizeof(searchModel)));
    if (models == nullptr)
        return false;
    for (uint32_t m = 0; m < net->nModels; ++m) {
        models[m] = net->models[m];
        if (models[m].output >= plan.n)
            models[m].output = static_cast<uint16_t>(models[m].output + plan.k);
        if (models[m].svOutput >= plan.n)
            models[m].svOutput = static_cast<uint16_t>(models[m].svOutput + plan.k);
    }
    for (uint32_t j = 0; j < plan.k; ++j) {
        const uint32_t s = plan.state[j], m = net->nModels + j;
        const uint16_t output = static_cast<uint16_t>(plan.n + j);
        models[m] = models[net->stateModel[s]];
        if (models[m].svOutput == models[m].output)
            models[m].svOutput = output;
        if (verbosity > 0)
            std::printf("state needs mapping: %u, modelIdx: %u, model: %d -> %d\n", s, m, models[m].output, output);
        models[m].output = output;
        net->stateModel[s] = static_cast<uint16_t>(m);
    }
    dbFree(net->models);
    net->models = models;
    net->nModels = static_cast<uint16_t>(count);
    net->nOutputs = static_cast<uint16_t>(net->nOutputs + plan.k);
    net->blockCrc[0] = namesCrc(names);
    return true;
}

// Appends a copy of each source row to the copied DNN's output layer. False when the network tools refuse.
bool growModel(dnnS8Net *dnn, const Plan &plan, int32_t verbosity)
{
    if (verbosity > 0) {
        std::printf("duplicating nodes: ");
        for (uint32_t j = 0; j < plan.k; ++j)
            std::printf("%u ", plan.source[j]);
        std::printf("\n");
    }
    return dnnAddOutputStates(dnn, plan.source, plan.k) != DNN_ADD_OUTPUTS_REFUSED;
}

// The caller's arguments: a code from REMAP_NO_INPUT to REMAP_MAP_CONFLICT with its message, or REMAP_OK.
int32_t argumentsFault(const searchfC *net, const nnNames *names, const cnnC *cnn, const dnnS8Net *dnn,
                       searchfC **netOut, nnNames **namesOut, cnnC **cnnOut, dnnS8Net **dnnOut, uint32_t **modelMap,
                       uint32_t *mapLength)
{
    if (net == nullptr || names == nullptr || (cnn == nullptr && dnn == nullptr)) {
        std::printf("called getNewModel() with NULL pointer(s) (1)\n");
        return REMAP_NO_INPUT;
    }
    if (netOut == nullptr || namesOut == nullptr) {
        std::printf("called getNewModel() with NULL pointer(s) (2)\n");
        return REMAP_NO_OUTPUT;
    }
    if (cnn != nullptr && dnn != nullptr) {
        std::printf("called getNewModel() with two acoustic model inputs\n");
        return REMAP_TWO_MODELS;
    }
    if (cnn != nullptr && cnnOut == nullptr) {
        std::printf("called getNewModel() with NULL cnn acoustic model output\n");
        return REMAP_NO_MODEL_OUTPUT;
    }
    if (dnn != nullptr && dnnOut == nullptr) {
        std::printf("called getNewModel() with NULL dnn acoustic model output\n");
        return REMAP_NO_MODEL_OUTPUT;
    }
    if ((modelMap == nullptr) != (mapLength == nullptr)) {
        std::printf("called getNewModel() with conflicting input for modelMap\n");
        return REMAP_MAP_CONFLICT;
    }
    return REMAP_OK;
}

// REMAP_REFUSED with its message.
int32_t refuse(const char *why)
{
    std::printf("getNewModel(): %s\n", why);
    return REMAP_REFUSED;
}

} // namespace
} // namespace remap

extern "C" {

int32_t getNewModel(int32_t verbosity, const void *reserved, const searchfC *net, const nnNames *names,
                    const cnnC *cnnModel, const dnnS8Net *dnnModel, searchfC **netOut, nnNames **namesOut,
                    cnnC **cnnOut, dnnS8Net **dnnOut, uint32_t **modelMap, uint32_t *mapLength)
{
    (void)reserved;
    remap::clearOut(netOut);
    remap::clearOut(namesOut);
    remap::clearOut(cnnOut);
    remap::clearOut(dnnOut);
    remap::clearOut(modelMap);
    if (mapLength != nullptr)
        *mapLength = 0;
    const int32_t fault =
        remap::argumentsFault(net, names, cnnModel, dnnModel, netOut, namesOut, cnnOut, dnnOut, modelMap, mapLength);
    if (fault != REMAP_OK)
        return fault;
    if (!remap::inputsFit(net, names, cnnModel, dnnModel))
        return remap::refuse("network, names object and acoustic model do not fit together");

    remap::Copies copies{cloneSearchNet(net), namesClone(names), nullptr, nullptr};
    if (cnnModel != nullptr)
        copies.cnn = dnnQuantClone(cnnModel);
    else
        copies.dnn = dnnCloneLayerSizes(dnnModel);
    remap::Plan plan{};
    if (copies.net == nullptr || copies.names == nullptr || (copies.cnn == nullptr && copies.dnn == nullptr) ||
        !remap::planOutputs(net, names->firstAliasId, &plan)) {
        remap::freeCopies(&copies);
        return remap::refuse("out of memory");
    }
    if (verbosity > 2) {
        remap::printCenters(names);
        remap::printSweep(net, plan);
    }
    int32_t code = REMAP_OK;
    if (plan.k > 0) {
        if (!remap::planFits(net, names, plan))
            code = remap::refuse("the grown model passes 16-bit counts");
        else if (!remap::growNames(copies.names, plan, verbosity) ||
                 !remap::remapNetwork(copies.net, copies.names, plan, verbosity))
            code = remap::refuse("out of memory");
        else if (copies.cnn != nullptr) {
            // The compact model's output layer cannot be grown here.
            std::printf("ERROR: netC code not yet implemented\n");
            code = REMAP_CNN_UNSUPPORTED;
        } else if (!remap::growModel(copies.dnn, plan, verbosity))
            code = remap::refuse("the acoustic model's output layer cannot grow");
    }
    dbFree(plan.state);
    if (code != REMAP_OK) {
        dbFree(plan.source);
        remap::freeCopies(&copies);
        return code;
    }
    if (modelMap != nullptr && plan.k > 0) {
        *modelMap = plan.source;
        *mapLength = plan.k;
    } else {
        dbFree(plan.source);
    }
    *netOut = copies.net;
    *namesOut = copies.names;
    // Only the given model was copied, and its out record is there.
    if (copies.cnn != nullptr)
        *cnnOut = copies.cnn;
    else
        *dnnOut = copies.dnn;
    return REMAP_OK;
}

} // extern "C"
