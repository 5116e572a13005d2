// alg_algorithm._core: the compiled half of the Python package.
//
// Every function here moves samples between NumPy arrays and the library's
// C records and calls the library; none computes anything of its own on a
// result (a row's time_s is its sample number over the rate, nothing more).
// The pure-Python layer validates types, units and values and gives the
// messages; this layer checks shapes and sizes once more before every call,
// so that no call through it can make the library read or write outside an
// array, whatever it is given.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alg_algorithm.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

constexpr int kRate = ALG_RATE_HZ;
constexpr int kCoherenceWindow = 512;
constexpr int kRadarBaselineStart = 59;  // the radar baseline is values 59..178
constexpr int kRadarBaselineLength = 120;
constexpr int kRadarMinimum = kRadarBaselineStart + kRadarBaselineLength;
// The library's counts are ints: longer inputs cannot be described to it.
constexpr py::ssize_t kMaxCount = INT_MAX;

std::string shape_text(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A (2, n) two-channel array: channel 0 at [0, n), channel 1 at [n, 2n).
py::ssize_t two_channel_length(const Array &x, const char *what) {
    if (x.ndim() != 2 || x.shape(0) != 2)
        throw py::value_error(std::string(what) + ": expected shape (2, n), found " + shape_text(x));
    if (x.shape(1) > kMaxCount) throw py::value_error(std::string(what) + ": too many samples for the library");
    return x.shape(1);
}

int series_length(const Array &x, const char *what, py::ssize_t minimum = 1) {
    if (x.ndim() != 1) throw py::value_error(std::string(what) + ": expected a 1-D series, found shape " + shape_text(x));
    if (x.shape(0) > kMaxCount) throw py::value_error(std::string(what) + ": series too long for the library");
    if (x.shape(0) < minimum)
        throw py::value_error(std::string(what) + ": expected at least " + std::to_string(minimum) +
                              " values, found " + std::to_string(x.shape(0)));
    return static_cast<int>(x.shape(0));
}

template <class T>
py::array_t<T> to_numpy(const std::vector<T> &v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(T));
    return out;
}

template <class T>
py::array_t<T> to_numpy(const T *p, py::ssize_t n) {
    py::array_t<T> out(std::max<py::ssize_t>(n, 0));
    if (n > 0 && p) std::memcpy(out.mutable_data(), p, static_cast<size_t>(n) * sizeof(T));
    return out;
}

// ------------------------------------------------------------- coherence

struct CoherenceRow {
    int64_t sample;   // first sample of the window
    double time_s;
    double coherence; // the library's 4-8 Hz coherence
    double coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45;
};

py::array_t<CoherenceRow> coherence(const Array &x, long long hop) {
    const py::ssize_t n = two_channel_length(x, "samples");
    if (hop < 1 || hop > kMaxCount) throw py::value_error("hop: expected 1 .. 2**31 - 1 samples, found " + std::to_string(hop));
    if (n < kCoherenceWindow)
        throw py::value_error("samples: expected at least one window of 512 samples, found " + std::to_string(n));
    const py::ssize_t windows = (n - kCoherenceWindow) / hop + 1;
    py::array_t<CoherenceRow> out(windows);
    CoherenceRow *rows = out.mutable_data();
    const double *ch0 = x.data(), *ch1 = x.data() + n;
    {
        py::gil_scoped_release unlocked;
        double both[2 * kCoherenceWindow];
        double spectrum[129];
        for (py::ssize_t w = 0; w < windows; ++w) {
            CoherenceRow &r = rows[w];
            const py::ssize_t at = w * hop;
            std::memcpy(both, ch0 + at, kCoherenceWindow * sizeof(double));
            std::memcpy(both + kCoherenceWindow, ch1 + at, kCoherenceWindow * sizeof(double));
            r.sample = at;
            r.time_s = static_cast<double>(at) / kRate;
            r.coherence = get_alg_coherence(both, kCoherenceWindow);
            mscohere_fun(both, both + kCoherenceWindow, spectrum);
            freq_coh_cal(spectrum, &r.coh_1_4, &r.coh_4_8, &r.coh_8_13, &r.coh_13_37, &r.coh_37_45);
        }
    }
    return out;
}

// --------------------------------------------------------------- reports

