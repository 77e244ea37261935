// A fresh, empty folder for the running test's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace hushkeel::testing {

// Makes `<temp>/<prefix>-<random>-<test name>` empty and returns it; the
// random part keeps runs of the same test apart.
inline std::filesystem::path make_scratch_directory(const std::string& prefix) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(std::random_device{}()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace hushkeel::testing
