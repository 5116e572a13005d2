// The kernels and reports at every length a host may pass: from -3 to
// 60,000 values (down to where each routine's contract allows), every FFT
// size from 2 to 65,536 points, every analysis-window length the spectrum
// and band table can be given, and every report type.  The input picks the
// routine, the length and the kind of series (EEG-like, TBR-like with
// invalid markers, constant, ramp, alternating), and puts hostile values
// (NaN, infinities, huge, any bit pattern) at chosen positions.  Every
// array is an exact-size heap block, so AddressSanitizer reports any access
// outside the length the routine was given.
//
// Also the public steps of both block pipelines one at a time, the
// fixed-size spectra, the caller's-record report forms and the handle
// interface with NULL.
//
// Checked: the three FFT names give the same bits, the transform keeps the
// energy (Parseval) and leaves each bin's modulus in the real input array,
// detection codes and scores stay in range, const inputs stay unchanged,
// counts add up, the caller's-record forms equal the library-record ones,
// and the steps keep what their contracts say they keep.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "fuzz_input.h"
#include "support.h"

namespace {

using algfuzz::Bytes;
using algfuzz::exact;

// Bytes::u16 reaches 65535, so one 16-bit draw modulo kLongest + 1 can give every length from 0 to
// this limit.
constexpr int kLongest = 60000;

// A length of at least lo: mostly short, sometimes one of the edges, up to
// kLongest.
int length(Bytes &in, int lo) {
    // There are 31 entries and 64 selector bytes (128 to 191), so each edge is reached by at least
    // two bytes; 128 % 31 is 4, which picks the length 1.
    static const int edges[] = {-3, -2, -1, 0, 1, 2, 3, 4, 5, 26, 27, 28, 119, 120, 121, 122, 178, 179, 180,
                                255, 256, 257, 511, 512, 513, 1023, 1024, 1875, 4096, 59999, kLongest};
    // The first byte splits the range: 0 to 127 give -3 to 124, 192 to 247 give 125 to 4124, and
    // the last eight values give 0 to kLongest.
    const uint8_t k = in.u8();
    int n;
    if (k < 128) n = k - 3;
    else if (k < 192) n = edges[k % (sizeof edges / sizeof edges[0])];
    else if (k < 248) n = 125 + in.u16() % 4000;
    else n = in.u16() % (kLongest + 1);
    // Values below lo are raised to it rather than drawn again. Exhausted input reads as 0, which
    // gives -3 and so ends at lo.
    return std::max(n, lo);
}

// n values (at least one element is allocated) of a chosen kind.
double *series(Bytes &in, int n, std::vector<double> &copy) {
    // A negative n allocates like zero: the pointer is valid but has no usable element. Callers
    // still pass the original n to the routine under test, so it is the routine that must cope
    // with the sign.
    const int m = n > 0 ? n : 0;
    double *x = exact<double>(static_cast<size_t>(m));
    // The whole byte seeds the generator while only kind % 6 picks the shape, so the EEG-like
    // shape comes with 43 different seeds.
    const uint8_t kind = in.u8();
    // The scale runs from 0.05 to 12.8.
    const double scale = (1 + in.u8()) * 0.05;
    algfuzz::Eeg g;
    g.seed = 1 + kind;
    // Eeg::fill writes both channels one after the other, so it needs 58 elements although only
    // the first 29, channel 0, are used.
    double pair[2 * 29];
    for (int i = 0; i < m; ++i) {
        switch (kind % 6) {
        case 0:
            // Refilled at i = 0, 29, 58 and so on. The generator keeps its clock between calls, so
            // the series runs on without a break at the block edges.
            if (i % 29 == 0) g.fill(pair, 29);
            x[i] = pair[i % 29] * scale;
            break;
        // The marker 1000.0 stands at positions 5, 42, 79 and so on, amid a slow sine around 0.6.
        case 1: x[i] = (i % 37 == 5) ? 1000.0 : 0.6 + scale * std::sin(i * 0.05); break;
        case 2: x[i] = scale; break;
        case 3: x[i] = i * scale; break;
        case 4: x[i] = (i & 1) ? scale : -scale; break;
        // Another marker value, 9.8, at positions 3, 26, 49 and so on.
        default: x[i] = (i % 23 == 3) ? 9.8 : 0.5 + scale * std::cos(i * 0.07); break;
        }
    }
    const int hostile = in.u8() % 5;
    // Up to four positions are overwritten, and the same one may be drawn twice. The m > 0 test
    // also keeps the modulo below from dividing by zero.
    for (int h = 0; h < hostile && m > 0; ++h) {
        const int pos = in.u16() % m;
        x[pos] = algfuzz::value(in, scale);
    }
    // Taken after the hostile values are in place, so copy holds exactly what the routine receives
    // and can serve as the reference later.
    copy.assign(x, x + m);
    return x;
}

bool unchanged(const double *x, const std::vector<double> &copy) {
    return copy.empty() || std::memcmp(x, copy.data(), copy.size() * sizeof(double)) == 0;
}
// True when no value is NaN, infinite or as large as 1e100. Squares then stay below 1e200, so the
// energy sums over 65,536 points cannot overflow and the numeric checks have a meaning.
bool moderate(const std::vector<double> &v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return d == d && d < 1e100 && d > -1e100; });
}
// Written with negated comparisons, so NaN counts as in range; callers needing a real number must
// test for NaN separately.
bool in_range(double v, double lo, double hi) { return !(v < lo) && !(v > hi); }

