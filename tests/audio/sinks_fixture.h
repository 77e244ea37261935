// A test against the test server's cable and speakers (by their PortAudio
// indexes), with a scratch directory named after the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "server_support.h"

namespace hushkeel::testing {

class SinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = scratch_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::optional<int> cable = find_jack_device(CABLE_DEVICE);
        const std::optional<int> speakers = find_jack_device(SPEAKERS_DEVICE);
        ASSERT_TRUE(cable.has_value() && speakers.has_value())
            << "the test audio server's sinks are not listed: is it running?";
        cable_ = *cable;
        speakers_ = *speakers;
    }

    std::filesystem::path directory_;
    int cable_ = -1;
    int speakers_ = -1;
};

}  // namespace hushkeel::testing
