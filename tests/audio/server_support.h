// Helpers for the tests that run against the private test audio server
// (scripts/audio-server): its devices, its command-line clients and WAV
// files. Windows test programs (under Wine) reach it only through their
// audio devices, and have the WAV files and the scratch directory alone.
#pragma once

#include <csignal>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_sinks.h"

namespace hushkeel::testing {

#ifndef _WIN32
// PortAudio's index of the JACK device of that name, after a refresh; absent
// when it is not listed within `wait` (a node just created takes a moment).
std::optional<int> find_jack_device(std::string_view name, std::chrono::milliseconds wait = std::chrono::seconds(2));

// Runs a program (looked up in PATH, no shell) and returns its exit status;
// throws when it is still running after `timeout`, after killing it.
int run_program(const std::vector<std::string>& arguments,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A program running beside the test, interrupted (SIGINT) and reaped by
// stop() or at destruction.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& arguments);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    // Sends the signal (Ctrl-C's by default), waits for the program's end and
    // returns its exit status (128 + the signal for one the signal ended).
    int stop(int signal = SIGINT);

private:
    pid_t pid_ = -1;
};

// Records up to two ports of the graph into the two channels of a 32-bit
// float WAV file until stopped (a channel without a port records silence):
// a sample-accurate view of two points at once, such as
// "hushkeel-cable:monitor_FL" beside "hushkeel-speakers:monitor_FL".
class Probe {
public:
    Probe(const std::filesystem::path& file, const std::vector<std::string>& ports);
    void stop() { (void)recorder_.stop(); }

private:
    BackgroundProgram recorder_;
};

// Plays a WAV file into a sink and returns when it has played.
void play_into_sink(std::string_view node, const std::filesystem::path& file);

#endif

struct Audio {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    [[nodiscard]] std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    [[nodiscard]] std::vector<float> channel(int index) const;
};
void write_wav(const std::filesystem::path& file, const Audio& audio);
Audio read_wav(const std::filesystem::path& file);

// A fresh directory for one test's files.
std::filesystem::path scratch_directory(std::string_view test_name);

}  // namespace hushkeel::testing
