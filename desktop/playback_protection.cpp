/*
 * Makes the cable the default output, moves the running streams into it, and undoes both from a
 * record kept on disk. pactl's text listings are parsed into sinks and streams, which are matched
 * by index and name. start() writes the record before it changes the default and again before it
 * moves streams, so the file names a change before the server makes it. restore(), the destructor,
 * move assignment and recover() all end in give_back(), which returns the streams first, then the
 * default, and removes the record last. An empty file_ marks an object with nothing to give back.
 */
#include "desktop/playback_protection.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "desktop/pactl.h"
#include "desktop/running_instance.h"

namespace hushkeel {

namespace {

constexpr std::string_view RECORD_FILE = "hushkeel-protection";
// parse_record compares the first line with this as a whole, so changing it makes records already
// on disk unreadable.
constexpr std::string_view RECORD_HEADER = "hushkeel protection 1";
// How long protection waits for the server to move the streams, and how often it looks.
constexpr std::chrono::milliseconds MOVE_WAIT{2000};
// The deadline is looked at only between rounds of pactl calls, so a wait can run past MOVE_WAIT
// by the length of a round.
constexpr std::chrono::milliseconds MOVE_POLL{100};

// A record is a few lines; anything longer is not one.
constexpr std::uintmax_t RECORD_MAX_BYTES = 64 * 1024;

// The value of a listing line "\t{key}: {value}" one level into a block.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    // Lines with two tabs belong to a nested list and may repeat a key, so they are refused. For
    // the key "Name", a tab and "Name: cable" give "cable".
    if (!line.starts_with('\t') || line.starts_with("\t\t")) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    if (!line.starts_with(key) || !line.substr(key.size()).starts_with(": ")) {
        return std::nullopt;
    }
    return line.substr(key.size() + 2);
}

// The lines are views into text, which has to outlive them. A final line break adds no empty line,
// while empty lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Empty parts are kept: "default" followed by a tab and nothing gives two parts, the second empty,
// which is how parse_record reads back a record without a default.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = line.find(separator, at);
        parts.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            return parts;
        }
        at = end + 1;
    }
}

// One to ten digits, enough for the largest 32-bit number, 4294967295. Signs and blanks are
// refused, so an index can neither look like an option to pactl nor break a line of the record.
bool is_index(std::string_view text) {
    return !text.empty() && text.size() < 11 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A sink name handed to pactl as an argument: one pactl would read as an
// option, or one with a line break, is never used.
bool usable_name(std::string_view name) {
    // A tab is refused as well, since it would split the name into two fields of a record line.
    return !name.empty() && !name.starts_with('-') && name.find_first_of("\t\r\n") == std::string_view::npos;
}

std::vector<SinkInfo> list_sinks() {
    const CommandResult listing = pactl({"list", "sinks"});
    // A failed listing throws instead of giving an empty list, which would read as a server
    // without any outputs.
    if (listing.status != 0) {
        throw std::runtime_error(no_pulse_server_message(listing));
    }
    return parse_sinks(listing.out);
}

std::vector<StreamInfo> list_streams() {
    const CommandResult listing = pactl({"list", "sink-inputs"});
    if (listing.status != 0) {
        throw std::runtime_error(no_pulse_server_message(listing));
    }
    return parse_streams(listing.out);
}

std::string default_sink() {
    const CommandResult answer = pactl({"get-default-sink"});
    if (answer.status != 0) {
        throw std::runtime_error("The audio server did not say which output is the default: " +
                                 first_line(answer.err));
    }
    // The line break has to go, or the name would never equal one from the sink listing.
    return answer.out.substr(0, answer.out.find_first_of("\r\n"));
}

// The result points into sinks, so it holds only while that vector lives unchanged; nullptr means
// no sink has the name.
const SinkInfo* sink_named(const std::vector<SinkInfo>& sinks, std::string_view name) {
    const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const SinkInfo& sink) { return sink.name == name; });
    return found == sinks.end() ? nullptr : &*found;
}

const SinkInfo* sink_at(const std::vector<SinkInfo>& sinks, std::string_view index) {
    const auto found =
        std::find_if(sinks.begin(), sinks.end(), [&](const SinkInfo& sink) { return sink.index == index; });
    return found == sinks.end() ? nullptr : &*found;
}

