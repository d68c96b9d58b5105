// The scoring of the phrase spotter's evaluation on recordings of people (tools/eval_recordings.py), held to a small
// made-up table by its own Python test. The evaluation's figures are what the models give, not what the code must
// do, so they are not checked here.
#include <gtest/gtest.h>

#include <string>

#include "ProgramRun.h"

namespace eval_recordings_test {

TEST(EvalRecordingsScoring, FoundAndFalseSpotsOfAMadeUpTable)
{
    const kvetooltest::ProgramRun run = kvetooltest::runCommand(
        "/usr/bin/python3 -m unittest discover -s '" KVE_TESTS_DIR "/Tools' -p eval_recordings_test.py");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

} // namespace eval_recordings_test
