// Spindle features of the sleep path: the per-block spindle-band RMS and its
// threshold, and, every 16 blocks, the 20-45 Hz power of channel 0 with the
// sleep-onset search over its six-minute history.
//
// Onset criteria, over the 360 smoothed powers split into an older and a
// newer half of 180 steps each:
//  - drop: the 20th percentile of the older half lies above the 80th
//    percentile of the newer half, and the older half varies more;
//  - steady: the older half's standard deviation is positive and below 0.015.
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"

namespace {

constexpr int kBlock = ALG_SLEEP_BLOCK;
constexpr int kBuffer = 512;              // retained samples per channel
constexpr int kRmsWindow = 25;            // newest 100 ms of the spindle band
constexpr int kRmsHistory = 1875;         // one RMS per block, 120 s
constexpr double kThresholdFactor = 1.5;  // threshold = 1.5 x median RMS
constexpr int kStepBlocks = 16;           // blocks per power step (256 samples)
constexpr int kNfft = 512;
constexpr int kLog2Nfft = 9;
// The single-precision value of 1.586 widened to double: the Hamming window's
// power correction used by the sleep and coherence spectra.
constexpr double kWindowCorrection = 1.5859999656677246;
constexpr int kFirstBin = 41;             // 41 x 250/512 = 20.0 Hz
constexpr int kLastBin = 93;              // 93 x 250/512 = 45.4 Hz
constexpr double kPowerLimit = 1.0;       // larger band powers are artifacts
constexpr int kRecent = 11;               // powers smoothed by their median
constexpr int kHistory = 360;             // smoothed powers, six minutes
constexpr int kHalf = kHistory / 2;
constexpr int kPrctileCount = 180;        // values prctile_c works on
constexpr double kSteadyLimit = 0.015;

// Moves every element one place towards the front and appends v.
void push_back(double *history, int count, double v) {
    std::memmove(history, history + 1, sizeof(double) * static_cast<size_t>(count - 1));
    history[count - 1] = v;
}

// One-sided power spectral density of the 20-45 Hz bins of channel 0's
// stage-1 window, averaged over the 53 bins.
double band_power_20_45() {
    double x[kNfft];
    std::memcpy(x, g_data_filt1_s, sizeof x);
    alg_fft_sleep_s(x);
    double sum = 0.0;
    for (int i = kFirstBin; i <= kLastBin; ++i) {
        const double p = (x[i] * x[i] + x[i] * x[i]) / 512 / 250;
        sum = sum + p;
    }
    return sum / 53.0;
}

// Tests both onset criteria on a full power history.
void search_onset() {
    spindle_state_t &s = cfg_spindle;
    const double *older = s.hf_history;
    const double *newer = s.hf_history + kHalf;

    const double p20 = prctile_c(older, 20);
    const double p80 = prctile_c(newer, 80);
    const double s_old = cal_std_s(older, kHalf);
    const double s_new = cal_std_s(newer, kHalf);
    if (p20 > p80 && s_old > s_new) s.drop_onset_value = s.hf_history[kHalf - 1];

    s.older_half_std = s_old;
    if (0.0 < s.older_half_std && s.older_half_std < kSteadyLimit) {
        s.steady_onset_value = s.older_half_std;
    }
}

}  // namespace

