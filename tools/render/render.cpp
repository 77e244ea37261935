/*
 * Turns one input file into a processed output file, with an optional log of meter lines beside
 * it. render_file opens the inputs, refuses clashing paths and builds a Renderer, which owns the
 * gate and the interleaved buffers its steps share. Normally the gate is calibrated first, then
 * armed, and INPUT is read again from its start; in live mode a single pass calibrates and arms on
 * the way. Output and meters go to temporary files that are committed only after the last block.
 * The two warning functions work afterwards from the finished report.
 */
#include "tools/render/render.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "dsp/flush_to_zero.h"
#include "dsp/gate.h"
#include "tools/render/sound_file.h"

namespace hushkeel::render {

namespace {

// Writes the meter lines into a temporary file that replaces the
// destination on commit.
class MeterLog {
public:
    // Without a path, file_ and stream_ stay empty and add, finish and commit do nothing, so
    // callers need not ask whether a log was wanted.
    MeterLog(const std::optional<std::string>& path, bool spectra) : spectra_(spectra) {
        if (!path) {
            return;
        }
        path_ = *path;
        file_.emplace(*path);
        stream_.reset(std::fopen(file_->temporary_path().c_str(), "wb"));
        if (!stream_) {
            fail();
        }
    }
    void add(const GateMeter& meter, std::size_t block, std::size_t start_frame, bool armed) {
        if (!stream_) {
            return;
        }
        line_.clear();
        append_meter_json(line_, meter, block, start_frame, armed, spectra_);
        line_ += '\n';
        if (std::fwrite(line_.data(), 1, line_.size(), stream_.get()) != line_.size()) {
            fail();
        }
    }
    // Writes out what is buffered; the destination is still untouched.
    void finish() {
        // The handle is released before it is closed, so that Closer cannot close it a second time
        // when fclose fails. Buffered lines may reach the disk only here, so a full disk can first
        // show up in this result. Must come before commit, which renames the file.
        if (stream_ && std::fclose(stream_.release()) != 0) {
            fail();
        }
    }
    void commit() {
        if (file_) {
            file_->commit();
        }
    }

private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    [[noreturn]] void fail() const {
        // errno is taken first, before building the message can change it.
        const std::error_code error(errno, std::generic_category());
        throw RenderError("Cannot write " + path_ + ": " + plain_file_error(error));
    }
    bool spectra_;
    std::string path_;
    // Declared before stream_, so it is destroyed after it: an abandoned log is closed first and
    // its temporary file removed then.
    std::optional<AtomicFile> file_;
    std::unique_ptr<std::FILE, Closer> stream_;
    std::string line_;
};

// Owns the gate and one chunk of input and output samples. The gate keeps its state between calls,
// so the order calibrate, arm, pass matters: what calibrate feeds in is what the gate knows when
// pass begins.
class Renderer {
public:
    // The chunk is a whole number of blocks, so only the end of a source can give a short block. A
    // block size of 256 gives 64 blocks or 16384 frames, 1000 gives 16 blocks or 16000 frames, and
    // 65536 gives one block, since 16384 / 65536 rounds to 0 and is raised to 1. The block size
    // divides here and must not be 0. The initialisers use one another, so the members must stay
    // declared in this order.
    Renderer(const RenderOptions& options, SoundFileReader& input)
        : input_(input),
          channels_(input.channels()),
          block_(static_cast<std::size_t>(options.block_size)),
          chunk_(block_ * std::max<std::size_t>(1, CHUNK_FRAMES / block_)),
          settings_(render_settings(options, input.sample_rate(), input.channels())),
          gate_(settings_),
          in_(chunk_ * static_cast<std::size_t>(channels_)),
          out_(in_.size()) {}

    // Feeds a whole source through the calibrating gate, then enough silence
    // to push its end out of the delay line into the limiter.
    void calibrate(SoundFileReader& source, std::size_t frames, RenderSummary& summary) {
        std::size_t done = 0;
        while (done < frames) {
            // Asks for no more than the frames still wanted, so calibration stops exactly at its
            // limit even in the middle of a block. The source must have INPUT's channel count,
            // because the buffer is divided by it.
            const std::size_t n = source.read(std::span(in_).first(std::min(chunk_, frames - done) * channels()));
            if (n == 0) {
                break;
            }
            for (std::size_t offset = 0; offset < n; offset += block_) {
                const std::size_t block = std::min(block_, n - offset);
                summary.add_calibration(process(offset, block), seconds(block));
            }
            done += n;
        }
        // A source without frames leaves the gate untouched. Otherwise whole blocks of silence are
        // fed until they cover the delay: with a delay of 480 frames and blocks of 256, two blocks
        // or 512 frames. They are not added to the summary, so the calibration time counts source
        // audio only, and the output of calibration is never written.
        if (done > 0) {
            silence();
            for (std::size_t fed = 0; fed < gate_.delay_samples(); fed += block_) {
                process(0, block_);
            }
        }
    }

