// "Protect all playback" on a Linux desktop: the virtual cable becomes the
// desktop's default output and every stream that plays now is moved into
// it, so that everything the desktop plays passes through the program; at
// the end the user's default output comes back, and the moved streams with
// it. Through the desktop's PulseAudio server and pactl, as the cable itself.
//
// Before anything changes, what will be given back is recorded in the
// program's runtime state: a file in $XDG_RUNTIME_DIR, the user's private
// folder that lasts until logout (no setting, nothing persisted). A run that
// ends without giving it back (a crash, SIGKILL) leaves the file, and the
// next start gives back what it names.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushkeel {

// One sink as `pactl list sinks` describes it.
struct SinkInfo {
    std::string index;
    std::string name;
    std::string description;  // what the device lists call it
};

// One playback stream as `pactl list sink-inputs` describes it.
struct StreamInfo {
    std::string index;
    std::string sink;  // the index of the sink it plays to
    std::optional<long> process_id;
};

[[nodiscard]] std::vector<SinkInfo> parse_sinks(std::string_view listing);
[[nodiscard]] std::vector<StreamInfo> parse_streams(std::string_view listing);

// Whether the server lists a sink that the device lists call `description`.
// True when the server does not answer: then nothing can be told.
[[nodiscard]] bool sink_listed(std::string_view description) noexcept;

// What a protection changed and gives back.
struct ProtectionRecord {
    // The user's default output; empty when the cable was the default already.
    std::string default_sink;
    struct Moved {
        std::string stream;  // the stream's index
        std::string sink;    // the sink it played to
        bool operator==(const Moved&) const = default;
    };
    std::vector<Moved> moved;
    // The process that protects, while it runs.
    long owner = 0;
    bool operator==(const ProtectionRecord&) const = default;
};

[[nodiscard]] std::string format_record(const ProtectionRecord& record);
// Absent for a text that is no record.
[[nodiscard]] std::optional<ProtectionRecord> parse_record(std::string_view text);

// The record's file in the runtime folder `runtime_dir` ($XDG_RUNTIME_DIR).
// Absent when that is unset or relative, or not a folder of this user's that
// only this user can enter, as the folder must be: others could then read or
// replace the record.
[[nodiscard]] std::optional<std::filesystem::path> record_path(const char* runtime_dir);

class PlaybackProtection {
public:
    // Called with the user's default output as the device lists name it
    // (empty when unknown) once it is known and before anything changes, so
    // that the program plays the cable to it before the first stream arrives
    // there. What it throws ends the protection with nothing changed.
    using BeforeTakeover = std::function<void(const std::string& previous_output)>;

    // Records the default output, makes `cable_sink` (listed by the server)
    // the default and moves every stream that plays now into it, except this
    // program's own. Throws std::runtime_error with a message for the user;
    // nothing is left changed then. Refused while another running Hushkeel
    // protects: its record is what gives the user's default output back.
    [[nodiscard]] static PlaybackProtection start(std::string_view cable_sink,
                                                  const BeforeTakeover& before_takeover = {});
    // Gives back what a run that did not end in order left recorded (while
    // the run that recorded it runs, it is left alone): the default output,
    // while `cable_sink` still is the default, and the moved streams that
    // still play into it. Returns the description of the
    // default output given back, if one was. Throws std::runtime_error with a
    // message for the user when a record is there but unreadable (it is
    // removed, so that it is reported once).
    static std::optional<std::string> recover(std::string_view cable_sink);

    PlaybackProtection(PlaybackProtection&& other) noexcept;
    PlaybackProtection& operator=(PlaybackProtection&& other) noexcept;
    PlaybackProtection(const PlaybackProtection&) = delete;
    PlaybackProtection& operator=(const PlaybackProtection&) = delete;
    ~PlaybackProtection();

    // Gives the default output and the moved streams back now, as far as the
    // server still has them, and removes the record. Returns false when the
    // server does not answer: the record then stays, for a later call or the
    // next start to give back.
    bool restore() noexcept;

    // The user's default output as the device lists name it; empty when unknown.
    [[nodiscard]] const std::string& previous_output() const noexcept { return previous_output_; }
    // Streams that played when protection began but could not be moved into the cable.
    [[nodiscard]] int unmoved_streams() const noexcept { return unmoved_streams_; }

private:
    PlaybackProtection(ProtectionRecord record, std::filesystem::path file, std::string cable_sink)
        : record_(std::move(record)), file_(std::move(file)), cable_sink_(std::move(cable_sink)) {}
    // Gives back what the record names; returns whether the default output was given back.
    bool give_back();

    ProtectionRecord record_;
    std::filesystem::path file_;  // empty once given back
    std::string cable_sink_;
    std::string previous_output_;
    int unmoved_streams_ = 0;
};

}  // namespace hushkeel
