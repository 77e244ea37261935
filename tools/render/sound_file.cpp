/*
 * Reads and writes sound files through libsndfile and turns failures into one-line RenderErrors. A
 * reader first looks for plain reasons a path cannot be opened, then lets libsndfile decode it,
 * and for WAV files also compares the length the header declares with what is there. A writer
 * encodes into a temporary file held by AtomicFile, and its commit closes the encoder before the
 * rename. An object destroyed without a commit removes its temporary file and leaves the
 * destination as it was.
 */
#include "tools/render/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "tools/render/options.h"

namespace hushkeel::render {

namespace fs = std::filesystem;

namespace {
// libsndfile's text for an error, without the line break that the messages
// it takes from Windows end with: the tool's errors are one line each.
std::string sndfile_message(const char* text) {
    std::string message(text);
    // The cast matters because isspace is undefined for negative values, which bytes above 127
    // become where char is signed.
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
        message.pop_back();
    }
    return message;
}

// The frames a RIFF WAVE header declares in its data chunk, or none when the
// header is not plain RIFF or declares no size (streamed files write the
// largest size).
std::optional<std::size_t> declared_wav_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const auto read_u32 = [&in]() -> std::optional<std::uint32_t> {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) {
            return std::nullopt;
        }
        // The bytes are little-endian: 44 AC 00 00 in hex gives 44100. The top byte is widened to
        // unsigned before its shift, since shifting 128 or more by 24 does not fit in an int.
        return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24;
    };
    const auto read_id = [&in]() {
        std::string id(4, '\0');
        return in.read(id.data(), 4) ? id : std::string();
    };
    // The RIFF size is read only to step over it. After a short read the stream stays failed, so
    // later reads fail too and the function ends with no answer.
    if (read_id() != "RIFF" || !read_u32() || read_id() != "WAVE") {
        return std::nullopt;
    }
    // A bound on the walk, so a damaged file cannot keep it going through endless tiny chunks.
    constexpr int MAX_CHUNKS = 64;
    std::uint32_t block_align = 0;
    for (int chunk = 0; chunk < MAX_CHUNKS; ++chunk) {
        const std::string id = read_id();
        const std::optional<std::uint32_t> size = read_u32();
        if (id.empty() || !size) {
            return std::nullopt;
        }
        if (id == "data") {
            // A zero block_align means that no usable format chunk came before the data, and it
            // would divide by zero below. With 8 bytes per frame, a size of 80000 gives 10000
            // frames; an incomplete last frame is dropped by the integer division.
            if (block_align == 0 || *size == 0xFFFFFFFFU) {
                return std::nullopt;
            }
            return *size / block_align;
        }
        if (id == "fmt " && *size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), 16)) {
                return std::nullopt;
            }
            // Bytes 12 and 13 of the format chunk hold the size of one frame over all channels.
            // The seek then skips what remains of the chunk and its padding: 2 bytes for a size of
            // 18, 24 for a size of 40.
            block_align = static_cast<std::uint32_t>(fmt[12] | fmt[13] << 8);
            in.seekg(static_cast<std::streamoff>(*size - 16 + (*size & 1U)), std::ios::cur);
        } else {
            // Chunks are padded to an even size.
            in.seekg(static_cast<std::streamoff>(*size + (*size & 1U)), std::ios::cur);
        }
    }
    return std::nullopt;
}

// Why a file cannot be read, or nothing when it can be opened for reading.
std::optional<std::string> unreadable_reason(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return plain_file_error(error);
    }
    // Folders are named before the trial open, because on some systems fopen opens a folder for
    // reading without complaint.
    if (fs::is_directory(status)) {
        return "it is a folder, not a sound file";
    }
    if (fs::is_regular_file(status) && fs::file_size(path, error) == 0 && !error) {
        return "the file is empty";
    }
    // Opened and closed only to learn whether the system allows it, so that a refusal is reported
    // in the system's terms and not as an unknown format.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return plain_file_error(std::error_code(errno, std::generic_category()));
    }
    std::fclose(file);
    return std::nullopt;
}