// Runs the three transform names on separate copies of one series. Each needs its own copy because
// the real input array is overwritten with the moduli.
void fft(Bytes &in) {
    const int k = 1 + in.u8() % 16;  // 2 .. 65536 points
    const int n = 1 << k;
    std::vector<double> copy;
    double *x = series(in, n, copy);
    double *out[3][4];
    void (*names[3])(double *, double *, int, int, double *, double *) = {kfft, kfft_s, kfft_sleep_s};
    for (int v = 0; v < 3; ++v) {
        // The four arrays are, in order, real input, imaginary input, real output and imaginary
        // output.
        for (auto &a : out[v]) a = exact<double>(static_cast<size_t>(n));
        std::memcpy(out[v][0], x, sizeof(double) * n);
        for (int i = 0; i < n; ++i) out[v][1][i] = 0.0;
        names[v](out[v][0], out[v][1], n, k, out[v][2], out[v][3]);
    }
    // One routine under three names: the same bits.
    for (int v = 1; v < 3; ++v) {
        // Bitwise comparison also works when hostile input has made the results NaN, where ==
        // would fail on equal outputs.
        ALG_FUZZ_CHECK(std::memcmp(out[v][0], out[0][0], sizeof(double) * n) == 0);
        ALG_FUZZ_CHECK(std::memcmp(out[v][2], out[0][2], sizeof(double) * n) == 0);
        ALG_FUZZ_CHECK(std::memcmp(out[v][3], out[0][3], sizeof(double) * n) == 0);
    }
    // The remaining checks involve rounding tolerances, which mean nothing once NaN or overflow is
    // in play, so they run on moderate input only.
    if (moderate(copy)) {
        double energy = 0.0, spectrum = 0.0, peak = 0.0;
        for (int i = 0; i < n; ++i) {
            energy += copy[i] * copy[i];
            const double re = out[0][2][i], im = out[0][3][i];
            spectrum += re * re + im * im;
            peak = std::max(peak, std::fabs(copy[i]));
            const double mod = std::sqrt(re * re + im * im);
            ALG_FUZZ_CHECK(std::fabs(out[0][0][i] - mod) <= 1e-9 * (mod + peak * n));
        }
        // The transform is unscaled, so the squared bins sum to n times the energy of the input.
        // For n = 2 and the values 1 and 3 the bins are 4 and -2: 16 + 4 = 20 = 2 * 10. The 1e-300
        // keeps the bound above zero for an all-zero series.
        ALG_FUZZ_CHECK(std::fabs(spectrum - n * energy) <= 1e-9 * (n * energy) + 1e-300);
    }
    for (auto &v : out)
        for (double *a : v) std::free(a);
    std::free(x);
}

