// The model image parser against images written by tools/gen_wakeword_image.py, a writer made from the image format
// alone: every value the writer sets reads back through the parsed records, each broken or boundary image gives the
// code its fault calls for, no prefix of a valid image is taken for a model (run under ASan, each prefix in a block
// of exactly its size), and an image off the 4-byte grid is refused.
#include "Voice/Trigger/ModelImage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kve/kve_wakeword.h"

namespace model_image_test {

// Checks the wake-word model image parser through its three entry points (version text, decoder
// kind, full record) plus the chunk-header reader and the decoder's attribute and initialise
// calls. An Image object holds the bytes in a block of exactly the chosen size at a chosen
// distance from the 4-byte grid, and walk runs all three entry points over it and returns their
// codes together. FieldTable maps each key of the writer's listing files to a getter over the
// parsed record, so each listed value is compared with what the parser stored. The kVariants table
// pairs each variant file with its expected codes. Other tests edit size fields in place, using
// collectHeaders and headerOf to find the chunk headers.
const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";
const char *const kValidImages[] = {"multi_target", "multi_target_v1", "hmm_svm", "accelerator"};

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT: a missing file is reported, but the test goes on with an empty
    // vector, which then reaches the parser as an empty image.
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image in a block of exactly its size (so that ASan sees a read past it), at an address on the 4-byte grid
// plus `offset`.
class Image {
public:
    // Allocates size + offset bytes and copies the first `size` bytes to block + offset. For
    // example, size 10 and offset 2 allocate 12 bytes and place the image at block + 2. A size
    // below bytes.size() gives a truncated prefix; a size above it would over-read `bytes`, so
    // callers keep size <= bytes.size().
    Image(const std::vector<uint8_t> &bytes, size_t size, size_t offset = 0)
        : block_(new uint8_t[size + offset]), size_(size), offset_(offset)
    {
        // A zero size skips the copy, so an empty prefix never passes an empty vector's data
        // pointer to memcpy.
        if (size > 0)
            std::memcpy(block_.get() + offset, bytes.data(), size);
    }
    // The whole image, on the grid: memory from new[] is aligned for any fundamental type, so
    // offset 0 lands on a multiple of 4.
    explicit Image(const std::vector<uint8_t> &bytes) : Image(bytes, bytes.size()) {}

    // The image starts `offset_` bytes into the block, and nothing follows its last byte within
    // the allocation.
    const uint8_t *data() const { return block_.get() + offset_; }
    uint64_t size() const { return size_; }

private:
    // Owns the whole block, including the `offset_` leading bytes that are never written.
    std::unique_ptr<uint8_t[]> block_;
    size_t size_;
    size_t offset_;
};

// The codes of the three walkers over one image.
struct Codes {
    // One return code per walker, in the order walk calls them; each valid image gives 0 in all
    // three.
    int32_t version;
    int32_t type;
    int32_t config;
    // The defaulted comparison checks the three codes member by member, so one EXPECT_EQ checks a
    // whole row of a table, and operator<< prints all three when it fails.
    bool operator==(const Codes &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Codes &c)
{
    return out << "{version " << c.version << ", type " << c.type << ", config " << c.config << "}";
}

// Calls the version reader, the decoder-kind reader and the full parser on the same bytes. The
// elements of a braced initialiser are evaluated left to right, so `config` is filled last. The
// version pointer and decoder kind are dropped here; only their codes are kept.
Codes walk(const Image &image, vtlSModelConfig *config)
{
    const char *version = nullptr;
    // Given a value up front, so `type` is defined even when the call refuses the image and writes
    // nothing.
    vtlEDecoderType type = VTL_DECODER_HMM_SVM;
    return {vtlModelGetVersion(image.data(), image.size(), &version),
            vtlModelGetDecoderType(image.data(), image.size(), &type),
            vtlModelWWCfgInit(config, image.data(), image.size())};
}

// ---------------------------------------------------------------------------------------------------------------
// What the records hold, under the names the writer's field listing uses.

using Numbers = std::vector<double>;
using NumberField = std::function<Numbers(const vtlSModelConfig &, size_t listed)>;
using TextField = std::function<std::string(const vtlSModelConfig &)>;

// Widens `count` elements to double so that listed values of any element type compare as one
// vector. A null pointer or a count of zero or less gives an empty vector, so a listed non-empty
// block fails against a record that never set the pointer.
template <typename T>
Numbers numbers(const T *values, int64_t count)
{
    Numbers out;
    for (int64_t i = 0; values != nullptr && i < count; ++i)
        out.push_back(static_cast<double>(values[i]));
    return out;
}

// Wraps a getter for a single value into a NumberField that ignores the listed count. For example,
// a listing line "feat.stack_left 3" parses to {3} and is compared with {stackLeft}.
template <typename Get>
NumberField scalar(Get get)
{
    // The init-capture copies the getter into the stored lambda; the table outlives the call that
    // built it.
    return [get = get](const vtlSModelConfig &c, size_t) { return Numbers{static_cast<double>(get(c))}; };
}

// If a key were in both maps, the test would use the text getter, because it searches `texts`
// first.
struct FieldTable {
    std::map<std::string, NumberField> numbers;
    std::map<std::string, TextField> texts;
};

// Keys use the writer's chunk prefixes (feat., scrr.). The array fields take their length from a
// count in the record itself, so a wrong count shows up as a length mismatch against the listing.
void addFeatAndScorer(FieldTable &t)
{
    t.numbers["decoder_type"] = scalar([](const vtlSModelConfig &c) { return c.decoderType; });
    t.numbers["feat.sample_rate"] = scalar([](const vtlSModelConfig &c) { return c.feat.sampleRate; });
    t.numbers["feat.reserved_front_end1"] = scalar([](const vtlSModelConfig &c) { return c.feat.reservedFrontEnd1; });
    t.numbers["feat.reserved_front_end2"] = scalar([](const vtlSModelConfig &c) { return c.feat.reservedFrontEnd2; });
    t.numbers["feat.frame_shift_ms"] = scalar([](const vtlSModelConfig &c) { return c.feat.frameShiftMs; });
    t.numbers["feat.window_length_ms"] = scalar([](const vtlSModelConfig &c) { return c.feat.windowLengthMs; });
    t.numbers["feat.pre_emphasis"] = scalar([](const vtlSModelConfig &c) { return c.feat.preEmphasis; });
    t.numbers["feat.mean_smoothing"] = scalar([](const vtlSModelConfig &c) { return c.feat.meanSmoothing; });
    t.numbers["feat.reserved_coefficient1"] =
        scalar([](const vtlSModelConfig &c) { return c.feat.reservedCoefficient1; });
    t.numbers["feat.reserved_coefficient2"] =
        scalar([](const vtlSModelConfig &c) { return c.feat.reservedCoefficient2; });
    t.numbers["feat.reserved_value"] = scalar([](const vtlSModelConfig &c) { return c.feat.reservedValue; });
    t.numbers["feat.stack_left"] = scalar([](const vtlSModelConfig &c) { return c.feat.stackLeft; });
    t.numbers["feat.stack_right"] = scalar([](const vtlSModelConfig &c) { return c.feat.stackRight; });
    t.numbers["feat.window_row_length"] = scalar([](const vtlSModelConfig &c) { return c.feat.windowRowLength; });
    t.numbers["feat.feature_count"] = scalar([](const vtlSModelConfig &c) { return c.feat.featureCount; });
    // Offsets are counted by stackOffsetCount, while norm offsets and scales are counted by
    // featureCount.
    t.numbers["feat.stack_offsets"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.feat.stackOffsets, c.feat.stackOffsetCount);
    };
    t.numbers["feat.norm_offsets"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.feat.normOffsets, c.feat.featureCount);
    };
    t.numbers["feat.norm_scales"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.feat.normScales, c.feat.featureCount);
    };
    t.numbers["scrr.orchestra_value"] = scalar([](const vtlSModelConfig &c) { return c.scorer.orchestraValue; });
    t.numbers["scrr.scale"] = scalar([](const vtlSModelConfig &c) { return c.scorer.scale; });
    t.numbers["scrr.window_rows"] = scalar([](const vtlSModelConfig &c) { return c.scorer.windowRows; });
    t.numbers["scrr.frame_skip"] = scalar([](const vtlSModelConfig &c) { return c.scorer.frameSkip; });
}

