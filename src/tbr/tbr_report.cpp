// Theta/beta-ratio training report: drops the values marked invalid, tempers
// baseline outliers, smooths the series, derives thresholds from the first
// 120 values (mean +/- one standard deviation), counts zones and threshold
// crossings and scores the share of the recording at or below the lower
// threshold.
#include "common/fp_contract.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "common/kernels.h"
#include "common/memory.h"
#include "common/numeric.h"

extern "C" {
// The record of the last calculate_tbr call; all zero at load.
tbr_result_t result = {};
}

namespace {

constexpr double kInvalidMarker = 1000.0;
constexpr double kMarkerTolerance = 0.001;
constexpr int kBaseline = 120;
constexpr double kStartMax = -1000.0;
constexpr double kStartMin = 1000.0;

bool is_valid(double v) {
    // NaN fails the comparison and so counts as invalid, like the marker.
    return std::fabs(v - kInvalidMarker) > kMarkerTolerance;
}

// The three steps below read the baseline x[0..119]: x must hold at least
// 120 readable entries even when n is smaller.

void smooth_core(double *x, int n) {
    double st[2];
    cal_std(x, kBaseline, st);
    const double mean = st[0];
    const double sd = st[1];
    // Tempering looks at each baseline value as it was; each test depends
    // only on its own entry, so one pass suffices.
    for (int i = 0; i < kBaseline; ++i) {
        if (std::fabs(x[i] - mean) > sd + sd) x[i] = mean + (x[i] - mean) * 0.5;
    }
    // Centred five-point average over the tempered values, in place.
    alg::five_point_average(x, x, n);
}

void characters_core(const double *x, int n, tbr_result_t *res) {
    double st[2];
    cal_std(x, kBaseline, st);
    const double upper = st[0] + st[1];
    const double lower = st[0] - st[1];
    res->upper = upper;
    res->lower = lower;

    int above = 0, between = 0, below = 0, ups = 0, downs = 0;
    double vmax = kStartMax;
    double vmin = kStartMin;
    for (int i = 0; i < n; ++i) {
        const double v = x[i];
        if (v < lower) {
            ++below;
        } else if (v > upper) {
            ++above;
        } else {
            ++between;
        }
        if (i >= 2 && i <= n - 3) {
            // A crossing must persist: the mean of this and the next two
            // values lies beyond the threshold as well.
            const double a = ((v + x[i + 1]) + x[i + 2]) / 3;
            if (v > upper && x[i - 1] < upper && a > upper) res->up_index[ups++] = i;
            if (v < lower && x[i - 1] > lower && a < lower) res->down_index[downs++] = i;
        }
        if (v > vmax) vmax = v;
        if (v < vmin) vmin = v;
    }
    res->above_count = above;
    res->between_count = between;
    res->below_count = below;
    res->max_value = vmax;
    res->min_value = vmin;
    res->down_count = downs;
    res->up_count = ups;
}

void report_core(const double *x, int n, tbr_summary_t *summary) {
    double base[2];
    cal_std(x, kBaseline, base);
    const double m1 = base[0];
    const double s1 = base[1];
    double m2 = NAN;
    double s2 = NAN;
    if (n - kBaseline >= 2) {
        double rest[2];
        cal_std(x + kBaseline, n - kBaseline, rest);
        m2 = rest[0];
        s2 = rest[1];
    }
    const double upper = m1 + s1;
    const double lower = m1 - s1;

    int low = 0;
    for (int i = 0; i < n; ++i) {
        if (x[i] <= lower) ++low;
    }
    const int low_percent = alg::round_to_int(static_cast<double>(low) / n * 100);

    const double k = (60.0 - 40.0) / (upper - lower);
    const double b = 60.0 - k * upper;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double y = x[i] * k + b;
        if (y > 100) y = 100;
        if (y < 0) y = 0;
        sum = sum + y;
    }
    const int mapped_mean = alg::round_to_int(sum / n);

    double z = (m1 - m2) / s2 * 0.5;
    if (z > 1) z = 1;
    if (z < -1) z = -1;
    const int mean_shift_score = alg::round_to_int(z * 40 + 60);

    double p = std::round((s1 - s2) / s1 * 100);
    if (p > 40) p = 40;
    if (p < -40) p = -40;
    const int spread_score = alg::round_to_int(p + 60);

    summary->low_percent = low_percent;
    summary->mapped_mean = mapped_mean;
    summary->mean_shift_score = mean_shift_score;
    summary->spread_score = spread_score;
    summary->steady_flag = (spread_score > 89 && low_percent <= 10) ? 1 : 0;
}