void write_record(const std::filesystem::path& file, const ProtectionRecord& record) {
    // Written beside and renamed, so that a crash never leaves half a record.
    std::filesystem::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << format_record(record);
        // Closed before the check, so that an error seen only when the buffer is flushed, such as
        // a full disk, is caught before the rename replaces the old record.
        out.close();
        if (!out) {
            throw std::runtime_error("Could not record the default output in " + file.string() + ": " +
                                     std::strerror(errno));
        }
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    if (error) {
        throw std::runtime_error("Could not record the default output in " + file.string() + ": " +
                                 error.message());
    }
}

std::optional<std::string> read_record_text(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is not taken for a record. Nothing
    // at the path gives nullopt; something other than a regular file gives empty text, which
    // parse_record refuses and recover() reports.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        return std::filesystem::exists(std::filesystem::symlink_status(file, error)) ? std::optional<std::string>("")
                                                                                      : std::nullopt;
    }
    if (std::filesystem::file_size(file, error) > RECORD_MAX_BYTES || error) {
        return std::string();
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A "Sink #" line opens a new entry and the fields after it fill the last one, so "Sink #52"
// starts the sink with index "52". Indexes stay text because they are only compared and handed
// back to pactl.
std::vector<SinkInfo> parse_sinks(std::string_view listing) {
    std::vector<SinkInfo> sinks;
    for (const std::string_view line : lines_of(listing)) {
        if (line.starts_with("Sink #")) {
            sinks.push_back({std::string(line.substr(6)), {}, {}});
        } else if (sinks.empty()) {
            continue;
        } else if (const auto name = field(line, "Name")) {
            sinks.back().name = std::string(*name);
        } else if (const auto description = field(line, "Description")) {
            sinks.back().description = std::string(*description);
        }
    }
    return sinks;
}

std::vector<StreamInfo> parse_streams(std::string_view listing) {
    std::vector<StreamInfo> streams;
    constexpr std::string_view process_id = "\t\tapplication.process.id = \"";
    for (const std::string_view line : lines_of(listing)) {
        if (line.starts_with("Sink Input #")) {
            streams.push_back({std::string(line.substr(12)), {}, std::nullopt});
        } else if (streams.empty()) {
            continue;
        } else if (const auto sink = field(line, "Sink")) {
            streams.back().sink = std::string(*sink);
        } else if (line.starts_with(process_id) && line.ends_with('"')) {
            // The closing quote is cut off, so a value of "4321" in quotes gives 4321. If the line
            // ends at the opening quote, the length wraps round to npos, the digits come out empty
            // and is_index refuses them.
            const std::string_view digits = line.substr(process_id.size(), line.size() - process_id.size() - 1);
            if (is_index(digits)) {
                streams.back().process_id = std::stol(std::string(digits));
            }
        }
    }
    return streams;
}

// One line per fact, with tabs between its fields, such as owner and 4321, or moved, 17 and a sink
// name. Nothing is escaped, so the names put into a record must have passed usable_name, or be
// empty for the default.
std::string format_record(const ProtectionRecord& record) {
    std::string text = std::string(RECORD_HEADER) + "\nowner\t" + std::to_string(record.owner) + "\ndefault\t" +
                       record.default_sink + "\n";
    for (const ProtectionRecord::Moved& moved : record.moved) {
        text += "moved\t" + moved.stream + "\t" + moved.sink + "\n";
    }
    return text;
}

// Reads what format_record wrote and refuses the whole text for a single line it does not know, a
// second default or a second owner, so that half-understood data never reaches pactl.
std::optional<ProtectionRecord> parse_record(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || lines.front() != RECORD_HEADER) {
        return std::nullopt;
    }
    ProtectionRecord record;
    bool has_default = false;
    bool has_owner = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> parts = split(lines[i], '\t');
        if (parts.size() == 2 && parts[0] == "default" && !has_default &&
            (parts[1].empty() || usable_name(parts[1]))) {
            record.default_sink = std::string(parts[1]);
            has_default = true;
        } else if (parts.size() == 2 && parts[0] == "owner" && is_index(parts[1]) && !has_owner) {
            // Past what a long holds is no process of this system.
            const std::string_view digits = parts[1];
            if (std::from_chars(digits.data(), digits.data() + digits.size(), record.owner).ec != std::errc()) {
                return std::nullopt;
            }
            has_owner = true;
        } else if (parts.size() == 3 && parts[0] == "moved" && is_index(parts[1]) && usable_name(parts[2])) {
            record.moved.push_back({std::string(parts[1]), std::string(parts[2])});
        } else {
            return std::nullopt;
        }
    }
    // The default line is required, though its name may be empty. A missing owner line is accepted
    // and leaves owner at its initial value.
    return has_default ? std::optional<ProtectionRecord>(std::move(record)) : std::nullopt;
}