void addNetwork(FieldTable &t)
{
    t.numbers["dnn.version"] = scalar([](const vtlSModelConfig &c) { return c.dnn.version; });
    t.numbers["dnn.kind"] = scalar([](const vtlSModelConfig &c) { return c.dnn.kind; });
    t.numbers["dnn.input_length_field"] = scalar([](const vtlSModelConfig &c) { return c.dnn.inputLengthField; });
    t.numbers["dnn.outputs"] = scalar([](const vtlSModelConfig &c) { return c.dnn.outputs; });
    t.numbers["dnn.input_length"] = scalar([](const vtlSModelConfig &c) { return c.dnn.inputLength; });
    t.numbers["dnn.layer_count"] = scalar([](const vtlSModelConfig &c) { return c.dnn.layerCount; });
    // One prior per network output, so a wrong outputs value changes the length of this list.
    t.numbers["dnn.priors"] = [](const vtlSModelConfig &c, size_t) { return numbers(c.dnn.priors, c.dnn.outputs); };
    t.numbers["dnn.layer_in"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.dnn.layerIn, c.dnn.layerCount);
    };
    t.numbers["dnn.layer_out"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.dnn.layerOut, c.dnn.layerCount);
    };
    t.numbers["dnn.layer_kind"] = [](const vtlSModelConfig &c, size_t) {
        return numbers(c.dnn.layerKind, c.dnn.layerCount);
    };
    // The blocks carry no count of their own: the listing's count, padding included, is read where they start.
    t.numbers["dnn.weights"] = [](const vtlSModelConfig &c, size_t n) { return numbers(c.dnn.weights, n); };
    t.numbers["dnn.weight_exponents"] = [](const vtlSModelConfig &c, size_t n) {
        return numbers(c.dnn.weightExponents, n);
    };
    t.numbers["dnn.biases"] = [](const vtlSModelConfig &c, size_t n) { return numbers(c.dnn.biases, n); };
    t.numbers["dnn.bias_exponents"] = [](const vtlSModelConfig &c, size_t n) {
        return numbers(c.dnn.biasExponents, n);
    };
    // Registers dnn.blob0 and dnn.blob1. Each is read byte by byte for blobSizes[b] bytes; a null
    // blob pointer gives an empty list.
    for (int b = 0; b < 2; ++b)
        t.numbers["dnn.blob" + std::to_string(b)] = [b](const vtlSModelConfig &c, size_t) {
            return numbers(static_cast<const uint8_t *>(c.dnn.blobs[b]), static_cast<int64_t>(c.dnn.blobSizes[b]));
        };
}

void addMultiTarget(FieldTable &t)
{
    t.numbers["mtsp.version"] = scalar([](const vtlSModelConfig &c) { return c.spotter.multiTarget.version; });
    t.numbers["mtsp.target_count"] = scalar([](const vtlSModelConfig &c) {
        return c.spotter.multiTarget.targetCount;
    });
    using Target = const vtlSKeywordTargetConfig &;
    const std::map<std::string, std::function<double(Target)>> fields = {
        {"output_index", [](Target x) { return x.outputIndex; }},
        {"average_length", [](Target x) { return x.averageLength; }},
        {"hold", [](Target x) { return x.hold; }},
        {"minimum_gap", [](Target x) { return x.minimumGap; }},
        {"default", [](Target x) { return x.defaultThreshold; }},
        {"low", [](Target x) { return x.lowThreshold; }},
        {"high", [](Target x) { return x.highThreshold; }},
    };
    // Registers keys for every possible target slot. A listing names only the targets its image
    // has, so the extra keys are simply never looked up.
    for (int i = 0; i < VTL_MULTI_TARGET_MAX_TARGETS; ++i) {
        const std::string prefix = "mtsp.t" + std::to_string(i) + ".";
        t.texts[prefix + "keyword"] = [i](const vtlSModelConfig &c) {
            return std::string(c.spotter.multiTarget.targets[i].keyword);
        };
        for (const auto &[name, get] : fields)
            t.numbers[prefix + name] = scalar([i, get = get](const vtlSModelConfig &c) {
                return get(c.spotter.multiTarget.targets[i]);
            });
    }
}

