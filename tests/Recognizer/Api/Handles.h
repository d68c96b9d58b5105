// Owning handles for the recognizer calls' tests: a session, a recognizer and a search, each released by its own
// destroy call, and where the committed model files lie.
#pragma once

#include <kve/kve_recognizer.h>

#include <memory>
#include <string>

namespace recognizer_handles {

inline const std::string kModels = KVE_TESTS_DIR "/../tools/models/";

struct SessionRelease {
    void operator()(qhvSession_t *session) const { qhvSessionDestroy(session); }
};
using Session = std::unique_ptr<qhvSession_t, SessionRelease>;

struct RecogRelease {
    void operator()(qhvRecog_t *recog) const { qhvRecogDestroy(recog); }
};
using Recog = std::unique_ptr<qhvRecog_t, RecogRelease>;

struct SearchRelease {
    void operator()(qhvSearch_t *search) const { qhvSearchDestroy(search); }
};
using Search = std::unique_ptr<qhvSearch_t, SearchRelease>;

} // namespace recognizer_handles
