// The wisdom file kept per machine: what is read back and what is refused,
// how it is written, and how programs started one after another use it.
#include "dsp/fft_wisdom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/scratch_directory.h"

namespace hushkeel {
namespace {

namespace fs = std::filesystem;

struct PlanningCounts {
    int measured = -1;
    int from_wisdom = -1;
};

void write_raw(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string read_raw(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header with its line `index` (0: format, 1: FFTW build, 2: processor) replaced.
std::string header_with_line(std::size_t index, const std::string& line) {
    std::istringstream in(fft_wisdom_header());
    std::string result;
    std::size_t i = 0;
    for (std::string original; std::getline(in, original); ++i) {
        result += (i == index ? line : original) + "\n";
    }
    return result;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path().filename());
    }
    return files;
}

class FftWisdomFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = hushkeel::testing::make_scratch_directory("hushkeel-wisdom"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts a program that plans transforms of `lengths` with its cache
    // folder in `cache`, and returns how its measured plans were made.
    PlanningCounts start_program(const fs::path& cache, const std::string& lengths) {
        const hushkeel::testing::ScopedEnvironment folder("HUSHKEEL_CACHE_DIR", cache.string());
        const fs::path out = dir_ / "probe.txt";
        std::string command = "\"" + std::string(HUSHKEEL_FFT_WISDOM_PROBE) + "\" " + lengths + " > \"" +
                              out.string() + "\"";
#ifdef _WIN32
        // cmd.exe drops the first and the last quote of a line that starts with one.
        command = "\"" + command + "\"";
#endif
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        PlanningCounts counts;
        std::string measured_word;
        std::string from_wisdom_word;
        std::ifstream(out) >> measured_word >> counts.measured >> from_wisdom_word >> counts.from_wisdom;
        return counts;
    }

    fs::path dir_;
};

TEST(FftWisdomLocation, TheUsersCacheFolderUnlessTheEnvironmentNamesAnother) {
    struct Case {
        const char* cache_dir;  // HUSHKEEL_CACHE_DIR
        const char* user_cache;  // XDG_CACHE_HOME; on Windows LOCALAPPDATA
        const char* home;
        std::optional<fs::path> file;
    };
#ifdef _WIN32
    const char* user_cache_variable = "LOCALAPPDATA";
    const Case cases[] = {
        {"D:\\caches", "C:\\Users\\u\\AppData\\Local", "", fs::path("D:\\caches\\fftw-wisdom")},
        {"", "C:\\Users\\u\\AppData\\Local", "", fs::path("C:\\Users\\u\\AppData\\Local\\Hushkeel\\fftw-wisdom")},
        {"", "", "", std::nullopt},
    };
#else
    const char* user_cache_variable = "XDG_CACHE_HOME";
    const Case cases[] = {
        {"/srv/caches", "/xdg", "/home/u", fs::path("/srv/caches/fftw-wisdom")},
        {"", "/xdg", "/home/u", fs::path("/xdg/hushkeel/fftw-wisdom")},
        {"", "relative/cache", "/home/u", fs::path("/home/u/.cache/hushkeel/fftw-wisdom")},
        {"", "", "/home/u", fs::path("/home/u/.cache/hushkeel/fftw-wisdom")},
        {"", "", "", std::nullopt},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cache_dir) + " | " + c.user_cache + " | " + c.home);
        const hushkeel::testing::ScopedEnvironment cache_dir("HUSHKEEL_CACHE_DIR", c.cache_dir);
        const hushkeel::testing::ScopedEnvironment user_cache(user_cache_variable, c.user_cache);
        const hushkeel::testing::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(fft_wisdom_file(), c.file);
    }
}

TEST_F(FftWisdomFile, WisdomIsReadBackAsWrittenAndReplacedWhole) {
    const fs::path file = dir_ / "new folder" / "fftw-wisdom";
    ASSERT_TRUE(write_fft_wisdom(file, "(first wisdom)\n"));
    EXPECT_EQ(read_fft_wisdom(file), "(first wisdom)\n");
    EXPECT_EQ(read_raw(file), fft_wisdom_header() + "(first wisdom)\n");
    ASSERT_TRUE(write_fft_wisdom(file, "(second)\n"));
    EXPECT_EQ(read_fft_wisdom(file), "(second)\n");
    // No temporary file is left beside it.
    EXPECT_EQ(files_in(file.parent_path()), std::vector<fs::path>{"fftw-wisdom"});
}

TEST_F(FftWisdomFile, MissingCorruptAndForeignFilesAreNotUsed) {
    const std::string header = fft_wisdom_header();
    const std::string wisdom = "(fftw-3.3.10 fftwf_wisdom #x0 #x0 #x0 #x0\n)\n";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not wisdom at all", "\x7f" "ELF\x02\x01\x01 binary junk"},
        {"a header cut short", header.substr(0, header.size() - 3)},
        {"FFTW's wisdom without our header", wisdom},
        {"an older format", header_with_line(0, "Hushkeel FFTW wisdom 0") + wisdom},
        {"another FFTW build", header_with_line(1, "fftw-3.3.9-sse2 gcc -O2") + wisdom},
        {"another processor", header_with_line(2, "x86 GenuineIntel 000906ea 7ffafbff bfebfbff") + wisdom},
        {"implausibly large", header + std::string(2 << 20, '(')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "fftw-wisdom";
        write_raw(file, c.content);
        EXPECT_FALSE(read_fft_wisdom(file).has_value());
    }
    EXPECT_FALSE(read_fft_wisdom(dir_ / "missing" / "fftw-wisdom").has_value());
    EXPECT_FALSE(read_fft_wisdom(dir_).has_value());  // a folder
}