void addSingleHmm(FieldTable &t, const std::string &prefix, int k, int j)
{
    // Returns a reference into the record, so each getter below reads the current contents of
    // `config` at the time it is called.
    auto model = [k, j](const vtlSModelConfig &c) -> const vtlSSingleHmmConfig & {
        return c.spotter.hmmSvm.keywordHmms[k].models[j];
    };
    t.numbers[prefix + "values"] = [model](const vtlSModelConfig &c, size_t) {
        const vtlSSingleHmmConfig &m = model(c);
        // Seven counts in a fixed order, compared with a single listing line of seven numbers;
        // swapping any two would break the comparison.
        return Numbers{double(m.finalCount),      double(m.stateCount),     double(m.arcCount),
                       double(m.rangeLength),     double(m.maxActiveStates), double(m.tokensPerFrame),
                       double(m.ringFrames)};
    };
    t.numbers[prefix + "non_emitting"] = [model](const vtlSModelConfig &c, size_t) {
        // Both range arrays use rangeLength as their count.
        return numbers(model(c).nonEmittingRanges, model(c).rangeLength);
    };
    t.numbers[prefix + "emitting"] = [model](const vtlSModelConfig &c, size_t) {
        return numbers(model(c).emittingRanges, model(c).rangeLength);
    };
    using Final = const vtlSHmmFinal &;
    const std::map<std::string, std::function<double(Final)>> finals = {
        {"final_states", [](Final f) { return f.state; }},
        {"final_costs", [](Final f) { return f.exitCost; }},
    };
    for (const auto &[name, get] : finals)
        t.numbers[prefix + name] = [model, get = get](const vtlSModelConfig &c, size_t) {
            Numbers out;
            // The loops run to finalCount or arcCount as stored in the record; a count of zero or
            // less yields an empty list.
            for (int16_t f = 0; f < model(c).finalCount; ++f)
                out.push_back(get(model(c).finals[f]));
            return out;
        };
    using Arc = const vtlSHmmArc &;
    const std::map<std::string, std::function<double(Arc)>> arcs = {
        {"arc_unused", [](Arc a) { return a.unused; }},
        {"arc_alignment_id", [](Arc a) { return a.alignmentId; }},
        {"arc_output_label", [](Arc a) { return a.outputLabel; }},
        {"arc_cost", [](Arc a) { return a.cost; }},
        {"arc_destination", [](Arc a) { return a.destination; }},
        {"arc_unit_id", [](Arc a) { return a.unitId; }},
        {"arc_unit_position", [](Arc a) { return a.unitPosition; }},
        {"arc_score_index", [](Arc a) { return a.scoreIndex; }},
    };
    for (const auto &[name, get] : arcs)
        t.numbers[prefix + name] = [model, get = get](const vtlSModelConfig &c, size_t) {
            Numbers out;
            for (int16_t a = 0; a < model(c).arcCount; ++a)
                out.push_back(get(model(c).arcs[a]));
            return out;
        };
}

void addHmmSvm(FieldTable &t)
{
    // Read as a zero-terminated C string from the record's name field.
    t.texts["hssp.name"] = [](const vtlSModelConfig &c) { return std::string(c.spotter.hmmSvm.name); };
    using Spotter = const vtlSHmmSvmSpotterConfig &;
    const std::map<std::string, std::function<double(Spotter)>> flags = {
        {"first_search", [](Spotter s) { return s.firstSearchFlag; }},
        {"has_first_svm", [](Spotter s) { return s.hasFirstSvm; }},
        {"has_second_hmm", [](Spotter s) { return s.hasSecondHmm; }},
        {"has_second_svm", [](Spotter s) { return s.hasSecondSvm; }},
        {"reference_a", [](Spotter s) { return s.referenceOutputA; }},
        {"reference_b", [](Spotter s) { return s.referenceOutputB; }},
    };
    for (const auto &[name, get] : flags)
        t.numbers["hssp." + name] = scalar([get = get](const vtlSModelConfig &c) { return get(c.spotter.hmmSvm); });
    t.numbers["hssp.symbols.ids"] = [](const vtlSModelConfig &c, size_t) {
        Numbers out;
        // Reads symbol IDs up to the record's count; the listing gives them all on one line.
        for (int32_t i = 0; i < c.spotter.hmmSvm.symbols.count; ++i)
            out.push_back(c.spotter.hmmSvm.symbols.entries[i].id);
        return out;
    };
    // Registers eight name slots. A listed slot at or beyond the parsed count reads "<no such
    // symbol>", which can never equal the listed name, so a short symbol table fails the test.
    for (int i = 0; i < 8; ++i)
        t.texts["hssp.symbols.name" + std::to_string(i)] = [i](const vtlSModelConfig &c) {
            const vtlSSymbolTableConfig &s = c.spotter.hmmSvm.symbols;
            return i < s.count ? std::string(s.entries[i].name) : std::string("<no such symbol>");
        };
    using Khmm = const vtlSKeywordHmmConfig &;
    const std::map<std::string, std::function<double(Khmm)>> khmm = {
        {"hold", [](Khmm h) { return h.hold; }},
        {"candidate_timeout", [](Khmm h) { return h.candidateTimeout; }},
        {"escalation_time", [](Khmm h) { return h.escalationTime; }},
        {"cleanup_interval", [](Khmm h) { return h.cleanupInterval; }},
        {"threshold_a", [](Khmm h) { return h.thresholdA; }},
        {"threshold_c", [](Khmm h) { return h.thresholdC; }},
        {"threshold_b", [](Khmm h) { return h.thresholdB; }},
    };
    using Svm = const vtlSSvmConfig &;
    const std::map<std::string, std::function<double(Svm)>> svm = {
        {"classifier_kind", [](Svm s) { return s.classifierKind; }},
        {"bias", [](Svm s) { return s.bias; }},
        {"reserved_value", [](Svm s) { return s.reservedValue; }},
        {"dimension", [](Svm s) { return s.dimension; }},
        {"selection_flag", [](Svm s) { return s.selectionFlag; }},
        {"sign_flag", [](Svm s) { return s.signFlag; }},
        {"default", [](Svm s) { return s.defaultThreshold; }},
        {"low", [](Svm s) { return s.lowThreshold; }},
        {"high", [](Svm s) { return s.highThreshold; }},
        {"second_secondary", [](Svm s) { return s.secondSecondaryThreshold; }},
        {"first_secondary", [](Svm s) { return s.firstSecondaryThreshold; }},
    };
    // Two keyword HMMs and two SVMs, each registered under its index k; every keyword HMM has two
    // single HMMs, j = 0 and 1.
    for (int k = 0; k < 2; ++k) {
        const std::string hmm = "hssp.khmm" + std::to_string(k) + ".";
        t.texts[hmm + "keyword"] = [k](const vtlSModelConfig &c) {
            return std::string(c.spotter.hmmSvm.keywordHmms[k].keyword);
        };
        for (const auto &[name, get] : khmm)
            t.numbers[hmm + name] = scalar([k, get = get](const vtlSModelConfig &c) {
                return get(c.spotter.hmmSvm.keywordHmms[k]);
            });
        for (int j = 0; j < 2; ++j)
            addSingleHmm(t, hmm + "shmm" + std::to_string(j) + ".", k, j);
        const std::string sv = "hssp.svm" + std::to_string(k) + ".";
        for (const auto &[name, get] : svm)
            t.numbers[sv + name] = scalar([k, get = get](const vtlSModelConfig &c) {
                return get(c.spotter.hmmSvm.svms[k]);
            });
        // Both selection and weights are counted by the SVM's dimension.
        t.numbers[sv + "selection"] = [k](const vtlSModelConfig &c, size_t) {
            return numbers(c.spotter.hmmSvm.svms[k].selection, c.spotter.hmmSvm.svms[k].dimension);
        };
        t.numbers[sv + "weights"] = [k](const vtlSModelConfig &c, size_t) {
            return numbers(c.spotter.hmmSvm.svms[k].weights, c.spotter.hmmSvm.svms[k].dimension);
        };
        // Flattens each entry's four values, so a dimension of 3 gives 12 numbers: shift, scale,
        // lower, upper for entry 0, then for entry 1, then for entry 2.
        t.numbers[sv + "normalization"] = [k](const vtlSModelConfig &c, size_t) {
            const vtlSSvmConfig &s = c.spotter.hmmSvm.svms[k];
            Numbers out;
            for (int32_t i = 0; i < s.dimension; ++i)
                for (float v : {s.normalization[i].shift, s.normalization[i].scale, s.normalization[i].lower,
                                s.normalization[i].upper})
                    out.push_back(v);
            return out;
        };
    }
}