    // Hands the gate the render's settings with the automatic cut switched on. It goes through
    // update_settings on the same gate instead of building a new one, which would start without
    // the calibration.
    void arm() { gate_.update_settings(settings_.with(&GateSettings::auto_leak_kill_enabled, true)); }

    // One pass over INPUT, block by block: each block's meter goes to the log
    // and the summary; the output goes through the aligner. Returns the
    // frames of INPUT read.
    std::size_t pass(SoundFileWriter& writer, OutputAligner& aligner, MeterLog& log, RenderSummary& summary,
              std::optional<double> arm_at_s, const std::function<void(double)>& progress) {
        // Calibration may have read the head of this same file, so the pass starts again from
        // frame 0.
        input_.rewind();
        const double arm_frame = arm_at_s ? *arm_at_s * input_.sample_rate() : 0.0;
        std::size_t start = 0;
        std::size_t block_index = 0;
        while (const std::size_t n = input_.read(in_)) {
            for (std::size_t offset = 0; offset < n; offset += block_) {
                // Arming happens only between blocks, at the first one that starts at or after the
                // asked time. For 30 s at 44100 Hz that is frame 1323000; with blocks of 256 it
                // falls inside block 5167, so block 5168 is the first armed one, at frame 1323008.
                // A time of 0 arms before the first block.
                if (arm_at_s && !gate_.armed() && static_cast<double>(start) >= arm_frame) {
                    arm();
                }
                const std::size_t frames = std::min(block_, n - offset);
                const GateMeter& meter = process(offset, frames);
                log.add(meter, block_index, start, gate_.armed());
                summary.add(meter);
                // In live mode the blocks before arming are the calibration, and they count both
                // here and in the main summary.
                if (!gate_.armed()) {
                    summary.add_calibration(meter, seconds(frames));
                }
                start += frames;
                ++block_index;
            }
            write(writer, aligner, n);
            if (progress) {
                progress(static_cast<double>(start) / static_cast<double>(std::max<std::size_t>(1, input_.frames())));
            }
        }
        // The latency's worth of output still in the chain.
        silence();
        // in_ still held the last chunk of INPUT, hence the silence first. These extra blocks only
        // push out delayed output: they are neither logged nor summed, and start does not grow, so
        // the returned count stays that of INPUT.
        while (!aligner.done()) {
            for (std::size_t offset = 0; offset < chunk_; offset += block_) {
                process(offset, block_);
            }
            write(writer, aligner, chunk_);
        }
        return start;
    }

    [[nodiscard]] std::size_t latency_frames() const noexcept { return gate_.latency_frames(); }
    [[nodiscard]] const GateSettings& settings() const noexcept { return settings_; }

private:
    // Files are read and written in chunks of whole blocks of about this many frames.
    static constexpr std::size_t CHUNK_FRAMES = 16384;

    [[nodiscard]] std::size_t channels() const noexcept { return static_cast<std::size_t>(channels_); }
    [[nodiscard]] double seconds(std::size_t frames) const noexcept {
        return static_cast<double>(frames) / input_.sample_rate();
    }

    // Offsets and lengths are in frames, and the buffers are interleaved: frame 256 of a stereo
    // chunk is at sample 512. Output lands at the same offset as its input, so write can treat
    // out_ as one whole chunk. The returned reference is to meter_, which the next call
    // overwrites.
    const GateMeter& process(std::size_t offset, std::size_t frames) {
        const std::size_t at = offset * channels();
        gate_.process({in_.data() + at, frames, channels_}, {out_.data() + at, frames, channels_}, meter_);
        return meter_;
    }

    // The aligner must be told of every processed chunk, in order, even when it keeps none of it,
    // because it decides from the frames passed which part belongs in the file.
    void write(SoundFileWriter& writer, OutputAligner& aligner, std::size_t frames) {
        const OutputAligner::Span keep = aligner.take(frames);
        if (keep.frames > 0) {
            writer.write(std::span<const float>(out_).subspan(keep.offset * channels(), keep.frames * channels()));
        }
    }