void detect(Bytes &in) {
    const int n = length(in, 1);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    const int code = eeg_detect(x, n);
    ALG_FUZZ_CHECK(code >= 0 && code <= 5);
    // k1 starts in 0 to 255 and k2 in 256 to 511, so both begin as indices into the 512 elements
    // of s, with k1 below k2. sqd_fft may move each by at most one.
    int k1 = in.u8() % 256, k2 = 256 + in.u8();
    const int k1_was = k1, k2_was = k2;
    double *s = exact<double>(512);
    // The fill value marks elements that were not written. With n = 100, elements 100 to 511 must
    // still be -1.0 after the call; from n = 512 on there is nothing left to check.
    for (int i = 0; i < 512; ++i) s[i] = -1.0;
    sqd_fft(x, n, &k1, &k2, s);
    ALG_FUZZ_CHECK(std::abs(k1 - k1_was) <= 1 && std::abs(k2 - k2_was) <= 1);
    for (int i = n; i < 512; ++i) ALG_FUZZ_CHECK(s[i] == -1.0);  // left as it is beyond n
    ALG_FUZZ_CHECK(unchanged(x, copy));
    const int s_code = eeg_detect_s(x, n);
    // The sleep form may return only these three codes, while eeg_detect above may return anything
    // from 0 to 5.
    ALG_FUZZ_CHECK(s_code == 0 || s_code == 1 || s_code == 4);
    std::free(s);
    std::free(x);
}

// The routines differ in the shortest length they accept: cal_std and cal_mean are called from one
// value, rader_cal_std from two, and the others with any n, even negative.
void statistics(Bytes &in) {
    const int n = length(in, -3);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    if (n >= 1) {
        double ms[2];
        cal_std(x, n, ms);
        (void)cal_mean(x, n);
    }
    if (n >= 2) (void)rader_cal_std(x, n);
    const double rms = cal_rms_s(x, n);
    // The checks of the form "n > 0 || result" pin down the short case: without values the root
    // mean square and the median are 0, and with fewer than two the deviation is NaN.
    ALG_FUZZ_CHECK(n > 0 || rms == 0.0);
    const double sd = cal_std_s(x, n);
    ALG_FUZZ_CHECK(n > 1 || std::isnan(sd));
    const double m = median(x, n);
    ALG_FUZZ_CHECK(algtest::same_bits(m, median_s(x, n)));
    ALG_FUZZ_CHECK(n > 0 || m == 0.0);
    // This has to come before outlier_pro, which is not held to leaving x unchanged.
    ALG_FUZZ_CHECK(unchanged(x, copy));
    // Whatever it does to x, its return value must be the median of the values it was given, bit
    // for bit.
    const double m2 = outlier_pro(x, n);
    ALG_FUZZ_CHECK(algtest::same_bits(m, m2));
    // The sorts are quadratic: they run on the first 1000 values at most.
    const int s = std::min(n, 1000);
    if (s > 0) {
        // Built from copy, not x, so the sorts get the original series, hostile values included,
        // even if outlier_pro has altered x.
        std::vector<double> a(copy.begin(), copy.begin() + s);
        sort_ascend_s(a.data(), s);
        rader_sort(a.data(), s);
        std::vector<float> f(a.begin(), a.end());
        lowestToSort(f.data(), s);
    }
    std::free(x);
}

void analysis_window(Bytes &in) {
    // The band table and the band figures for any analysis-window length.
    const time_step_t saved = cfg_time_step;
    // cfg_time_step is global. It is put back at the end because later operations of this input,
    // and later inputs in the same process, use it too.
    cfg_time_step.nfft = length(in, -3);
    int *bins = exact<int>(20);
    cfg_pxx_range(bins);
    if (cfg_time_step.nfft == 512) {
        // The table is ten pairs of lower and upper bin. Their order is checked only for the
        // 512-point window; at other lengths the test is that the calls stay within their arrays.
        for (int b = 0; b < 10; ++b) ALG_FUZZ_CHECK(bins[2 * b] <= bins[2 * b + 1]);
    }
    std::vector<double> copy;
    double *density = series(in, 1024, copy);
    double *out[4];
    for (auto &o : out) o = exact<double>(20);
    // Runs while the altered window length is still set, so the restore must stay after it.
    alg_spectrum(density, out[0], out[1], out[2], out[3]);
    ALG_FUZZ_CHECK(unchanged(density, copy));
    for (auto &o : out) std::free(o);
    std::free(density);
    std::free(bins);
    cfg_time_step = saved;
}

void coherence(Bytes &in) {
    const int offset = length(in, 0);
    std::vector<double> copy;
    // The block ends exactly 512 values after offset, so a read of x[offset + 512] is already
    // outside it.
    double *x = series(in, offset + 512, copy);
    const double c = get_alg_coherence(x, offset);
    // The upper limit leaves room for rounding, and NaN is allowed. With huge or non-finite input
    // only the memory accesses and the unchanged input are tested.
    if (moderate(copy)) ALG_FUZZ_CHECK(std::isnan(c) || in_range(c, 0.0, 1.0 + 1e-9));
    ALG_FUZZ_CHECK(unchanged(x, copy));
    std::free(x);
}

