// The quality bench's recorded material: a manifest of files taken from
// Debian packages, each decoded to one channel at the bench's rate.
#pragma once

#include <string>
#include <vector>

namespace hushkeel::quality {

inline constexpr int RATE = 48000;

// The material is split by source: rules are tuned on one half and read on the other.
enum class Half { tuning, check };
enum class Kind { scream, music, dialogue };
// How the lines of a music or dialogue track are joined: with pauses (speech,
// separate songs), with breaths between phrases or crossfaded into one held
// sound (dense programs); the last two repeat their lines until the track is
// long enough for calibration and events.
enum class Join { pauses, breaths, legato };

[[nodiscard]] const char* half_name(Half half) noexcept;

struct Entry {
    Half half;
    Kind kind;
    std::string package;
    // Inside the package; ARCHIVE::MEMBER for a member of a ZIP archive in it.
    std::string path;
    // Music and dialogue entries with the same label are one track.
    std::string label;
    // Read from the track's first line.
    Join join = Join::pauses;
};

// Lines of "half kind package path [label [join]]" (tabs or spaces, no spaces
// in a field; the label defaults to the file's name, join to pauses, else
// breaths or legato); '#' starts a comment.
// Throws std::runtime_error naming the line for anything else.
[[nodiscard]] std::vector<Entry> read_manifest(const std::string& path);

// Where the run script keeps an entry's file.
[[nodiscard]] std::string cached_path(const std::string& files_dir, const Entry& entry);

// The entry's file as one channel at RATE: its channels averaged, resampled.
// Decoded files are kept in `prepared_dir`, so that later runs read them at once.
[[nodiscard]] std::vector<float> load_entry(const std::string& files_dir, const std::string& prepared_dir,
                                            const Entry& entry);

// Lines of speech or song joined into one track, each trimmed (fixed seed):
// pauses: after a pause of 0.4 to 1.6 s;
// breaths: after a pause of 0.1 to 0.5 s, the lines repeated until the track
//   lasts DENSE_TRACK_S;
// legato: each line's first 0.5 s crossfaded over the last 0.5 s of the one
//   before, the lines repeated until the track lasts DENSE_TRACK_S.
inline constexpr double DENSE_TRACK_S = 150.0;
[[nodiscard]] std::vector<float> joined(const std::vector<std::vector<float>>& lines, Join join);

// Without the silence before and after: from the first to the last sample
// within 50 dB of the peak.
[[nodiscard]] std::vector<float> trimmed(const std::vector<float>& x);

}  // namespace hushkeel::quality
