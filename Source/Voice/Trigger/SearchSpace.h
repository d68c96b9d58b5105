// The Viterbi search of the HMM/SVM decoder: tokens pass along an HMM's emitting and non-emitting arcs in the
// negative-log domain (lower is better), pruned by a score cutoff and a limit on active states, and the best path into
// a final state can be traced back for as long as the token ring keeps its frames. Nothing here allocates: the search
// object and its per-state tables live in memory the decoder lays out, the token ring is the one decoder set-up placed
// in the model record.
#pragma once

#include <cstdint>

#include "Voice/Trigger/ModelRecords.h"

namespace velto {

// Orders two float32 values ascending (the maximum-active rule's sort order).
inline bool compare_float(float a, float b)
{
    return a < b;
}

// The history of network score vectors the searches and the segment classifier read. Each vector takes one slot of
// kSlotValues values; the last kSlots vectors always lie contiguously, oldest first, behind the write position.
class ScoreBuffer {
public:
    static constexpr uint32_t kSlots = 151;
    static constexpr uint32_t kSlotValues = 50;

    // Empties the history: the next vector goes into the first slot.
    void reset();
    // Appends one vector of `count` values (at most kSlotValues; the rest of the slot is zero). Returns 1, or 0 and
    // stores nothing when `count` is too large or `scores` is null.
    int32_t push(const float *scores, uint32_t count);
    // The k-th most recent vector (k = 1 the newest), or null when k is 0, beyond kSlots or not yet written.
    const float *get(uint32_t k) const;
    // Vectors written since the reset, at most kSlots.
    uint32_t size() const { return stored_; }

private:
    float values_[2 * kSlots * kSlotValues] = {};
    uint32_t writeSlot_ = 0; // next slot to write, 0 .. 2 kSlots
    uint32_t stored_ = 0;
};

// The HMM kinds a keyword HMM drives (vtlEHmmType).
enum vtlEHmmType : int32_t {
    VTL_HMM_KEYWORD = 0,
    VTL_HMM_COMPANION = 1,
};

class SearchSpace {
public:
    static constexpr float kNoScore = 3.4028235e38f;
    static constexpr uint32_t kMaxAlignmentEntries = 150;

    // One token of the ring: three 32-bit words.
    struct Token {
        float score;
        uint16_t arc;   // the arc it came through; 0 at the entry
        uint16_t label; // output label carried along the path
        int32_t back;   // ring index of the previous token; -1 at the entry
    };

    // The best way out of the model seen in one frame.
    struct FinalHypothesis {
        float score = kNoScore; // the final state's token score plus its exit cost
        int32_t token = -1;     // ring index of the final state's token
        uint32_t frame = 0;     // the search's frame counter when it was found
    };

    // One step of a traced path: an emitting arc (non-zero id) or an empty entry (id 0).
    struct AlignmentEntry {
        uint16_t id;
        uint16_t unitId;       // the arc's first carried field
        uint16_t unitPosition; // the arc's second carried field
        uint32_t scoreIndex;   // column of the score vector the arc read
        float score;           // score gained along this step
    };

    // A traced path in time order.
    struct Alignment {
        AlignmentEntry entries[kMaxAlignmentEntries];
        uint32_t entryCount = 0;
        uint16_t emittingFrames = 0; // entries with a non-zero id
        float totalScore = kNoScore;
    };

    // Bytes of per-state tables `init` needs for this model (8-byte aligned), or 0 when the model cannot be run.
    static uint64_t workspaceBytes(const vtlSSingleHmmConfig *model);
    // Bytes of token ring the model asks for: tokens per frame x frames in the ring, three words each, rounded up to 8.
    static uint64_t tokenRingBytes(const vtlSSingleHmmConfig *model);

