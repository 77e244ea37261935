/*
 * Tests the spectrum display's logic without a widget: the mapping between canvas pixels and
 * frequency or level, the statistics kept per bin, the search for a leak candidate, and the target
 * made from a click. Most tests build synthetic meters, feed them to a SpectrumModel in order and
 * read its state afterwards. The order matters, because the first spectrum seeds the statistics
 * and later ones are judged against them. Bin frequencies are multiples of 187.5 Hz unless a test
 * gives another spacing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "ui/readouts.h"
#include "ui/spectrum_model.h"

namespace hushkeel {
namespace {

// Bin spacing of a 256-frame block at 48 kHz: 129 bins from 0 to 24 kHz.
constexpr double BIN_HZ = 187.5;
constexpr std::size_t BINS = 129;

// A playing meter whose display spectrum has level_db(f) at every bin.
GateMeter spectrum_meter(const std::function<double(double)>& level_db, std::size_t bins = BINS,
                         double bin_hz = BIN_HZ) {
    // The overall levels are fixed and well above silence, whatever level_db returns. A test about
    // quiet input therefore has to lower rms_db itself; a low spectrum alone does not count as
    // silence.
    GateMeter meter;
    meter.rms_db = -30.0;
    meter.peak_db = -20.0;
    meter.output_rms_db = -30.0;
    meter.spectrum.assign(bins);
    for (std::size_t i = 0; i < bins; ++i) {
        const double f = static_cast<double>(i) * bin_hz;
        meter.spectrum.freqs_hz()[i] = f;
        meter.spectrum.db()[i] = level_db(f);
    }
    return meter;
}

// The same level in every bin makes the expected statistics a single number and leaves no bin
// standing out.
GateMeter flat_meter(double level_db, std::size_t bins = BINS) {
    return spectrum_meter([level_db](double) { return level_db; }, bins);
}

TEST(PlotArea, BoundsKeepFixedMarginsAndAreNeverInverted) {
    // The margins are 58 left, 18 top, 18 right and 38 bottom: 760 - 18 = 742 and 400 - 38 = 362.
    EXPECT_EQ(PlotArea::of_canvas(760, 400), (PlotArea{58.0, 18.0, 742.0, 362.0}));
    // A canvas under the margins (10 pixels high, as a squeezed window gave
    // it) keeps a plot one pixel wide and high, its bottom below its top.
    EXPECT_EQ(PlotArea::of_canvas(700, 10), (PlotArea{58.0, 18.0, 682.0, 19.0}));
    // With no room left, right and bottom are held one pixel past left and top: 58 + 1 and 18 + 1.
    // The mappings can then divide by the width and height without meeting zero.
    EXPECT_EQ(PlotArea::of_canvas(0, -5), (PlotArea{58.0, 18.0, 59.0, 19.0}));
}

TEST(PlotArea, MappingsReachTheEdgesAndClampBeyondThem) {
    const PlotArea area = PlotArea::of_canvas(760, 400);
    EXPECT_DOUBLE_EQ(area.freq_to_x(60.0), area.left);
    EXPECT_DOUBLE_EQ(area.freq_to_x(12000.0), area.right);
    EXPECT_DOUBLE_EQ(area.freq_to_x(20.0), area.left);
    EXPECT_DOUBLE_EQ(area.freq_to_x(24000.0), area.right);
    // Zero has no logarithm, so the frequency must be raised to the 60 Hz edge before the
    // logarithm is taken.
    EXPECT_DOUBLE_EQ(area.freq_to_x(0.0), area.left);
    EXPECT_DOUBLE_EQ(area.db_to_y(0.0), area.top);
    EXPECT_DOUBLE_EQ(area.db_to_y(-100.0), area.bottom);
    EXPECT_DOUBLE_EQ(area.db_to_y(6.0), area.top);
    EXPECT_DOUBLE_EQ(area.db_to_y(-160.0), area.bottom);
    // Levels are linear on their axis, so the middle of 0 to -100 dB lies at the middle of the
    // height.
    EXPECT_DOUBLE_EQ(area.db_to_y(-50.0), (area.top + area.bottom) / 2.0);

    EXPECT_NEAR(area.x_to_freq(area.left), 60.0, 1e-9);
    EXPECT_NEAR(area.x_to_freq(area.right), 12000.0, 1e-7);
    // Pixels outside the plot give the edge values, so a pointer in the margin still yields a
    // usable frequency and level.
    EXPECT_NEAR(area.x_to_freq(area.left - 50.0), 60.0, 1e-9);
    EXPECT_NEAR(area.x_to_freq(area.right + 50.0), 12000.0, 1e-7);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.top), 0.0);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.bottom), -100.0);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.top - 10.0), 0.0);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.bottom + 10.0), -100.0);
}

TEST(PlotArea, MappingsAreInversesInsideThePlot) {
    const PlotArea area = PlotArea::of_canvas(900, 360);
    for (const double f : {60.0, 100.0, 1000.0, 1500.0, 8000.0, 12000.0}) {
        // The tolerance grows with the frequency, because going through a logarithm and back keeps
        // a relative precision, not an absolute one.
        EXPECT_NEAR(area.x_to_freq(area.freq_to_x(f)), f, f * 1e-12);
    }
    for (const double d : {-100.0, -80.0, -45.5, -0.5, 0.0}) {
        EXPECT_NEAR(area.y_to_db(area.db_to_y(d)), d, 1e-9);
    }
    // One decade of frequency is the same width anywhere on the axis.
    EXPECT_NEAR(area.freq_to_x(1000.0) - area.freq_to_x(100.0), area.freq_to_x(10000.0) - area.freq_to_x(1000.0),
                1e-9);
}

TEST(PlotArea, DegeneratePlotStillMapsIntoRange) {
    const PlotArea area = PlotArea::of_canvas(1, 1);
    EXPECT_NEAR(area.x_to_freq(area.left), 60.0, 1e-9);
    EXPECT_NEAR(area.x_to_freq(area.right), 12000.0, 1e-7);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.bottom), -100.0);
    EXPECT_DOUBLE_EQ(area.y_to_db(area.top), 0.0);
    // Even one pixel high, the plot keeps its direction: louder is higher up and so has the
    // smaller y.
    EXPECT_LT(area.db_to_y(0.0), area.db_to_y(-100.0));
    // A plain clamp can let NaN through, since comparisons with it are false; here it must end at
    // the bottom of the scale.
    EXPECT_DOUBLE_EQ(area.y_to_db(std::numeric_limits<double>::quiet_NaN()), -100.0);
}

TEST(PlotArea, LabelCentreStaysInsideOrAtTheRightOnANarrowPlot) {
    const PlotArea wide = PlotArea::of_canvas(760, 400);
    // The second argument is half the label's width. At the left edge the centre moves in by 106
    // so that the text starts at the plot's edge, and likewise at the right.
    EXPECT_DOUBLE_EQ(wide.label_centre_x(wide.freq_to_x(60.0), 106.0), wide.left + 106.0);
    EXPECT_DOUBLE_EQ(wide.label_centre_x(wide.freq_to_x(12000.0), 106.0), wide.right - 106.0);
    EXPECT_DOUBLE_EQ(wide.label_centre_x(400.0, 106.0), 400.0);
    // This plot is 200 pixels wide and the label 212, so both limits cannot be met. The right one
    // wins: 258 - 106 = 152.
    const PlotArea narrow = PlotArea::of_canvas(58 + 200 + 18, 400);
    EXPECT_DOUBLE_EQ(narrow.label_centre_x(narrow.left, 106.0), narrow.right - 106.0);
}

TEST(TracePoints, KeepBinsFrom60HzTo12kHzInclusiveInOrder) {
    const PlotArea area = PlotArea::of_canvas(760, 400);
    // Each entry tests one rule: 59.9 and 12000.1 fall just outside the range, 60 and 12000 are
    // kept, the level 5 is clamped to the top and -200 to the bottom, and the NaN at 3000 Hz gives
    // no point.
    const std::vector<double> freqs = {0.0, 59.9, 60.0, 1000.0, 12000.0, 12000.1, 3000.0};
    const std::vector<double> levels = {-10.0, -10.0, -20.0, 5.0, -200.0, -10.0,
                                        std::numeric_limits<double>::quiet_NaN()};
    std::vector<TracePoint> points;
    trace_points(freqs, levels, area, points);
    ASSERT_EQ(points.size(), 3U);
    EXPECT_DOUBLE_EQ(points[0].x, area.left);
    EXPECT_DOUBLE_EQ(points[0].y, area.db_to_y(-20.0));
    EXPECT_DOUBLE_EQ(points[1].y, area.top);
    EXPECT_DOUBLE_EQ(points[2].x, area.right);
    EXPECT_DOUBLE_EQ(points[2].y, area.bottom);
}

TEST(NearestBin, SmallestDistanceLowestOnATie) {
    const std::vector<double> freqs = {0.0, 100.0, 200.0, 300.0};
    EXPECT_EQ(nearest_bin(freqs, 149.0), 1U);
    // 150 is equally far from bins 1 and 2, and the lower index is kept.
    EXPECT_EQ(nearest_bin(freqs, 150.0), 1U);
    EXPECT_EQ(nearest_bin(freqs, 151.0), 2U);
    // Frequencies beyond either end of the axis give the first or last bin, never an index outside
    // the list.
    EXPECT_EQ(nearest_bin(freqs, -20.0), 0U);
    EXPECT_EQ(nearest_bin(freqs, 5000.0), 3U);
}

TEST(SpectrumStatistics, FirstSpectrumSeedsAllThreeAndLaterOnesMoveThem) {
    SpectrumModel model;
    ASSERT_TRUE(model.update_meter(flat_meter(-60.0), {}));
    ASSERT_TRUE(model.stats());
    EXPECT_EQ(model.stats()->freqs_hz.size(), BINS);
    // Without a history, the first spectrum becomes baseline, minimum and maximum all at once.
    EXPECT_EQ(model.stats()->baseline_db, std::vector<double>(BINS, -60.0));
    EXPECT_EQ(model.stats()->session_min_db, std::vector<double>(BINS, -60.0));
    EXPECT_EQ(model.stats()->session_max_db, std::vector<double>(BINS, -60.0));

    ASSERT_TRUE(model.update_meter(flat_meter(-20.0), {}));
    // The baseline moves by a fortieth of the distance to each new level: from -60 towards -20 it
    // goes to -58.5 - 0.5 = -59. Minimum and maximum jump at once instead.
    EXPECT_DOUBLE_EQ(model.stats()->baseline_db[10], 0.975 * -60.0 + 0.025 * -20.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_min_db[10], -60.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_max_db[10], -20.0);

    ASSERT_TRUE(model.update_meter(flat_meter(-70.0), {}));
    EXPECT_DOUBLE_EQ(model.stats()->session_min_db[10], -70.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_max_db[10], -20.0);
}

TEST(SpectrumStatistics, QuietInputMovesMinAndMaxButNotTheBaseline) {
    SpectrumModel model;
    model.update_meter(flat_meter(-60.0), {});
    GateMeter quiet = flat_meter(-90.0);
    // At exactly -80 dB the input counts as too quiet to learn from; the baseline needs more than
    // that. The meter is still taken and shown, which is a separate, lower limit.
    quiet.rms_db = -80.0;
    ASSERT_TRUE(model.update_meter(quiet, {}));
    EXPECT_EQ(model.last_meter(), quiet);
    EXPECT_DOUBLE_EQ(model.stats()->baseline_db[5], -60.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_min_db[5], -90.0);
    quiet.rms_db = -79.9;
    model.update_meter(quiet, {});
    // A tenth of a decibel louder and the baseline learns again: -58.5 - 2.25 = -60.75.
    EXPECT_DOUBLE_EQ(model.stats()->baseline_db[5], 0.975 * -60.0 + 0.025 * -90.0);
}

TEST(SpectrumStatistics, BinCountChangeReseedsSameCountKeepsTheOldAxis) {
    SpectrumModel model;
    model.update_meter(flat_meter(-60.0), {});
    model.update_meter(flat_meter(-20.0), {});
    // 257 bins cannot be merged with statistics for 129, so all three start again from this
    // spectrum and the -20 maximum is forgotten.
    model.update_meter(flat_meter(-40.0, 257), {});
    EXPECT_EQ(model.stats()->freqs_hz.size(), 257U);
    EXPECT_EQ(model.stats()->baseline_db, std::vector<double>(257, -40.0));
    EXPECT_EQ(model.stats()->session_max_db, std::vector<double>(257, -40.0));

    // The same number of bins at another spacing is not seen as a change: the statistics keep the
    // frequencies they were seeded with, so bin 1 stays at 187.5 and not 93.
    const GateMeter other_axis = spectrum_meter([](double) { return -40.0; }, 257, 93.0);
    model.update_meter(other_axis, {});
    EXPECT_DOUBLE_EQ(model.stats()->freqs_hz[1], 187.5);
}

TEST(SpectrumStatistics, NotANumberLeavesABinsStatisticsAlone) {
    SpectrumModel model;
    model.update_meter(flat_meter(-60.0), {});
    GateMeter broken = flat_meter(-20.0);
    // One bad bin must not spoil its own history, as a NaN mixed into the running baseline would
    // stay there, nor keep its neighbours from updating: bin 8 still reaches -20.
    broken.spectrum.db()[7] = std::numeric_limits<double>::quiet_NaN();
    model.update_meter(broken, {});
    EXPECT_DOUBLE_EQ(model.stats()->baseline_db[7], -60.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_max_db[7], -60.0);
    EXPECT_DOUBLE_EQ(model.stats()->session_max_db[8], -20.0);
}

TEST(SpectrumHold, SilenceKeepsTheLastActiveSpectrum) {
    SpectrumModel model;
    GateMeter silent = flat_meter(-130.0);
    silent.rms_db = -120.0;
    ASSERT_TRUE(model.update_meter(silent, {})) << "the first meter is taken whatever its level";

    const GateMeter active = flat_meter(-40.0);
    ASSERT_TRUE(model.update_meter(active, {}));
    // A copy, not a reference, so that it still holds the old values after the next update.
    const SpectrumStats before = *model.stats();

    GateMeter edge = flat_meter(-10.0);
    // A level equal to the limit counts as silence; it takes -84.9, used below, to get through.
    // The loud -10 spectrum would raise the maximum if the meter were taken by mistake.
    edge.rms_db = AUDIO_PRESENT_RMS_DB;
    EXPECT_FALSE(model.update_meter(edge, {}));
    EXPECT_EQ(model.last_meter(), active);
    EXPECT_EQ(model.stats()->session_max_db, before.session_max_db);
    EXPECT_EQ(model.info_text(), SPECTRUM_PAUSED_TEXT);

    // The paused text lasts until the next refresh, which describes the held meter again.
    model.refresh_info({});
    EXPECT_EQ(model.info_text(), spectrum_info_line(active, {}));

    edge.rms_db = -84.9;
    EXPECT_TRUE(model.update_meter(edge, {}));
}

TEST(SpectrumHold, InfoLineFollowsOnlyAMeterWithASpectrum) {
    SpectrumModel model;
    EXPECT_EQ(model.info_text(), SPECTRUM_START_TEXT);
    // A default meter carries no spectrum, so there is nothing to describe and the start text
    // stays.
    model.update_meter(GateMeter{}, {});
    model.refresh_info({});
    EXPECT_EQ(model.info_text(), SPECTRUM_START_TEXT);
}

TEST(SpectrumReset, ForgetsStatisticsKeepsMeterAndCandidate) {
    SpectrumModel model;
    model.update_meter(flat_meter(-60.0), {});
    // Two updates are needed for a candidate: the first seeds the baseline, and the second rises
    // 40 dB at 3000 Hz, which leaves 39 dB over the baseline it has itself moved to -59.
    model.update_meter(spectrum_meter([](double f) { return f == 3000.0 ? -20.0 : -60.0; }), {});
    ASSERT_TRUE(model.leak_candidate().freq_hz);
    const LeakCandidate candidate = model.leak_candidate();

    model.reset_stats();
    EXPECT_FALSE(model.stats());
    EXPECT_TRUE(model.last_meter());
    EXPECT_EQ(model.leak_candidate(), candidate);
    EXPECT_EQ(model.info_text(), SPECTRUM_RESET_TEXT);

    // The seeding meter leaves the marker; the one after recomputes it.
    model.update_meter(flat_meter(-60.0), {});
    // After a reset this meter seeds the statistics again, and a seed cannot rise over itself, so
    // no search is made and the old marker stands.
    EXPECT_EQ(model.leak_candidate(), candidate);
    model.update_meter(flat_meter(-60.0), {});
    // This search does run and finds a flat spectrum with no rise, which clears the marker.
    EXPECT_FALSE(model.leak_candidate().freq_hz);
}

// A stopped window shows no meter: no trace, lock, spike or state word of
// the last one stays, and the next meter is taken whatever its level.
TEST(SpectrumStopped, ForgetsTheMeterOnDisplayAndItsCandidate) {
    SpectrumModel model;
    GateMeter locked = flat_meter(-60.0);
    locked.locked_label = "HARD CAP";
    model.update_meter(locked, {});
    model.update_meter(spectrum_meter([](double f) { return f == 3000.0 ? -20.0 : -60.0; }), {});
    ASSERT_TRUE(model.leak_candidate().freq_hz);

    // Unlike reset_stats, this drops the meter and the candidate, so a later refresh has nothing
    // to describe and leaves the stopped text.
    model.show_stopped();
    EXPECT_FALSE(model.last_meter());
    EXPECT_FALSE(model.spectrum_on_display());
    EXPECT_FALSE(model.leak_candidate().freq_hz);
    EXPECT_EQ(model.info_text(), SPECTRUM_STOPPED_TEXT);
    model.refresh_info({});
    EXPECT_EQ(model.info_text(), SPECTRUM_STOPPED_TEXT);

    // At -100 dB this would be held back as silence if a meter were still on display; with none,
    // it is accepted.
    GateMeter silent = flat_meter(-100.0);
    silent.rms_db = -100.0;
    EXPECT_TRUE(model.update_meter(silent, {}));
}

// The advisor against a flat -60 dB baseline.
class LeakAdvisor : public ::testing::Test {
protected:
    // Runs the shortest sequence that gives a verdict: a flat meter seeds the baseline at -60 and
    // the given meter is judged against it. A new model per call keeps one verdict from
    // influencing the next, and both updates see the same controls.
    LeakCandidate advise(const GateMeter& meter, const SpectrumControls& controls = {}) {
        SpectrumModel model;
        model.update_meter(flat_meter(-60.0), controls);
        model.update_meter(meter, controls);
        return model.leak_candidate();
    }

    // The baseline after one meter: the advisor sees it moved by that meter.
    static double baseline_after(double level_db) { return 0.975 * -60.0 + 0.025 * level_db; }
};

TEST_F(LeakAdvisor, PicksTheLargestRiseAtOrAbove1kHz) {
    const GateMeter meter = spectrum_meter([](double f) {
        // The largest rise of all, but below 1 kHz, so it must be passed over.
        if (f == 750.0) return -10.0;
        if (f == 3000.0) return -30.0;
        if (f == 4500.0) return -30.0;
        return -60.0;
    });
    const LeakCandidate candidate = advise(meter);
    ASSERT_TRUE(candidate.freq_hz);
    EXPECT_DOUBLE_EQ(*candidate.freq_hz, 3000.0) << "equal rises: the lowest bin";
    EXPECT_DOUBLE_EQ(candidate.level_db, -30.0);
    // The rise is measured against the baseline after this meter has moved it: that is -59.25, so
    // the result is 29.25 and not 30.
    EXPECT_DOUBLE_EQ(candidate.delta_db, -30.0 - baseline_after(-30.0));
}

TEST_F(LeakAdvisor, ManualTargetBandIsExcludedEdgesIncluded) {
    SpectrumControls controls;
    controls.target_detector_enabled = true;
    controls.target_freq_hz = 3000.0;
    controls.target_band_width_hz = 600.0;
    // On a 100 Hz axis the band's edges are bins; 2600 and 3400 lie beside it.
    const auto on_100_hz_axis = [](const std::function<double(double)>& level_db) {
        return spectrum_meter(level_db, BINS, 100.0);
    };
    // 3000 plus or minus half of 600 gives 2700 to 3300, both ends inside the excluded band, so
    // the whole loud part is hidden from the search.
    const GateMeter inside = on_100_hz_axis([](double f) { return f >= 2700.0 && f <= 3300.0 ? -20.0 : -60.0; });
    EXPECT_FALSE(advise(inside, controls).freq_hz);
    for (const double beside : {2600.0, 3400.0}) {
        const LeakCandidate candidate =
            advise(on_100_hz_axis([beside](double f) { return f == beside ? -30.0 : -60.0; }), controls);
        ASSERT_TRUE(candidate.freq_hz);
        EXPECT_DOUBLE_EQ(*candidate.freq_hz, beside);
    }
    // The band is excluded just while the manual detector watches it; switched off, the same meter
    // gives a candidate.
    controls.target_detector_enabled = false;
    EXPECT_DOUBLE_EQ(*advise(inside, controls).freq_hz, 2700.0) << "the lowest bin of the loud band";
}

TEST_F(LeakAdvisor, LevelFloorFollowsTheThresholdControlDownToMinus65) {
    struct Case {
        double threshold_db;
        double level_db;
        bool candidate;
    };
    // The floor is the higher of the control's threshold and -65 dB. At -45.5 the control decides;
    // at -70 the fixed -65 takes over, and a tenth below either floor is too low.
    const Case cases[] = {
        {-45.5, -45.5, true}, {-45.5, -45.6, false}, {-70.0, -65.0, true}, {-70.0, -65.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level_db);
        SpectrumControls controls;
        controls.target_band_threshold_db = c.threshold_db;
        // The other bins and the seeded baseline lie at -90, so the rise is over 24 dB in all
        // cases and the level alone decides.
        const GateMeter meter = spectrum_meter([&c](double f) { return f == 3000.0 ? c.level_db : -90.0; });
        SpectrumModel model;
        model.update_meter(flat_meter(-90.0), controls);
        model.update_meter(meter, controls);
        EXPECT_EQ(model.leak_candidate().freq_hz.has_value(), c.candidate);
    }
}

TEST_F(LeakAdvisor, RequiredRiseIsSixDbOrSevenTenthsOfTheMargin) {
    struct Case {
        double margin_db;
        double rise_db;
        bool candidate;
    };
    // The larger of 6 dB and 0.7 times the margin applies: a margin of 1 gives 0.7, so 6 is
    // needed, and a margin of 10 gives 7.
    const Case cases[] = {
        {1.0, 6.01, true}, {1.0, 5.99, false}, {10.0, 7.01, true}, {10.0, 6.99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rise_db);
        SpectrumControls controls;
        controls.target_over_baseline_db = c.margin_db;
        // Takes the threshold control out of play; the levels near -53 also clear the fixed -65
        // floor, which leaves the rise to decide.
        controls.target_band_threshold_db = -100.0;
        // The level whose rise over the moved baseline is exactly rise_db.
        const double level_db = -60.0 + c.rise_db / 0.975;
        const GateMeter meter = spectrum_meter([level_db](double f) { return f == 3000.0 ? level_db : -60.0; });
        const LeakCandidate candidate = advise(meter, controls);
        EXPECT_EQ(candidate.freq_hz.has_value(), c.candidate);
    }
}

TEST_F(LeakAdvisor, NeedsInputPresentAndAReadyGateWhenArmed) {
    GateMeter meter = spectrum_meter([](double f) { return f == 3000.0 ? -20.0 : -60.0; });
    ASSERT_TRUE(advise(meter).freq_hz);

    SpectrumControls armed;
    // Once armed, the gate has to report that it is ready before the search's result counts;
    // unarmed, readiness is not asked for.
    armed.auto_leak_kill_enabled = true;
    EXPECT_FALSE(advise(meter, armed).freq_hz) << "armed gate still learning";
    meter.auto_leak_ready = true;
    EXPECT_TRUE(advise(meter, armed).freq_hz);

    // Lowers the input levels and leaves the output at -30. Output alone is not enough for a
    // search, but a fired target detector makes up for the missing input.
    GateMeter output_only = meter;
    output_only.rms_db = -70.0;
    output_only.peak_db = -45.0;
    EXPECT_FALSE(advise(output_only).freq_hz) << "output alone finds no bin";
    output_only.target_triggered = true;
    EXPECT_TRUE(advise(output_only).freq_hz);
}

TEST_F(LeakAdvisor, GateOwnLeakBinWinsWhenItFired) {
    GateMeter meter = spectrum_meter([](double f) { return f == 3000.0 ? -20.0 : -60.0; });
    meter.auto_leak_triggered = true;
    meter.auto_leak_freq_hz = 1781.25;  // halfway between 1687.5 and 1875: the lower bin
    meter.auto_leak_delta_db = 9.5;
    // Armed and not ready would block the search, so a candidate here must come from the gate's
    // own report.
    meter.auto_leak_ready = false;
    SpectrumControls armed;
    armed.auto_leak_kill_enabled = true;
    const LeakCandidate candidate = advise(meter, armed);
    ASSERT_TRUE(candidate.freq_hz);
    // The reported frequency is moved to a bin of the spectrum and the level read there, which is
    // the background -60 and not the 3000 Hz peak. The rise is taken from the gate unchanged.
    EXPECT_DOUBLE_EQ(*candidate.freq_hz, 1687.5);
    EXPECT_DOUBLE_EQ(candidate.level_db, -60.0);
    EXPECT_DOUBLE_EQ(candidate.delta_db, 9.5);

    // All four levels go down together, because sound in either the input or the output would keep
    // the gate's report alive.
    meter.rms_db = meter.peak_db = meter.output_rms_db = meter.output_peak_db = -120.0;
    EXPECT_FALSE(advise(meter, armed).freq_hz) << "nothing present in or out";
}

TEST(TargetPick, ClickAtThePlotEdgesAndBeyond) {
    const PlotArea area = PlotArea::of_canvas(760, 400);
    const SpectrumModel model;
    struct Case {
        double x, y, freq_hz, threshold_db;
    };
    // The last two points lie outside the 760 by 400 canvas's plot and must give the same values
    // as the corners they are nearest to.
    const Case cases[] = {
        {area.left, area.top, 60.0, 0.0},
        {area.right, area.bottom, 12000.0, -100.0},
        {0.0, 0.0, 60.0, 0.0},
        {2000.0, 2000.0, 12000.0, -100.0},
    };
    for (const Case& c : cases) {
        const SpectrumPick pick = model.pick_at(c.x, c.y, area);
        EXPECT_NEAR(pick.freq_hz, c.freq_hz, c.freq_hz * 1e-12);
        EXPECT_DOUBLE_EQ(pick.threshold_db, c.threshold_db);
        EXPECT_FALSE(pick.baseline_db) << "no statistics yet";
    }
}

TEST(TargetPick, BaselineOfTheNearestStatisticsBin) {
    const PlotArea area = PlotArea::of_canvas(760, 400);
    SpectrumModel model;
    // A sloping spectrum gives each bin its own level, so the baseline returned tells which bin
    // was used. 3050 Hz is nearest to 3000, hence -30.
    model.update_meter(spectrum_meter([](double f) { return -f / 100.0; }), {});
    const SpectrumPick pick = model.pick_at(area.freq_to_x(3050.0), area.db_to_y(-20.0), area);
    ASSERT_TRUE(pick.baseline_db);
    EXPECT_DOUBLE_EQ(*pick.baseline_db, -30.0);

    model.note_target_set(pick);
    EXPECT_EQ(model.info_text(), target_set_text(pick.freq_hz, pick.threshold_db));
}

TEST(TargetPick, MarginIsTheRiseOverTheBaselineClampedTo2And35) {
    struct Case {
        SpectrumPick pick;
        TargetSetting expected;
    };
    // Frequency, threshold and margin are rounded to one decimal, with exact ties going to the
    // even digit: 12.25 gives 12.2 and -40.25 gives -40.2. The margin is threshold minus baseline,
    // held between 2 and 35: a rise of 1 becomes 2, and 50 becomes 35. Without a baseline there is
    // no margin.
    const Case cases[] = {
        {{1499.96, -40.25, -41.25}, {1500.0, -40.2, 2.0}},
        {{3000.0, -10.0, -60.0}, {3000.0, -10.0, 35.0}},
        {{3000.0, -10.0, -22.25}, {3000.0, -10.0, 12.2}},
        {{2000.04, -45.55, std::nullopt}, {2000.0, -45.5, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_from_spectrum(c.pick), c.expected);
    }
}

TEST(HardCapLine, ControlUntilTheGateIsReady) {
    SpectrumModel model;
    SpectrumControls controls;
    controls.hard_kill_threshold_db = -30.0;
    EXPECT_DOUBLE_EQ(model.hard_cap_db(controls), -30.0);
    GateMeter meter = flat_meter(-50.0);
    meter.hard_kill_active_threshold_db = -38.0;
    model.update_meter(meter, controls);
    // The meter already carries -38, but it is not used before the gate says it is ready, so the
    // line stays where the user set it.
    EXPECT_DOUBLE_EQ(model.hard_cap_db(controls), -30.0);
    meter.auto_leak_ready = true;
    model.update_meter(meter, controls);
    EXPECT_DOUBLE_EQ(model.hard_cap_db(controls), -38.0);
}

TEST(LockMarker, WithoutAFrequencyStandsAt1500Hz) {
    GateMeter meter;
    EXPECT_DOUBLE_EQ(lock_marker_freq_hz(meter), 1500.0);
    meter.locked_freq_hz = 2400.0;
    EXPECT_DOUBLE_EQ(lock_marker_freq_hz(meter), 2400.0);
}

}  // namespace
}  // namespace hushkeel
