// The test audio server as the window's tests use it, on Linux and under
// Wine alike: audio played into its cable as a media player would, and the
// server held still as when it hangs.
#pragma once

#include <filesystem>
#include <memory>

#include "server_support.h"

namespace hushkeel::testing {

// Plays audio into the cable ("CABLE Output") as a media player would, one
// clip at a time: pw-play of a file written into `scratch`, in a process of
// its own, as a browser is. (Under Wine a Windows stream in the test's own
// process would not do: the window's device refresh restarts PortAudio,
// which closes every stream of the process.) On Windows silence plays into
// the cable between clips, as into a cable whose driver keeps running.
class CablePlayer {
public:
    explicit CablePlayer(std::filesystem::path scratch);
    ~CablePlayer();
    CablePlayer(const CablePlayer&) = delete;
    CablePlayer& operator=(const CablePlayer&) = delete;

    // Plays `audio` once from now on, in place of the clip playing.
    void play(const Audio& audio);
    // Ends the clip playing.
    void stop();

private:
    struct Playback;
    std::unique_ptr<Playback> playback_;
};

// Normal playback: a quiet steady tone, which gives the bins it fills
// ceilings at their own levels. (Several tones beat against each other in
// the bins between them, and a level that never holds still is learnt as a
// transient, with a ceiling well under its peaks.)
Audio normal_audio(double seconds);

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
