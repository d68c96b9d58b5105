// A record written to an object file of its own and read back, as the recognizer stores and loads its tables and
// models: what the tests of every stored record kind check their records through.
#pragma once

#include "Utils/FileTestDir.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_runtime.h>

#include <memory>
#include <string>

namespace object_file_round_trip {

// Frees what qhvObjRead returned: each node's typed object (with its record) and the node.
struct ListRelease {
    qhvSession_t *session;
    void operator()(objectListNode *list) const
    {
        while (list != nullptr) {
            objectListNode *next = list->next;
            objectDestroy(session, list->object);
            qhvFree(list);
            list = next;
        }
    }
};
using ReadBack = std::unique_ptr<objectListNode, ListRelease>;

// Writes a deep copy of the record, of the registered type named typeName, to a scratch object file and reads the
// file back; the list read (null, with the reason in the session's text, on any failure).
inline ReadBack throughObjectFile(qhvSession_t *session, const char *typeName, const void *record)
{
    const containerDescriptor *type = nullptr;
    if (containerFind(session, typeName, &type) != 0)
        return ReadBack(nullptr, ListRelease{session});
    objectListNode node{objectCreate(session, type, containerDeepCopy(session, type, record)), nullptr};
    if (node.object == nullptr)
        return ReadBack(nullptr, ListRelease{session});
    kvetest::ScratchDir dir;
    const std::string path = dir / "record.obj";
    const int written = qhvObjWrite(session, &node, path.c_str());
    objectDestroy(session, node.object);
    return ReadBack(written == 0 ? qhvObjRead(session, path.c_str()) : nullptr, ListRelease{session});
}

} // namespace object_file_round_trip