    // Builds the search over `model` (kept by pointer, read in place) with its token ring model->tokenRing of
    // model->tokenRingBytes, tables in `workspace`, then resets it. Returns 1, or 0 when the model's tables are
    // inconsistent, the ring or workspace is missing or too small; a search that failed to build does nothing.
    int32_t init(const vtlSSingleHmmConfig *model, const char *name, vtlEHmmType type, void *workspace,
                 uint64_t workspaceSize);
    // Empties the ring and the tables, keeps the frame counter, and enters the model at score 0.
    void reset();
    // Enters the model's entry state at `score` when that improves it, and spreads along non-emitting arcs. Its
    // tokens take slots of the ring frame the next processOne fills.
    void activate(float score);
    // One frame: `scores` holds ScoreBuffer::kSlotValues network scores; `cutoff` bounds the scores that stay
    // active, tightened by the maximum-active rule.
    void processOne(const float *scores, float cutoff);
    // The steps of processOne, in its order.
    void processEmitting(const float *scores);
    void finishEmitting();
    void processNonemitting();
    void finishNonemitting();
    void nextFrame();
    // Empties the ring: new tokens start at its first frame's first slot, and none is active.
    void clearTokens();
    // A fresh token slot of the current ring frame, or -1 when the frame's slots are used up.
    int32_t newToken();
    // Token slots used in the current ring frame.
    int32_t tokenUsed() const;
    // Subtracts `amount` from every token score in the ring and from the best final hypothesis.
    void discount(float amount);
    // A score after a discount; the unreached score stays unreached.
    static float discounted(float score, float amount) { return score < kNoScore ? score - amount : score; }
    // Lowers the cutoff to the score at position max of this frame's sorted emitting scores when more states than
    // the maximum were reached.
    void updateCutoffWithMaxActive();
    // The lowest active token score (kNoScore when none is active).
    float getMinActiveScore() const;
    float getCutoff() const { return cutoff_; }
    const FinalHypothesis &getBestHypothesis() const { return best_; }
    // The output label of the hypothesis's token (0 when it has none).
    uint16_t getOutputLabel(const FinalHypothesis &final) const;
    // Traces the path that ends in `final`, a hypothesis of this search since its last reset. Returns 1, or 0 with
    // the alignment cleared when the path is longer than the alignment or the score history holds, or reaches back
    // past what the ring still keeps.
    int32_t getAlignment(const FinalHypothesis &final, Alignment *alignment) const;

    uint32_t frameCounter() const { return frame_; }
    const char *name() const { return name_; }
    vtlEHmmType type() const { return type_; }
    bool isReady() const { return model_ != nullptr; }

private:
    struct EmittingEntry {
        float score;
        uint16_t arc;
        uint16_t label;
        int32_t source;
    };
    struct NonemittingEntry {
        float score;
        int32_t token;
    };

    void pushState(uint16_t state);
    // A fresh token that joins the active list, or -1 when the frame's slots or the list are used up.
    int32_t takeActiveToken();
    // Gives the state a token of the current ring frame unless it has one; false when the slots are used up.
    bool claimToken(NonemittingEntry &entry);
    int32_t ringFrameOf(int32_t token) const;

    const vtlSSingleHmmConfig *model_ = nullptr;
    const char *name_ = nullptr;
    vtlEHmmType type_ = VTL_HMM_KEYWORD;
    Token *ring_ = nullptr;
    EmittingEntry *emitting_ = nullptr;
    NonemittingEntry *nonemitting_ = nullptr;
    uint16_t *reached_ = nullptr;
    uint16_t *stack_ = nullptr;
    uint8_t *onStack_ = nullptr;
    int32_t *active_ = nullptr;
    float *scratch_ = nullptr;
    uint32_t reachedCount_ = 0;
    uint32_t stackCount_ = 0;
    uint32_t activeCount_ = 0;
    FinalHypothesis best_;
    float cutoff_ = kNoScore;
    uint32_t frame_ = 0;
    int32_t ringFrame_ = 0;
    int32_t nextFree_ = 0;
};

} // namespace velto