py::dict focus(const Array &x, int type) {
    const int n = series_length(x, "series");
    if (type != 0 && type != 2 && type != 3 && type != 4)
        throw py::value_error("kind: expected type 0, 2, 3 or 4, found " + std::to_string(type));
    std::vector<double> scores(static_cast<size_t>(n), 0.0);
    double mean = 0.0, max = 0.0;
    int rank = 0;
    const focus_report_t r = focus_score_calculate(x.data(), n, scores.data(), &mean, &max, &rank, type);
    py::dict d;
    d["mean"] = r.mean;
    d["max"] = r.max;
    d["rank"] = r.rank;
    d["scores"] = to_numpy(scores);
    return d;
}

py::dict radar(const Array &x) {
    const int n = series_length(x, "series", kRadarMinimum);
    std::vector<double> s(x.data(), x.data() + n);
    // A baseline without spread after outlier cleaning leaves every score a
    // division by zero: refuse it rather than return meaningless figures.
    std::vector<double> cleaned = s;
    outlier_pro(cleaned.data(), n);
    if (rader_cal_std(cleaned.data() + kRadarBaselineStart, kRadarBaselineLength) == 0.0)
        throw py::value_error("series: the radar baseline (values 59-178) has no spread after outlier cleaning, "
                              "so every score would be a division by zero");
    radar_scores_t r{};
    rader_map(s.data(), n, &r);
    py::dict d;
    d["spread_score"] = r.spread_score;
    d["low_share_score"] = r.low_share_score;
    d["trend_score"] = r.trend_score;
    d["peak_score"] = r.peak_score;
    d["mean_score"] = r.mean_score;
    return d;
}

py::dict mindfulness(const Array &x) {
    const int n = series_length(x, "series");
    const mindfulness_score_t r = getMindfulnessScore(x.data(), n);
    py::dict d;
    d["stability"] = r.stability;
    d["potential"] = r.potential;
    d["percent"] = r.percent;
    d["score"] = r.score;
    return d;
}

py::array_t<double> smooth(const Array &x) {
    const int n = series_length(x, "series");
    std::vector<double> s(x.data(), x.data() + n), y(static_cast<size_t>(n), 0.0);
    smooth_pro(s.data(), n, y.data());
    return to_numpy(y);
}

py::array_t<double> quantize(const Array &x, double upper, double lower) {
    const int n = series_length(x, "series");
    if (!(upper != lower)) throw py::value_error("upper and lower: expected two different values, found both " + std::to_string(upper));
    std::vector<double> out(static_cast<size_t>(n), 0.0);
    quantization_algorithm(x.data(), n, upper, lower, out.data());
    return to_numpy(out);
}

// ---------------------------------------------------------------- frames

py::dict frame_dict(const frame_data_t &f) {
    const int n = std::clamp(f.sample_count, 0, 50);
    py::array_t<double> samples({2, n});
    py::array_t<bool> flags({2, n});
    double *s = samples.mutable_data();
    bool *fl = flags.mutable_data();
    for (int i = 0; i < n; ++i) {
        s[i] = f.ch0[i];
        s[n + i] = f.ch1[i];
        fl[i] = f.ch0_flag[i] != 0;
        fl[n + i] = f.ch1_flag[i] != 0;
    }
    py::dict d;
    d["valid"] = f.valid != 0;
    d["frame_type"] = f.frame_type;
    d["sample_count"] = f.sample_count;
    d["samples"] = samples;
    d["flags"] = flags;
    d["has_marker"] = f.has_marker != 0;
    d["marker_index"] = f.marker_index;
    d["marker_value"] = f.marker_value;
    return d;
}

std::string checked_text(const py::bytes &text) {
    std::string s = text;
    if (s.find('\0') != std::string::npos) throw py::value_error("text: expected hexadecimal digits, found a NUL character");
    return s;
}

py::dict parse_frame(const py::bytes &text) { return frame_dict(Split_data_frame(checked_text(text).c_str())); }

