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

[[nodiscard]] const char* half_name(Half half) noexcept;

struct Entry {
    Half half;
    Kind kind;
    std::string package;
    // Inside the package; ARCHIVE::MEMBER for a member of a ZIP archive in it.
    std::string path;
    // Music and dialogue entries with the same label are one track.
    std::string label;
};

// Lines of "half kind package path [label]" (tabs or spaces, no spaces in a
// field; the label defaults to the file's name); '#' starts a comment.
// Throws std::runtime_error naming the line for anything else.
[[nodiscard]] std::vector<Entry> read_manifest(const std::string& path);

// Where the run script keeps an entry's file.
[[nodiscard]] std::string cached_path(const std::string& files_dir, const Entry& entry);

// The entry's file as one channel at RATE: its channels averaged, resampled.
// Decoded files are kept in `prepared_dir`, so that later runs read them at once.
[[nodiscard]] std::vector<float> load_entry(const std::string& files_dir, const std::string& prepared_dir,
                                            const Entry& entry);

// Lines of speech or song joined into one track: each trimmed, after a
// pause of 0.4 to 1.6 s (fixed seed).
[[nodiscard]] std::vector<float> joined(const std::vector<std::vector<float>>& lines);

// Without the silence before and after: from the first to the last sample
// within 50 dB of the peak.
[[nodiscard]] std::vector<float> trimmed(const std::vector<float>& x);

}  // namespace hushkeel::quality
