/*
 * Runs command-line audio clients as child processes and moves float samples to and from WAV files
 * through libsndfile. Children start in spawn(); run_program() polls one against a deadline, while
 * BackgroundProgram keeps its PID until stop() reaps it. Probe combines the two: a recorder in the
 * background, and short runs of pw-link that wait for its ports and connect them. The process
 * helpers are built only outside Windows, the WAV and scratch directory helpers everywhere.
 */
#include "server_support.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sndfile.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "audio/device_catalogue.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace hushkeel::testing {

#ifndef _WIN32
namespace {

// The list must not be empty, as its first entry names the program. The argv pointers borrow the
// caller's strings, which only have to outlive this call.
pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("Could not start " + arguments.front());
    }
    return pid;
}

// A program ended by SIGINT (2) gives 130, one killed by SIGKILL (9) gives 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The loop repeats a wait that a signal handler interrupted. The PID must be a child not yet
// reaped, since waitpid fails on any other.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return exit_status(status);
}

}  // namespace

std::optional<int> find_jack_device(std::string_view name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const std::vector<DeviceInfo> devices = list_audio_devices();
        for (std::size_t index = 0; index < devices.size(); ++index) {
            if (devices[index].name == name && hostapi_name(devices[index]) == "JACK Audio Connection Kit") {
                return static_cast<int>(index);
            }
        }
        // Checked after a full scan, so the devices are listed at least once even with a wait of
        // zero.
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        usleep(50000);
    }
}

int run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    const pid_t pid = spawn(arguments);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, 0 means the child is still running; its PID comes back once it has ended and
    // been reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            (void)wait_for(pid);
            throw std::runtime_error(arguments.front() + " did not finish in time");
        }
        usleep(10000);
    }
    return exit_status(status);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments) : pid_(spawn(arguments)) {}

BackgroundProgram::~BackgroundProgram() { (void)stop(); }

// A PID of -1 marks a child already reaped, so a second stop, or the destructor after an explicit
// one, returns 0 and signals nobody. The wait has no limit: the signal must be one that ends the
// program.
int BackgroundProgram::stop(int signal) {
    if (pid_ < 0) {
        return 0;
    }
    kill(pid_, signal);
    const int status = wait_for(pid_);
    pid_ = -1;
    return status;
}

namespace {

constexpr std::string_view PROBE_NODE = "hushkeel-probe";
constexpr std::array<std::string_view, 2> PROBE_CHANNELS{"FL", "FR"};

bool probe_ports_listed() {
    const std::string last_port = std::string(PROBE_NODE) + ":input_" + std::string(PROBE_CHANNELS.back());
    // The port name reaches the shell as $0 and so needs no quoting inside the script. The
    // pipeline's status is grep's: 0 only when a whole line matches.
    return run_program({"sh", "-c", "pw-link -i | grep -qx \"$0\"", last_port}) == 0;
}

}  // namespace

// Target 0 keeps pw-record from being linked automatically, leaving the links to the loop below.
// The recorder already runs when the body starts; if the body throws, the member's destructor
// stops it.
Probe::Probe(const std::filesystem::path& file, const std::vector<std::string>& ports)
    : recorder_({"pw-record", "--target", "0", "-P", "{ node.name = " + std::string(PROBE_NODE) + " }", "--format",
                 "f32", "--rate", std::to_string(SERVER_RATE), "--channels", std::to_string(PROBE_CHANNELS.size()),
                 file.string()}) {
    if (ports.size() > PROBE_CHANNELS.size()) {
        throw std::invalid_argument("A probe records at most two ports");
    }
    // 125 pauses of 40 ms allow about five seconds, plus the time the listings take.
    for (int attempt = 0; !probe_ports_listed(); ++attempt) {
        if (attempt == 125) {
            throw std::runtime_error("The probe's recorder did not come up");
        }
        usleep(40000);
    }
    for (std::size_t channel = 0; channel < ports.size(); ++channel) {
        const std::string input = std::string(PROBE_NODE) + ":input_" + std::string(PROBE_CHANNELS[channel]);
        if (run_program({"pw-link", ports[channel], input}) != 0) {
            throw std::runtime_error("Could not link " + ports[channel] + " to the probe");
        }
    }
}

void play_into_sink(std::string_view node, const std::filesystem::path& file) {
    if (run_program({"pw-play", "--target", std::string(node), file.string()}, std::chrono::seconds(20)) != 0) {
        throw std::runtime_error("pw-play failed for " + file.string());
    }
}

#endif

// The index must lie in [0, channels). With two channels, frame 3 of channel 1 is sample 3 * 2 + 1
// = 7.
std::vector<float> Audio::channel(int index) const {
    std::vector<float> out(frames());
    for (std::size_t frame = 0; frame < out.size(); ++frame) {
        out[frame] = samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(index)];
    }
    return out;
}

void write_wav(const std::filesystem::path& file, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sample_rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* handle = sf_open(file.string().c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        // Without a handle, sf_strerror(nullptr) reports why the last open failed.
        throw std::runtime_error("Could not write " + file.string() + ": " + sf_strerror(nullptr));
    }
    // Counts frames, not samples: libsndfile takes channels values for each.
    sf_writef_float(handle, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(handle);
}

Audio read_wav(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.string().c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        throw std::runtime_error("Could not read " + file.string() + ": " + sf_strerror(nullptr));
    }
    Audio audio{info.samplerate, info.channels, std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_float(handle, audio.samples.data(), info.frames);
    sf_close(handle);
    return audio;
}

std::filesystem::path scratch_directory(std::string_view test_name) {
    const std::filesystem::path directory =
        std::filesystem::path(HUSHKEEL_AUDIO_SERVER_DIR) / "scratch" / std::string(test_name);
    // Asking twice for the same name deletes the first caller's files, so each test needs its own.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

}  // namespace hushkeel::testing