extern "C" {

// Symmetric 512-point Hamming window 0.54 - 0.46 cos(2 pi n / 511), each value
// rounded to 6 decimals.
const double window_s[512] = {
    0.080000, 0.080035, 0.080139, 0.080313, 0.080556, 0.080869, 0.081251, 0.081703,
    0.082224, 0.082814, 0.083473, 0.084201, 0.084998, 0.085864, 0.086799, 0.087802,
    0.088873, 0.090013, 0.091221, 0.092496, 0.093839, 0.095250, 0.096728, 0.098273,
    0.099884, 0.101563, 0.103307, 0.105118, 0.106994, 0.108936, 0.110943, 0.113014,
    0.115151, 0.117351, 0.119616, 0.121944, 0.124335, 0.126789, 0.129306, 0.131884,
    0.134525, 0.137226, 0.139989, 0.142812, 0.145695, 0.148638, 0.151639, 0.154700,
    0.157819, 0.160995, 0.164229, 0.167520, 0.170867, 0.174270, 0.177728, 0.181241,
    0.184808, 0.188429, 0.192103, 0.195829, 0.199608, 0.203438, 0.207319, 0.211250,
    0.215231, 0.219261, 0.223340, 0.227466, 0.231640, 0.235860, 0.240126, 0.244438,
    0.248794, 0.253195, 0.257638, 0.262125, 0.266653, 0.271223, 0.275833, 0.280483,
    0.285173, 0.289901, 0.294667, 0.299470, 0.304309, 0.309184, 0.314094, 0.319038,
    0.324015, 0.329025, 0.334067, 0.339140, 0.344244, 0.349377, 0.354539, 0.359729,
    0.364946, 0.370190, 0.375459, 0.380753, 0.386071, 0.391413, 0.396777, 0.402162,
    0.407569, 0.412995, 0.418441, 0.423905, 0.429387, 0.434885, 0.440399, 0.445929,
    0.451472, 0.457029, 0.462599, 0.468180, 0.473772, 0.479374, 0.484985, 0.490605,
    0.496232, 0.501865, 0.507505, 0.513149, 0.518797, 0.524449, 0.530103, 0.535758,
    0.541414, 0.547070, 0.552725, 0.558377, 0.564027, 0.569674, 0.575316, 0.580952,
    0.586583, 0.592206, 0.597822, 0.603428, 0.609025, 0.614612, 0.620188, 0.625751,
    0.631301, 0.636838, 0.642360, 0.647866, 0.653356, 0.658829, 0.664284, 0.669720,
    0.675137, 0.680533, 0.685908, 0.691261, 0.696591, 0.701897, 0.707179, 0.712436,
    0.717666, 0.722870, 0.728046, 0.733193, 0.738312, 0.743400, 0.748458, 0.753484,
    0.758477, 0.763438, 0.768365, 0.773258, 0.778115, 0.782936, 0.787721, 0.792468,
    0.797177, 0.801847, 0.806477, 0.811067, 0.815616, 0.820124, 0.824589, 0.829011,
    0.833389, 0.837723, 0.842012, 0.846256, 0.850453, 0.854603, 0.858705, 0.862760,
    0.866765, 0.870722, 0.874628, 0.878483, 0.882288, 0.886040, 0.889741, 0.893388,
    0.896982, 0.900522, 0.904008, 0.907439, 0.910813, 0.914132, 0.917395, 0.920600,
    0.923748, 0.926838, 0.929869, 0.932841, 0.935754, 0.938607, 0.941400, 0.944132,
    0.946803, 0.949413, 0.951960, 0.954446, 0.956868, 0.959228, 0.961524, 0.963757,
    0.965925, 0.968029, 0.970069, 0.972043, 0.973952, 0.975796, 0.977573, 0.979285,
    0.980930, 0.982508, 0.984019, 0.985464, 0.986841, 0.988150, 0.989392, 0.990565,
    0.991671, 0.992708, 0.993677, 0.994577, 0.995409, 0.996172, 0.996865, 0.997490,
    0.998045, 0.998532, 0.998949, 0.999296, 0.999574, 0.999783, 0.999922, 0.999991,
    0.999991, 0.999922, 0.999783, 0.999574, 0.999296, 0.998949, 0.998532, 0.998045,
    0.997490, 0.996865, 0.996172, 0.995409, 0.994577, 0.993677, 0.992708, 0.991671,
    0.990565, 0.989392, 0.988150, 0.986841, 0.985464, 0.984019, 0.982508, 0.980930,
    0.979285, 0.977573, 0.975796, 0.973952, 0.972043, 0.970069, 0.968029, 0.965925,
    0.963757, 0.961524, 0.959228, 0.956868, 0.954446, 0.951960, 0.949413, 0.946803,
    0.944132, 0.941400, 0.938607, 0.935754, 0.932841, 0.929869, 0.926838, 0.923748,
    0.920600, 0.917395, 0.914132, 0.910813, 0.907439, 0.904008, 0.900522, 0.896982,
    0.893388, 0.889741, 0.886040, 0.882288, 0.878483, 0.874628, 0.870722, 0.866765,
    0.862760, 0.858705, 0.854603, 0.850453, 0.846256, 0.842012, 0.837723, 0.833389,
    0.829011, 0.824589, 0.820124, 0.815616, 0.811067, 0.806477, 0.801847, 0.797177,
    0.792468, 0.787721, 0.782936, 0.778115, 0.773258, 0.768365, 0.763438, 0.758477,
    0.753484, 0.748458, 0.743400, 0.738312, 0.733193, 0.728046, 0.722870, 0.717666,
    0.712436, 0.707179, 0.701897, 0.696591, 0.691261, 0.685908, 0.680533, 0.675137,
    0.669720, 0.664284, 0.658829, 0.653356, 0.647866, 0.642360, 0.636838, 0.631301,
    0.625751, 0.620188, 0.614612, 0.609025, 0.603428, 0.597822, 0.592206, 0.586583,
    0.580952, 0.575316, 0.569674, 0.564027, 0.558377, 0.552725, 0.547070, 0.541414,
    0.535758, 0.530103, 0.524449, 0.518797, 0.513149, 0.507505, 0.501865, 0.496232,
    0.490605, 0.484985, 0.479374, 0.473772, 0.468180, 0.462599, 0.457029, 0.451472,
    0.445929, 0.440399, 0.434885, 0.429387, 0.423905, 0.418441, 0.412995, 0.407569,
    0.402162, 0.396777, 0.391413, 0.386071, 0.380753, 0.375459, 0.370190, 0.364946,
    0.359729, 0.354539, 0.349377, 0.344244, 0.339140, 0.334067, 0.329025, 0.324015,
    0.319038, 0.314094, 0.309184, 0.304309, 0.299470, 0.294667, 0.289901, 0.285173,
    0.280483, 0.275833, 0.271223, 0.266653, 0.262125, 0.257638, 0.253195, 0.248794,
    0.244438, 0.240126, 0.235860, 0.231640, 0.227466, 0.223340, 0.219261, 0.215231,
    0.211250, 0.207319, 0.203438, 0.199608, 0.195829, 0.192103, 0.188429, 0.184808,
    0.181241, 0.177728, 0.174270, 0.170867, 0.167520, 0.164229, 0.160995, 0.157819,
    0.154700, 0.151639, 0.148638, 0.145695, 0.142812, 0.139989, 0.137226, 0.134525,
    0.131884, 0.129306, 0.126789, 0.124335, 0.121944, 0.119616, 0.117351, 0.115151,
    0.113014, 0.110943, 0.108936, 0.106994, 0.105118, 0.103307, 0.101563, 0.099884,
    0.098273, 0.096728, 0.095250, 0.093839, 0.092496, 0.091221, 0.090013, 0.088873,
    0.087802, 0.086799, 0.085864, 0.084998, 0.084201, 0.083473, 0.082814, 0.082224,
    0.081703, 0.081251, 0.080869, 0.080556, 0.080313, 0.080139, 0.080035, 0.080000,
};

void alg_fft_sleep_s(double *x) {
    double re[kNfft];
    double im[kNfft];
    double out_re[kNfft];
    double out_im[kNfft];
    for (int i = 0; i < kNfft; ++i) {
        re[i] = (x[i] * window_s[i]) * kWindowCorrection;
        im[i] = 0.0;
    }
    kfft_sleep_s(re, im, kNfft, kLog2Nfft, out_re, out_im);
    std::memcpy(x, re, sizeof re);  // the FFT leaves the moduli in re
}

double cal_rms_s(const double *x, int n) {
    if (n <= 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i] * x[i];
    return std::sqrt(sum / n);
}

// Bubble sort.  Every comparison is a plain '>' on two neighbours, so the
// result is defined for any input: no comparison with a NaN swaps, a NaN
// stays where it is and the stretches between NaNs are each sorted.
void sort_ascend_s(double *x, int n) {
    for (int i = 0; i <= n - 2; ++i) {
        for (int j = 0; j <= n - 2 - i; ++j) {
            // Written as a select rather than a branch (same outcome, and
            // no misprediction on unsorted data).
            const double a = x[j];
            const double b = x[j + 1];
            const bool swap = a > b;
            x[j] = swap ? b : a;
            x[j + 1] = swap ? a : b;
        }
    }
}

double prctile_c(const double *x, int p) {
    int rank;
    if (p == 20) {
        rank = 35;
    } else if (p == 80) {
        rank = 143;
    } else {
        return -1.0;
    }
    double copy[kPrctileCount];
    std::memcpy(copy, x, sizeof copy);
    sort_ascend_s(copy, kPrctileCount);
    return copy[rank];
}

void spindle_feature(const double *block, int len) {
    (void)len;  // the block length is fixed at 16
    sleep_cfg_t &c = cfg_s;
    spindle_state_t &s = cfg_spindle;

    c.step_done = 0;
    eeg_filter_module_s(block);
    signal_quality_module_s(block);
    poor_signal_detect_s();
    c.bad_signal = (c.artifact_flag != 0 || c.amplitude_flag != 0) ? 1 : 0;

    // A bad block repeats the newest RMS value and keeps current_rms.
    const double newest = s.rms_history[kRmsHistory - 1];
    push_back(s.rms_history, kRmsHistory, newest);
    if (c.bad_signal == 0) {
        s.current_rms = cal_rms_s(g_data_filt2_s + (kBuffer - kRmsWindow), kRmsWindow);
        s.rms_history[kRmsHistory - 1] = s.current_rms;
    }

    // The threshold follows once the RMS history is full, in the block after
    // each 16-block step.
    if (s.rms_history[0] != 0.0 && c.block_count == 0) {
        s.rms_threshold = kThresholdFactor * median_s(s.rms_history, kRmsHistory);
    }

    c.block_count += 1;
    if (c.block_count < kStepBlocks) return;
    c.block_count -= kStepBlocks;
    c.step_done = 1;

    // Once an onset is on record the power step rests until reset_sleep.
    if (s.drop_onset_value != 0.0 || s.steady_onset_value != 0.0) return;

    const double hf = band_power_20_45();
    if (hf > kPowerLimit) {
        c.amplitude_flag = 1;
        c.amplitude_hold = 0;
        c.artifact_flag = 1;
        c.artifact_hold = 0;
    }

    push_back(s.hf_recent, kRecent, hf);
    s.hf_smoothed = (s.hf_recent[0] == 0.0) ? hf : median_s(s.hf_recent, kRecent);
    push_back(s.hf_history, kHistory, s.hf_smoothed);
    if (s.hf_history[0] == 0.0) return;  // history not yet full

    search_onset();
}

}  // extern "C"