TEST_F(FftWisdomFile, AFileThatCannotBeWrittenIsNoFailure) {
    write_raw(dir_ / "a file", "not a folder");
    fs::create_directories(dir_ / "a folder" / "inside");
    for (const fs::path& file : {dir_ / "a file" / "fftw-wisdom", dir_ / "a folder"}) {
        SCOPED_TRACE(file.string());
        EXPECT_FALSE(write_fft_wisdom(file, "(wisdom)\n"));
    }
    std::vector<fs::path> left = files_in(dir_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"a file", "a folder"}));
}

// On Windows a reader can meet the moment of a replacement and find no file,
// which reads as no wisdom; never may it find a file written in part.
TEST_F(FftWisdomFile, ReadersNeverSeeAFileWrittenInPart) {
    const fs::path file = dir_ / "fftw-wisdom";
    constexpr int WRITERS = 3;
    constexpr int WRITES = 40;
    std::set<std::string> written;
    for (int w = 0; w < WRITERS; ++w) {
        // Large enough that a torn write would show.
        written.insert("(writer " + std::to_string(w) + " " + std::string(20000, static_cast<char>('a' + w)) + ")\n");
    }
    ASSERT_TRUE(write_fft_wisdom(file, *written.begin()));
    std::vector<std::optional<std::string>> seen;
    {
        std::vector<std::jthread> writers;
        for (const std::string& text : written) {
            writers.emplace_back([&file, text] {
                for (int i = 0; i < WRITES; ++i) {
                    // A rename over a file that a reader holds open fails on Windows: the
                    // write is then skipped, which is all a cache needs.
                    static_cast<void>(write_fft_wisdom(file, text));
                }
            });
        }
        for (int i = 0; i < 4 * WRITES; ++i) {
            seen.push_back(read_fft_wisdom(file));
        }
    }
    for (const auto& text : seen) {
#ifndef _WIN32
        // On POSIX systems a rename replaces the file at once: a reader always finds one.
        EXPECT_TRUE(text.has_value());
#endif
        if (text) {
            EXPECT_EQ(written.count(*text), 1U) << text->substr(0, 12) << "... of " << text->size() << " bytes";
        }
    }
    EXPECT_EQ(written.count(read_fft_wisdom(file).value_or("")), 1U);
    EXPECT_EQ(files_in(dir_), std::vector<fs::path>{"fftw-wisdom"});
}

TEST_F(FftWisdomFile, LaterStartsPlanFromTheWisdomEarlierStartsSaved) {
    const fs::path cache = dir_ / "cache";
    // Each direct length has a forward and an inverse plan.
    const PlanningCounts first = start_program(cache, "64");
    EXPECT_EQ(first.measured, 2);
    ASSERT_TRUE(read_fft_wisdom(cache / "fftw-wisdom").has_value());

    const PlanningCounts second = start_program(cache, "64 128");
    EXPECT_EQ(second.from_wisdom, 2);
    EXPECT_EQ(second.measured, 2);

    const std::string saved = read_raw(cache / "fftw-wisdom");
    const PlanningCounts third = start_program(cache, "128 64");
    EXPECT_EQ(third.from_wisdom, 4);
    EXPECT_EQ(third.measured, 0);
    // Nothing new was planned, so nothing was written.
    EXPECT_EQ(read_raw(cache / "fftw-wisdom"), saved);
}

TEST_F(FftWisdomFile, ACorruptOrForeignFileIsIgnoredAndReplaced) {
    const std::string lengths = "128 256";
    const PlanningCounts fresh = start_program(dir_ / "fresh", lengths);
    ASSERT_GT(fresh.measured, 0);
    const std::string valid = read_raw(dir_ / "fresh" / "fftw-wisdom");
    const std::string wisdom = valid.substr(fft_wisdom_header().size());
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"junk", std::string(300, '\xff')},
        {"wisdom cut short", valid.substr(0, valid.size() - wisdom.size() / 2)},
        {"wisdom of another processor", header_with_line(2, "x86 GenuineIntel 000906ea 7ffafbff bfebfbff") + wisdom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cache = dir_ / "cache";
        fs::remove_all(cache);
        write_raw(cache / "fftw-wisdom", c.content);
        const PlanningCounts counts = start_program(cache, lengths);
        EXPECT_EQ(counts.measured, fresh.measured);
        EXPECT_EQ(counts.from_wisdom, fresh.from_wisdom);
        EXPECT_TRUE(read_fft_wisdom(cache / "fftw-wisdom").has_value());
        EXPECT_EQ(start_program(cache, lengths).measured, 0);
    }
}

}  // namespace
}  // namespace hushkeel
