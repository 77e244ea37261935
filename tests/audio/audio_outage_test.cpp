// The audio engine when its audio server freezes or goes away under a
// running stream. Each test starts a private server of its own and freezes
// (SIGSTOP) or ends (SIGTERM) its PipeWire: a server that went away leaves
// this process unable to reach audio devices again, so no other test may
// share it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audio/audio_engine.h"
#include "audio/portaudio.h"
#include "server_support.h"

namespace hushkeel {
namespace {

using namespace hushkeel::testing;
using namespace std::chrono_literals;

// Generous bounds for what returns at once: a hang would take minutes.
constexpr auto RETURNS_PROMPTLY = 3s;
// The engine notices within its stall timeout; the rest allows for a busy machine.
constexpr auto NOTICED_WITHIN = AudioEngine::STALL_TIMEOUT + 500ms;

// Runs `action` on a thread of its own, waits up to `limit` for it and
// rethrows what it threw. A hang ends the test process with a message: the
// stuck thread could not be joined.
void within(std::chrono::milliseconds limit, const char* what, const std::function<void()>& action) {
    std::promise<void> outcome;
    std::future<void> finished = outcome.get_future();
    std::thread worker([&action, &outcome] {
        try {
            action();
            outcome.set_value();
        } catch (...) {
            outcome.set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what, static_cast<long long>(limit.count()));
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
    finished.get();
}

class ServerOutage : public ::testing::Test {
protected:
    void SetUp() override {
        // A test that hung was ended without its TearDown; its server goes first.
        ASSERT_EQ(run_program({HUSHKEEL_AUDIO_SERVER, "stop", HUSHKEEL_AUDIO_SERVER_DIR}, 30s), 0);
        ASSERT_EQ(run_program({HUSHKEEL_AUDIO_SERVER, "start", HUSHKEEL_AUDIO_SERVER_DIR}, 30s), 0);
        server_started_ = true;
        const std::optional<int> cable = find_jack_device(CABLE_DEVICE, 5s);
        const std::optional<int> speakers = find_jack_device(SPEAKERS_DEVICE, 5s);
        ASSERT_TRUE(cable.has_value() && speakers.has_value()) << "the private server's sinks are not listed";
        cable_ = *cable;
        speakers_ = *speakers;
        pipewire_ = recorded_pid("pipewire");
    }

    void TearDown() override {
        if (pipewire_ > 0) {
            kill(pipewire_, SIGCONT);
        }
        if (engine_) {
            within(RETURNS_PROMPTLY, "stopping the engine", [&] { engine_.reset(); });
        }
        if (server_started_) {
            EXPECT_EQ(run_program({HUSHKEEL_AUDIO_SERVER, "stop", HUSHKEEL_AUDIO_SERVER_DIR}, 30s), 0);
        }
    }

    static pid_t recorded_pid(const char* name) {
        std::ifstream file(std::filesystem::path(HUSHKEEL_AUDIO_SERVER_DIR) / "pids" / (std::string(name) + ".pid"));
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    void start_engine(AudioEngine::Bridging bridging = AudioEngine::Bridging::platform) {
        engine_ = std::make_unique<AudioEngine>(queue_);
        engine_->set_bridging(bridging);
        engine_->start(cable_, speakers_, GateSettings{});
        ASSERT_TRUE(meter_arrives()) << "the stream runs before the outage";
        ASSERT_TRUE(engine_->running());
    }

    // Waits until the engine queues a meter, which it does for every block,
    // however long a busy machine makes the stream take; false when none
    // comes within a generous bound.
    bool meter_arrives() {
        GateMeter meter;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (queue_.drain_newest(meter) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // How long after `signal` reaches PipeWire the engine reports itself stopped.
    std::chrono::milliseconds time_to_notice(int signal) {
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(kill(pipewire_, signal), 0);
        while (engine_->running() && std::chrono::steady_clock::now() - sent < 10s) {
            std::this_thread::sleep_for(5ms);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }

    // Ends the server's PipeWire and waits until it has exited.
    void end_server() const {
        ASSERT_EQ(kill(pipewire_, SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running_process(pipewire_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(running_process(pipewire_));
    }

    static bool running_process(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field;
        std::string name;
        char state = 'X';
        stat >> pid_field >> name >> state;
        return stat && state != 'Z' && state != 'X';
    }

    MeterQueue queue_;
    std::unique_ptr<AudioEngine> engine_;
    bool server_started_ = false;
    int cable_ = -1;
    int speakers_ = -1;
    pid_t pipewire_ = -1;
};

TEST_F(ServerOutage, FrozenServerStopsTheEngineAndAStartAfterItRunsAgain) {
    start_engine();
    const auto noticed = time_to_notice(SIGSTOP);
    EXPECT_FALSE(engine_->running());
    EXPECT_GE(noticed, AudioEngine::STALL_TIMEOUT - 50ms) << "a stream is given two seconds to call back";
    EXPECT_LE(noticed, NOTICED_WITHIN);
    EXPECT_EQ(engine_->stopped_reason(), "The audio stream stopped: no audio arrived for 2 seconds.");

    // Closing the window while the server is frozen: the engine goes at once.
    within(RETURNS_PROMPTLY, "destroying the engine", [&] { engine_.reset(); });

    // Once the server runs again the given-up stream ends itself, calling
    // nobody, and a refresh closes it.
    ASSERT_EQ(kill(pipewire_, SIGCONT), 0);
    within(RETURNS_PROMPTLY, "refreshing the devices", [] { refresh_audio_backend(); });
    const std::optional<int> cable = find_jack_device(CABLE_DEVICE);
    const std::optional<int> speakers = find_jack_device(SPEAKERS_DEVICE);
    ASSERT_TRUE(cable.has_value() && speakers.has_value());
    cable_ = *cable;
    speakers_ = *speakers;
    GateMeter stale;
    (void)queue_.drain_newest(stale);
    start_engine();
    EXPECT_FALSE(engine_->stopped_reason().has_value());
}

TEST_F(ServerOutage, AGraphPausedForOverASecondKeepsItsStreamsWhenTheyComeBack) {
    // A suspend and resume or a Bluetooth profile switch pauses the whole
    // graph; so does freezing the server for a while. The window looks at
    // the engine every 100 ms meanwhile.
    for (const AudioEngine::Bridging bridging : {AudioEngine::Bridging::platform, AudioEngine::Bridging::always}) {
        SCOPED_TRACE(bridging == AudioEngine::Bridging::always ? "bridged" : "one duplex stream");
        start_engine(bridging);
        ASSERT_EQ(kill(pipewire_, SIGSTOP), 0);
        const auto paused = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - paused < 1500ms) {
            EXPECT_TRUE(engine_->running()) << engine_->stopped_reason().value_or("");
            std::this_thread::sleep_for(100ms);
        }
        // Meters queued before the pause fill the queue, which drops newer ones.
        GateMeter meter;
        (void)queue_.drain_newest(meter);
        ASSERT_EQ(kill(pipewire_, SIGCONT), 0);
        EXPECT_TRUE(meter_arrives()) << "the stream came back";
        EXPECT_TRUE(engine_->running()) << engine_->stopped_reason().value_or("");
        within(RETURNS_PROMPTLY, "stopping the engine", [&] { engine_.reset(); });
    }
}

TEST_F(ServerOutage, ServerThatGoesAwayStopsTheEngineAndLeavesAClearError) {
    start_engine();
    const auto noticed = time_to_notice(SIGTERM);
    EXPECT_FALSE(engine_->running());
    EXPECT_LE(noticed, NOTICED_WITHIN);
    const std::optional<std::string> reason = engine_->stopped_reason();
    EXPECT_TRUE(reason == "The audio stream stopped: its device or audio server went away." ||
                reason == "The audio stream stopped: no audio arrived for 2 seconds.")
        << reason.value_or("no reason");

    within(RETURNS_PROMPTLY, "stopping the engine", [&] { engine_->stop(); });
    EXPECT_FALSE(engine_->running());
    EXPECT_EQ(engine_->stopped_reason(), reason) << "the reason stays for the window to show";

    // The devices cannot be read again, and saying so does not wait.
    try {
        within(RETURNS_PROMPTLY, "refreshing the devices", [] { refresh_audio_backend(); });
        ADD_FAILURE() << "a refresh after the server went away succeeded";
    } catch (const PortAudioError& error) {
        EXPECT_EQ(error.what(), std::string(AUDIO_SERVER_LOST_MESSAGE));
    }
    // Neither does a start on the devices of the server that went away.
    EXPECT_ANY_THROW(within(RETURNS_PROMPTLY, "starting the engine",
                            [&] { engine_->start(cable_, speakers_, GateSettings{}); }));
    EXPECT_FALSE(engine_->running());
}

TEST_F(ServerOutage, ServerThatGoesAwayWhileNothingPlaysLeavesAClearErrorOnRefresh) {
    // The devices were listed, so PortAudio holds a client of this server.
    end_server();
    // The server's shutdown notice travels on a thread of its own.
    std::this_thread::sleep_for(200ms);
    try {
        within(RETURNS_PROMPTLY, "refreshing the devices", [] { refresh_audio_backend(); });
        ADD_FAILURE() << "a refresh after the server went away succeeded";
    } catch (const PortAudioError& error) {
        EXPECT_EQ(error.what(), std::string(AUDIO_SERVER_LOST_MESSAGE));
    }
}

}  // namespace
}  // namespace hushkeel