// A series shorter than the baseline, copied into 120 entries with zeros
// after its end, so that the baseline window stays inside memory.
struct Padded {
    double v[kBaseline];
    Padded(const double *x, int n) {
        std::memset(v, 0, sizeof v);
        if (n > 0) std::memcpy(v, x, sizeof(double) * static_cast<size_t>(n));
    }
};

// The report of count values into rec, which keeps what this call does not
// write (invalid_count and invalid_total without invalid values).  count <= 0
// zeroes rec; a failed allocation zeroes it and returns false.
bool report_into(tbr_result_t &rec, const double *tbr, int count);

}  // namespace

extern "C" {

void cur_smooth(double *x, int n) {
    if (n >= kBaseline) {
        smooth_core(x, n);
        return;
    }
    Padded pad(x, n);
    smooth_core(pad.v, n);
    if (n > 0) std::memcpy(x, pad.v, sizeof(double) * static_cast<size_t>(n));
}

void curve_characters(const double *x, int n, const int *positions, tbr_result_t *res) {
    (void)positions;  // the crossings count places among the valid values
    if (n >= kBaseline) {
        characters_core(x, n, res);
        return;
    }
    Padded pad(x, n);
    characters_core(pad.v, n, res);
}

void cal_report(const double *x, int n, tbr_summary_t *summary) {
    if (n >= kBaseline) {
        report_core(x, n, summary);
        return;
    }
    Padded pad(x, n);
    report_core(pad.v, n, summary);
}

tbr_result_t calculate_tbr(const double *tbr, int count) {
    report_into(result, tbr, count);
    return result;
}

int alg_tbr_report(const double *tbr, int count, tbr_result_t *out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    if (tbr == nullptr && count > 0) return -1;
    return report_into(*out, tbr, count) ? 0 : -1;
}

void alg_tbr_report_free(tbr_result_t *out) {
    if (out == nullptr) return;
    std::free(out->curve);
    std::free(out->valid_flags);
    std::free(out->down_index);
    std::free(out->up_index);
    out->curve = nullptr;
    out->valid_flags = nullptr;
    out->down_index = nullptr;
    out->up_index = nullptr;
}

}  // extern "C"

namespace {

bool report_into(tbr_result_t &rec, const double *tbr, int count) {
    if (count <= 0) {
        std::memset(&rec, 0, sizeof rec);
        return true;
    }

    // The valid values are gathered into an array of at least 120 zeros, so
    // that with fewer valid values the baseline is completed by zeros.
    const int work_len = count > kBaseline ? count : kBaseline;
    alg::Buffer<double> curve_buf = alg::allocate<double>(count);
    alg::Buffer<int> flags_buf = alg::allocate<int>(count, true);
    alg::Buffer<int> down_buf = alg::allocate<int>(count, true);
    alg::Buffer<int> up_buf = alg::allocate<int>(count, true);
    alg::Buffer<double> valid_buf = alg::allocate<double>(work_len, true);
    alg::Buffer<int> positions_buf = alg::allocate<int>(count);
    if (!curve_buf || !flags_buf || !down_buf || !up_buf || !valid_buf || !positions_buf) {
        std::memset(&rec, 0, sizeof rec);
        return false;
    }
    double *curve = curve_buf.get();
    int *flags = flags_buf.get();
    double *valid = valid_buf.get();
    int *positions = positions_buf.get();

    int n = 0;
    int invalid = 0;
    for (int i = 0; i < count; ++i) {
        if (is_valid(tbr[i])) {
            valid[n] = tbr[i];
            positions[n] = i;
            ++n;
            flags[i] = 1;
        } else {
            flags[i] = 0;
            ++invalid;
        }
    }

    // The four arrays of the record now belong to whoever owns the record.
    rec.curve = curve_buf.release();
    rec.valid_flags = flags_buf.release();
    rec.down_index = down_buf.release();
    rec.up_index = up_buf.release();

    smooth_core(valid, n);
    characters_core(valid, n, &rec);

    const double middle = (rec.upper + rec.lower) / 2;
    for (int i = 0; i < count; ++i) {
        if (flags[i] == 0) curve[i] = middle;
    }
    for (int k = 0; k < n; ++k) curve[positions[k]] = valid[k];

    if (invalid > 0) {
        rec.has_invalid = 1;
        rec.invalid_count = invalid;
        rec.invalid_total = invalid;
    } else {
        rec.has_invalid = 0;
    }

    tbr_summary_t summary;
    report_core(valid, n, &summary);
    rec.low_percent = summary.low_percent;
    return true;
}


}  // namespace
