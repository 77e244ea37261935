/*
 * Pins the exact wording of the status texts built from a GateMeter: the readout line, the state
 * words, the spectrum's info line and marker labels, and the log of cuts. Most of these functions
 * depend only on the meter and settings passed in, so a test fills in a few fields and compares
 * whole strings. CutLog is the exception: it gathers blocks in time order through add(), and
 * text() then describes them as seen from a given moment. Times are passed in too, so no test
 * waits on a real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/readouts.h"

namespace hushkeel {
namespace {

// Sets only the lock fields and no trigger flag, because the lock texts are expected to appear
// without one. A frequency of 0.0 stands for a lock without a frequency.
GateMeter locked_meter(double freq_hz) {
    GateMeter meter;
    meter.locked_label = HARD_CAP_LABEL;
    meter.locked_freq_hz = freq_hz;
    meter.locked_db = -40.3;
    return meter;
}

TEST(ReadoutLine, DefaultMeterFillsEveryFieldToItsWidth) {
    // Levels are padded to five characters and signed differences to four, so a gain of 0.0 gets
    // two extra blanks while -120.0 already exceeds its field.
    const GateMeter meter;
    EXPECT_EQ(readout_line(meter, 1.0, false),
              "RMS -120.0 dB | Gain   0.0 dB | Target -120.0 dB | Rel +0.0/1.0 dB | Peak +0.0/1.0 dB | "
              "Attack +0.0 dB | Flux 0.000 | Out -120.0 dB | Lock none | held | CPU 0.0%");
    // Armed with auto_leak_ready still false means learning. The search includes the bars on both
    // sides so that LEARN must be a whole field.
    const std::string armed = readout_line(meter, 1.0, true);
    EXPECT_NE(armed.find("| LEARN |"), std::string::npos) << armed;
}

// Several inputs are exact halves that go to the even digit: -3.25 reads -3.2, the 12.25 passed as
// the Rel limit reads 12.2 and 0.0625 reads 0.062. The load is a fraction, so 0.125 becomes 12.5%.
// The Peak limit stays at 1.0 although the Rel limit changes.
TEST(ReadoutLine, LiveValuesWithSignsHalvesAndLoad) {
    GateMeter meter;
    meter.rms_db = -3.25;
    meter.gain_db = -6.0;
    meter.target_band_db = -45.5;
    meter.target_delta_db = 3.25;
    meter.peak_delta_db = -0.04;
    meter.attack_delta_db = 12.0;
    meter.spectral_flux = 0.0625;
    meter.output_target_band_db = 5.0;
    meter.cpu_load = 0.125;
    // Ends the learning state; otherwise the armed line below would read LEARN instead of LEAK.
    meter.auto_leak_ready = true;
    meter.output_leak_detected = true;
    meter.locked_label = HARD_CAP_LABEL;
    meter.locked_freq_hz = 1500.4;
    meter.locked_db = -40.3;
    EXPECT_EQ(readout_line(meter, 12.25, true),
              "RMS  -3.2 dB | Gain  -6.0 dB | Target -45.5 dB | Rel +3.2/12.2 dB | Peak -0.0/1.0 dB | "
              "Attack +12.0 dB | Flux 0.062 | Out   5.0 dB | Lock HARD CAP 1500 Hz/-40.3 dB | LEAK | CPU 12.5%");
}

TEST(ReadoutLine, LockText) {
    EXPECT_EQ(readout_lock_text(locked_meter(1500.4)), "Lock HARD CAP 1500 Hz/-40.3 dB");
    // Without a frequency the whole Hz part goes, leaving the label directly before the slash.
    EXPECT_EQ(readout_lock_text(locked_meter(0.0)), "Lock HARD CAP/-40.3 dB");
    EXPECT_EQ(readout_lock_text(GateMeter{}), "Lock none");
}

TEST(StateLabel, PlayingFromMinus75Inclusive) {
    GateMeter meter;
    // The boundary itself counts as playing; a tenth of a decibel below it does not.
    meter.rms_db = -75.0;
    EXPECT_EQ(state_label_text(meter), "PLAYING");
    meter.rms_db = -75.1;
    EXPECT_EQ(state_label_text(meter), "STOPPED");
    meter.rms_db = -85.0;
    EXPECT_EQ(state_label_text(meter), "STOPPED");
}

TEST(StreamReadouts, LatencyInWholeMillisecondsHalvesToEvenAndDropouts) {
    EXPECT_EQ(latency_readout(141.4), "Latency 141 ms");
    EXPECT_EQ(latency_readout(140.5), "Latency 140 ms");
    EXPECT_EQ(latency_readout(141.5), "Latency 142 ms");
    // An unknown latency gives an empty text, not a zero or a placeholder number.
    EXPECT_EQ(latency_readout(std::nullopt), "");
    EXPECT_EQ(dropouts_readout(0), "Dropouts 0");
    EXPECT_EQ(dropouts_readout(3), "Dropouts 3");
}

// Each row sets the flags named and expects the first word of the chain
// that holds; later flags never override earlier ones.
// A block's meter as the gate makes it: cut by the limiter to `gain_db` at
// `freq_hz`, where the cut sound stood at `locked_db`, or not cut at all.
GateMeter block(std::optional<std::pair<double, double>> cut_gain_db_at_hz, double locked_db = -40.0) {
    GateMeter meter;
    // With no cut the meter keeps its defaults, which is how the tests feed a block that ends a
    // run.
    if (cut_gain_db_at_hz) {
        meter.hard_band_triggered = true;
        meter.gain_db = cut_gain_db_at_hz->first;
        meter.locked_freq_hz = cut_gain_db_at_hz->second;
        meter.locked_db = locked_db;
        meter.locked_label = HARD_CAP_LABEL;
    }
    return meter;
}

// A run of consecutive cut blocks counts as one cut, and the first uncut block ends it. The text
// reports the last run only, using the frequency and gain of its deepest block.
TEST(CutLog, CountsRunsOfCutBlocksAndNamesTheLastOnesDeepestBlock) {
    using Clock = CutLog::Clock;
    using namespace std::chrono_literals;
    // A fixed starting point: each step and reading is an offset from it, so the ages come out the
    // same on every run.
    const Clock::time_point t0{};
    const auto pass = std::nullopt;
    struct Step {
        std::optional<std::pair<double, double>> cut;  // gain dB at Hz
        Clock::duration at;
        // How loud the cut sound was. It matters when blocks of one run share the same gain, since
        // the loudest then supplies the frequency.
        double locked_db = -40.0;
    };
    struct Case {
        const char* what;
        std::vector<Step> blocks;
        Clock::duration read_at;
        std::string text;
    };
    // Ages count from the uncut block that ended the run: cut at 2 s, released at 3 s and read at
    // 7 s gives 4 s ago. In the row with three cuts, the first one's -40 dB is deeper but does not
    // replace the last one's -28 dB. In the full depth row all gains are -36 dB, so the block at
    // -12 dB wins and its 3000 Hz is shown.
    const std::vector<Case> cases{
        {"armed, nothing cut", {{pass, 0s}, {pass, 1s}}, 2s, "No cuts yet"},
        {"one cut, still lasting", {{pass, 0s}, {std::pair{-12.0, 3000.0}, 1s}}, 2s, "Cut once, last 3.0 kHz -12 dB, now"},
        {"one cut of three blocks: its deepest block's band and depth",
         {{std::pair{-6.0, 1000.0}, 0s}, {std::pair{-28.04, 2100.0}, 0s}, {std::pair{-20.0, 2500.0}, 0s}, {pass, 1s}},
         5s, "Cut once, last 2.1 kHz -28 dB, 4 s ago"},
        {"three cuts, the last one's figures",
         {{std::pair{-40.0, 900.0}, 0s}, {pass, 0s}, {std::pair{-10.0, 1200.0}, 1s}, {pass, 1s},
          {std::pair{-28.0, 2100.0}, 2s}, {pass, 3s}},
         7s, "Cut 3 times, last 2.1 kHz -28 dB, 4 s ago"},
        {"a run taken over two polls is one cut",
         {{std::pair{-30.0, 2000.0}, 0s}, {std::pair{-31.0, 2200.0}, 50ms}, {pass, 100ms}}, 100ms,
          "Cut once, last 2.2 kHz -31 dB, 0 s ago"},
        {"a cut at full depth from its first block (the hop before the sound): where the sound was loudest",
         {{std::pair{-36.0, 5300.0}, 0s, -75.0}, {std::pair{-36.0, 3000.0}, 0s, -12.0},
          {std::pair{-36.0, 3100.0}, 0s, -15.0}, {std::pair{-36.0, 900.0}, 0s, -60.0}, {pass, 1s}},
         1s, "Cut once, last 3.0 kHz -36 dB, 0 s ago"},
        {"a lock without a frequency", {{std::pair{-15.25, 0.0}, 0s}, {pass, 0s}}, 0s, "Cut once, last -15 dB, 0 s ago"},
        {"ages in minutes and hours", {{std::pair{-20.0, 1500.0}, 0s}, {pass, 0s}}, 2h + 5min,
         "Cut once, last 1.5 kHz -20 dB, 2 h ago"},
        {"a cut under 1 kHz", {{std::pair{-24.4, 900.0}, 0s}, {pass, 0s}}, 1s, "Cut once, last 900 Hz -24 dB, 1 s ago"},
    };
    for (const Case& c : cases) {
        // A fresh log for each case, since runs and counts carry over from one add() to the next.
        CutLog log;
        for (const Step& step : c.blocks) {
            log.add(block(step.cut, step.locked_db), t0 + step.at);
        }
        EXPECT_EQ(log.text(t0 + c.read_at), c.text) << c.what;
    }

    CutLog log;
    log.add(block(std::pair{-20.0, 1500.0}), t0);
    // Closes the run, so the reset below is tried on a finished cut.
    log.add(block(pass), t0);
    EXPECT_EQ(log.cuts(), 1);
    log.reset();
    EXPECT_EQ(log.cuts(), 0);
    // After a reset the text must match that of a log that never saw a cut, with no age left over.
    EXPECT_EQ(log.text(t0 + 10s), "No cuts yet");
}

TEST(CutLog, AgesAreWholeSecondsThenMinutesThenHours) {
    using namespace std::chrono_literals;
    // No age means that the cut is still going on.
    EXPECT_EQ(cut_age_text(std::nullopt), "now");
    EXPECT_EQ(cut_age_text(0ms), "0 s ago");
    // Ages are cut down to whole units, not rounded: 4999 ms is still 4 s, and 59 min 59 s below
    // is still 59 min.
    EXPECT_EQ(cut_age_text(4999ms), "4 s ago");
    EXPECT_EQ(cut_age_text(59s), "59 s ago");
    EXPECT_EQ(cut_age_text(60s), "1 min ago");
    EXPECT_EQ(cut_age_text(59min + 59s), "59 min ago");
    EXPECT_EQ(cut_age_text(3h), "3 h ago");
    // A clock that stepped back reads as just now.
    EXPECT_EQ(cut_age_text(-5s), "0 s ago");
}

// Runs two functions over the same meters, because their chains differ. Both put hard kill first,
// then scream, then dB cap. Density and loudness alone give the readout a word, but the spectrum
// shows them only together with auto_leak_triggered. A leak changes only the readout word, and the
// plain gated flag only the spectrum state.
TEST(StateWord, FirstThatHoldsInChainOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a setter that
        // captured a variable would not convert.
        void (*set)(GateMeter&);
        bool armed;
        const char* readout_word;
        const char* spectrum_state;
    };
    const Case cases[] = {
        {"nothing", [](GateMeter&) {}, false, "held", "gate open"},
        {"gated only", [](GateMeter& m) { m.gated = true; }, false, "held", "GATE ON"},
        {"armed, not ready", [](GateMeter&) {}, true, "LEARN", "learning"},
        {"armed and ready", [](GateMeter& m) { m.auto_leak_ready = true; }, true, "held", "gate open"},
        {"leak", [](GateMeter& m) { m.output_leak_detected = true; }, false, "LEAK", "gate open"},
        {"learn before leak", [](GateMeter& m) { m.output_leak_detected = true; }, true, "LEARN", "learning"},
        {"hard kill and leak",
         [](GateMeter& m) {
             m.hard_band_triggered = true;
             m.output_leak_detected = true;
         },
         true, "HARD KILL", "HARD KILL"},
        {"every flag",
         [](GateMeter& m) {
             m.hard_band_triggered = m.scream_fingerprint_triggered = m.db_cap_triggered = true;
             m.density_triggered = m.loudness_triggered = m.auto_leak_triggered = true;
         },
         false, "HARD KILL", "HARD KILL"},
        {"scream over the rest",
         [](GateMeter& m) {
             m.scream_fingerprint_triggered = m.db_cap_triggered = m.density_triggered = true;
             m.auto_leak_triggered = true;
         },
         false, "SCREAM", "SCREAM"},
        {"db cap alone", [](GateMeter& m) { m.db_cap_triggered = true; }, true, "DB CAP", "DB CAP"},
        {"dense alone", [](GateMeter& m) { m.density_triggered = true; }, false, "DENSE GATED", "gate open"},
        {"loud alone", [](GateMeter& m) { m.loudness_triggered = true; }, false, "LOUD GATED", "gate open"},
        {"auto leak alone", [](GateMeter& m) { m.auto_leak_triggered = true; }, true, "GATED", "GATED"},
        {"auto leak with density",
         [](GateMeter& m) { m.auto_leak_triggered = m.density_triggered = m.loudness_triggered = true; }, false,
         "DENSE GATED", "DENSE GATED"},
        {"auto leak with loudness",
         [](GateMeter& m) { m.auto_leak_triggered = m.loudness_triggered = true; }, false, "LOUD GATED",
         "LOUD GATED"},
        {"auto leak with db cap",
         [](GateMeter& m) { m.auto_leak_triggered = m.db_cap_triggered = m.density_triggered = true; }, false,
         "DB CAP", "DB CAP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults for each row, so flags set by an earlier row cannot leak into
        // this one.
        GateMeter meter;
        c.set(meter);
        EXPECT_EQ(readout_state_word(meter, c.armed), c.readout_word);
        EXPECT_EQ(spectrum_gate_state(meter, c.armed), c.spectrum_state);
    }
}

// The first two words come from separate flags: gated selects GATE ON, and output_leak_detected
// selects OUTPUT LEAK over output held. Roughness has two decimals and flux three, so 0.125 reads
// 0.12 and 0.1234 reads 0.123.
TEST(SpectrumInfoLine, StateWordsTargetPartAndLock) {
    GateMeter meter = locked_meter(1500.4);
    meter.gated = true;
    meter.output_leak_detected = true;
    meter.target_band_db = -30.25;
    meter.output_target_band_db = -50.0;
    meter.target_delta_db = -0.04;
    meter.attack_delta_db = 2.5;
    meter.spectral_flux = 0.1234;
    meter.roughness = 0.125;
    meter.peak_delta_db = 0.0;
    SpectrumControls controls;
    // Only the detector is switched on here; the target's 1500 Hz and the word relative come from
    // the defaults of SpectrumControls. The lock's 1500 Hz is separate and comes from the meter's
    // 1500.4.
    controls.target_detector_enabled = true;
    EXPECT_EQ(spectrum_info_line(meter, controls),
              "GATE ON / OUTPUT LEAK | Target 1500 Hz relative | in -30.2 dB, out -50.0 dB, rel -0.0 dB, "
              "attack +2.5 dB, flux 0.123, rough 0.12, peak +0.0 dB | LOCK HARD CAP 1500 Hz / -40.3 dB");
    EXPECT_EQ(spectrum_info_line(GateMeter{}, SpectrumControls{}),
              "gate open / output held | Auto gate | in -120.0 dB, out -120.0 dB, rel +0.0 dB, attack +0.0 dB, "
              "flux 0.000, rough 0.00, peak +0.0 dB | no lock");
}

// With the detector off, the frequency and the relative setting are ignored and the part reads
// Auto gate, as the last row shows.
TEST(SpectrumInfoLine, TargetPartRoundsHalvesToEven) {
    struct Case {
        bool enabled;
        bool relative;
        double freq_hz;
        const char* text;
    };
    const Case cases[] = {
        {true, true, 1500.0, "Target 1500 Hz relative"},
        {true, false, 1500.0, "Target 1500 Hz absolute"},
        {true, true, 1234.5, "Target 1234 Hz relative"},
        {true, true, 1235.5, "Target 1236 Hz relative"},
        {false, true, 1234.5, "Auto gate"},
    };
    for (const Case& c : cases) {
        SpectrumControls controls;
        controls.target_detector_enabled = c.enabled;
        controls.target_relative_enabled = c.relative;
        controls.target_freq_hz = c.freq_hz;
        EXPECT_EQ(spectrum_target_part(controls), c.text);
    }
}

TEST(SpectrumTexts, LockMarkerLabelsAndMessages) {
    // This form has blanks around the slash, unlike the readout line's lock text, so the two are
    // not interchangeable.
    EXPECT_EQ(spectrum_lock_text(locked_meter(0.0)), "LOCK HARD CAP / -40.3 dB");
    EXPECT_EQ(spectrum_lock_text(GateMeter{}), "no lock");
    // Frequency and level round on their own: 1499.96 carries up to 1500, while the exact half
    // -40.25 goes to the even -40.2.
    EXPECT_EQ(target_set_text(1499.96, -40.25), "Dual-axis target set: 1500 Hz at -40.2 dB.");
    EXPECT_EQ(hard_cap_label(-45.5), "HARD CAP ALL BANDS / -45.5 dB");
    EXPECT_EQ(target_label(1234.5, -45.5), "TARGET 1234 Hz / -45.5 dB");
    EXPECT_EQ(relative_label(-110.0), "relative -110.0 dB");
    EXPECT_EQ(crosshair_label(60.0, -100.0), "60 Hz / -100.0 dB");
    // The first entry names the pair type so that the loop can deduce its list; the braced entries
    // after it convert to that type. Labels switch to the k form at 1000.
    for (const auto& [freq_hz, label] : {std::pair{100.0, "100"}, {250.0, "250"}, {500.0, "500"}, {1000.0, "1k"},
                                         {2000.0, "2k"}, {4000.0, "4k"}, {8000.0, "8k"}}) {
        EXPECT_EQ(frequency_grid_label(freq_hz), label);
    }
    EXPECT_EQ(level_grid_label(-80.0), "-80");
}

// Flags are added without clearing the earlier ones, so each step also proves precedence: scream
// beats density, which beats the auto leak word. SPIKE is what remains when none of them is set.
TEST(SpectrumTexts, SpikeMarkerWord) {
    GateMeter meter;
    EXPECT_EQ(spike_marker_word(meter), "SPIKE");
    meter.auto_leak_triggered = true;
    EXPECT_EQ(spike_marker_word(meter), "GATED");
    meter.density_triggered = true;
    EXPECT_EQ(spike_marker_word(meter), "DENSE");
    meter.scream_fingerprint_triggered = true;
    EXPECT_EQ(spike_marker_word(meter), "SCREAM");
}

}  // namespace
}  // namespace hushkeel