    // Whole blocks of silence keep the limiter's time base seamless.
    void silence() { std::fill(in_.begin(), in_.end(), 0.0F); }

    SoundFileReader& input_;
    int channels_;
    std::size_t block_;
    std::size_t chunk_;
    GateSettings settings_;
    LookAheadHushkeel gate_;
    std::vector<float> in_;
    std::vector<float> out_;
    GateMeter meter_;
};

// Every file the render writes must differ from every file it reads: the
// output replaces its destination, and a destination that is an input
// (the same path, or the same file through a link) would lose the original.
void refuse_overwriting_inputs(const RenderOptions& options) {
    struct Named {
        const char* role;
        const std::string* path;
    };
    std::vector<Named> reads{{"INPUT", &options.input}};
    if (options.calibrate_from) {
        reads.push_back({"the calibration file", &*options.calibrate_from});
    }
    std::vector<Named> writes{{"OUTPUT", &options.output}};
    if (options.meters) {
        writes.push_back({"the meters file", &*options.meters});
    }
    // Equal text is checked first because equivalent reports an error, and so false, for files
    // that do not exist yet. For existing files it also finds one file behind two names or links.
    const auto same_file = [](const std::string& a, const std::string& b) {
        std::error_code error;
        return a == b || std::filesystem::equivalent(a, b, error);
    };
    for (std::size_t w = 0; w < writes.size(); ++w) {
        for (const Named& read : reads) {
            if (same_file(*writes[w].path, *read.path)) {
                throw UsageError(std::string(writes[w].role) + " " + *writes[w].path + " is " + read.role +
                                 ": refusing to write over it");
            }
        }
        // Starting at w + 1 compares each pair of outputs once and never an output with itself.
        for (std::size_t other = w + 1; other < writes.size(); ++other) {
            if (same_file(*writes[w].path, *writes[other].path)) {
                throw UsageError(std::string(writes[other].role) + " " + *writes[other].path + " is " +
                                 writes[w].role + ": refusing to write both into one file");
            }
        }
    }
}

}  // namespace

// With 441000 of 882000 promised frames at 44100 Hz, the text says 10.0 s (441000 frames) of the
// 20.0 s (882000 frames). A report without a sample rate gives no warning, as the rate is the
// divisor.
std::string truncation_warning(const RenderReport& report, const std::string& input) {
    if (report.frames_read >= report.frames_promised || report.sample_rate <= 0) {
        return {};
    }
    const auto amount = [&](std::size_t frames) {
        char text[96];
        std::snprintf(text, sizeof text, "%.1f s (%zu frames)", static_cast<double>(frames) / report.sample_rate,
                      frames);
        return std::string(text);
    };
    return "hushkeel-render: warning: " + input + " is truncated: it holds " + amount(report.frames_read) +
           " of the " + amount(report.frames_promised) + " its header promises; only those were rendered";
}

std::vector<std::string> calibration_warnings(const RenderReport& report, const RenderOptions& options) {
    const auto seconds = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", value);
        return std::string(text);
    };
    const std::string warning = "hushkeel-render: warning: ";
    const double asked_s = options.calibrate_seconds;
    std::vector<std::string> warnings;
    // What the gate lacks without normal audio to learn from.
    const std::string nothing_to_judge = "so it had no normal level to judge a scream by";
    // At most one warning comes from this chain, by how the calibration was asked for: from a
    // file, for no time at all, or for longer than INPUT lasts. An INPUT of 12 s with the default
    // 30 s reaches the last case; an empty INPUT gives no warning there.
    if (options.calibrate_from && report.summary.calibration_s() == 0.0) {
        warnings.push_back(warning + "the calibration file " + *options.calibrate_from +
                           " holds no audio: the gate learned nothing, " + nothing_to_judge);
    } else if (!options.calibrate_from && asked_s == 0.0) {
        warnings.push_back(warning + "--calibrate-seconds 0: the gate learned nothing, " + nothing_to_judge +
                           "; give it the seconds of normal audio at the start of " + options.input +
                           " (default 30), or --calibrate-from FILE");
    } else if (!options.calibrate_from && report.duration_s < asked_s && report.duration_s > 0.0) {
        const std::string shorter = options.input + " lasts " + seconds(report.duration_s) + ", less than the " +
                                    seconds(asked_s) + " of calibration: ";
        if (options.live) {
            warnings.push_back(warning + shorter + "the gate was still calibrating at its end and cut nothing");
        } else {
            warnings.push_back(warning + shorter +
                               "the gate calibrated on the whole file, a scream in it included, and learned it as "
                               "normal, so it may have left it uncut; give --calibrate-seconds for the normal audio "
                               "at its start, or --calibrate-from FILE");
        }
    }
    // Separate from the chain above, so a short INPUT that is also silent gets both warnings.
    // Calibration time must be above zero, which keeps this apart from the case where the
    // calibration file held no audio.
    if (report.summary.calibration_s() > 0.0 && report.summary.audible_calibration_s() == 0.0) {
        warnings.push_back(warning + "the calibration heard only silence, " + nothing_to_judge +
                           (report.rule == LimiterRule::classic ? " (the classic rule cuts whatever is louder)" : ""));
    }
    return warnings;
}