bool is_hex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A text file of frames, one per line ('#' comments and blank lines skipped).
// Invalid frames are skipped and counted, or with strict the first one is an
// error naming its line.  A frame's marker is placed after the sample packets
// that precede it in the frame.
py::dict parse_frames(const py::bytes &data_bytes, bool strict) {
    const std::string data = data_bytes;
    std::vector<double> ch0, ch1;
    std::vector<uint8_t> f0, f1;
    std::vector<int64_t> marker_sample;
    std::vector<int64_t> marker_value;
    std::vector<std::string> notes;
    long long total = 0, invalid = 0, lost = 0, line_no = 0;
    std::string text;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        const std::string_view line = trim(std::string_view(data).substr(pos, end - pos));
        pos = end + 1;
        ++line_no;
        if (line.empty() || line.front() == '#') continue;
        ++total;
        std::string reason;
        frame_data_t f{};
        if (!is_hex(line)) {
            reason = "holds a character that is not a hexadecimal digit";
        } else {
            text.assign(line);
            f = Split_data_frame(text.c_str());
            if (!f.valid) {
                if (text.size() < 6)
                    reason = "is shorter than a frame header (6 hexadecimal digits)";
                else
                    reason = "has " + std::to_string(text.size()) + " digits but its length byte says " +
                             std::to_string(strToInt(text[2], text[3])) + " bytes: truncated or damaged";
            }
        }
        if (!reason.empty()) {
            if (strict) throw py::value_error("line " + std::to_string(line_no) + ": invalid frame: the line " + reason);
            ++invalid;
            if (notes.size() < 5) notes.push_back("line " + std::to_string(line_no) + ": " + reason);
            continue;
        }
        if (f.has_marker) {
            int before = 0, markers = 0;
            const int packets = static_cast<int>((text.size() - 6) / 16);
            for (int r = 0; r < packets; ++r) {
                if (strToInt(text[16 * r + 4], text[16 * r + 5]) == 0x80) {
                    ++markers;
                    if (r < f.marker_index) ++before;
                }
            }
            lost += markers - 1;
            marker_sample.push_back(static_cast<int64_t>(ch0.size()) + (f.marker_index - before));
            marker_value.push_back(f.marker_value);
        }
        const int n = std::clamp(f.sample_count, 0, 50);
        for (int s = 0; s < n; ++s) {
            ch0.push_back(f.ch0[s]);
            ch1.push_back(f.ch1[s]);
            f0.push_back(f.ch0_flag[s] != 0);
            f1.push_back(f.ch1_flag[s] != 0);
        }
    }
    const py::ssize_t n = static_cast<py::ssize_t>(ch0.size());
    py::array_t<double> samples({static_cast<py::ssize_t>(2), n});
    py::array_t<bool> flags({static_cast<py::ssize_t>(2), n});
    if (n > 0) {
        std::memcpy(samples.mutable_data(), ch0.data(), ch0.size() * sizeof(double));
        std::memcpy(samples.mutable_data() + n, ch1.data(), ch1.size() * sizeof(double));
        for (py::ssize_t i = 0; i < n; ++i) {
            flags.mutable_data()[i] = f0[static_cast<size_t>(i)] != 0;
            flags.mutable_data()[n + i] = f1[static_cast<size_t>(i)] != 0;
        }
    }
    py::dict d;
    d["samples"] = samples;
    d["flags"] = flags;
    d["marker_sample"] = to_numpy(marker_sample);
    d["marker_value"] = to_numpy(marker_value);
    d["frames_total"] = total;
    d["frames_invalid"] = invalid;
    d["invalid_notes"] = notes;
    d["markers_lost"] = lost;
    return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of alg_algorithm (use the functions of the package itself).";
    PYBIND11_NUMPY_DTYPE(CoherenceRow, sample, time_s, coherence, coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45);

    m.attr("RATE_HZ") = kRate;
    m.attr("BLOCK") = ALG_BLOCK;
    m.attr("SLEEP_BLOCK") = ALG_SLEEP_BLOCK;
    m.attr("NFFT") = ALG_NFFT;

    m.def("coherence_dtype", [] { return py::dtype::of<CoherenceRow>(); });
    m.def("coherence", &coherence, py::arg("samples"), py::arg("hop"));
    m.def("focus", &focus, py::arg("series"), py::arg("type"));
    m.def("radar", &radar, py::arg("series"));
    m.def("mindfulness", &mindfulness, py::arg("series"));
    m.def("smooth", &smooth, py::arg("series"));
    m.def("quantize", &quantize, py::arg("series"), py::arg("upper"), py::arg("lower"));
    m.def("parse_frame", &parse_frame, py::arg("text"));
    m.def("parse_frames", &parse_frames, py::arg("data"), py::arg("strict"));
}