// The coefficients are arbitrary series values, so the filter may well be unstable and its output
// is not judged. The test is that the section routines keep to the sizes below.
void sections(Bytes &in) {
    // Any number of second-order sections over one block.
    const int ns = in.u8() % 17;
    const bool sleep = in.u8() & 1;
    const int len = sleep ? 16 : 29;
    std::vector<double> copy;
    double *sos = series(in, 6 * ns, copy);
    double *x = series(in, len, copy);
    // Sized from ns, with one stage more than there are sections: two states per stage, and len +
    // 2 work values per stage. Two sections on a 29-sample block give 6 states and 3 * 31 = 93
    // work values. With ns = 0 sos has no usable element.
    double *zi = exact<double>(static_cast<size_t>(2 * (ns + 1)));
    for (int i = 0; i < 2 * (ns + 1); ++i) zi[i] = 0.0;
    double *work = exact<double>(static_cast<size_t>((ns + 1) * (len + 2)));
    if (sleep) sosfilt_s(sos, x, work, zi, ns);
    else sosfilt(sos, x, work, zi, ns);
    std::free(work);
    std::free(zi);
    std::free(x);
    std::free(sos);
}

void reports(Bytes &in) {
    const int n = length(in, -3);
    const uint8_t which = in.u8();
    std::vector<double> copy;
    double *x = series(in, n, copy);
    const int m = n > 0 ? n : 0;
    double *out = exact<double>(static_cast<size_t>(m));
    // Any element a routine leaves unwritten then reads as 0 in the range checks below, not as
    // stray heap contents.
    for (int i = 0; i < m; ++i) out[i] = 0.0;
    switch (which % 10) {
    case 0: {
        // Types run from -1 to 6, so values outside the range of known ones can be tried as well.
        const int type = static_cast<int>(in.u8() % 8) - 1;
        // The starting values are impossible results: if type 0 left rank unwritten, -7 would fail
        // the check for 0 to 99.
        double mean = -7, peak = -7;
        int rank = -7;
        const focus_report_t r = focus_score_calculate(x, n, out, &mean, &peak, &rank, type);
        ALG_FUZZ_CHECK(unchanged(x, copy) && !(r.max < 0.0));
        if (n > 0 && type == 0) ALG_FUZZ_CHECK(rank >= 0 && rank <= 99);
        break;
    }
    case 1: {
        tbr_result_t r = calculate_tbr(x, n);
        ALG_FUZZ_CHECK(unchanged(x, copy));
        // The caller's-record form gives the same record.
        tbr_result_t own;
        const int rc = alg_tbr_report(x, n, &own);
        // The two records are compared only when both forms succeeded. The counts are checked
        // before the index lists, since each memcmp length comes from r and must hold for own too.
        if (rc == 0 && r.curve != nullptr) {
            ALG_FUZZ_CHECK(own.low_percent == r.low_percent && own.has_invalid == r.has_invalid);
            ALG_FUZZ_CHECK(own.above_count == r.above_count && own.between_count == r.between_count &&
                           own.below_count == r.below_count && own.down_count == r.down_count &&
                           own.up_count == r.up_count);
            ALG_FUZZ_CHECK(algtest::same_bits(own.upper, r.upper) && algtest::same_bits(own.lower, r.lower) &&
                           algtest::same_bits(own.max_value, r.max_value) &&
                           algtest::same_bits(own.min_value, r.min_value));
            ALG_FUZZ_CHECK(std::memcmp(own.curve, r.curve, sizeof(double) * n) == 0);
            ALG_FUZZ_CHECK(std::memcmp(own.valid_flags, r.valid_flags, sizeof(int) * n) == 0);
            ALG_FUZZ_CHECK(std::memcmp(own.down_index, r.down_index, sizeof(int) * r.down_count) == 0);
            ALG_FUZZ_CHECK(std::memcmp(own.up_index, r.up_index, sizeof(int) * r.up_count) == 0);
        }
        ALG_FUZZ_CHECK(rc == 0 || rc == -1);
        // Called whatever rc is, so alg_tbr_report must leave the record fit for release even when
        // it returns -1.
        alg_tbr_report_free(&own);
        alg_tbr_report_free(&own);  // a second release does nothing
        ALG_FUZZ_CHECK(r.low_percent >= 0 && r.low_percent <= 100);
        if (r.valid_flags != nullptr) {
            // Summing the flags counts the valid values, which relies on each flag being 0 or 1.
            // Invalid values belong to no band, so the three band counts cannot exceed this sum.
            int valid = 0;
            for (int i = 0; i < n; ++i) valid += r.valid_flags[i];
            ALG_FUZZ_CHECK(r.above_count + r.between_count + r.below_count <= valid);
            ALG_FUZZ_CHECK(!r.has_invalid || r.invalid_count == n - valid);
        }
        // The record returned by value has no release call here; the caller frees its four arrays
        // one by one.
        std::free(r.curve);
        std::free(r.valid_flags);
        std::free(r.down_index);
        std::free(r.up_index);
        break;
    }
    case 2: {
        float *f = exact<float>(static_cast<size_t>(m));
        // Converting a double beyond the float range is undefined in C++, so infinities and huge
        // values become 9.8 while NaN passes through. For example, 1e300 becomes 9.8.
        for (int i = 0; i < m; ++i)
            f[i] = std::fabs(x[i]) <= FLT_MAX || x[i] != x[i] ? static_cast<float>(x[i]) : 9.8f;
        // high lies in 0.8 to 3.35 and low in -1.75 to 0.8, so the thresholds may meet but never
        // cross.
        const float high = 0.8f + in.u8() * 0.01f, low = 0.8f - in.u8() * 0.01f;
        const tbr_output_t w = tbr_output_wave(f, n, high, low);
        tbr_output_t own;
        const int rc = alg_tbr_wave(f, n, high, low, &own);
        if (w.wave != nullptr) {
            // Each crossing list holds at most a quarter of n entries: for n = 10, at most 2 rises
            // and 2 falls.
            ALG_FUZZ_CHECK(w.length == n && w.rise_count <= n / 4 && w.fall_count <= n / 4);
            ALG_FUZZ_CHECK(w.above_count + w.between_count + w.below_count <= n);
            if (rc == 0) {
                ALG_FUZZ_CHECK(own.length == w.length && own.rise_count == w.rise_count &&
                               own.fall_count == w.fall_count && own.invalid_count == w.invalid_count &&
                               own.above_count == w.above_count && own.below_count == w.below_count);
                ALG_FUZZ_CHECK(std::memcmp(own.wave, w.wave, sizeof(float) * n) == 0);
                ALG_FUZZ_CHECK(std::memcmp(own.rise_index, w.rise_index, sizeof(int) * w.rise_count) == 0);
                ALG_FUZZ_CHECK(std::memcmp(own.fall_index, w.fall_index, sizeof(int) * w.fall_count) == 0);
            }
        }
        alg_tbr_wave_free(&own);
        // Kept after the last read of w, whose arrays are not freed through w here, unlike those
        // of r in the report above.
        freePoint();
        std::free(f);
        break;
    }
    case 3: {
        radar_scores_t s{};
        rader_map(x, n, &s);
        // Reads five scores through one pointer, so the record must keep five adjacent ints
        // beginning with spread_score.
        const int *v = &s.spread_score;
        for (int i = 0; i < 5; ++i) ALG_FUZZ_CHECK(v[i] >= 0 && v[i] <= 100);
        break;
    }
    case 4: {
        const mindfulness_score_t s = getMindfulnessScore(x, n);
        ALG_FUZZ_CHECK(in_range(s.percent, 0.0, 100.0));
        ALG_FUZZ_CHECK(n > 0 || (s.stability == 0 && s.score == 0 && s.potential == 0.0));
        break;
    }
    case 5:
        // These routines are called only with at least one value. Nothing is compared afterwards;
        // the exact-size x and out are the test.
        if (n >= 1) {
            smooth_array(x, n, out);
            tbr_summary_t sum{};
            cur_smooth(x, n);
            cal_report(x, n, &sum);
        }
        break;
    case 6: {
        // An order of 0 to 7 needs order + 1 coefficients in each array, so order 0 still has one.
        const int order = in.u8() % 8;
        double *a = exact<double>(static_cast<size_t>(order + 1)), *b = exact<double>(static_cast<size_t>(order + 1));
        for (int i = 0; i <= order; ++i) {
            a[i] = algfuzz::value(in, 0.01);
            b[i] = algfuzz::value(in, 0.01);
        }
        // Receives n - 1, the index of the last element, where the other routines in this switch
        // receive n. An empty series therefore arrives as -1.
        filter_s(order, a, b, n - 1, x, out);
        std::free(a);
        std::free(b);
        break;
    }
    case 7:
        map100_attention(x, n, out);
        map100_fatig(x, n, out);
        map100_stress(x, n, out);
        // The three maps share out, so the loop judges what it holds after the last call.
        for (int i = 0; i < n; ++i) ALG_FUZZ_CHECK(std::isnan(out[i]) || in_range(out[i], 0.0, 99.0));
        break;
    case 8: {
        // A peak left unwritten would stay at -1 and fail the check below; an empty series must
        // set both figures to 0.
        double mean = -1, peak = -1;
        index_report(x, n, &mean, &peak);
        ALG_FUZZ_CHECK(!(peak < 0.0) && (n > 0 || (mean == 0.0 && peak == 0.0)));
        index_smooth(x, n);
        smooth_pro(x, n, out);
        quantization_algorithm(x, n, 1.2, 0.6, out);
        for (int i = 0; i < n; ++i) ALG_FUZZ_CHECK(std::isnan(out[i]) || in_range(out[i], 0.0, 100.0));
        break;
    }
    default:
        if (n >= 1) {
            // Degrees 0 to 5 are tried even with fewer points than coefficients, such as one point
            // and degree 5, so the fit need not be determined and is not checked.
            const int deg = in.u8() % 6;
            double *xs = exact<double>(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) xs[i] = i * 0.01;
            double *coef = exact<double>(static_cast<size_t>(deg + 1));
            polyfit(n, xs, x, deg, coef);
            std::free(coef);
            std::free(xs);
            // Limits the matrix to 40 by 40, as its size grows with the square of n and the work
            // of elimination faster still.
            if (n <= 40) {
                double *a = exact<double>(static_cast<size_t>(n * n)), *b = exact<double>(static_cast<size_t>(n));
                double *sol = exact<double>(static_cast<size_t>(n));
                // i % (n + 1) == 0 picks the diagonal of a row-major matrix: for n = 3 the indices
                // 0, 4 and 8. Adding 1 there makes a singular matrix less likely without ruling it
                // out.
                for (int i = 0; i < n * n; ++i) a[i] = x[(i * 7) % n] + (i % (n + 1) == 0 ? 1.0 : 0.0);
                std::memcpy(b, x, sizeof(double) * n);
                gauss_solve(n, a, sol, b);
                std::free(a);
                std::free(b);
                std::free(sol);
            }
        }
        break;
    }
    std::free(out);
    std::free(x);
}