RenderReport render_file(const RenderOptions& options, const std::function<void(double)>& progress) {
    // As on the audio thread, so that the output is the live chain's, and
    // decaying tails cost no more than the rest.
    const ScopedFlushToZero flush_to_zero;
    SoundFileReader input(options.input);
    std::optional<SoundFileReader> calibration;
    if (options.calibrate_from) {
        calibration.emplace(*options.calibrate_from);
        // The gate's settings and the buffers are made for INPUT's rate and channel count, and
        // nothing here resamples or remixes, so a calibration file that differs in either is
        // refused.
        if (calibration->sample_rate() != input.sample_rate() || calibration->channels() != input.channels()) {
            throw RenderError("Cannot calibrate from " + *options.calibrate_from + ": it has " +
                              std::to_string(calibration->sample_rate()) + " Hz and " +
                              std::to_string(calibration->channels()) + " channels, " + options.input + " has " +
                              std::to_string(input.sample_rate()) + " Hz and " + std::to_string(input.channels()));
        }
    }
    if (input.sample_rate() > LookAheadHushkeel::MAX_SAMPLE_RATE) {
        throw RenderError("Cannot render " + options.input + ": sample rate " + std::to_string(input.sample_rate()) +
                          " Hz is above 1000000 Hz");
    }
    // Must run before the writer and the log are made, since they create temporary files and later
    // replace these paths.
    refuse_overwriting_inputs(options);
    // The optional lets the try block cover only the construction while the renderer lives on
    // after it. Settings refused with invalid_argument become a usage error; an invalid_argument
    // from later work is not mistaken for one.
    std::optional<Renderer> made;
    try {
        made.emplace(options, input);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("the settings cannot run: ") + error.what());
    }
    Renderer& renderer = *made;
    // Both destinations are opened before any audio is processed, so a path that cannot be written
    // fails at once and not after a long render.
    SoundFileWriter writer(options.output, input.sample_rate(), input.channels());
    MeterLog log(options.meters, options.spectra);

    RenderReport report;
    report.rule = renderer.settings().limiter_rule;
    report.sample_rate = input.sample_rate();
    report.frames_promised = std::max(input.promised_frames(), input.frames());
    report.duration_s = static_cast<double>(input.frames()) / input.sample_rate();
    const auto started = std::chrono::steady_clock::now();
    if (options.live) {
        // Nothing is skipped at the start here, so the output keeps the delay a listener to the
        // live chain would hear. The other branch passes the latency instead, which lines the
        // output up with INPUT.
        OutputAligner aligner(0, input.frames());
        report.frames_read = renderer.pass(writer, aligner, log, report.summary, options.calibrate_seconds, progress);
    } else {
        if (calibration) {
            renderer.calibrate(*calibration, calibration->frames(), report.summary);
        } else {
            // The limit is rounded down to whole frames and compared with the file's length while
            // still a double, so a huge number of seconds is cut to that length before the
            // conversion to an integer, which it could overflow.
            const double head = std::floor(options.calibrate_seconds * input.sample_rate());
            renderer.calibrate(input, static_cast<std::size_t>(std::min(head, static_cast<double>(input.frames()))),
                               report.summary);
        }
        renderer.arm();
        OutputAligner aligner(renderer.latency_frames(), input.frames());
        report.frames_read = renderer.pass(writer, aligner, log, report.summary, std::nullopt, progress);
    }
    report.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Every file complete before any replaces its destination.
    log.finish();
    // If this throws, the log is not committed either, and its temporary file is removed as the
    // stack unwinds.
    writer.commit();
    log.commit();
    if (progress) {
        progress(1.0);
    }
    return report;
}

}  // namespace hushkeel::render
