// Writing a recognizer back out as the object records a model file holds, in the order the reader takes them, and
// the small list builders this rests on.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer_runtime.h>

#include <cstring>

namespace RecognizerAssemble {

using RecognizerRecord::fail;

// The call name that fail reports for every error raised by recogAssemble.
constexpr const char *kCall = "recogAssemble";

// A list under construction: its head and tail; a failed step leaves ok false and frees nothing yet.
struct ListBuilder {
    qhvSession_t *session;
    // First node of the list; recogAssemble returns it, and on failure frees the whole list from
    // here.
    objectListNode *head = nullptr;
    // Last node linked so far; each successful append links its node after this one.
    objectListNode *tail = nullptr;
    // A latch: once false, every later append and keyed call does nothing, so the caller checks it
    // once after all steps and frees whatever head holds.
    bool ok = true;

    void append(const char *containerName, const void *instance)
    {
        if (!ok)
            return;
        // objectListAppendCopy links the new node after tail and returns it, or returns null and
        // leaves the list as it was.
        objectListNode *node = objectListAppendCopy(session, tail, containerName, instance);
        ok = node != nullptr;
        if (ok) {
            // The first node that succeeds becomes the head; after that only the tail moves.
            if (head == nullptr)
                head = node;
            tail = node;
        }
    }

    // Appends a node owning object (taken as it is); a null object fails the list.
    void appendOwned(typedObject *object)
    {
        if (!ok || object == nullptr) {
            ok = false;
            return;
        }
        // The object is owned from here on: if the node cannot be allocated, the object is
        // destroyed so it is not lost.
        auto *node = static_cast<objectListNode *>(qhvMalloc(sizeof(objectListNode)));
        if (node == nullptr) {
            objectDestroy(session, object);
            ok = false;
            return;
        }
        node->object = object;
        node->next = nullptr;
        if (tail != nullptr)
            tail->next = node;
        else
            head = node;
        tail = node;
    }

    void keyedFloat(const char *key, float value)
    {
        // The key's length counts its terminating zero, so "epqMin" gives 7; the value array holds
        // one element.
        keyed_float record{reinterpret_cast<int8_t *>(const_cast<char *>(key)), &value, 1,
                           static_cast<uint32_t>(std::strlen(key) + 1), 1};
        append("keyed/float", &record);
    }

    void keyedS32(const char *key, int32_t value, int32_t kind)
    {
        // kind is passed through as given: recogAssemble uses 1 for its settings and
        // appendFrontEnd uses 0 for the context sizes.
        keyed_s32 record{reinterpret_cast<int8_t *>(const_cast<char *>(key)), &value, kind,
                         static_cast<uint32_t>(std::strlen(key) + 1), 1};
        append("keyed/s32", &record);
    }

    // A "keyed/object" record holding instance of the named type under key.
    void keyedObject(const char *key, uint32_t kind, const char *containerName, const void *instance)
    {
        if (!ok)
            return;
        const containerDescriptor *type = nullptr;
        keyedRecord *record = keyedObjectCreate(session, key, kind, containerName, instance);
        if (record == nullptr || containerFind(session, "keyed/object", &type) != 0) {
            ok = false;
            // containerFree needs the descriptor, so the record is freed here only when both the
            // record and the "keyed/object" type were obtained.
            if (record != nullptr && type != nullptr) {
                containerFree(session, type, record);
                dbFree(record);
            }
            return;
        }
        typedObject *object = objectCreate(session, type, record);
        // On failure the record is freed here, and appendOwned then sees a null object and sets ok
        // to false.
        if (object == nullptr) {
            containerFree(session, type, record);
            dbFree(record);
        }
        appendOwned(object);
    }
};

// With no extractor or kind none, nothing is written. MFCC gives one record of its tables. Any
// other kind gives its tables under key "fbank", followed by the two context counts.
void appendFrontEnd(ListBuilder &list, featureExtractor *fex)
{
    if (fex == nullptr || fex->kind == FEX_KIND_NONE)
        return;
    void *tables = fex->getTables(fex);
    if (fex->kind == FEX_KIND_MFCC) {
        list.append("mfccdd/iconstant6", tables);
        return;
    }
    list.keyedObject("fbank", 0, "fbank/iconstant2", tables);
    list.keyedS32("contextbefore", static_cast<int32_t>(fex->contextBefore), 0);
    list.keyedS32("contextafter", static_cast<int32_t>(fex->contextAfter), 0);
}

} // namespace RecognizerAssemble

// Returns 1 with *outObject set on success. It returns 0 on any null argument, unknown container
// name or failed step, and then leaves *outObject untouched. If wrapping fails, the copy is freed.
extern "C" int objectWrapCopy(qhvSession_t *session, typedObject **outObject, const char *containerName,
                              const void *instance)
{
    const containerDescriptor *type = nullptr;
    if (outObject == nullptr || containerName == nullptr || instance == nullptr ||
        containerFind(session, containerName, &type) != 0)
        return 0;
    void *copy = containerDeepCopy(session, type, instance);
    if (copy == nullptr)
        return 0;
    typedObject *object = objectCreate(session, type, copy);
    if (object == nullptr) {
        containerFree(session, type, copy);
        dbFree(copy);
        return 0;
    }
    *outObject = object;
    return 1;
}