// The public steps of both block pipelines, one at a time, on hostile
// blocks: a stage other than 1 or 2 writes zeros and keeps the filter
// states, a block count other than 29 changes nothing, and the handles and
// code names take NULL and any code.
void parts(Bytes &in) {
    std::vector<double> copy;
    double *block = series(in, 58, copy);
    double *out = exact<double>(58);
    const int stages[] = {1, 2, 0, 3, -1, INT_MIN};
    const int stage = stages[in.u8() % 6];
    // Snapshots of the global filter states, taken just before the call so that they can be
    // compared after it.
    double zf1[36], zf2[8];
    std::memcpy(zf1, filt1_zf, sizeof zf1);
    std::memcpy(zf2, filt2_zf, sizeof zf2);
    // Half the time input and output are the same array, which is why block is restored from copy
    // before the sleep steps.
    alg_preprocess(block, (in.u8() & 1) ? block : out, stage);
    if (stage != 1 && stage != 2) {
        ALG_FUZZ_CHECK(std::memcmp(zf1, filt1_zf, sizeof zf1) == 0 && std::memcmp(zf2, filt2_zf, sizeof zf2) == 0);
    }
    std::memcpy(block, copy.data(), sizeof(double) * 58);

    double s1[12], s2[12];
    std::memcpy(s1, filt1_zf_sleep, sizeof s1);
    std::memcpy(s2, filt2_zf_s, sizeof s2);
    alg_preprocess_s(block, out, stage);
    if (stage != 1 && stage != 2) {
        for (int i = 0; i < 32; ++i) ALG_FUZZ_CHECK(out[i] == 0.0);
        ALG_FUZZ_CHECK(std::memcmp(s1, filt1_zf_sleep, sizeof s1) == 0 && std::memcmp(s2, filt2_zf_s, sizeof s2) == 0);
    }
    // These steps also work on global state left by earlier operations, so their behaviour depends
    // on what ran before. No result is checked.
    eeg_filter_module_s(block);
    signal_quality_module_s(block);
    poor_signal_detect_s();
    spindle_feature(block, 16);
    spindle_recognize();
    poor_signal_detect();

    // EEG_process with any block count but 29 leaves the working state.
    const int counts[] = {29, 0, -1, 28, 30, 58, INT_MAX, INT_MIN};
    // Only the first count is the valid one. 58 is the size of both channels together, an easy
    // mistake for a caller to make.
    const int n = counts[in.u8() % 8];
    static double raw[2 * ALG_RING], f1[2 * ALG_RING];
    std::memcpy(raw, g_data_raw, sizeof raw);
    std::memcpy(f1, g_data_filt1, sizeof f1);
    double band[20], corr = -7.0;
    // -7 marks outputs not yet written; for a wrong count corr must still hold it afterwards, and
    // both result flags must be 0.
    for (double &b : band) b = -7.0;
    EEG_process(block, n, band, &corr);
    if (n != 29) {
        ALG_FUZZ_CHECK(cfg.step_done == 0 && cfg.result_valid == 0 && corr == -7.0);
        ALG_FUZZ_CHECK(std::memcmp(raw, g_data_raw, sizeof raw) == 0 && std::memcmp(f1, g_data_filt1, sizeof f1) == 0);
    }

    // Fixed-size kernels of both spectra.
    std::vector<double> w;
    // Two channels of 512 values, the second starting at two + 512.
    double *two = series(in, 1024, w);
    (void)cal_corr(two);
    const double rms = cal_rms(two);
    ALG_FUZZ_CHECK(!(rms < 0.0));
    double *moduli = exact<double>(1024);
    alg_fft(two, moduli);
    // 129 is 256 / 2 + 1, the number of one-sided bins of a 256-point segment.
    double *pxx = exact<double>(129), *pxy = exact<double>(129), *coh = exact<double>(129);
    pwelch_fun(two, pxx);
    cpsd_fun(two, two + 512, pxy);
    mscohere_fun(two, two + 512, coh);
    double b1, b2, b3, b4, b5;
    freq_coh_cal(coh, &b1, &b2, &b3, &b4, &b5);
    double *seg = exact<double>(256), *re = exact<double>(256), *im = exact<double>(256);
    std::memcpy(seg, two, sizeof(double) * 256);
    alg_fft_cpsd(seg, re, im);
    // seg is loaded again so that the second transform starts from the same 256 values, whatever
    // the first left in it.
    std::memcpy(seg, two, sizeof(double) * 256);
    alg_fft_s(seg);
    alg_fft_sleep_s(two);
    for (double *p : {moduli, pxx, pxy, coh, seg, re, im, two}) std::free(p);

    // The handle interface with NULL, and the code names.
    const alg_result_t none = alg_headband_process(nullptr, block);
    ALG_FUZZ_CHECK(none.step_done == 0 && none.result_valid == 0);
    ALG_FUZZ_CHECK(alg_sleep_process(nullptr, block) == 0);
    alg_headband_reset(nullptr);
    alg_headband_save(nullptr, nullptr, nullptr, nullptr);
    alg_headband_load(nullptr, nullptr, nullptr, nullptr);
    alg_sleep_reset(nullptr);
    alg_sleep_save(nullptr, nullptr, nullptr);
    const int code = static_cast<int>(in.u8()) - 3;
    // The code runs from -3 to 252 and the second argument from -1 to 2; each combination must
    // give a non-empty name.
    const char *name = alg_signal_code_name(code, in.u8() % 4 - 1);
    ALG_FUZZ_CHECK(name != nullptr && name[0] != '\0');
    ALG_FUZZ_CHECK(alg_version() != nullptr);
    std::free(out);
    std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    int ops = 0;
    // At most four operations per input bound its running time. Once the bytes run out, an
    // operation already started goes on with zeros and the loop then ends. Global filter and ring
    // state carries over between operations.
    while (!in.empty() && ops++ < 4) {
        switch (in.u8() % 8) {
        case 7: parts(in); break;
        case 0: fft(in); break;
        case 1: detect(in); break;
        case 2: statistics(in); break;
        case 3: analysis_window(in); break;
        case 4: coherence(in); break;
        case 5: sections(in); break;
        default: reports(in); break;
        }
    }
    return 0;
}