// libsndfile's text for a file that is there but that it cannot read, in
// lower case without the full stop: "format not recognised".
std::string sndfile_reason(const char* text) {
    std::string reason = sndfile_message(text);
    if (!reason.empty()) {
        reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
    }
    // The full stop is the last character only because sndfile_message has already stripped
    // trailing white space.
    if (!reason.empty() && reason.back() == '.') {
        reason.pop_back();
    }
    return reason;
}

// The dot must come after the last slash: "takes/Mix.WAV" gives "wav", while "takes.v2/mix" gives
// an empty string, as does a name without a dot.
std::string lower_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}
}  // namespace

// Comparing with std::errc matches errors by meaning, so codes from errno and from std::filesystem
// take the same branches. Other errors keep the system's text, trimmed and with a lower-case first
// letter, to follow the colon in "Cannot write ...:".
std::string plain_file_error(std::error_code error) {
    if (error == std::errc::no_such_file_or_directory) {
        return "no such file";
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "permission denied";
    }
    if (error == std::errc::is_a_directory) {
        return "it is a folder";
    }
    if (error == std::errc::no_space_on_device) {
        return "the disk is full";
    }
    if (error == std::errc::read_only_file_system) {
        return "the disk is read-only";
    }
    std::string message = sndfile_message(error.message().c_str());
    if (!message.empty()) {
        message.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(message.front())));
    }
    return message;
}

SoundFileReader::SoundFileReader(const std::string& path) : path_(path) {
    if (const std::optional<std::string> reason = unreadable_reason(path)) {
        throw RenderError("Cannot open " + path + ": " + *reason);
    }
    // Zeroed because libsndfile expects a format of 0 when it is to detect the format itself.
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        throw RenderError("Cannot open " + path + ": not a sound file this tool can read (" +
                          sndfile_reason(sf_strerror(nullptr)) + ")");
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        // The destructor does not run when a constructor throws, so the handle is closed by hand.
        sf_close(file_);
        throw RenderError("Cannot open " + path + ": no audio in it");
    }
    sample_rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = static_cast<std::size_t>(info.frames);
    promised_frames_ = frames_;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        // A cut-off WAV file may declare 10000 frames and hold 6000; frames_ is then 6000 and the
        // promise 10000. Taking the larger keeps the promise from falling below what can be read,
        // also when the header gives no answer.
        promised_frames_ = std::max(frames_, declared_wav_frames(path).value_or(0));
    }
}

SoundFileReader::~SoundFileReader() { sf_close(file_); }

// Returns frames, not samples: a stereo buffer of 32768 floats asks for 16384 frames. A short
// count is normal at the end of the file and becomes an error only when libsndfile has recorded
// one; 0 tells the caller to stop.
std::size_t SoundFileReader::read(std::span<float> buffer) {
    const auto wanted = static_cast<sf_count_t>(buffer.size() / static_cast<std::size_t>(channels_));
    const sf_count_t got = sf_readf_float(file_, buffer.data(), wanted);
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw RenderError("Cannot read " + path_ + ": " + sndfile_reason(sf_strerror(file_)));
    }
    return static_cast<std::size_t>(std::max<sf_count_t>(0, got));
}

void SoundFileReader::rewind() {
    if (sf_seek(file_, 0, SEEK_SET) < 0) {
        throw RenderError("Cannot read " + path_ + " a second time: " + sndfile_reason(sf_strerror(file_)));
    }
}

