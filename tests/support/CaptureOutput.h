// What a call prints on standard output, for tests that hold the library's messages to their texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

template <class Call>
std::string stdoutOf(Call &&call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

} // namespace test_support
