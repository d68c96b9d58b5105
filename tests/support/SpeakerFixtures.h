// What the speaker tests and benchmarks set up alike: the committed keyword model and phrase search read from their
// files, and a speaker object's alignment of one segment.
#pragma once

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <string>

namespace speaker_fixtures {

inline const std::string kModels = KVE_TESTS_DIR "/../tools/models/";

// spot.model's names, network and MFCC tables and spot.search's network, owned by one session.
struct CommittedSpotModels {
    qhvSession_t *session = qhvSessionCreate();
    objectListNode *model = qhvObjRead(session, (kModels + "spot.model").c_str());
    objectListNode *search = qhvObjRead(session, (kModels + "spot.search").c_str());
    nnNames *names = nullptr;
    cnnC *net = nullptr;
    imfccddTables *mfcc = nullptr;
    searchfC *phrases = nullptr;

    CommittedSpotModels()
    {
        for (objectListNode *n = model; n != nullptr; n = n->next) {
            const std::string type = containerName(n->object->type);
            if (type == "nn/descript3")
                names = static_cast<nnNames *>(n->object->instance);
            else if (type == "nn/cnnC")
                net = static_cast<cnnC *>(n->object->instance);
            else if (type == "mfccdd/iconstant6")
                mfcc = static_cast<imfccddTables *>(n->object->instance);
        }
        if (search != nullptr)
            phrases = static_cast<searchfC *>(search->object->instance);
    }
    ~CommittedSpotModels()
    {
        for (objectListNode *list : {model, search})
            while (list != nullptr) {
                objectListNode *next = list->next;
                objectDestroy(session, list->object);
                qhvFree(list);
                list = next;
            }
        qhvSessionDestroy(session);
    }
    CommittedSpotModels(const CommittedSpotModels &) = delete;
    CommittedSpotModels &operator=(const CommittedSpotModels &) = delete;

    bool complete() const { return names != nullptr && net != nullptr && mfcc != nullptr && phrases != nullptr; }

    // A copy of the keyword network in a block of its own, which a subject owns and releases.
    cnnC *netCopy() const
    {
        const containerDescriptor *type = nullptr;
        if (containerFind(session, "nn/cnnC", &type) != 0)
            return nullptr;
        return static_cast<cnnC *>(containerDeepCopy(session, type, net));
    }
};

// The committed models, read once for the whole program.
inline const CommittedSpotModels &spotModels()
{
    static const CommittedSpotModels m;
    return m;
}

// Gives the object an alignment of one segment, frames begin .. end of that category, in place of none.
inline void setOneSegment(Speaker *spk, int begin, int end, int category)
{
    auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
    list->count = 1;
    list->begin = static_cast<int16_t *>(dbMalloc(sizeof(int16_t)));
    list->end = static_cast<int16_t *>(dbMalloc(sizeof(int16_t)));
    list->category = static_cast<int16_t *>(dbMalloc(sizeof(int16_t)));
    list->score = static_cast<float *>(dbMalloc(sizeof(float)));
    list->begin[0] = int16_t(begin);
    list->end[0] = int16_t(end);
    list->category[0] = int16_t(category);
    list->score[0] = 0.0f;
    spk->modList = list;
    spk->nModList = 1;
}

} // namespace speaker_fixtures