// Does every check that can fail early, then leaves an empty temporary file beside the destination
// for the caller to open by name. The destination itself is not changed before commit.
AtomicFile::AtomicFile(const std::string& destination) : destination_(destination) {
    const auto refuse = [&destination](const std::string& reason) {
        throw RenderError("Cannot write " + destination + ": " + reason);
    };
    const fs::path target(destination);
    // A bare file name has an empty parent path and means the current folder.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        refuse("no such folder " + folder.string());
    }
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        refuse("it is a folder");
    }
    // An existing file is replaced only where it could be written in place.
    if (fs::exists(status)) {
        // The "r+b" mode tests for write access without emptying the file, so the old contents
        // survive a render that fails later.
        std::FILE* existing = std::fopen(destination.c_str(), "r+b");
        if (existing == nullptr) {
            refuse(plain_file_error(std::error_code(errno, std::generic_category())));
        }
        std::fclose(existing);
    }
    std::random_device random;
    // A destination of mix.wav gives a name such as .mix.wav.partial-123 in the same folder, which
    // lets commit rename it without crossing file systems. A name that exists, or that cannot be
    // checked, is passed over for another random number.
    for (int attempt = 0; attempt < 16 && temporary_.empty(); ++attempt) {
        std::string name = target.filename().string();
        name.insert(0, 1, '.');
        name.append(".partial-").append(std::to_string(random()));
        const fs::path candidate = folder / name;
        if (!fs::exists(candidate, error) && !error) {
            temporary_ = candidate.string();
        }
    }
    if (temporary_.empty()) {
        refuse("no free temporary name beside it");
    }
    // Made now, so that a folder closed to writing is named before any work.
    std::FILE* made = std::fopen(temporary_.c_str(), "wb");
    if (made == nullptr) {
        const std::error_code made_error(errno, std::generic_category());
        temporary_.clear();
        refuse(plain_file_error(made_error));
    }
    std::fclose(made);
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temporary_.empty()) {
        // Errors are ignored because a destructor must not throw, least of all while another error
        // is unwinding.
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

// Whoever wrote the temporary file must have closed it by now. When the rename fails, committed_
// stays false and the destructor still removes the temporary file.
void AtomicFile::commit() {
    std::error_code error;
    fs::rename(temporary_, destination_, error);
    if (error) {
        throw RenderError("Cannot write " + destination_ + ": " + plain_file_error(error));
    }
    committed_ = true;
}

int output_format_for(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == "wav") {
        // The extensible format chunk: float samples in a plain format
        // chunk make some programs warn.
        return SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    }
    if (ext == "flac") {
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    }
    if (ext == "ogg" || ext == "oga") {
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    throw RenderError("Cannot write " + path + ": unsupported format (use .wav, .flac or .ogg)");
}

SoundFileWriter::SoundFileWriter(const std::string& path, int sample_rate, int channels)
    : path_(path), file_(path), channels_(channels) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    // A throw from here on still cleans up: file_ is already constructed, so its destructor
    // removes the temporary file. The format has to come from the destination's extension, since
    // the temporary name ends in a number.
    info.format = output_format_for(path);
    if (sf_format_check(&info) == 0) {
        throw RenderError("Cannot write " + path + ": the format cannot hold " + std::to_string(sample_rate) +
                          " Hz with " + std::to_string(channels) + " channels");
    }
    sndfile_ = sf_open(file_.temporary_path().c_str(), SFM_WRITE, &info);
    if (sndfile_ == nullptr) {
        throw RenderError("Cannot write " + path + ": " + sndfile_reason(sf_strerror(nullptr)));
    }
    // Integer formats clip rather than wrap around.
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundFileWriter::~SoundFileWriter() {
    // Set only when commit has not run. Closing here comes before file_ is destroyed, so the
    // temporary file is no longer open when it is removed.
    if (sndfile_ != nullptr) {
        sf_close(sndfile_);
    }
}

void SoundFileWriter::write(std::span<const float> interleaved) {
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels_));
    // Fewer frames written than given counts as a failure, so a partly written block cannot pass
    // unnoticed.
    if (sf_writef_float(sndfile_, interleaved.data(), frames) != frames) {
        throw RenderError("Cannot write " + path_ + ": " + sndfile_reason(sf_strerror(sndfile_)));
    }
}

void SoundFileWriter::commit() {
    // Closing completes the header and can itself fail, so its result decides whether the
    // destination is replaced. The pointer is cleared before the check to keep the destructor from
    // closing it again, and the error text comes from the status number because the handle is
    // gone.
    const int status = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (status != 0) {
        throw RenderError("Cannot write " + path_ + ": " + sndfile_reason(sf_error_number(status)));
    }
    file_.commit();
}

}  // namespace hushkeel::render
