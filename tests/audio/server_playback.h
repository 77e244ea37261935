// The test audio server as the window's tests use it, on Linux and under
// Wine alike: audio played into its cable as a media player would, and the
// server held still as when it hangs.
#pragma once

#include <filesystem>
#include <memory>

#include "server_support.h"

namespace hushkeel::testing {

// Plays `audio` into the cable ("CABLE Output") once, from construction on;
// stops when destroyed. On Linux through pw-play (the file is written into
// `scratch`), on Windows through the cable's MME output.
class CablePlayer {
public:
    CablePlayer(const Audio& audio, const std::filesystem::path& scratch);
    ~CablePlayer();
    CablePlayer(const CablePlayer&) = delete;
    CablePlayer& operator=(const CablePlayer&) = delete;

private:
    struct Playback;
    std::unique_ptr<Playback> playback_;
};

// Holds the test server's PipeWire still while it lives, so that no stream is
// called back, as when the audio server hangs or goes away; it runs on when
// destroyed. The server's PID is read from its directory
// (HUSHKEEL_AUDIO_SERVER_DIR).
class ServerPause {
public:
    ServerPause();
    ~ServerPause();
    ServerPause(const ServerPause&) = delete;
    ServerPause& operator=(const ServerPause&) = delete;

private:
    long pid_;
};

}  // namespace hushkeel::testing
