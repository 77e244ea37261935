#include "server_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <stdexcept>

#include "audio/device_catalogue.h"

extern char** environ;

namespace hushkeel::testing {

namespace {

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

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


}  // namespace

std::optional<int> find_jack_device(std::string_view name) {
    const std::vector<DeviceInfo> devices = list_audio_devices();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (devices[index].name == name && hostapi_name(devices[index]) == "JACK Audio Connection Kit") {
            return static_cast<int>(index);
        }
    }
    return std::nullopt;
}

int run_program(const std::vector<std::string>& arguments) { return wait_for(spawn(arguments)); }

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments) : pid_(spawn(arguments)) {}

BackgroundProgram::~BackgroundProgram() { (void)stop(); }

int BackgroundProgram::stop() {
    if (pid_ < 0) {
        return 0;
    }
    kill(pid_, SIGINT);
    const int status = wait_for(pid_);
    pid_ = -1;
    return status;
}

SinkRecording::SinkRecording(std::string_view node, const std::filesystem::path& file, int channels)
    : recorder_({"pw-record", "--target", std::string(node), "-P", "{ stream.capture.sink = true }", "--format", "f32",
                 "--rate", std::to_string(SERVER_RATE), "--channels", std::to_string(channels), file.string()}) {}

void play_into_sink(std::string_view node, const std::filesystem::path& file) {
    if (run_program({"pw-play", "--target", std::string(node), file.string()}) != 0) {
        throw std::runtime_error("pw-play failed for " + file.string());
    }
}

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
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        throw std::runtime_error("Could not write " + file.string() + ": " + sf_strerror(nullptr));
    }
    sf_writef_float(handle, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(handle);
}

Audio read_wav(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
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
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

ServerOutage::ServerOutage() {
    if (run_program({HUSHKEEL_AUDIO_SERVER, "stop", HUSHKEEL_AUDIO_SERVER_DIR}) != 0) {
        throw std::runtime_error("Could not stop the test audio server");
    }
}

ServerOutage::~ServerOutage() { (void)run_program({HUSHKEEL_AUDIO_SERVER, "start", HUSHKEEL_AUDIO_SERVER_DIR}); }

}  // namespace hushkeel::testing