// False means the server answered and no sink has this description. True also covers a pactl call
// that failed, so it does not prove that the sink exists.
bool sink_listed(std::string_view description) noexcept {
    try {
        const std::vector<SinkInfo> sinks = list_sinks();
        return std::any_of(sinks.begin(), sinks.end(),
                           [&](const SinkInfo& sink) { return sink.description == description; });
    } catch (const std::exception&) {
        return true;
    }
}

std::optional<std::filesystem::path> record_path(const char* runtime_dir) {
#ifdef _WIN32
    static_cast<void>(runtime_dir);
    return std::nullopt;
#else
    if (runtime_dir == nullptr || runtime_dir[0] != '/') {
        return std::nullopt;
    }
    struct stat folder {};
    // The folder must belong to the effective user with no rights for group or others: mode 0700
    // passes, 0750 does not. lstat looks at the path itself, so a link to a private folder is
    // refused too.
    if (lstat(runtime_dir, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() ||
        (folder.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(runtime_dir) / RECORD_FILE;
#endif
}

// The checks that can refuse come first, while the server is still untouched: the record's place,
// another running owner, the cable and the current default.
PlaybackProtection PlaybackProtection::start(std::string_view cable_sink, const BeforeTakeover& before_takeover) {
    const std::optional<std::filesystem::path> file = record_path(std::getenv("XDG_RUNTIME_DIR"));
    if (!file) {
        throw std::runtime_error(
            "Hushkeel records your default output in its runtime folder before it changes it, so that the output "
            "comes back even after a crash, and XDG_RUNTIME_DIR names no private folder of yours: start Hushkeel "
            "in your desktop session, or play your browser into \"Hushkeel Cable\" yourself.");
    }
    const std::optional<std::string> left = read_record_text(*file);
    // Text that does not parse counts as no record here, and the new record replaces it; recover()
    // is where it is reported.
    const std::optional<ProtectionRecord> earlier = left ? parse_record(*left) : std::nullopt;
    // Its record is what gives the user's default output back: it stays that one's.
    if (earlier && another_instance_runs(earlier->owner)) {
        throw std::runtime_error("Another Hushkeel protects all playback already: use its window, or close it and "
                                 "try again.");
    }
    const std::vector<SinkInfo> sinks = list_sinks();
    const SinkInfo* cable = sink_named(sinks, cable_sink);
    if (cable == nullptr) {
        throw std::runtime_error("The audio server does not list the virtual cable: click Refresh Devices and try "
                                 "again.");
    }
    const std::string user_default = default_sink();
    ProtectionRecord record;
    record.owner = own_process_id();
    // If the cable is already the default and no earlier record exists, default_sink stays empty,
    // and give_back() then finds no sink to make the default.
    if (user_default != cable_sink && usable_name(user_default)) {
        record.default_sink = user_default;
    } else if (earlier) {
        // The cable is the default already: a record left behind still names the user's own.
        record.default_sink = earlier->default_sink;
    }
    // Built before the first change, so that a throw further down runs the destructor, which gives
    // back whatever was changed until then.
    PlaybackProtection protection(std::move(record), *file, std::string(cable_sink));
    if (const SinkInfo* previous = sink_named(sinks, protection.record_.default_sink)) {
        protection.previous_output_ = previous->description;
    }
    // The caller hears of the takeover while the server still has the user's default.
    if (before_takeover) {
        before_takeover(protection.previous_output_);
    }
    write_record(*file, protection.record_);

    const CommandResult made_default = pactl({"set-default-sink", std::string(cable_sink)});
    if (made_default.status != 0) {
        throw std::runtime_error("The audio server did not make \"Hushkeel Cable\" the default output: " +
                                 first_line(made_default.err));
    }
    // This process's own streams stay where they are. A stream that reports no process id counts
    // as another program's and is moved.
    const auto moves_in = [&](const StreamInfo& stream) {
        return stream.sink != cable->index && stream.process_id != own_process_id() && is_index(stream.index);
    };
    for (const StreamInfo& stream : list_streams()) {
        // A stream is moved only when the sink it goes back to is known.
        const SinkInfo* from = sink_at(sinks, stream.sink);
        // sinks was listed before the takeover, so a stream on an output that appeared since has
        // no known way back: it stays there and is not counted as unmoved.
        if (moves_in(stream) && from != nullptr && usable_name(from->name)) {
            protection.record_.moved.push_back({stream.index, from->name});
        }
    }
    // The record now names streams that may never reach the cable. That does no harm, since
    // give_back() moves only those it finds in it.
    write_record(*file, protection.record_);
    // A stream that ended meanwhile is not there to move. The server moves a
    // stream a moment after it answered, and its session manager may not
    // know a sink made a moment ago yet: a stream still outside is asked again.
    std::vector<std::string> outside;
    for (const ProtectionRecord::Moved& moved : protection.record_.moved) {
        outside.push_back(moved.stream);
    }
    const auto deadline = std::chrono::steady_clock::now() + MOVE_WAIT;
    // Each round asks for the streams still outside, waits 100 ms and lists again, so 2000 ms
    // allow at most 20 rounds. The answer to a move is ignored because the next listing shows
    // whether it worked.
    while (true) {
        for (const std::string& stream : outside) {
            (void)pactl({"move-sink-input", stream, std::string(cable_sink)});
        }
        std::this_thread::sleep_for(MOVE_POLL);
        outside.clear();
        for (const StreamInfo& stream : list_streams()) {
            // Streams that started after the plan was made are passed over, since the record holds
            // no sink to return them to.
            const bool planned =
                std::any_of(protection.record_.moved.begin(), protection.record_.moved.end(),
                            [&](const ProtectionRecord::Moved& moved) { return moved.stream == stream.index; });
            if (planned && moves_in(stream)) {
                outside.push_back(stream.index);
            }
        }
        if (outside.empty() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    // Streams that ended during the wait are gone from the last listing and do not count.
    protection.unmoved_streams_ = static_cast<int>(outside.size());
    return protection;
}

// Gives back what an ended run left behind. The result is the description of the output that
// became the default again; nullopt covers no record, an owner still running, and a default that
// was not changed.
std::optional<std::string> PlaybackProtection::recover(std::string_view cable_sink) {
    const std::optional<std::filesystem::path> file = record_path(std::getenv("XDG_RUNTIME_DIR"));
    if (!file) {
        return std::nullopt;
    }
    const std::optional<std::string> text = read_record_text(*file);
    if (!text) {
        return std::nullopt;
    }
    std::optional<ProtectionRecord> record = parse_record(*text);
    if (record && another_instance_runs(record->owner)) {
        return std::nullopt;
    }
    if (!record) {
        std::error_code error;
        // Removed before the throw, so the user is told once and not at each start.
        std::filesystem::remove(*file, error);
        throw std::runtime_error("The record of your default output that Hushkeel keeps while it protects all "
                                 "playback could not be read (" + file->string() +
                                 "): check the default output in your sound settings.");
    }
    PlaybackProtection left(std::move(*record), *file, std::string(cable_sink));
    const std::vector<SinkInfo> sinks = list_sinks();
    // give_back() empties file_ when it succeeds, so the destructor of left has nothing more to
    // do.
    const bool given_back = left.give_back();
    const SinkInfo* restored = sink_named(sinks, left.record_.default_sink);
    if (!given_back || restored == nullptr) {
        return std::nullopt;
    }
    return restored->description;
}

// The exchange leaves other.file_ surely empty, which a plain move of a path does not promise.
// Without it the destructor of the emptied object could undo the protection that has just moved
// here.
PlaybackProtection::PlaybackProtection(PlaybackProtection&& other) noexcept
    : record_(std::move(other.record_)),
      file_(std::exchange(other.file_, {})),
      cable_sink_(std::move(other.cable_sink_)),
      previous_output_(std::move(other.previous_output_)),
      unmoved_streams_(other.unmoved_streams_) {}

PlaybackProtection& PlaybackProtection::operator=(PlaybackProtection&& other) noexcept {
    // Assigning an object to itself must not end its protection. Otherwise what this object still
    // holds goes back before its record is overwritten.
    if (this != &other) {
        (void)restore();
        record_ = std::move(other.record_);
        file_ = std::exchange(other.file_, {});
        cable_sink_ = std::move(other.cable_sink_);
        previous_output_ = std::move(other.previous_output_);
        unmoved_streams_ = other.unmoved_streams_;
    }
    return *this;
}

PlaybackProtection::~PlaybackProtection() { (void)restore(); }

// True means only that nothing threw: it is also the result when there was nothing to give back or
// the user has chosen another default since.
bool PlaybackProtection::restore() noexcept {
    try {
        (void)give_back();
        return true;
    } catch (const std::exception&) {
        // Without pactl or its server nothing can be given back; the record
        // stays for the next start.
        return false;
    }
}

// Returns whether the default was set back and says nothing about the streams. A throw from pactl
// leaves before the record is removed, so a later call or recover() can try again.
bool PlaybackProtection::give_back() {
    if (file_.empty()) {
        return false;
    }
    const std::vector<SinkInfo> sinks = list_sinks();
    // The streams first, while the cable is still the default: a stream the
    // server counts as following the default would otherwise follow it away
    // from the cable before it could be moved to the sink it came from.
    if (const SinkInfo* cable = sink_named(sinks, cable_sink_)) {
        // Only recorded streams still in the cable go back: one the user has moved elsewhere
        // meanwhile stays there.
        const auto moved_in_cable = [&](const StreamInfo& stream) {
            return stream.sink == cable->index &&
                   std::any_of(record_.moved.begin(), record_.moved.end(),
                               [&](const ProtectionRecord::Moved& m) { return m.stream == stream.index; });
        };
        // The server moves a stream a moment after it answered, so the
        // default changes only once they have left the cable; a stream still
        // in it is asked again.
        const auto deadline = std::chrono::steady_clock::now() + MOVE_WAIT;
        for (bool first = true;; first = false) {
            std::vector<StreamInfo> in_cable = list_streams();
            std::erase_if(in_cable, [&](const StreamInfo& stream) { return !moved_in_cable(stream); });
            // The first round ignores the deadline, so each stream is asked at least once even
            // when the listing itself was slow.
            if (in_cable.empty() || (!first && std::chrono::steady_clock::now() >= deadline)) {
                break;
            }
            for (const StreamInfo& stream : in_cable) {
                // The search cannot fail, because in_cable holds only streams named in the record.
                const auto moved = std::find_if(record_.moved.begin(), record_.moved.end(),
                                                [&](const ProtectionRecord::Moved& m) { return m.stream == stream.index; });
                // A stream whose old output is gone, such as an unplugged headset, goes to the
                // user's default instead. If that is missing too, no move is asked and the loop
                // runs until its deadline.
                const std::string& back = sink_named(sinks, moved->sink) != nullptr ? moved->sink : record_.default_sink;
                if (sink_named(sinks, back) != nullptr) {
                    (void)pactl({"move-sink-input", stream.index, back});
                }
            }
            std::this_thread::sleep_for(MOVE_POLL);
        }
    }
    bool default_given_back = false;
    // Only while the cable is the default: a default the user chose since stays.
    if (sink_named(sinks, record_.default_sink) != nullptr && default_sink() == cable_sink_) {
        default_given_back = pactl({"set-default-sink", record_.default_sink}).status == 0;
    }
    std::error_code error;
    // Last, so that a failure above keeps the record on disk. Emptying file_ in the same step
    // makes a second call, such as the destructor's after restore(), return at once.
    std::filesystem::remove(std::exchange(file_, {}), error);
    return default_given_back;
}

}  // namespace hushkeel
