// alg report: the report routines over a series of values, as JSON with
// every field of the returned record and its arrays.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "alg_engine.h"
#include "commands.h"
#include "output.h"
#include "readers.h"
#include "series.h"

namespace algcli {
namespace {

using json = nlohmann::ordered_json;

// The accepted minimum in tbr() is this plus two, so 122 valid values pass and 121 do not. The
// error text there spells out the 120 as a literal and has to change together with this constant.
constexpr int kTbrBaseline = 120;
constexpr int kRadarMinimum = 179;  // the radar baseline ends at value 178

// Matches the marker 1000 within 0.001: 999.9995 counts as invalid, 1000.002 does not. NaN would
// compare false and count as valid, so report_values has to replace NaN by the marker before the
// series gets here.
bool tbr_invalid(double v) { return std::fabs(v - 1000.0) <= 0.001; }

json focus(const std::vector<double> &x, const std::string &type) {
    // "score" has no test of its own: it is the fall-through, so a misspelt type would also give
    // 4. The command line prevents that with its IsMember check; other callers of run_report must
    // pass one of the four names.
    const int code = type == "attention" ? 0 : type == "stress" ? 2 : type == "fatigue" ? 3 : 4;
    std::vector<double> scores(x.size(), 0.0);
    double mean = 0, max = 0;
    int rank = 0;
    const focus_report_t r =
        focus_score_calculate(x.data(), static_cast<int>(x.size()), scores.data(), &mean, &max, &rank, code);
    json j{{"kind", "focus"}, {"type", type}, {"count", x.size()}, {"mean", r.mean}, {"max", r.max}};
    // The rank key exists for attention only. session_text reads focus["rank"] without testing for
    // it, so the session has to run this report with the attention type.
    if (code == 0) j["rank"] = r.rank;
    j["scores"] = scores;
    return j;
}

// Counts the usable values first, then lets the engine fill a record whose arrays it allocates,
// copies these into the JSON and releases the record. Invalid values stay in the series as
// markers, so the indices and the curve refer to positions in x.
json tbr(const std::vector<double> &x) {
    long long valid = 0;
    for (double v : x) valid += tbr_invalid(v) ? 0 : 1;
    // Only values that are not the marker count towards the minimum: a series of 130 values with
    // 10 markers has 120 valid ones and is refused, although its length exceeds 122.
    if (valid < kTbrBaseline + 2)
        throw InputError("the TBR report needs at least " + std::to_string(kTbrBaseline + 2) +
                         " valid values (a 120-value baseline and two more), the series has " + std::to_string(valid));
    const int n = static_cast<int>(x.size());
    tbr_result_t r;
    if (alg_tbr_report(x.data(), n, &r) != 0) throw InputError("out of memory in the TBR report");
    // The two index arrays are as long as their own counts, while curve and valid_flags have one
    // entry per input value. The invalid figures are taken from the record only when has_invalid
    // is set and are written as 0 otherwise.
    json j{{"kind", "tbr"},
           {"count", n},
           {"low_percent", r.low_percent},
           {"has_invalid", r.has_invalid},
           {"invalid_count", r.has_invalid ? r.invalid_count : 0},
           {"invalid_total", r.has_invalid ? r.invalid_total : 0},
           {"above_count", r.above_count},
           {"between_count", r.between_count},
           {"below_count", r.below_count},
           {"max_value", r.max_value},
           {"min_value", r.min_value},
           {"upper", r.upper},
           {"lower", r.lower},
           {"down_count", r.down_count},
           {"down_index", std::vector<int>(r.down_index, r.down_index + r.down_count)},
           {"up_count", r.up_count},
           {"up_index", std::vector<int>(r.up_index, r.up_index + r.up_count)},
           {"curve", std::vector<double>(r.curve, r.curve + n)},
           {"valid_flags", std::vector<int>(r.valid_flags, r.valid_flags + n)}};
    // The vectors above hold copies, so the record's arrays may go now. Releasing them before j is
    // built would leave the copies reading freed memory.
    alg_tbr_report_free(&r);
    return j;
}

// The engine works on floats here, so the series and both bounds are narrowed first. Values beyond
// the float range must be refused earlier, which report_values does for the series and the command
// for the bounds. The JSON repeats the bounds as narrowed, so 1.2 appears as 1.2000000476837158.
json wave(const std::vector<double> &x, double high, double low) {
    std::vector<float> f(x.begin(), x.end());
    const int n = static_cast<int>(f.size());
    tbr_output_t r;
    if (alg_tbr_wave(f.data(), n, static_cast<float>(high), static_cast<float>(low), &r) != 0)
        throw InputError("out of memory in the TBR wave");
    json j{{"kind", "wave"},
           {"count", n},
           {"high", static_cast<float>(high)},
           {"low", static_cast<float>(low)},
           {"has_invalid", r.has_invalid},
           {"invalid_count", r.invalid_count},
           {"above_count", r.above_count},
           {"between_count", r.between_count},
           {"below_count", r.below_count},
           {"max_value", r.max_value},
           {"min_value", r.min_value},
           {"length", r.length},
           {"rise_count", r.rise_count},
           {"rise_index", std::vector<int>(r.rise_index, r.rise_index + r.rise_count)},
           {"fall_count", r.fall_count},
           {"fall_index", std::vector<int>(r.fall_index, r.fall_index + r.fall_count)},
           {"wave", std::vector<double>(r.wave, r.wave + n)}};
    alg_tbr_wave_free(&r);
    return j;
}

// Checks on a cleaned copy that the baseline can carry scores at all, and only then runs the map
// on the series as it was passed in. Both refusals are InputErrors, which the session turns into a
// skipped report instead of ending.
json radar(std::vector<double> x) {
    const int n = static_cast<int>(x.size());
    if (n < kRadarMinimum)
        throw InputError("the radar map needs at least " + std::to_string(kRadarMinimum) +
                         " values (its baseline is values 59-178), the series has " + std::to_string(n));
    // A baseline without spread after outlier cleaning leaves every score
    // undefined (a division by zero); say so instead of printing them.
    // Rounding leaves a constant baseline a deviation of about 1e-16 of its
    // mean rather than 0, so the spread is judged relative to the mean.
    std::vector<double> cleaned = x;
    // The cleaning runs in place over the whole series, not just the baseline. It has to work on
    // the copy, because rader_map below is given the uncleaned x.
    outlier_pro(cleaned.data(), n);
    // The 120 values from index 59 end at index 178, which the length check above guarantees to
    // exist: 59 + 120 = 179.
    const double *base = cleaned.data() + 59;
    bool all_equal = true;
    for (int i = 1; i < 120; ++i) all_equal = all_equal && base[i] == base[0];
    // The limit scales with the mean: a baseline around 2 needs a deviation above 2e-12. Writing
    // the test as !(spread > limit) also refuses a NaN spread, and all_equal catches a constant
    // baseline whatever its rounding gives.
    const double spread = rader_cal_std(base, 120);
    if (all_equal || !(spread > 1e-12 * std::fabs(cal_mean(base, 120))))
        throw InputError("the radar baseline (values 59-178) has no spread after outlier cleaning; the scores are undefined");
    radar_scores_t s{};
    rader_map(x.data(), n, &s);
    return json{{"kind", "radar"},         {"count", n},
                {"spread_score", s.spread_score}, {"low_share_score", s.low_share_score},
                {"trend_score", s.trend_score},   {"peak_score", s.peak_score},
                {"mean_score", s.mean_score}};
}

// Values outside 0 to 1 are scored all the same, with a note. For the report command report_values
// has already refused them, so the note concerns callers that reach run_report directly, such as
// the session with its alpha shares.
json mindfulness(const std::vector<double> &x) {
    // The scores treat the values as fractions (0.38 is the level of a good step).
    for (double v : x)
        if (v < 0.0 || v > 1.0) {
            // The note goes to stderr to keep the JSON on standard output intact, and the break
            // limits it to the first such value.
            std::fprintf(stderr, "alg: note: mindfulness values are fractions from 0 to 1; %g is outside\n", v);
            break;
        }
    const mindfulness_score_t s = getMindfulnessScore(x.data(), static_cast<int>(x.size()));
    return json{{"kind", "mindfulness"}, {"count", x.size()},     {"stability", s.stability},
                {"potential", s.potential}, {"percent", s.percent}, {"score", s.score}};
}

json smooth(std::vector<double> x) {
    std::vector<double> y(x.size());
    smooth_pro(x.data(), static_cast<int>(x.size()), y.data());
    return json{{"kind", "smooth"}, {"count", x.size()}, {"series", y}};
}

// The bounds are used as given. The report command refuses equal ones before it gets here; a
// caller of run_report has to keep them apart itself.
json quantize(const std::vector<double> &x, double upper, double lower) {
    std::vector<double> out(x.size());
    quantization_algorithm(x.data(), static_cast<int>(x.size()), upper, lower, out.data());
    return json{{"kind", "quantize"}, {"count", x.size()}, {"upper", upper}, {"lower", lower}, {"series", out}};
}

// The values a report receives from a series.  NaN and the rows of realtime
// output without a fresh result are invalid values: the TBR report and the
// wave have a marker for them (1000 and 9.8), the other reports leave them
// out.  Notes on stderr say how many there were.
struct SeriesChoice {
    bool all_rows = false;  // realtime output: keep the rows without a fresh result
    bool percent = false;   // mindfulness: the values are percentages
};

// Turns the rows read from the file into the series for one report. For tbr and wave the output
// keeps the length of the input, so an index in the result is still a row position; for the other
// kinds the rows left out close up and later positions shift.
std::vector<double> report_values(const std::string &kind, const std::string &path, const Series &s,
                                  const SeriesChoice &c) {
    const bool marked = kind == "tbr" || kind == "wave";
    // The 9.8 also comes out for kinds without a marker, where it has no effect because marker is
    // pushed only when marked is true.
    const double marker = kind == "tbr" ? 1000.0 : 9.8;
    long long stale = 0, nan = 0;
    std::vector<double> out;
    out.reserve(s.values.size());
    for (size_t i = 0; i < s.values.size(); ++i) {
        double v = s.values[i];
        // fresh is looked at only for realtime output, since the test of s.realtime comes first.
        // With --all-rows no row is stale, but a NaN in it is still treated as invalid below.
        const bool is_stale = s.realtime && !c.all_rows && !s.fresh[i];
        if (is_stale || std::isnan(v)) {
            // The conditional picks the counter to increment. A stale row that also holds NaN
            // counts as stale only, so the two notes never count a row twice.
            ++(is_stale ? stale : nan);
            if (marked) out.push_back(marker);
            continue;
        }
        const std::string where = path + ":" + std::to_string(s.lines[i]) + ": ";
        // The limit applies to the wave alone, the one report that narrows its input to float. An
        // infinite value is above FLT_MAX too and is refused here.
        if (kind == "wave" && std::fabs(v) > FLT_MAX) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            throw InputError(where + buf + " is beyond the single-precision range (about 3.4e38) of the wave");
        }
        // The division comes before the range check, so with --percent a value of 38 becomes 0.38
        // and passes; without it 38 is refused and the message points to the option.
        if (c.percent) v /= 100.0;
        if (kind == "mindfulness" && !(v >= 0.0 && v <= 1.0)) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "mindfulness values are fractions from 0 to 1, found %g%s", v,
                          c.percent ? " after dividing by 100" : " (for percentages use --percent, which divides by 100)");
            throw InputError(where + buf);
        }
        out.push_back(v);
    }
    const char *fate = kind == "tbr" ? "enter as the invalid value 1000" : kind == "wave" ? "enter as the invalid value 9.8" : "were left out";
    if (stale > 0)
        std::fprintf(stderr, "alg: note: %s: %lld of %zu rows hold no fresh result (result_valid 0) and %s; --all-rows keeps them\n",
                     printable(path).c_str(), stale, s.values.size(), fate);
    if (nan > 0)
        std::fprintf(stderr, "alg: note: %s: %lld of %zu values are nan and %s\n", printable(path).c_str(), nan, s.values.size(),
                     marked ? (kind == "tbr" ? "count as the invalid value 1000" : "count as the invalid value 9.8") : "were left out");
    // With a marker kind each input row leaves an entry, so a series of nothing but invalid rows
    // passes here and it is tbr() that refuses it for its count of valid values.
    if (out.empty()) throw InputError(path + ": no values left (every value was nan or without a fresh result)");
    return out;
}

}  // namespace

