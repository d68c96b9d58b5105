// The rig the quality tests stand on: its transform returns its input delayed when the spectra pass unchanged, and
// the ERLE series it writes for plotting hold each window's ERLE at its centre beside the scene's marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "VoiceQuality/VoiceRig.h"

namespace rig_test {

using namespace voice;

TEST(VoiceRig, TransformReturnsItsInputDelayedByTheFrameLessOneHop)
{
    for (auto [size, hop] : {std::pair{512, 128}, std::pair{256, 128}}) {
        Stft t(size, hop);
        const Signal x = whiteNoise(40 * static_cast<size_t>(hop), 0.1, 3);
        Signal y(x.size());
        std::vector<float> spectrum(static_cast<size_t>(2 * t.bins()));
        for (size_t b = 0; b * hop < x.size(); ++b) {
            t.analyse(&x[b * hop], spectrum.data());
            t.synthesise(spectrum.data(), &y[b * hop]);
        }
        double worst = 0;
        // Past the first frame, every output sample is its input size - hop samples earlier.
        for (size_t n = static_cast<size_t>(size); n < y.size(); ++n)
            worst = std::max(worst, std::fabs(double(y[n]) - x[n - static_cast<size_t>(t.latency())]));
        EXPECT_LT(worst, 1e-6) << size << "/" << hop;
    }
}

std::vector<std::string> rigFileLines(const std::string &path)
{
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

TEST(VoiceRig, ErleSeriesHoldsEveryHalfSecondWindowAtItsCentreBesideTheSceneMarks)
{
    EchoScene sc;
    sc.mic = whiteNoise(2 * static_cast<size_t>(kRate) + 100, 0.1, 5);
    sc.swapAt = kRate / 2;
    sc.speechAt = kRate;
    sc.doubleTalkAt = kRate + kRate / 4;
    sc.doubleTalkEnd = kRate + kRate / 2;
    sc.quietAt = 2 * kRate;
    // Half the microphone's amplitude for the first second, a tenth after: 6.02 dB, then 20 dB.
    Signal out(sc.mic);
    for (size_t t = 0; t < out.size(); ++t)
        out[t] *= t < static_cast<size_t>(kRate) ? 0.5f : 0.1f;

    char dir[] = "/tmp/kve_erle_plotXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string plots = std::string(dir) + "/plots";
    ASSERT_TRUE(writeErleSeries(plots, "V1 at 256/128", sc, out));
    const std::vector<std::string> series = rigFileLines(plots + "/erle-V1-at-256-128.csv");
    const std::vector<std::string> expected = {"seconds,erle_db", "0.250,6.021", "0.750,6.021", "1.250,20.000",
                                               "1.750,20.000"};
    EXPECT_EQ(series, expected) << "four whole windows; the 100 samples past them make none";
    const std::vector<std::string> marks = rigFileLines(plots + "/scene-mono.csv");
    const std::vector<std::string> expectedMarks = {"mark,seconds",          "path change,0.500",
                                                    "speech,1.000",          "double talk,1.250",
                                                    "double talk end,1.500", "near end alone,2.000"};
    EXPECT_EQ(marks, expectedMarks);
    std::remove((plots + "/erle-V1-at-256-128.csv").c_str());
    std::remove((plots + "/scene-mono.csv").c_str());
    rmdir(plots.c_str());

    // A directory that cannot be made (its parent is a file) is reported, not passed over.
    const std::string file = std::string(dir) + "/file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(writeErleSeries(file + "/plots", "V1", sc, out));
    std::remove(file.c_str());
    rmdir(dir);
}

} // namespace rig_test
