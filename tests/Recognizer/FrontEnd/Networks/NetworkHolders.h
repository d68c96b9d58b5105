// Owning holders for the network records the tests make: one release per record type, each through the call that
// frees that record.
#pragma once

#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_tools.h>
#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_trainers.h>

#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/ContainerTypes.h"

#include <memory>

namespace network_holders {

struct Release {
    void operator()(cnnC *m) const { cnnFree(m); }
    void operator()(cnnScorer *s) const { cnnFreeBuffers(s); }
    void operator()(dnnEvaluator *e) const { dnnDestroy(e); }
    void operator()(dnnS8Net *n) const { dnnFreeType0(n); }
    void operator()(nnNames *names) const { namesFree(names); }
    void operator()(nn_descript2 *old) const { namesFreeShared(old); }
    void operator()(nnDuration *m) const { nnDurationFree(m); }
    void operator()(nn_nnC *r) const { nnFree(r); }
    void operator()(nnEval *e) const { nnEvalFree(e); }
    // The 16-bit three-layer twin has no free call of its own: the registry frees its arrays.
    void operator()(nn_innC *m) const
    {
        const containerDescriptor *type = nullptr;
        if (containerFind(nullptr, "nn/innC", &type) == 0)
            containerFree(nullptr, type, m);
        dbFree(m);
    }
};

template <class Record> using Held = std::unique_ptr<Record, Release>;

} // namespace network_holders