// Built once per test, after parsing; the getters hold no pointers into any record.
FieldTable fieldTable()
{
    FieldTable t;
    t.texts["version"] = [](const vtlSModelConfig &c) { return std::string(c.modelVersion); };
    addFeatAndScorer(t);
    addNetwork(t);
    addMultiTarget(t);
    addHmmSvm(t);
    return t;
}

// Runs once for each name in kValidImages, and each run reads <name>.bin and <name>.fields.
class ValidImage : public ::testing::TestWithParam<const char *> {};

TEST_P(ValidImage, EveryFieldTheWriterSetsReadsBack)
{
    const Image image(readFile(kImages + GetParam() + ".bin"));
    vtlSModelConfig config;
    // A refused image would make every field comparison meaningless, so the test stops here.
    ASSERT_EQ(vtlModelWWCfgInit(&config, image.data(), image.size()), 0);

    const FieldTable table = fieldTable();
    std::ifstream listing(kImages + GetParam() + ".fields");
    ASSERT_TRUE(listing.good());
    std::string line;
    int checked = 0;
    // Each listing line is a key followed by its value(s), separated by whitespace.
    while (std::getline(listing, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        std::string rest;
        // Everything after the key, with leading whitespace skipped; a text field is compared with
        // this whole remainder.
        std::getline(in >> std::ws, rest);
        if (auto text = table.texts.find(key); text != table.texts.end()) {
            EXPECT_EQ(text->second(config), rest) << key;
        } else if (auto number = table.numbers.find(key); number != table.numbers.end()) {
            Numbers listed;
            std::istringstream values(rest);
            // Every token is converted with strtod, and the vectors are then compared exactly, so
            // a float in the record must convert to the same double as the listed token.
            for (std::string v; values >> v;)
                listed.push_back(std::strtod(v.c_str(), nullptr));
            // The parsed length is passed on, so blocks without a count of their own read exactly
            // as many values as are listed. For example, "dnn.biases 1 0 -2 0" reads four biases.
            EXPECT_EQ(number->second(config, listed.size()), listed) << key;
        } else {
            // A key with no getter fails, so every field the writer sets must be covered by the
            // table.
            ADD_FAILURE() << "the writer sets " << key << ", which no record field is read back for";
        }
        ++checked;
    }
    // Guards against an empty or truncated listing passing with no comparisons.
    EXPECT_GT(checked, 40);
}

TEST_P(ValidImage, DecoderKindAndVersionTextComeFromTheImage)
{
    const Image image(readFile(kImages + GetParam() + ".bin"));
    vtlSModelConfig config;
    ASSERT_EQ(vtlModelWWCfgInit(&config, image.data(), image.size()), 0);
    const char *version = nullptr;
    vtlEDecoderType type = VTL_DECODER_HMM_SVM;
    ASSERT_EQ(vtlModelGetVersion(image.data(), image.size(), &version), 0);
    ASSERT_EQ(vtlModelGetDecoderType(image.data(), image.size(), &type), 0);
    // The texts are used in place: the version text is the first chunk's payload.
    EXPECT_EQ(version, reinterpret_cast<const char *>(image.data()) + 12);
    // Compares pointers, so the record must keep the address inside the image rather than a copy
    // of the text.
    EXPECT_EQ(config.modelVersion, version);
    // The decoder-kind walker and the full parser must agree on the kind.
    EXPECT_EQ(type, config.decoderType);
}

INSTANTIATE_TEST_SUITE_P(WakeWordModelImage, ValidImage, ::testing::ValuesIn(kValidImages));

// Checks values the record holds even though no chunk in these images sets them.
TEST(WakeWordModelImage, ValuesNoChunkCarriesStartAtTheirDefaults)
{
    const Image mt(readFile(kImages + "multi_target.bin"));
    vtlSModelConfig config;
    ASSERT_EQ(vtlModelWWCfgInit(&config, mt.data(), mt.size()), 0);
    const vtlSMultiTargetDnnSpotterConfig &spotter = config.spotter.multiTarget;
    // The multi-target image sets none of these, so they must keep the values the parser assigns
    // on its own.
    EXPECT_EQ(spotter.kindMarker, 1);
    EXPECT_EQ(spotter.lookAhead, 1);
    for (int32_t t = 0; t < spotter.targetCount; ++t) {
        EXPECT_EQ(spotter.targets[t].activeThreshold, spotter.targets[t].defaultThreshold);
        // Both secondary thresholds start at 1e37f, so they take effect only once something sets
        // them.
        EXPECT_EQ(spotter.targets[t].firstSecondaryThreshold, 1e37f);
        EXPECT_EQ(spotter.targets[t].secondSecondaryThreshold, 1e37f);
        EXPECT_EQ(spotter.targets[t].margin, 0.005f);
    }

    const Image hs(readFile(kImages + "hmm_svm.bin"));
    // The same record is reused for a second parse, so these checks also show that values are
    // reset rather than carried over from the first image.
    ASSERT_EQ(vtlModelWWCfgInit(&config, hs.data(), hs.size()), 0);
    for (const vtlSSvmConfig &svm : config.spotter.hmmSvm.svms)
        EXPECT_EQ(svm.activeThreshold, svm.defaultThreshold);
    for (const vtlSKeywordHmmConfig &khmm : config.spotter.hmmSvm.keywordHmms) {
        // The likelihood-ratio settings of each keyword HMM start at 0, 0, 3 and 1.
        EXPECT_EQ(khmm.lrt.gap, 0);
        EXPECT_EQ(khmm.lrt.window, 0);
        EXPECT_EQ(khmm.lrt.detectionLimit, 3);
        EXPECT_EQ(khmm.lrt.candidateLimit, 1);
        for (const vtlSSingleHmmConfig &model : khmm.models)
            EXPECT_EQ(model.tokenRing, nullptr) << "token rings are placed by decoder set-up";
    }
}

// Parses each valid image with all three walkers, then compares the parsed block byte for byte
// with the file it was copied from.
TEST(WakeWordModelImage, ParsingLeavesTheImageAsItWas)
{
    for (const char *name : kValidImages) {
        const std::vector<uint8_t> bytes = readFile(kImages + name + ".bin");
        const Image image(bytes);
        vtlSModelConfig config;
        const Codes codes = walk(image, &config);
        // The decoder-kind code is not checked here; a changed byte would show in the memcmp
        // either way.
        ASSERT_EQ(codes.version, 0) << name;
        ASSERT_EQ(codes.config, 0) << name;
        EXPECT_EQ(std::memcmp(image.data(), bytes.data(), bytes.size()), 0) << name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Broken and boundary images

struct Variant {
    // The variant's file stem under images/variants/.
    const char *name;
    // The expected row for each variant, checked by BrokenAndBoundaryImagesGiveTheirCodes.
    Codes codes; // vtlModelGetVersion, vtlModelGetDecoderType, vtlModelWWCfgInit
};

// The decoder kind walker stops at the first spotter chunk and reads no payload; the version reader looks at the
// first chunk alone.
const Variant kVariants[] = {
    // The format's own edge cases.
    {"ends_inside_a_chunk", {0, 9, 9}},
    {"bytes_after_last_chunk", {0, 0, 9}},
    {"a_whole_chunk_after_last", {0, 0, 9}},
    {"both_spotters", {0, 0, 9}},
    {"no_spotter", {0, 9, 9}},
    {"accelerator_without_blobs", {0, 0, 9}},
    {"accelerator_without_second_blob", {0, 0, 9}},
    {"blobs_with_engine_network", {0, 0, 9}},
    {"blobs_before_network", {0, 0, 9}},
    {"priors_50_in_version_1", {0, 0, 0}},
    {"priors_51_in_version_1", {0, 0, 9}},
    {"version_text_size_field_0", {0, 0, 0}},
    {"version_text_size_field_negative", {0, 0, 0}},
    {"hmm_range_value_32768", {0, 0, 8}},
    // Passes the 16-bit check, but no arc range starts before the first arc.
    {"hmm_range_value_minus_32768", {0, 0, 9}},
    {"unknown_chunk", {0, 9, 9}},
    {"network_version_3", {0, 8, 8}},
    {"spotter_version_3", {0, 8, 8}},
    {"version_text_version_1", {8, 8, 8}},
    {"nested_hmm_version_1", {0, 0, 8}},
    {"nested_chunk_at_top_level", {0, 0, 9}},
    {"companion_hmm_under_another_id", {0, 0, 9}},
    {"svm_where_keyword_hmm_belongs", {0, 0, 9}},
    {"network_kind_2", {0, 0, 9}},
    {"network_size_field_too_large", {0, 0, 9}},
    {"feat_size_field_too_small", {0, 9, 9}},
    {"chunk_size_negative", {0, 9, 9}},
    {"chunk_size_past_image", {0, 9, 9}},
    {"nested_size_past_parent", {0, 0, 9}},
    {"version_text_cut_short", {9, 9, 9}},
    {"version_text_without_zero", {9, 0, 9}},
    {"keyword_without_zero", {0, 0, 9}},
    {"symbol_without_zero", {0, 0, 9}},
    {"spotter_name_without_zero", {0, 0, 9}},
    {"keyword_hmm_name_without_zero", {0, 0, 9}},
    {"no_front_end", {0, 0, 9}},
    {"no_scorer", {0, 0, 9}},
    {"no_version_text", {9, 0, 9}},
    {"version_text_not_first", {9, 0, 0}},
    {"scorer_twice", {0, 0, 0}},
    {"accelerator_input_negative", {0, 0, 9}},
    {"engine_input_621", {0, 0, 9}},
    {"engine_layers_10", {0, 0, 9}},
    {"engine_layers_9", {0, 0, 0}},
    {"feat_upper_halves_set", {0, 0, 0}},
    // The limits of the records the decoders build.
    {"targets_3", {0, 0, 9}},
    {"targets_count_negative", {0, 0, 9}},
    {"average_length_0", {0, 0, 9}},
    {"average_length_71", {0, 0, 9}},
    {"average_length_70", {0, 0, 0}},
    {"target_outputs_5", {0, 0, 9}},
    {"target_outputs_4", {0, 0, 0}},
    {"target_output_index_at_outputs", {0, 0, 9}},
    {"target_output_index_negative", {0, 0, 9}},
    {"layer_outputs_0", {0, 0, 9}},
    {"layer_outputs_621", {0, 0, 9}},
    {"layer_outputs_620", {0, 0, 0}},
    {"layer_kind_3", {0, 0, 9}},
    {"layer_kind_negative", {0, 0, 9}},
    {"output_layer_before_the_last", {0, 0, 9}},
    {"layer_input_not_previous_output", {0, 0, 9}},
    {"first_layer_input_not_network_input", {0, 0, 9}},
    {"last_layer_output_not_outputs", {0, 0, 9}},
    {"frame_skip_negative", {0, 0, 9}},
    {"window_rows_0", {0, 0, 9}},
    {"window_31_rows_of_60", {0, 0, 0}},
    {"window_32_rows_of_60", {0, 0, 9}},
    {"scores_25_rows_of_6", {0, 0, 0}},
    {"scores_26_rows_of_6", {0, 0, 9}},
    {"row_longer_than_engine_input", {0, 0, 9}},
    {"row_longer_than_accelerator_input", {0, 0, 9}},
    {"row_within_accelerator_input", {0, 0, 0}},
    {"feature_count_19", {0, 0, 9}},
    {"row_not_offsets_times_features", {0, 0, 9}},
    {"row_without_context_not_one_frame", {0, 0, 9}},
    {"row_without_context", {0, 0, 0}},
    {"offset_past_right_context", {0, 0, 9}},
    {"offset_past_left_context", {0, 0, 9}},
    {"context_65_frames", {0, 0, 9}},
    {"context_64_frames", {0, 0, 0}},
    {"left_context_negative", {0, 0, 9}},
    {"sample_rate_8000", {0, 0, 9}},
    {"frame_shift_20_ms", {0, 0, 9}},
    {"window_30_ms", {0, 0, 9}},
    {"hmm_value_0", {0, 0, 9}},
    {"hmm_range_length_not_states_plus_1", {0, 0, 9}},
    {"hmm_destination_past_states", {0, 0, 9}},
    {"hmm_destination_negative", {0, 0, 9}},
    {"hmm_range_falling", {0, 0, 9}},
    {"hmm_range_past_arcs", {0, 0, 9}},
    {"hmm_final_past_states", {0, 0, 9}},
    {"hmm_score_index_at_outputs", {0, 0, 9}},
    {"hmm_score_index_negative", {0, 0, 9}},
    {"second_keyword_score_index_at_outputs", {0, 0, 9}},
    {"symbols_count_negative", {0, 0, 9}},
    {"symbols_count_past_chunk", {0, 0, 9}},
    {"svm_dimension_68", {0, 0, 9}},
    {"svm_dimension_67", {0, 0, 0}},
    {"svm_dimension_negative", {0, 0, 9}},
    {"svm_selection_94", {0, 0, 9}},
    {"svm_selection_93", {0, 0, 0}},
    {"svm_selection_negative", {0, 0, 9}},
    {"reference_a_at_outputs", {0, 0, 9}},
    {"reference_b_at_outputs", {0, 0, 9}},
    {"reference_b_negative", {0, 0, 9}},
    {"score_stride_49", {0, 0, 9}},
    {"first_search_flag_0", {0, 0, 9}},
    {"one_keyword_hmm_without_svm", {0, 0, 0}},
};

TEST(WakeWordModelImage, BrokenAndBoundaryImagesGiveTheirCodes)
{
    // Each variant is loaded on the grid at its exact size, so only its contents decide the codes.
    for (const Variant &v : kVariants) {
        const Image image(readFile(kImages + "variants/" + v.name + ".bin"));
        vtlSModelConfig config;
        // The variant name is streamed into the message, so a failure names the file that gave the
        // wrong row.
        EXPECT_EQ(walk(image, &config), v.codes) << v.name;
    }
}

TEST(WakeWordModelImage, EveryImageTheWriterBendsHasItsExpectedCodes)
{
    // The table and the directory must match one to one: every file has exactly one row, and the
    // totals are equal.
    std::set<std::string> listed;
    for (const Variant &v : kVariants)
        listed.insert(v.name);
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kImages + "variants")) {
        // Matches on the stem alone, so a file "x.bin" needs a row named "x".
        EXPECT_EQ(listed.count(entry.path().stem().string()), 1u) << entry.path();
        ++files;
    }
    // Catches a row with no file. readFile would also flag that case when the file is read, in the
    // earlier test.
    EXPECT_EQ(files, static_cast<int>(listed.size()));
}

TEST(WakeWordModelImage, ALaterChunkOfTheSameKindWins)
{
    // The image has two scorer chunks; the parser must keep the values of the later one.
    const Image image(readFile(kImages + "variants/scorer_twice.bin"));
    vtlSModelConfig config;
    ASSERT_EQ(vtlModelWWCfgInit(&config, image.data(), image.size()), 0);
    // 6 is the window-row count of the second scorer chunk in this image.
    EXPECT_EQ(config.scorer.windowRows, 6);
}

TEST(WakeWordModelImage, EveryTruncationOfAValidImageIsRefused)
{
    for (const char *name : kValidImages) {
        const std::vector<uint8_t> bytes = readFile(kImages + name + ".bin");
        // Sizes from 0 up to one byte short of the whole image, so every proper prefix is tried,
        // including the empty one.
        for (size_t size = 0; size < bytes.size(); ++size) {
            // Each prefix gets its own block of exactly `size` bytes, so a read past the cut is a
            // read past the allocation.
            const Image prefix(bytes, size);
            vtlSModelConfig config;
            const Codes codes = walk(prefix, &config);
            // Either refusal code passes; the test asserts only that no prefix parses as a model.
            EXPECT_TRUE(codes.config == 9 || codes.config == 10) << name << " cut to " << size << ": " << codes;
        }
    }
}

TEST(WakeWordModelImage, AnImageOffTheFourByteGridIsRefused)
{
    for (const char *name : kValidImages) {
        const std::vector<uint8_t> bytes = readFile(kImages + name + ".bin");
        // Offsets 1 to 3 cover every misalignment of a 4-byte field.
        for (size_t offset : {1, 2, 3}) {
            const Image shifted(bytes, bytes.size(), offset);
            vtlSModelConfig config;
            // All three walkers must refuse with 10 before reading anything else.
            EXPECT_EQ(walk(shifted, &config), (Codes{10, 10, 10})) << name << " at offset " << offset;
        }
    }
}

TEST(WakeWordModelImage, ChunkHeaderNamesItsTableRow)
{
    // Each case is a 12-byte header with a zero size field, given to the chunk-header reader. The
    // case fixes the id, the version, how many header bytes the reader may see and the grid
    // offset, together with the expected code and table row.
    struct Case {
        const char *id;
        int32_t version;
        size_t bytes;  // of the header the reader may see
        size_t offset; // from the 4-byte grid
        int32_t code;
        int32_t index;
    };
    // For example, {"FEAT", 0, 11, 0, 9, -1}: the reader sees only 11 of the 12 header bytes and
    // gives 9. {"FEAT", 0, 12, 2, 10, -1}: the header sits 2 bytes off the grid and gives 10. An
    // unknown id or an unsupported version leaves the index at -1.
    const Case cases[] = {
        {"VTLM", 0, 12, 0, 0, 0},  {"VDNN", 2, 12, 0, 0, 1},  {"MTSP", 1, 12, 0, 0, 9},
        {"GNA2", 0, 12, 0, 0, 11}, {"VDNN", 3, 12, 0, 8, -1}, {"SHMM", -1, 12, 0, 8, -1},
        {"VTLX", 0, 12, 0, 9, -1}, {"FEAT", 0, 11, 0, 9, -1}, {"FEAT", 0, 12, 2, 10, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> header(12);
        std::memcpy(header.data(), c.id, 4);
        // The version and size are copied in host byte order, as the reader loads them.
        std::memcpy(header.data() + 4, &c.version, 4);
        const int32_t size = 0;
        std::memcpy(header.data() + 8, &size, 4);
        const Image image(header, c.bytes, c.offset);
        const uint8_t *position = image.data();
        vtlSModelChunkHeader read;
        // -1 is a sentinel, so the test can check that a refused header leaves the index
        // unchanged.
        int32_t index = -1;
        EXPECT_EQ(vtlLoadModelChunkHeader(&read, &position, image.data() + image.size(), &index), c.code) << c.id;
        EXPECT_EQ(index, c.index) << c.id;
        // On success the reader steps past the 12 header bytes; on any refusal it leaves the
        // position where it was.
        EXPECT_EQ(position, image.data() + (c.code == 0 ? 12 : 0)) << c.id;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Size fields. A size field that disagrees with what its chunk holds makes a malformed chunk (9), also where stepping
// by it would put the next header off the 4-byte grid; 10 is for a header that does lie off the grid. The walkers and
// the two calls that size and build a decoder give the same answer, on copies of the shipped images and the writer's.

struct ChunkHeader {
    // Byte offset of the header from the start of the image.
    std::string id;
    size_t offset;
};

// memcpy instead of a cast, so reading from any offset needs no alignment; the value is in host
// byte order.
int32_t int32At(const std::vector<uint8_t> &bytes, size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The chunk headers of a well-formed image in the order they stand, nested ones after their parent's: HSSP's nested
// chunks follow its 40 bytes of name and flags, KHMM's two SHMM chunks its 44 bytes of name and values.
void collectHeaders(const std::vector<uint8_t> &bytes, size_t position, size_t end, std::vector<ChunkHeader> &out)
{
    // Stops when fewer than 12 bytes remain, the size of a header.
    while (position + 12 <= end) {
        const std::string id(reinterpret_cast<const char *>(bytes.data() + position), 4);
        // Meant only for well-formed images, where every size field is non-negative.
        const auto size = static_cast<size_t>(int32At(bytes, position + 8));
        out.push_back({id, position});
        const size_t payload = position + 12;
        // Only HSSP and KHMM chunks are searched for nested headers, starting just after their
        // fixed-size leading fields.
        if (id == "HSSP")
            collectHeaders(bytes, payload + 40, payload + size, out);
        else if (id == "KHMM")
            collectHeaders(bytes, payload + 44, payload + size, out);
        // A VTLM header is followed by 48 bytes no matter what its size field says; every other
        // chunk is stepped over by its size field.
        position = payload + (id == "VTLM" ? 48 : size);
    }
}

// The offset of the `occurrence`-th header (from 0) of chunk `id`.
size_t headerOf(const std::vector<uint8_t> &bytes, const std::string &id, int occurrence)
{
    // For example, ("SHMM", 1) in the HMM/SVM image returns the second SHMM header in document
    // order, which is the second single HMM of the first keyword HMM.
    std::vector<ChunkHeader> headers;
    collectHeaders(bytes, 0, bytes.size(), headers);
    for (const ChunkHeader &h : headers)
        if (h.id == id && occurrence-- == 0)
            return h.offset;
    // Records a failure but returns 0, so the caller then edits the first header and its checks
    // report against that.
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

// A detection callback that does nothing; initialisation only needs one to be set.
void reportNothing(VeltoLiteDecoderHandle, const VeltoLiteResult *) {}

TEST(WakeWordModelImage, ASizeFieldThatDisagreesWithItsChunkIsInvalidAndOnlyAHeaderOffTheGridIsMisaligned)
{
    struct Case {
        const char *image;   // under tests/
        const char *chunk;
        int occurrence;
        int32_t sizeDelta;   // added to the chunk's size field
        int32_t blobGrowth;  // bytes appended to the chunk's payload, its size field grown to match
        size_t gridOffset;   // of the whole image from the 4-byte grid
        Codes codes;         // vtlModelGetVersion, vtlModelGetDecoderType, vtlModelWWCfgInit
        int32_t callCode;    // VeltoLite_GetModelAttributes and VeltoLiteDecoder_Initialize
    };
    // Each case is applied to a fresh copy of the image. The size field gains sizeDelta plus
    // blobGrowth, and blobGrowth zero bytes are inserted at the end of the chunk's payload. The
    // whole image is then placed gridOffset bytes off the grid.
    const Case cases[] = {
        // The network's size field with its low byte inverted (byte 68 of the image), then off by one to three bytes
        // either way, and off by a whole field.
        {"models/D.en-US.zarni.bin", "VDNN", 0, -185, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "VDNN", 0, 1, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "VDNN", 0, 2, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "VDNN", 0, 3, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "VDNN", 0, -1, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "VDNN", 0, -4, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "FEAT", 0, 1, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "FEAT", 0, -2, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "SCRR", 0, 3, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "SCRR", 0, -1, 0, 0, {0, 9, 9}, 9},
        {"models/D.en-US.zarni.bin", "MTSP", 0, -1, 0, 0, {0, 0, 9}, 9},
        {"models/D.en-US.zarni.bin", "MTSP", 0, 1, 0, 0, {0, 9, 9}, 9},
        // The HMM/SVM image's chunks, nested ones too; the kind walker stops at HSSP and reads none of them.
        {"models/HS.en-US.zarni.bin", "VDNN", 0, 2, 0, 0, {0, 9, 9}, 9},
        {"models/HS.en-US.zarni.bin", "HSSP", 0, -3, 0, 0, {0, 0, 9}, 9},
        {"models/HS.en-US.zarni.bin", "SYMT", 0, 1, 0, 0, {0, 0, 9}, 9},
        {"models/HS.en-US.zarni.bin", "KHMM", 0, -1, 0, 0, {0, 0, 9}, 9},
        {"models/HS.en-US.zarni.bin", "SHMM", 1, 2, 0, 0, {0, 0, 9}, 9},
        {"models/HS.en-US.zarni.bin", "VSVM", 0, 1, 0, 0, {0, 0, 9}, 9},
        // The writer's images: its scorer, and its front end chunk placed before the network.
        {"Voice/Trigger/images/multi_target.bin", "SCRR", 0, 1, 0, 0, {0, 9, 9}, 9},
        {"Voice/Trigger/images/hmm_svm.bin", "FEAT", 0, -3, 0, 0, {0, 9, 9}, 9},
        // Off the grid: the whole image, or the header behind an accelerator blob of odd length whose size field
        // is true.
        {"models/D.en-US.zarni.bin", "VTLM", 0, 0, 0, 2, {10, 10, 10}, 10},
        {"models/HS.en-US.zarni.bin", "VTLM", 0, 0, 0, 1, {10, 10, 10}, 10},
        {"Voice/Trigger/images/accelerator.bin", "GNA1", 0, 0, 1, 0, {0, 10, 10}, 10},
        // The same blob grown by a whole field is a well-formed image.
        {"Voice/Trigger/images/accelerator.bin", "GNA1", 0, 0, 4, 0, {0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        // The paths in the table are relative to the tests directory.
        std::vector<uint8_t> bytes = readFile(std::string(KVE_TESTS_DIR "/") + c.image);
        const size_t header = headerOf(bytes, c.chunk, c.occurrence);
        const int32_t size = int32At(bytes, header + 8);
        // For example, with blobGrowth 1 a GNA1 size field of n becomes n + 1 and one zero byte
        // follows the blob. The field is therefore accurate, but the next header now sits 1 byte
        // off the grid, which gives {0, 10, 10}.
        const int32_t field = size + c.sizeDelta + c.blobGrowth;
        std::memcpy(bytes.data() + header + 8, &field, 4);
        // Inserted at the old end of the payload, using the size from before the edit, so the
        // bytes that follow move forward by blobGrowth.
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(header + 12 + static_cast<size_t>(size)),
                     static_cast<size_t>(c.blobGrowth), 0);
        // gridOffset moves the whole image; it is 0 except in the VTLM rows, whose bytes are
        // otherwise unchanged.
        const Image image(bytes, bytes.size(), c.gridOffset);
        SCOPED_TRACE(testing::Message() << c.image << " " << c.chunk << " #" << c.occurrence << ": size field "
                                        << size << " -> " << field << ", grid offset " << c.gridOffset);
        vtlSModelConfig config;
        EXPECT_EQ(walk(image, &config), c.codes);

        VeltoLiteModelAttributes attributes{};
        // The decoder's attribute call must give the same verdict as the full parser.
        EXPECT_EQ(VeltoLite_GetModelAttributes(image.data(), image.size(), &attributes), c.callCode);
        // A block far too small for any decoder: a refused image is refused before its size is compared.
        uint64_t block[8] = {};
        // Starts from the library's default decoder config and fills in only the callback, the
        // model and the memory block.
        VeltoLiteDecoderConfig decoderConfig = VeltoLiteDecoderConfig_Default;
        decoderConfig.detectionCallback = reportNothing;
        decoderConfig.model = image.data();
        decoderConfig.sizeofModel = image.size();
        decoderConfig.decoderMem = block;
        decoderConfig.sizeofDecoderMem = sizeof block;
        VeltoLiteSessionInfo session{};
        VeltoLiteDecoderHandle decoder = nullptr;
        // An image that parses gets the out-of-memory code from the 64-byte block; a refused one
        // gets its refusal code, which shows that the image check comes first.
        EXPECT_EQ(VeltoLiteDecoder_Initialize(&decoderConfig, &session, &decoder),
                  c.callCode == 0 ? VELTOLITE_MEMORY_TOO_SMALL : c.callCode);
        // No handle is returned on any failure.
        EXPECT_EQ(decoder, nullptr);
    }
}

TEST(WakeWordModelImage, MissingRecordsAndImagesAreRefused)
{
    const Image image(readFile(kImages + "multi_target.bin"));
    vtlSModelConfig config;
    const char *version = nullptr;
    vtlEDecoderType type = VTL_DECODER_HMM_SVM;
    // A null record or output pointer gives 8.
    EXPECT_EQ(vtlModelWWCfgInit(nullptr, image.data(), image.size()), 8);
    EXPECT_EQ(vtlModelGetVersion(image.data(), image.size(), nullptr), 8);
    EXPECT_EQ(vtlModelGetDecoderType(image.data(), image.size(), nullptr), 8);
    // A null image with a non-zero size gives 9 from all three entry points.
    EXPECT_EQ(vtlModelWWCfgInit(&config, nullptr, image.size()), 9);
    EXPECT_EQ(vtlModelGetVersion(nullptr, image.size(), &version), 9);
    EXPECT_EQ(vtlModelGetDecoderType(nullptr, image.size(), &type), 9);
}

} // namespace model_image_test