// The common entry for the report command and the session. It knows no file name, so its errors
// carry none and the command adds the path.
json run_report(const std::string &kind, std::vector<double> values, const ReportParams &p) {
    if (values.empty()) throw InputError("the series is empty");
    // The routines take the length as an int. The limit of 2^30 = 1,073,741,824 values keeps the
    // casts in the functions above within its range.
    if (values.size() > static_cast<size_t>(1) << 30) throw InputError("the series is too long");
    if (kind == "focus") return focus(values, p.type);
    if (kind == "tbr") return tbr(values);
    if (kind == "wave") return wave(values, p.high, p.low);
    // radar and smooth take their vector by value, so the move saves a copy of the series; values
    // must not be used after it.
    if (kind == "radar") return radar(std::move(values));
    if (kind == "mindfulness") return mindfulness(values);
    if (kind == "smooth") return smooth(std::move(values));
    if (kind == "quantize") return quantize(values, p.upper, p.lower);
    throw UsageError("unknown report '" + kind + "'");
}

void register_report(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("report", "Report routines over a series (one value per line, or a CSV column)");
    struct State {
        std::string kind, file, output;
        SeriesOptions so;
        SeriesChoice choice;
        ReportParams p;
    };
    // The options write into this state during parsing and the action reads it later, after this
    // function has returned. The shared pointer captured by both lambdas keeps it alive until
    // then.
    auto st = std::make_shared<State>();
    cmd->add_option("KIND", st->kind, "focus, tbr, wave, radar, mindfulness, smooth or quantize")
        ->required()
        ->check(CLI::IsMember({"focus", "tbr", "wave", "radar", "mindfulness", "smooth", "quantize"}));
    cmd->add_option("SERIES", st->file, "File of values: one per line, or a column of a CSV file ('-': standard input)")->required();
    cmd->add_option("--column", st->so.column, "CSV column by header name or 0-based index (default: the first)");
    cmd->add_option("--sep", st->so.sep, "CSV separator (default: detected)");
    cmd->add_option("--file", st->so.file,
                    "Output of alg realtime on several files: the rows of this file (0-based, its 'file' column)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_flag("--all-rows", st->choice.all_rows,
                  "Output of alg realtime: keep the rows without a fresh result (result_valid 0)");
    cmd->add_flag("--percent", st->choice.percent, "mindfulness: the values are percentages (divided by 100)");
    cmd->add_option("--type", st->p.type, "focus: index type")
        ->check(CLI::IsMember({"attention", "stress", "fatigue", "score"}))
        ->default_val("attention");
    // The option handles are kept so that the callback can ask whether a bound was given at all.
    // Zero and negative bounds are legitimate values, so the numbers themselves could not tell.
    auto *high = cmd->add_option("--high", st->p.high, "wave: upper bound of the band");
    auto *low = cmd->add_option("--low", st->p.low, "wave: lower bound of the band");
    auto *upper = cmd->add_option("--upper", st->p.upper, "quantize: value mapped to 60");
    auto *lower = cmd->add_option("--lower", st->p.lower, "quantize: value mapped to 40");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->footer(
        "focus: scores, mean, max (and rank for attention); tbr: thresholds, zone counts, crossings, curve;\n"
        "wave: the TBR display wave with rises and falls (9.8 marks an invalid value; 1000 in tbr);\n"
        "radar: five radar-chart scores (179 values or more); mindfulness: stability, potential, percent,\n"
        "score; smooth: five-point moving average; quantize: upper -> 60, lower -> 40, clamped to 0..100.\n"
        "A value nan is invalid: tbr and wave count it with their marker, the others leave it out.  On output\n"
        "of alg realtime the rows without a fresh result (result_valid 0) are treated the same way.\n"
        "Examples:\n"
        "  alg report focus attention.txt --type attention\n"
        "  alg report tbr steps.csv --column log_tbr\n"
        "  alg report wave tbr.txt --high 1.2 --low 0.6\n"
        "  alg report quantize tbr.txt --upper 1.2 --lower 0.6");
    // Runs as part of parsing and does no work beyond storing the action. The counts are reduced
    // to two booleans here, so the action does not hold on to the option pointers.
    cmd->callback([st, &action, high, low, upper, lower] {
        const bool wave_args = high->count() && low->count();
        const bool quant_args = upper->count() && lower->count();
        action = [st, wave_args, quant_args] {
            // The usage checks stand before the file is touched, so a wrong combination of options
            // is reported without reading the series.
            if (st->kind == "wave" && !wave_args) throw UsageError("report wave needs --high and --low");
            // The negated comparison also turns down a NaN bound, for which high > low is false.
            if (st->kind == "wave" && !(st->p.high > st->p.low)) throw UsageError("report wave: --high must be above --low");
            if (st->kind == "wave" && (std::fabs(st->p.high) > FLT_MAX || std::fabs(st->p.low) > FLT_MAX))
                throw UsageError("report wave: --high and --low must lie within the single-precision range (about 3.4e38)");
            if (st->choice.percent && st->kind != "mindfulness")
                throw UsageError("--percent applies to report mindfulness only");
            if (st->kind == "quantize" && !quant_args) throw UsageError("report quantize needs --upper and --lower");
            if (st->kind == "quantize" && st->p.upper == st->p.lower)
                throw UsageError("report quantize: --upper and --lower must differ");
            check_inputs_and_outputs({st->file}, {{"-o", st->output}});
            // This stays outside the try block because the errors raised by report_values already
            // begin with the path; inside it the file name would appear twice.
            std::vector<double> values = report_values(st->kind, st->file, read_series(st->file, st->so), st->choice);
            nlohmann::ordered_json j;
            try {
                j = run_report(st->kind, std::move(values), st->p);
            } catch (const InputError &e) {
                throw InputError(st->file + ": " + e.what());
            }
            // The output is opened after the report has succeeded, so a refused series leaves an
            // existing output file untouched.
            Output out(st->output);
            out.write(j.dump(2) + "\n");
            out.close();
            return kExitOk;
        };
    });
}

}  // namespace algcli
