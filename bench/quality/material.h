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
    // Inside the package. A pattern with '*' names a dialogue track joined
    // from every matching file, in name order, with pauses between them.
    std::string path;
    std::string label;
};

// Lines of "half kind package path label" (tabs or spaces; label optional,
// no spaces in any field); '#' starts a comment. Throws std::runtime_error
// naming the line for anything else.
[[nodiscard]] std::vector<Entry> read_manifest(const std::string& path);

// Where the run script keeps an entry's file (or, for a pattern, the folder of its files).
[[nodiscard]] std::string cached_path(const std::string& files_dir, const Entry& entry);

// The entry as one channel at RATE: a file's channels averaged and resampled;
// a pattern's files joined with pauses of 0.4 to 1.6 s (fixed seed) until
// the track is at least `min_seconds` long or the files run out. Decoded
// tracks are kept in `prepared_dir`, so that later runs read them at once.
[[nodiscard]] std::vector<float> load_entry(const std::string& files_dir, const std::string& prepared_dir,
                                            const Entry& entry, double min_seconds);

// Without the silence before and after: from the first to the last sample
// within 50 dB of the peak.
[[nodiscard]] std::vector<float> trimmed(const std::vector<float>& x);

}  // namespace hushkeel::quality