// Returns the new node, which becomes the new tail, or null. A null listTail starts a new list, so
// the caller must keep the first node returned as the head.
extern "C" objectListNode *objectListAppendCopy(qhvSession_t *session, objectListNode *listTail,
                                                const char *containerName, const void *instance)
{
    typedObject *object = nullptr;
    if (objectWrapCopy(session, &object, containerName, instance) == 0)
        return nullptr;
    auto *node = static_cast<objectListNode *>(qhvMalloc(sizeof(objectListNode)));
    if (node == nullptr) {
        objectDestroy(session, object);
        return nullptr;
    }
    node->object = object;
    node->next = nullptr;
    if (listTail != nullptr)
        listTail->next = node;
    return node;
}

// Records go out in a fixed order: the raw header, the optional fast-search descriptor, the front
// end, the CNN, the DNN, the keyed settings, the adapted NNSV nets and SVthresh last. The caller
// owns the returned list; null comes back with a reason recorded.
extern "C" objectListNode *recogAssemble(qhvSession_t *session, const qhvRecog_t *recog, const cnnC *cnnNet,
                                         const dnnS8Net *dnnNet, const qhvSearch_t *search)
{
    using namespace RecognizerAssemble;
    if (recog == nullptr || recog->rom == nullptr) {
        fail(session, kCall, "recog object not found");
        return nullptr;
    }
    const qhvRecogRom_t *rom = recog->rom;
    ListBuilder list{session};
    float header[6] = {0, 0, 0, static_cast<float>(rom->garbage), static_cast<float>(rom->any),
                       static_cast<float>(rom->nota)};
    // The first three header slots take the raw bytes of these fields, with no numeric conversion.
    // The last three were converted by value: a garbage of 3 becomes 3.0f.
    std::memcpy(&header[0], &rom->crossmodel, sizeof(float));
    std::memcpy(&header[1], &rom->shortpen, sizeof(float));
    std::memcpy(&header[2], &rom->longpen, sizeof(float));
    raw headerRecord{reinterpret_cast<int8_t *>(header), sizeof header};
    list.append("raw", &headerRecord);
    // The descriptor is written only when the fast network reports at least one entry in NNN and
    // has a first name.
    if (search != nullptr && search->fast != nullptr && search->fast->names != nullptr &&
        search->fast->net->NNN > 0 && search->fast->names[0] != nullptr)
        list.append("nn/descript3", search->fast->names[0]);
    appendFrontEnd(list, recog->fex);
    if (cnnNet != nullptr)
        list.append("nn/cnnC", cnnNet);
    if (dnnNet != nullptr)
        list.append("dnn/cC", dnnNet);
    list.keyedFloat("epqMin", recog->epqMin);
    list.keyedS32("epqEnabled", recog->epqEnabled, 1);
    list.keyedS32("SVadjustMethod", recog->svAdjustMethod, 1);
    static const char *const svKeys[4] = {"SVadjust1", "SVadjust2", "SVadjust3", "SVadjust4"};
    static const char *const paKeys[4] = {"paramAadjust1", "paramAadjust2", "paramAadjust3", "paramAadjust4"};
    // Keys 1 to 4 carry svAdjust[0] to svAdjust[3]; the paramA keys below follow the same pattern.
    for (int k = 0; k < 4; ++k)
        list.keyedFloat(svKeys[k], recog->svAdjust[k]);
    list.keyedS32("paramAadjustMethod", recog->paramAAdjustMethod, 1);
    for (int k = 0; k < 4; ++k)
        list.keyedFloat(paKeys[k], recog->paramAAdjust[k]);
    // The count is written before the nets. Null nets are skipped, so fewer entries than the count
    // may follow. Each entry carries its index m as its kind.
    list.keyedS32("numNNSV1", static_cast<int32_t>(recog->numNNSV1), 1);
    for (uint32_t m = 0; m < recog->numNNSV1; ++m)
        if (recog->nnsvNets[m] != nullptr)
            list.keyedObject("NNSV1adapted", m, "dnn/cC", recog->nnsvNets[m]);
    list.keyedFloat("SVthresh", recog->svThresh);
    // A single check covers every earlier step because ok latches; the nodes built before the
    // failure are freed.
    if (!list.ok) {
        RecognizerRecord::freeObjectList(session, list.head);
        fail(session, kCall, "could not build the object list");
        return nullptr;
    }
    return list.head;
}

// Builds two nodes: a copy of the search network, then a raw record of the two floats. If either
// step fails, everything built is freed and null is returned, with no reason recorded.
extern "C" objectListNode *searchBuildObjectList(qhvSession_t *session, const qhvSearch_t *search, float value1,
                                                 float value2)
{
    if (search == nullptr || search->net == nullptr) {
        RecognizerRecord::fail(session, "searchBuildObjectList", "search object not found");
        return nullptr;
    }
    objectListNode *head = objectListAppendCopy(session, nullptr, "usearch/searchfC15", search->net);
    float values[2] = {value1, value2};
    raw record{reinterpret_cast<int8_t *>(values), sizeof values};
    if (head == nullptr || objectListAppendCopy(session, head, "raw", &record) == nullptr) {
        RecognizerRecord::freeObjectList(session, head);
        return nullptr;
    }
    return head;
}

extern "C" void fastSearchFreeWithNet(fastSearch *instance)
{
    if (instance == nullptr)
        return;
    // The network pointer is read before freeFastSearch releases the instance, and the network is
    // freed after it.
    auto *net = const_cast<searchfC *>(instance->net);
    freeFastSearch(instance);
    freeSearchNet(net);
}
