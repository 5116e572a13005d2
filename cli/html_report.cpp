// The HTML report of `alg session`: one self-contained page.  This file
// writes only data and Vega-Lite chart definitions (JSON, through
// nlohmann-json); the page's small script lays out the diagnostics and hands
// each definition to vega-embed.  Vega, Vega-Lite and vega-embed are
// inlined from the copies compiled into the binary, so the page needs no
// network.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "alg_extras.h"
#include "events.h"
#include "report_assets.h"
#include "session.h"

namespace algcli {
namespace {

// An identifier from which vega-embed reads the library and version of the definition; the page
// does not load it.
const char *const kSchema = "https://vega.github.io/schema/vega-lite/v6.json";
// Longer series are averaged over consecutive points down to about this many.
constexpr size_t kMaxPoints = 1500;
constexpr int kWidth = 740;
// Above this count the crossing marks are left out altogether and the caption gives the totals
// instead; they are not thinned.
constexpr size_t kMaxCrossings = 400;
// Caps the recording's own markers, which are picked evenly. The timeline of blinks and muscle
// bursts allows four times as many and cuts off the rest.
constexpr size_t kMaxEvents = 400;
// Step spacing of the real-time path: 125 samples.
constexpr long long kStepSamples = 125;
// The order must match the arrays that realtime_charts fills from each step result, since names
// and values are paired by index alone. The same holds for kIndexNames.
const char *const kBandNames[5] = {"delta", "theta", "alpha", "beta", "gamma"};
const char *const kIndexNames[5] = {"log_tbr", "tbr_corr_index", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast"};

// Times on the charts: seconds, or minutes for recordings of more than ten.
struct TimeAxis {
    // Units of the axis per sample. All charts of a recording share one TimeAxis, so their
    // positions and the domain agree; anything that must stay in seconds, such as a spindle's
    // duration, is divided by kRate instead.
    double per_sample;
    std::string title;
    explicit TimeAxis(long long samples) {
        // At 250 Hz the limit is 150,000 samples. A recording of exactly ten minutes still gets
        // seconds, as the comparison is strict.
        const bool minutes = samples > 10LL * 60 * kRate;
        per_sample = 1.0 / kRate / (minutes ? 60.0 : 1.0);
        title = minutes ? "time (min)" : "time (s)";
    }
    double at(long long sample) const { return static_cast<double>(sample) * per_sample; }
};

// Averages runs of consecutive points so that at most about kMaxPoints stay;
// x is averaged with the values.  NaN values are left out of their run.
struct Series {
    std::vector<double> x, y;
    Series() = default;
    // Room for n points from the start (a day holds 172,800 steps).
    explicit Series(size_t n) {
        x.reserve(n);
        y.reserve(n);
    }
    void add(double xv, double yv) {
        x.push_back(xv);
        y.push_back(yv);
    }
    // Returns the series unchanged, NaN values included, when it is short enough; only a longer
    // one loses its non-finite points. With keep_max the largest value of a run stands for it,
    // while x is still the mean of the run's finite points.
    Series thinned(bool keep_max = false) const {
        const size_t n = x.size();
        if (n <= kMaxPoints) return *this;
        // Rounded up, so that the result cannot exceed kMaxPoints. A day of 172,800 steps gives
        // runs of 116 and 1,490 points; 1,501 points give runs of 2 and 751 points.
        const size_t run = (n + kMaxPoints - 1) / kMaxPoints;
        Series out;
        for (size_t i = 0; i < n; i += run) {
            double sx = 0, sy = 0, best = -INFINITY;
            size_t k = 0;
            for (size_t j = i; j < std::min(n, i + run); ++j) {
                // Skipping the point keeps its time out of the mean as well, so x and y are
                // averaged over the same points.
                if (!std::isfinite(y[j])) continue;
                sx += x[j];
                sy += y[j];
                best = std::max(best, y[j]);
                ++k;
            }
            // A run without a finite value adds no point, which also avoids dividing by zero. The
            // line then joins its neighbours straight across the gap.
            if (k) out.add(sx / static_cast<double>(k), keep_max ? best : sy / static_cast<double>(k));
        }
        return out;
    }
};

// A thinned series with the range of each run behind its mean: a long
// series keeps its excursions (the crossings of the TBR thresholds) visible.
ojson ranged_layers(const Series &s, const TimeAxis &ta, const ojson &domain, const std::string &y_title);

// The brace lists here follow the rule of nlohmann-json: a list whose elements are all pairs
// starting with a string becomes an object, and any other list an array. Where a list has to be an
// array whatever it holds, the code says ojson::array.
ojson base(const std::string &title, int height = 170) {
    return {{"$schema", kSchema}, {"title", {{"text", title}, {"anchor", "start"}, {"fontSize", 13}}},
            {"width", kWidth}, {"height", height}};
}

// The domain is fixed to the whole recording and not rounded outwards, so that charts whose data
// start late or end early still line up with the others.
ojson x_time(const TimeAxis &ta, const ojson &domain) {
    return {{"field", "t"}, {"type", "quantitative"}, {"title", ta.title}, {"scale", {{"domain", domain}, {"nice", false}}}};
}

// Markers and annotations of the recording as labelled rules.
ojson event_layer(const SessionRecording &r, const TimeAxis &ta) {
    // Thousands of markers would only grey the chart: at most kMaxEvents,
    // evenly picked.
    ojson values = ojson::array();
    // The step is rounded up to keep the cap: 1,000 markers give a step of 3 and 334 rules. It
    // would be 0 for no markers, but then the loop does not run.
    const size_t n = r.events.size(), every = (n + kMaxEvents - 1) / kMaxEvents;
    for (size_t i = 0; i < n; i += every) values.push_back({{"t", ta.at(r.events[i].sample)}, {"label", r.events[i].label}});
    ojson rule = {{"mark", {{"type", "rule"}, {"color", "#777"}, {"strokeDash", {3, 3}}}},
                  {"encoding", {{"x", {{"field", "t"}, {"type", "quantitative"}}}, {"tooltip", {{"field", "label"}}}}}};
    ojson layer = {{"data", {{"values", values}}}, {"layer", ojson::array({rule})}};
    // Label texts would overlap beyond a few dozen. The rules are still drawn then, and their
    // labels stay readable in the tooltip.
    if (values.size() <= 40)
        layer["layer"].push_back({{"mark", {{"type", "text"}, {"align", "left"}, {"dx", 2}, {"y", 0}, {"baseline", "top"},
                                            {"fontSize", 9}, {"color", "#555"}}},
                                  {"encoding", {{"x", {{"field", "t"}, {"type", "quantitative"}}}, {"text", {{"field", "label"}}}}}});
    return layer;
}

// A chart over time: the given layers, then the markers.
ojson time_chart(const SessionRecording &r, const TimeAxis &ta, const std::string &title, ojson layers, int height = 170) {
    // Layers must be an array, because the markers are appended to it. They come last and so are
    // drawn over the data. The caller's array is taken by value and moved into the chart, which
    // spares a copy for callers that move it in.
    ojson c = base(title, height);
    if (!r.events.empty()) layers.push_back(event_layer(r, ta));
    c["layer"] = std::move(layers);
    // Without this, Vega-Lite would merge the colour scales of the layers into one, and the
    // crossings, spindles or lines of a chart would share a domain and a legend with layers that
    // have nothing to do with them.
    c["resolve"] = {{"scale", {{"color", "independent"}}}};
    return c;
}

ojson line_layer(ojson values, const TimeAxis &ta, const ojson &domain, const std::string &y_title,
                 const std::string &color_field, const ojson &color_domain) {
    // The order of the tooltip entries matters: time first, value second. The sleep power chart
    // changes the value's format by its index, so a new entry belongs at the end, where the colour
    // field goes too.
    ojson enc = {{"x", x_time(ta, domain)},
                 {"y", {{"field", "value"}, {"type", "quantitative"}, {"title", y_title}}},
                 {"tooltip", ojson::array({{{"field", "t"}, {"format", ".1f"}}, {{"field", "value"}, {"format", ".3f"}}})}};
    // An empty field means a single line in the default colour, and color_domain is then ignored;
    // such callers pass nullptr. Otherwise the field splits the values into one line per name, and
    // the domain fixes the order of the legend.
    if (!color_field.empty()) {
        enc["color"] = {{"field", color_field}, {"type", "nominal"}, {"title", nullptr}, {"scale", {{"domain", color_domain}}}};
        enc["tooltip"].push_back({{"field", color_field}});
    }
    return {{"data", {{"values", std::move(values)}}}, {"mark", {{"type", "line"}, {"strokeWidth", 1.2}, {"interpolate", "linear"}}},
            {"encoding", std::move(enc)}};
}

// Builds the mean line from thinned() and, only if that shortened the series, an area from the
// lowest to the highest value of each run. The area is pushed first so that the line lies on top
// of it. A short series already shows each point and gets the line alone.
ojson ranged_layers(const Series &s, const TimeAxis &ta, const ojson &domain, const std::string &y_title) {
    const Series mean = s.thinned();
    ojson line = ojson::array();
    for (size_t i = 0; i < mean.x.size(); ++i) line.push_back({{"t", mean.x[i]}, {"value", mean.y[i]}});
    ojson layers = ojson::array();
    if (mean.x.size() < s.x.size()) {
        // This must stay the same run length as in Series::thinned. Both loops start at 0 and skip
        // the same non-finite points, so every area point has the same time as the mean it
        // surrounds; a different length would shift the two against each other.
        const size_t n = s.x.size(), run = (n + kMaxPoints - 1) / kMaxPoints;
        ojson band = ojson::array();
        for (size_t i = 0; i < n; i += run) {
            double lo = INFINITY, hi = -INFINITY, sx = 0;
            size_t k = 0;
            for (size_t j = i; j < std::min(n, i + run); ++j) {
                if (!std::isfinite(s.y[j])) continue;
                lo = std::min(lo, s.y[j]);
                hi = std::max(hi, s.y[j]);
                sx += s.x[j];
                ++k;
            }
            // An all-NaN run is left out here as in thinned(); otherwise its limits would stay at
            // plus and minus infinity, which JSON cannot hold.
            if (k) band.push_back({{"t", sx / static_cast<double>(k)}, {"lo", lo}, {"hi", hi}});
        }
        layers.push_back({{"data", {{"values", band}}},
                          {"mark", {{"type", "area"}, {"opacity", 0.3}, {"color", "#4c78a8"}}},
                          {"encoding", {{"x", x_time(ta, domain)},
                                        {"y", {{"field", "lo"}, {"type", "quantitative"}, {"title", y_title}}},
                                        {"y2", {{"field", "hi"}}}}}});
    }
    layers.push_back(line_layer(line, ta, domain, y_title, "", nullptr));
    return layers;
}

// A dashed line across the chart at height y. Its data is a single row with no time, so the rule
// spans the full width, and the label is pinned to the right edge, 6 pixels above the line.
ojson rule_layer(double y, const std::string &color, const std::string &label) {
    return {{"data", {{"values", ojson::array({{{"y", y}, {"label", label}}})}}},
            {"layer", ojson::array({{{"mark", {{"type", "rule"}, {"color", color}, {"strokeDash", {6, 3}}}},
                                     {"encoding", {{"y", {{"field", "y"}, {"type", "quantitative"}}}}}},
                                    {{"mark", {{"type", "text"}, {"align", "right"}, {"x", "width"}, {"dy", -6},
                                               {"color", color}, {"fontSize", 10}}},
                                     {"encoding", {{"y", {{"field", "y"}, {"type", "quantitative"}}},
                                                   {"text", {{"field", "label"}}}}}}})}};
}

// One chart entry of the page: an id, a heading and the Vega-Lite definition.
ojson chart(const std::string &id, const std::string &caption, ojson definition) {
    return {{"id", id}, {"caption", caption}, {"vegalite", std::move(definition)}};
}

// Makes the charts in the order in which the page shows them. Each block stands alone and is left
// out if its report did not run or has no data; the recording's steps supply the times for the
// bands, codes, indices, TBR curve and focus scores.
ojson realtime_charts(const SessionRecording &r, const TimeAxis &ta) {
    ojson charts = ojson::array();
    const ojson domain = {0.0, ta.at(r.samples)};
    // Without steps nothing is drawn, the radar and coherence charts included, even though these
    // do not read the steps.
    if (r.steps.empty()) return charts;

    // Band means over time, stacked.
    {
        const size_t n = r.steps.size();
        Series s[5] = {Series(n), Series(n), Series(n), Series(n), Series(n)};
        for (const StepRow &st : r.steps) {
            // A step without a fresh result adds nothing, so that no stale or empty figures enter
            // the means. The chart of the codes further down uses all steps, valid or not.
            if (!st.result.result_valid) continue;
            const double b[5] = {st.result.delta, st.result.theta, st.result.alpha, st.result.beta, st.result.gamma};
            // All five series get a point at the same steps, so their runs cover the same
            // stretches when thinned. The stacked areas need this: values are stacked where their
            // times agree.
            for (int k = 0; k < 5; ++k) s[k].add(ta.at(st.sample), b[k]);
        }
        ojson values = ojson::array();
        for (int k = 0; k < 5; ++k) {
            const Series t = s[k].thinned();
            // Long form, one row per band and time, as Vega-Lite expects for a stack. The row's
            // order number keeps delta at one end and gamma at the other; without it the bands
            // would be stacked by name.
            for (size_t i = 0; i < t.x.size(); ++i)
                values.push_back({{"t", t.x[i]}, {"band", kBandNames[k]}, {"order", k}, {"value", t.y[i]}});
        }
        ojson area = {{"data", {{"values", values}}},
                      {"mark", {{"type", "area"}, {"interpolate", "monotone"}}},
                      {"encoding",
                       {{"x", x_time(ta, domain)},
                        {"y", {{"field", "value"}, {"type", "quantitative"}, {"stack", "zero"}, {"title", "relative power (%)"}}},
                        {"color", {{"field", "band"}, {"type", "nominal"}, {"title", nullptr},
                                   {"scale", {{"domain", ojson::array({"delta", "theta", "alpha", "beta", "gamma"})},
                                              {"range", ojson::array({"#4c78a8", "#72b7b2", "#54a24b", "#eeca3b", "#e45756"})}}}}},
                        {"order", {{"field", "order"}}},
                        {"tooltip", ojson::array({{{"field", "band"}}, {{"field", "value"}, {"format", ".1f"}}})}}}};
        charts.push_back(chart("bands", "Band means of both channels over the steps with a fresh result: delta (1-4 Hz "
                                        "bins after the 2-65 Hz pre-filter, in effect 2-4 Hz), theta 4-8, alpha 8-13, "
                                        "beta 13-37, gamma 37-45 Hz; a bin on an edge counts in both bands",
                               time_chart(r, ta, "Band means", ojson::array({area}))));
    }

    // Each channel's ten bands, averaged over the clean steps past the
    // settling (the figures of the summary).
    {
        const auto &sum = r.band_shares.sum;
        const long long n = r.band_shares.steps;
        // The sums are divided by this count below, so a recording with no step that counted gets
        // no chart.
        if (n > 0) {
            ojson values = ojson::array(), names = ojson::array();
            // Serves as the sort order of the x axis: the order of the band table, where Vega-Lite
            // would otherwise sort the names alphabetically.
            for (int b = 0; b < ALG_BANDS; ++b) names.push_back(alg_band_table[b].name);
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < ALG_BANDS; ++b)
                    values.push_back({{"band", alg_band_table[b].name}, {"channel", c}, {"label", alg_band_table[b].label},
                                      {"value", sum[c][b] / static_cast<double>(n)}});
            // Rows carry only the channel number; the lookup below adds the label. The label
            // therefore stands once per channel in the page and not in each of the rows.
            ojson lanes = ojson::array({{{"channel", 0}, {"name", r.labels[0]}}, {{"channel", 1}, {"name", r.labels[1]}}});
            ojson c = base("Band shares per channel", 170);
            c["data"] = {{"values", values}};
            c["transform"] = ojson::array({{{"lookup", "channel"},
                                            {"from", {{"data", {{"values", lanes}}}, {"key", "channel"},
                                                      {"fields", ojson::array({"name"})}}}}});
            c["mark"] = {{"type", "bar"}};
            c["encoding"] = {{"x", {{"field", "band"}, {"type", "nominal"}, {"sort", names}, {"title", nullptr}}},
                             {"xOffset", {{"field", "name"}, {"type", "nominal"}}},
                             {"y", {{"field", "value"}, {"type", "quantitative"}, {"title", "mean share (%)"}}},
                             {"color", {{"field", "name"}, {"type", "nominal"}, {"title", nullptr}}},
                             {"tooltip", ojson::array({{{"field", "name"}, {"title", "channel"}}, {{"field", "label"}},
                                                       {{"field", "value"}, {"format", ".1f"}}})}};
            charts.push_back(chart("bands_per_channel",
                                   "Each channel's ten band shares, mean over the clean steps past the filters' settling "
                                   "(the first 4 steps left out)",
                                   c));
        }
    }

    // Artifact codes per channel, and the amplitude watch, as a timeline.
    {
        ojson values = ojson::array();
        // Rectangles name their lane by number; the lane names (the channel
        // labels) are joined in once, by a lookup.
        ojson lanes = ojson::array();
        // The position in this array is the lane number that the rectangles carry: 0 and 1 for the
        // channels' codes, 2 for the amplitude watch, 3 for the found events. The loops below use
        // the same numbers, so a lane added in between has to change them too.
        const std::string lane_names[4] = {r.labels[0], r.labels[1], "amplitude watch", "blinks, muscle"};
        for (int lane = 0; lane < 4; ++lane) lanes.push_back({{"lane", lane}, {"name", lane_names[lane]}});
        // Joins neighbouring steps with the same word into one rectangle. The flush lambda writes
        // the open run, and does nothing for the empty word before the first step or for "quiet",
        // so the amplitude lane shows only the stretches where the flag was raised.
        for (int lane = 0; lane < 3; ++lane) {
            std::string current;
            long long from = 0, to = 0;
            auto flush = [&] {
                if (!current.empty() && current != "quiet")
                    values.push_back({{"lane", lane}, {"t", ta.at(from)}, {"t2", ta.at(to)}, {"what", current}});
            };
            for (const StepRow &st : r.steps) {
                const std::string what = lane < 2 ? signal_word(st.result.signal_code[lane], lane)
                                                  : (st.amplitude_flag ? "raised" : "quiet");
                // A step's position is the end of the stretch it stands for, so its rectangle
                // reaches back one step spacing: the step at sample 500 covers 375 to 500. The
                // clamp keeps the first one from starting before the recording.
                const long long start = std::max(0LL, st.sample - kStepSamples);
                // A new run begins when the word changes or when steps are missing. After a step
                // at 500 the next at 625 starts at 500 and continues the run; one at 750 starts at
                // 625, beyond the end, and leaves a visible gap.
                if (what != current || start > to) {
                    flush();
                    current = what;
                    from = start;
                }
                // Set after the flush, which still needs the end of the previous run.
                to = st.sample;
            }
            // The last run has no following step to close it.
            flush();
        }
        // Eye blinks and muscle bursts, each where it lies (a blink is
        // widened to 0.5 s so that it stays visible on a long recording).
        const int event_lane = 3;
        size_t shown = 0;
        for (const alg_event_t &e : r.found) {
            // Stops after the first 1,600 events. They are taken in list order and not picked
            // evenly, so on a recording with more than that the later part of the lane stays
            // empty.
            if (shown++ >= 4 * kMaxEvents) break;
            // Half of what the event lacks to 0.5 s is added on each side. At 250 Hz an event of
            // 20 samples gets 62 - 10 = 52 on either side, 124 samples in all; one of 0.5 s or
            // longer gets 0 and keeps its limits. The formula applies to both kinds of event.
            const long long half = std::max<long long>(0, kRate / 4 - (e.end - e.start) / 2);
            values.push_back({{"lane", event_lane}, {"t", ta.at(std::max(0LL, e.start - half))},
                              {"t2", ta.at(e.end + half)}, {"what", event_kind_name(e.kind)}});
        }
        // The legend lists only the codes that occur, in a fixed order and colour.
        static const char *const kWords[] = {"clean", "saturation", "peak_25hz", "peak_50hz", "jump", "flat_line",
                                             "correlation_nan", "log_tbr_nan", "correlation_infinite", "raised",
                                             "blink", "muscle"};
        // Paired with kWords by index, so the two arrays must keep the same length and order. The
        // words are those the rectangles carry in "what"; one that is not listed here would be
        // missing from the colour domain.
        static const char *const kColours[] = {"#c7e9c0", "#d62728", "#9467bd", "#8c564b", "#ff7f0e", "#7f7f7f",
                                               "#e377c2", "#e377c2", "#bcbd22", "#1f77b4", "#17becf", "#8c6d31"};
        ojson words = ojson::array(), colors = ojson::array();
        for (size_t k = 0; k < std::size(kWords); ++k) {
            bool seen = false;
            // Each rectangle pushed above has the key "what", which this lookup needs: on a
            // constant object, operator[] must not be given an absent key.
            for (const auto &v : values) seen = seen || v["what"] == kWords[k];
            if (!seen) continue;
            words.push_back(kWords[k]);
            colors.push_back(kColours[k]);
        }
        // The values are moved here and so must not be read afterwards; the search for the words
        // that occur has to come before. The lanes are sorted by their lowest number, since the y
        // axis would otherwise order the names alphabetically.
        ojson rect = {{"data", {{"values", std::move(values)}}},
                      {"transform", ojson::array({{{"lookup", "lane"},
                                                   {"from", {{"data", {{"values", lanes}}}, {"key", "lane"},
                                                             {"fields", ojson::array({"name"})}}}}})},
                      {"mark", {{"type", "rect"}}},
                      {"encoding",
                       {{"x", x_time(ta, domain)},
                        {"x2", {{"field", "t2"}}},
                        {"y", {{"field", "name"}, {"type", "nominal"}, {"title", nullptr}, {"sort", {{"field", "lane"}, {"op", "min"}}}}},
                        {"color", {{"field", "what"}, {"type", "nominal"}, {"title", "code"},
                                   {"scale", {{"domain", words}, {"range", colors}}}}},
                        {"tooltip", ojson::array({{{"field", "name"}, {"title", "lane"}}, {{"field", "what"}}, {{"field", "t"}, {"format", ".1f"}},
                                                  {{"field", "t2"}, {"format", ".1f"}}})}}}};
        charts.push_back(chart("codes", "Detection codes of each channel at each step, the amplitude watch, and the eye "
                                        "blinks and muscle bursts found beside the codes",
                               time_chart(r, ta, "Artifacts per channel", ojson::array({rect}), 110)));
    }

    // Indices over time.
    {
        const size_t n = r.steps.size();
        Series s[5] = {Series(n), Series(n), Series(n), Series(n), Series(n)};
        for (const StepRow &st : r.steps) {
            // As with the bands, only steps with a fresh result count, so the five index series
            // have equally many points.
            if (!st.result.result_valid) continue;
            const double x[5] = {st.result.log_tbr, st.result.tbr_corr_index, st.result.alpha_asymmetry,
                                 st.result.log_beta_ratio, st.result.log_slow_fast};
            for (int k = 0; k < 5; ++k) s[k].add(ta.at(st.sample), x[k]);
        }
        ojson values = ojson::array();
        for (int k = 0; k < 5; ++k) {
            const Series t = s[k].thinned();
            for (size_t i = 0; i < t.x.size(); ++i) values.push_back({{"t", t.x[i]}, {"index", kIndexNames[k]}, {"value", t.y[i]}});
        }
        // Fixes the colour of each index by its place in the list, even if an index has no values
        // in this recording.
        const ojson names = {kIndexNames[0], kIndexNames[1], kIndexNames[2], kIndexNames[3], kIndexNames[4]};
        charts.push_back(chart("indices", "Band-ratio indices at the steps with a fresh result",
                               time_chart(r, ta, "Indices", ojson::array({line_layer(std::move(values), ta, domain, "value", "index", names)}))));
    }

    // TBR curve, thresholds and crossings.
    if (!r.tbr.is_null()) {
        // The curve and its flags run parallel to the steps, one entry per step, while the
        // crossings in tbr_up and tbr_down count only the valid entries. The positions vector
        // translates from the one numbering to the other.
        const std::vector<double> &curve = r.tbr_curve;
        const std::vector<int> &flags = r.tbr_valid;
        std::vector<size_t> positions;
        Series s;
        for (size_t i = 0; i < curve.size() && i < r.steps.size(); ++i) {
            if (flags[i] == 0) continue;
            // With flags 0, 1, 1, 0, 1 the positions are 1, 2 and 4, so a crossing numbered 2
            // belongs to step 4.
            positions.push_back(i);
            s.add(ta.at(r.steps[i].sample), curve[i]);
        }
        ojson marks = ojson::array();
        for (const bool up : {true, false})
            for (const int k : up ? r.tbr_up : r.tbr_down) {
                const size_t v = static_cast<size_t>(k);
                // Leaves out a crossing that has no drawn point, for instance one beyond the
                // steps. The sign is tested too, because the cast above turns a negative number
                // into a huge index.
                if (k < 0 || v >= positions.size()) continue;
                const size_t i = positions[v];
                // The value comes from the full curve and not from the thinned one. On a long
                // recording a mark can thus lie off the mean line, but it stays within the range
                // shown for its run.
                marks.push_back({{"t", ta.at(r.steps[i].sample)},
                                 {"value", curve[i]},
                                 {"crossing", up ? "above the upper" : "below the lower"}});
            }
        ojson points = {{"data", {{"values", marks}}},
                        {"mark", {{"type", "point"}, {"filled", true}, {"size", 45}}},
                        {"encoding", {{"x", {{"field", "t"}, {"type", "quantitative"}}},
                                      {"y", {{"field", "value"}, {"type", "quantitative"}}},
                                      {"color", {{"field", "crossing"}, {"type", "nominal"}, {"title", "crossing"},
                                                 {"scale", {{"domain", ojson::array({"above the upper", "below the lower"})},
                                                            {"range", ojson::array({"#d62728", "#2ca02c"})}}}}},
                                      {"shape", {{"field", "crossing"}, {"type", "nominal"}, {"legend", nullptr},
                                                 {"scale", {{"domain", ojson::array({"above the upper", "below the lower"})},
                                                            {"range", ojson::array({"triangle-up", "triangle-down"})}}}}}}}};
        ojson layers = ranged_layers(s, ta, domain, "smoothed log_tbr");
        // Both thresholds must be present as numbers in the report, since get<double> throws on
        // null or text.
        layers.push_back(rule_layer(r.tbr["upper"].get<double>(), "#d62728", "upper"));
        layers.push_back(rule_layer(r.tbr["lower"].get<double>(), "#2ca02c", "lower"));
        // Hundreds of crossings (a long recording) would hide the curve.
        std::string caption = "TBR report: the smoothed log_tbr curve, its thresholds (baseline mean +/- deviation) and the "
                              "crossings that persist";
        // All or nothing: thinned crossings would suggest that the missing ones did not occur. The
        // totals in the caption come from the report, not from the marks collected above.
        if (marks.size() <= kMaxCrossings)
            layers.push_back(points);
        else
            caption += " (" + std::to_string(r.tbr["up_count"].get<int>()) + " upward and " +
                       std::to_string(r.tbr["down_count"].get<int>()) + " downward: too many to mark)";
        charts.push_back(chart("tbr", caption, time_chart(r, ta, "TBR curve", std::move(layers))));
    }

    // Focus scores, one per step with a fresh result.
    if (!r.focus.is_null()) {
        Series s;
        size_t k = 0;
        // The scores have no times of their own. They are matched to the steps by order, the
        // counter advancing only at steps with a fresh result, so both sides have to skip the same
        // steps. If there are fewer scores than such steps, the remaining steps get no point.
        const std::vector<double> &scores = r.focus_scores;
        for (const StepRow &st : r.steps)
            if (st.result.result_valid && k < scores.size()) s.add(ta.at(st.sample), scores[k++]);
        charts.push_back(chart("focus", "Attention scores (0-99) from log_tbr",
                               time_chart(r, ta, "Focus", ranged_layers(s, ta, domain, "attention score"))));
    }

    // Radar scores.
    if (!r.radar.is_null()) {
        ojson values = ojson::array();
        // Cuts the six characters of "_score" off the key to get the axis label, so
        // "low_share_score" becomes "low_share". A key with another ending would be cut wrongly.
        for (const char *k : {"spread_score", "low_share_score", "trend_score", "peak_score", "mean_score"})
            values.push_back({{"score", std::string(k).substr(0, std::string(k).size() - 6)}, {"value", r.radar[k]}});
        // No time axis here, so the chart is built from base() directly and gets no markers. The
        // bars and the figures beside them are two layers over the same data, and the null sort
        // keeps the order of the list above.
        ojson c = base("Radar scores", 150);
        c["width"] = 400;
        c["data"] = {{"values", values}};
        c["layer"] = ojson::array(
            {{{"mark", {{"type", "bar"}, {"color", "#4c78a8"}}},
              {"encoding", {{"y", {{"field", "score"}, {"type", "nominal"}, {"sort", nullptr}, {"title", nullptr}}},
                            {"x", {{"field", "value"}, {"type", "quantitative"}, {"title", "score"},
                                   {"scale", {{"domain", ojson::array({0, 100})}}}}}}}},
             {{"mark", {{"type", "text"}, {"align", "left"}, {"dx", 3}}},
              {"encoding", {{"y", {{"field", "score"}, {"type", "nominal"}, {"sort", nullptr}}},
                            {"x", {{"field", "value"}, {"type", "quantitative"}}},
                            {"text", {{"field", "value"}}}}}}});
        charts.push_back(chart("radar", "Radar-map scores of the log_tbr series", c));
    }

    // Coherence over time.
    if (!r.coherence_series.empty()) {
        Series s;
        // Each value is placed at the middle of its window, not at its start, so that it lines up
        // with the other charts.
        for (const auto &[start, value] : r.coherence_series) s.add(ta.at(start + kCoherenceWindow / 2), value);
        const Series t = s.thinned();
        ojson values = ojson::array();
        for (size_t i = 0; i < t.x.size(); ++i) values.push_back({{"t", t.x[i]}, {"value", t.y[i]}});
        charts.push_back(chart("coherence", "Mean 4-8 Hz coherence between the channels, 512-sample windows every second",
                               time_chart(r, ta, "Coherence", ojson::array({line_layer(std::move(values), ta, domain, "coherence", "", nullptr)}))));
    }
    return charts;
}

// Draws the power followed during the onset search and the spindle-band RMS, both with the same
// rules for the onset and the confirmation. Returns an empty array if the sleep path was not run
// or gave no steps, so page_data can append the result in either case.
ojson sleep_charts(const SessionRecording &r, const TimeAxis &ta) {
    ojson charts = ojson::array();
    if (!r.sleep_run || r.sleep.steps.empty()) return charts;
    const SleepOutcome &s = r.sleep;
    const ojson domain = {0.0, ta.at(r.samples)};
    // The onset and the confirmation as labelled rules.
    ojson marks = ojson::array();
    // Labels one above the other, as the two can lie close together.
    if (s.onset > 0) marks.push_back({{"t", ta.at(s.onset)}, {"label", "onset"}, {"y", 8}});
    // The y values 8 and 22 are pixels from the top, as the text layer below switches its y scale
    // off. A sample number of 0 stands for not found, here and for the onset.
    if (s.confirmed > 0) marks.push_back({{"t", ta.at(s.confirmed)}, {"label", "confirmed"}, {"y", 22}});
    ojson onset = ojson::array();
    // If neither was found the array stays empty, and the loops that append it to the two charts
    // add nothing.
    if (!marks.empty()) {
        onset.push_back({{"data", {{"values", marks}}},
                         {"layer", ojson::array({{{"mark", {{"type", "rule"}, {"color", "#9467bd"}, {"strokeWidth", 2}}},
                                                  {"encoding", {{"x", {{"field", "t"}, {"type", "quantitative"}}}}}},
                                                 {{"mark", {{"type", "text"}, {"align", "left"}, {"dx", 3},
                                                            {"color", "#9467bd"}}},
                                                  {"encoding", {{"x", {{"field", "t"}, {"type", "quantitative"}}},
                                                                {"y", {{"field", "y"}, {"type", "quantitative"}, {"scale", nullptr}}},
                                                                {"text", {{"field", "label"}}}}}}})}});
    }

    {
        // The power is followed only while the onset search runs (after the
        // onset it stays as it was), and on a log axis: an artifact's spike
        // would otherwise flatten the night.
        Series hf;
        for (const SleepStep &st : s.steps) {
            // Relies on the steps being in time order. The cut is where the search found the
            // onset, not the onset itself; without an onset the whole night is drawn.
            if (s.onset > 0 && st.sample > s.onset_found_at) break;
            // A log axis cannot show zero or negative values, so these steps are left out.
            if (st.hf > 0) hf.add(ta.at(st.sample), st.hf);
        }
        const Series t = hf.thinned();
        ojson values = ojson::array();
        for (size_t i = 0; i < t.x.size(); ++i) values.push_back({{"t", t.x[i]}, {"value", t.y[i]}});
        ojson line = line_layer(std::move(values), ta, domain, "smoothed power (log scale)", "", nullptr);
        // Changes the finished layer instead of giving line_layer two more parameters. The tooltip
        // entry at index 1 is the value; three decimals would show very small powers as 0.000, so
        // it gets three significant digits.
        line["encoding"]["y"]["scale"] = {{"type", "log"}};
        line["encoding"]["tooltip"][1]["format"] = ".3g";
        ojson layers = ojson::array({line});
        for (const auto &o : onset) layers.push_back(o);
        charts.push_back(chart("sleep_hf", "Sleep path: 20-45 Hz power history while the onset search runs (log scale), "
                                           "and the onset",
                               time_chart(r, ta, "20-45 Hz power", std::move(layers))));
    }
    {
        Series rms, thr;
        for (const SleepStep &st : s.steps) {
            rms.add(ta.at(st.sample), st.rms);
            // No threshold above zero yet: NaN keeps the step from pulling the mean down. In a
            // series too short to be thinned the NaN remains and is written to the JSON as null,
            // as nlohmann-json does.
            thr.add(ta.at(st.sample), st.threshold > 0 ? st.threshold : NAN);
        }
        // The RMS keeps the highest value of each run, because a spindle of a second or so would
        // vanish in the mean of a long run. The threshold is averaged.
        const Series a = rms.thinned(true), b = thr.thinned();
        ojson values = ojson::array();
        for (size_t i = 0; i < a.x.size(); ++i) values.push_back({{"t", a.x[i]}, {"what", "spindle-band RMS"}, {"value", a.y[i]}});
        for (size_t i = 0; i < b.x.size(); ++i) values.push_back({{"t", b.x[i]}, {"what", "threshold"}, {"value", b.y[i]}});
        ojson spindles = ojson::array();
        // Dropped spindles are drawn as well, in grey, so that the reader can see what was found
        // and not counted. The limits are in units of the axis, the duration in seconds even when
        // the axis shows minutes.
        for (const Spindle &sp : s.spindles)
            spindles.push_back({{"t", ta.at(sp.start)}, {"t2", ta.at(sp.end)},
                                {"kind", sp.isolated ? "isolated (dropped)" : "spindle"},
                                {"duration_s", static_cast<double>(sp.end - sp.start) / kRate}});
        ojson layers = ojson::array();
        // The rectangles go in first, so that the RMS and threshold lines are drawn over them.
        // Without spindles the layer is omitted, and with it a legend that would explain nothing.
        if (!spindles.empty())
            layers.push_back({{"data", {{"values", spindles}}},
                              {"mark", {{"type", "rect"}, {"opacity", 0.35}}},
                              {"encoding", {{"x", x_time(ta, domain)}, {"x2", {{"field", "t2"}}},
                                            {"color", {{"field", "kind"}, {"type", "nominal"}, {"title", nullptr},
                                                       {"scale", {{"domain", ojson::array({"spindle", "isolated (dropped)"})},
                                                                  {"range", ojson::array({"#ff7f0e", "#bbbbbb"})}}}}},
                                            {"tooltip", ojson::array({{{"field", "t"}, {"format", ".1f"}},
                                                                      {{"field", "duration_s"}, {"format", ".2f"}}})}}}});
        layers.push_back(line_layer(values, ta, domain, "11-15 Hz RMS (uV)", "what", ojson::array({"spindle-band RMS", "threshold"})));
        for (const auto &o : onset) layers.push_back(o);
        charts.push_back(chart("sleep_rms", "Sleep path: spindle-band RMS against its threshold, the onset, each spindle and the confirmation",
                               time_chart(r, ta, "Spindles", std::move(layers))));
    }
    return charts;
}

// The whole data of the page: per recording its diagnostics, figures and charts.
ojson page_data(const std::vector<SessionRecording> &recs, const SessionOptions &opts) {
    // One call covers all recordings, and its "recordings" array has to follow the order of recs,
    // as entry i is paired with recs[i] below. Each entry is moved out once, so the summary must
    // not be read again after the loop.
    ojson summary = session_json(recs, opts);
    ojson pages = ojson::array();
    for (size_t i = 0; i < recs.size(); ++i) {
        const SessionRecording &r = recs[i];
        // One axis per recording: a short one can show seconds next to a long one that shows
        // minutes.
        const TimeAxis ta(r.samples);
        // Moved, not copied, into the page: a day's charts are megabytes.
        ojson charts = realtime_charts(r, ta);
        for (auto &c : sleep_charts(r, ta)) charts.push_back(std::move(c));
        pages.push_back({{"summary", std::move(summary["recordings"][i])}, {"labels", {r.labels[0], r.labels[1]}},
                         {"text", session_text(r)}, {"charts", std::move(charts)}});
    }
    return {{"recordings", std::move(pages)}};
}

}  // namespace

// JSON text inside a <script> element: every "<" is written \u003c, so that
// no "</script" or "<!--" in a label, a marker or a file name can end the
// element or change how the browser reads it, and U+2028/U+2029 are written
// \u2028/\u2029 for script parsers older than ES2019.  Outside its strings
// JSON text holds neither, so the text parses to the same value.
std::string json_for_script(const std::string &json) {
    std::string out;
    // Each "<" grows from one byte to six. The extra 1/64 covers a few of them without a new
    // allocation; more than that only costs time, as the string grows by itself.
    out.reserve(json.size() + json.size() / 64);
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
            // In UTF-8 the two characters are E2 80 A8 and E2 80 A9. The test looks at all three
            // bytes, as many other characters start with E2, and checks first that two more bytes
            // exist.
            out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            // Skips the two remaining bytes of the character; the loop itself steps over the
            // first.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// The script sets these class names. A diagnostic gets "diag" and its severity as classes, so a
// severity without a rule of its own keeps the red of .diag; note and ok only change the colours.
const char *const kStyle = R"css(
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; margin: 24px auto; max-width: 960px; color: #222; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 18px; margin-top: 32px; border-bottom: 1px solid #ddd; padding-bottom: 4px; }
.sub { color: #666; font-size: 13px; }
.diag { border-left: 4px solid #d62728; background: #fdf0f0; padding: 8px 12px; margin: 8px 0; font-size: 13px; }
.diag.note { border-color: #1f77b4; background: #eef5fb; }
.diag.ok { border-color: #2ca02c; background: #eef8ee; }
.diag ul { margin: 2px 0 4px; padding-left: 20px; }
.diag b { display: block; font-size: 14px; margin-bottom: 3px; }
.figures { display: grid; grid-template-columns: repeat(4, 1fr); gap: 6px; margin: 12px 0; font-size: 13px; }
.figures div { background: #f6f6f6; padding: 6px 8px; border-radius: 4px; }
.figures span { display: block; color: #666; font-size: 11px; }
.chart { margin: 18px 0 6px; }
.caption { color: #555; font-size: 12px; margin: 0 0 4px; }
details pre { font-size: 11px; background: #f6f6f6; padding: 8px; overflow-x: auto; }
#status { color: #999; font-size: 11px; margin-top: 30px; }
)css";

// Lays out each recording and embeds its charts; #status tells a test (or a
// curious reader) whether every chart was drawn.
const char *const kScript = R"js(
(function () {
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var status = document.getElementById('status');
  var failed = [];
  window.addEventListener('error', function (e) { failed.push(String(e.message)); });
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function fixed(v, d) { return v === null || v === undefined ? '-' : Number(v).toFixed(d); }
  var main = document.getElementById('main');
  var pending = [];
  data.recordings.forEach(function (rec, i) {
    var s = rec.summary;
    var h = el('h2', null, s.file);
    main.appendChild(h);
    main.appendChild(el('div', 'sub', s.format + ', ' + (s.seconds / 60).toFixed(1) + ' min, channels ' +
                        rec.labels.join(' and ') + ', ' + s.markers + ' markers'));
    var diags = el('div');
    if (s.diagnostics.length === 0) {
      var ok = el('div', 'diag ok');
      ok.appendChild(el('b', null, 'No diagnostics: the recording looks clean'));
      diags.appendChild(ok);
    }
    s.diagnostics.forEach(function (d) {
      var box = el('div', 'diag ' + d.severity);
      box.appendChild(el('b', null, d.title));
      if (d.details.length) {
        var ul = el('ul');
        d.details.forEach(function (t) { ul.appendChild(el('li', null, t)); });
        box.appendChild(ul);
      }
      box.appendChild(el('div', null, d.meaning));
      box.appendChild(el('div', null, 'What to do: ' + d.action));
      diags.appendChild(box);
    });
    main.appendChild(diags);
    var fig = el('div', 'figures');
    function figure(name, value) { var f = el('div', null, value); f.insertBefore(el('span', null, name), f.firstChild); fig.appendChild(f); }
    if (s.realtime) {
      figure('analysis steps', s.realtime.steps);
      figure('with a fresh result', s.realtime.valid_steps + ' (' + (100 * s.realtime.valid_steps / Math.max(1, s.realtime.steps)).toFixed(1) + '%)');
      figure('amplitude watch raised', s.realtime.amplitude_flag_steps + ' steps');
    }
    if (s.coherence && s.coherence.coherence) figure('4-8 Hz coherence (mean)', fixed(s.coherence.coherence.mean, 3));
    if (s.reports.focus) figure('focus mean / peak', fixed(s.reports.focus.mean, 1) + ' / ' + fixed(s.reports.focus.max, 1));
    if (s.reports.tbr) figure('TBR thresholds', fixed(s.reports.tbr.upper, 3) + ' / ' + fixed(s.reports.tbr.lower, 3));
    if (s.reports.mindfulness) figure('mindfulness score', s.reports.mindfulness.score);
    if (s.sleep) {
      figure('sleep onset', s.sleep.onset ? (s.sleep.onset.time_s / 60).toFixed(1) + ' min' : 'none');
      figure('spindles longer than 1 s', s.sleep.spindle_count);
      figure('sleep confirmed', s.sleep.confirmed ? (s.sleep.confirmed.time_s / 60).toFixed(1) + ' min' : 'no');
    }
    main.appendChild(fig);
    rec.charts.forEach(function (c) {
      var box = el('div', 'chart');
      box.appendChild(el('div', 'caption', c.caption));
      var view = el('div', 'view');
      view.id = 'chart-' + i + '-' + c.id;
      box.appendChild(view);
      main.appendChild(box);
      pending.push(vegaEmbed(view, c.vegalite, { renderer: 'svg', actions: false }));
    });
    var det = el('details');
    det.appendChild(el('summary', null, 'Text summary'));
    det.appendChild(el('pre', null, rec.text));
    main.appendChild(det);
  });
  Promise.all(pending).then(function () {
    var drawn = document.querySelectorAll('.view svg').length;
    status.textContent = (failed.length ? 'errors: ' + failed.join('; ') : 'rendered') + ' ' + drawn + ' of ' + pending.length + ' charts';
    status.setAttribute('data-state', failed.length || drawn !== pending.length ? 'error' : 'ok');
  }, function (e) {
    status.textContent = 'error: ' + e;
    status.setAttribute('data-state', 'error');
  });
})();
)js";

}  // namespace

// Assembles the page in one string. The order of the parts matters, since a browser runs inline
// scripts as it reaches them: the three libraries, then the empty main and status elements, then
// the data, and last the script that looks all of these up.
std::string session_html(const std::vector<SessionRecording> &recs, const SessionOptions &opts) {
    const ojson data = page_data(recs, opts);
    std::string h;
    h.reserve(1 << 20);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<title>alg session report</title>\n<style>";
    h += kStyle;
    h += "</style>\n";
    // The chart libraries, inlined.
    h += "<script>";
    // Vega first, then Vega-Lite, then vega-embed, as each builds on the ones before it.
    h += vega_js();
    h += "</script>\n<script>";
    h += vega_lite_js();
    h += "</script>\n<script>";
    h += vega_embed_js();
    h += "</script>\n</head>\n<body>\n<h1>alg session report</h1>\n";
    h += "<div class=\"sub\">Diagnostics first, then the charts of each recording. Drawn with Vega-Lite; works offline.</div>\n";
    // The state stays "pending" until all charts have been drawn or one has failed, so a test can
    // wait for it to change.
    h += "<div id=\"main\"></div>\n<div id=\"status\" data-state=\"pending\">rendering</div>\n";
    // The type keeps the browser from running this element; the script reads it as text by its id
    // and parses it.
    h += "<script type=\"application/json\" id=\"report-data\">";
    // Written without line breaks or indentation to keep the page small. Non-ASCII characters stay
    // as UTF-8, which is why json_for_script has to look for U+2028 and U+2029. The replace
    // handler turns invalid UTF-8, as a label or file name may hold, into U+FFFD; the default
    // would throw and lose the report.
    h += json_for_script(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    h += "</script>\n<script>";
    h += kScript;
    h += "</script>\n</body>\n</html>\n";
    return h;
}

}  // namespace algcli
