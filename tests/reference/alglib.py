"""ctypes access to the built library for the reference comparisons and the
tests of the alg tool.

The library path comes from ALG_LIBRARY (set by CTest).  The records below
mirror those of include/alg_algorithm.h field for field, and every function
the tests call gets its result and argument types here, once, when the
library is loaded.  Loading waits for the first use of `lib` (or load()), so
a module may import the records and helpers without loading the library: the
tool tests of a sanitizer build never load it into Python.  Helpers turn
NumPy arrays into C double/int/float pointers and back.
"""
import ctypes
import math
import os
import sys

import numpy as np

c_double_p = ctypes.POINTER(ctypes.c_double)
c_int_p = ctypes.POINTER(ctypes.c_int)
c_float_p = ctypes.POINTER(ctypes.c_float)

_int, _double, _float = ctypes.c_int, ctypes.c_double, ctypes.c_float

# ---------------------------------------------------------------- records


class AlgCfg(ctypes.Structure):  # alg_cfg_t
    _fields_ = [("result_valid", _int), ("step_done", _int), ("signal_code", _int * 2),
                ("band_rel", _double * 20), ("amplitude_flag", _int), ("amplitude_hold", _int)]


class TimeStep(ctypes.Structure):  # time_step_t
    _fields_ = [(n, _int) for n in ("first_step", "step", "count", "nfft", "first_pending")]


class DeviceStore(ctypes.Structure):  # device_store_t (ALG_RING = 541)
    _fields_ = [("filt1_zf", _double * 36), ("filt2_zf", _double * 8), ("data_raw", _double * (2 * 541)),
                ("data_filt1", _double * (2 * 541)), ("data_filt2", _double * (2 * 541))]


RESULT_INDICES = ("tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast",
                  "log_slow_fast_2", "alpha", "beta", "theta", "delta", "gamma")


class AlgResult(ctypes.Structure):  # alg_result_t
    _fields_ = [(n, _double) for n in RESULT_INDICES] + [
        ("result_valid", _int), ("signal_code", _int * 2), ("step_done", _int)]


class FocusReport(ctypes.Structure):  # focus_report_t
    _fields_ = [("mean", _double), ("max", _double), ("rank", _int)]


class TbrResult(ctypes.Structure):  # tbr_result_t
    _fields_ = [("low_percent", _int), ("has_invalid", _int), ("curve", c_double_p), ("valid_flags", c_int_p),
                ("invalid_count", _int), ("above_count", _int), ("between_count", _int), ("below_count", _int),
                ("invalid_total", _int), ("max_value", _double), ("min_value", _double),
                ("down_index", c_int_p), ("down_count", _int), ("up_index", c_int_p), ("up_count", _int),
                ("upper", _double), ("lower", _double)]


class TbrSummary(ctypes.Structure):  # tbr_summary_t
    _fields_ = [(n, _int) for n in ("low_percent", "mapped_mean", "mean_shift_score", "spread_score",
                                    "steady_flag")]


class TbrOutput(ctypes.Structure):  # tbr_output_t
    _fields_ = [("reserved", _int), ("has_invalid", _int), ("invalid_count", _int), ("above_count", _int),
                ("between_count", _int), ("below_count", _int), ("max_value", _float), ("min_value", _float),
                ("wave", c_float_p), ("length", _int), ("rise_index", c_int_p), ("rise_count", _int),
                ("fall_index", c_int_p), ("fall_count", _int)]


class RadarScores(ctypes.Structure):  # radar_scores_t
    _fields_ = [(n, _int) for n in ("spread_score", "low_share_score", "trend_score", "peak_score", "mean_score")]


class SleepCfg(ctypes.Structure):  # sleep_cfg_t
    _fields_ = [(n, _int) for n in ("step_done", "block_count", "artifact_flag", "artifact_hold",
                                    "amplitude_flag", "amplitude_hold", "bad_signal")]


class SpindleState(ctypes.Structure):  # spindle_state_t
    _fields_ = [("drop_onset_time", _double), ("drop_onset_value", _double),
                ("steady_onset_time", _double), ("steady_onset_value", _double),
                ("onset_index", _int), ("spindle_end", _int * 6), ("hf_history", _double * 360),
                ("hf_recent", _double * 11), ("current_rms", _double), ("rms_history", _double * 1875),
                ("spindle_start", _int), ("rms_threshold", _double), ("sleep_confirm_index", _int),
                ("older_half_std", _double), ("hf_smoothed", _double)]


class MindfulnessScore(ctypes.Structure):  # mindfulness_score_t
    _fields_ = [("stability", _int), ("potential", _double), ("percent", _double), ("score", _int)]


class FrameData(ctypes.Structure):  # frame_data_t
    _fields_ = [("valid", _int), ("frame_type", _int), ("sample_count", _int),
                ("ch0", _double * 50), ("ch0_flag", _int * 50), ("ch1", _double * 50), ("ch1_flag", _int * 50),
                ("has_marker", _int), ("marker_index", _int), ("marker_value", _int)]


# -------------------------------------------------------------- functions

_D, _I, _F = c_double_p, c_int_p, c_float_p
_KFFT = (None, [_D, _D, _int, _int, _D, _D])
_SERIES = [_D, _int]  # (const double *x, int n)

# alg_read_samples_fn: (context, first, count, ch0, ch1) -> 0 on success.
READ_SAMPLES = ctypes.CFUNCTYPE(_int, ctypes.c_void_p, ctypes.c_longlong, ctypes.c_longlong,
                                ctypes.POINTER(_double), ctypes.POINTER(_double))

SIGNATURES = {
    # device slots and the real-time path
    "initAll": (None, []),
    "add_device": (_int, [ctypes.c_char_p]),
    "delete_device": (_int, [ctypes.c_char_p]),
    "get_algorithm_result": (AlgResult, [_D, _int]),
    "eeg_detect": (_int, _SERIES),
    "sqd_fft": (None, [_D, _int, _I, _I, _D]),
    "max3": (_int, [_D]),
    # filtering, FFT, spectrum and channel statistics
    "sosfilt": (None, [_D, _D, _D, _D, _int]),
    "alg_preprocess": (None, [_D, _D, _int]),
    "kfft": _KFFT,
    "kfft_s": _KFFT,
    "kfft_sleep_s": _KFFT,
    "alg_fft": (None, [_D, _D]),
    "cfg_pxx_range": (None, [_I]),
    "alg_spectrum": (None, [_D] * 5),
    "cal_std": (None, [_D, _int, _D]),
    "cal_corr": (_double, [_D]),
    "cal_rms": (_double, [_D]),
    # index maps, percent maps, focus report, smoothing and quantization
    "getEquation": (_int, [_D, _D, _double]),
    "mapStress": (_int, [_double]),
    "mapFocus": (_int, [_double]),
    "mapFatig": (_int, [_double]),
    "map100_attention": (None, [_D, _int, _D]),
    "map100_fatig": (None, [_D, _int, _D]),
    "map100_stress": (None, [_D, _int, _D]),
    "focus_score_calculate": (FocusReport, [_D, _int, _D, _D, _D, _I, _int]),
    "median": (_double, _SERIES),
    "outlier_pro": (_double, _SERIES),
    "index_smooth": (None, _SERIES),
    "index_report": (None, [_D, _int, _D, _D]),
    "user_rank": (_int, [_double]),
    "smooth_pro": (None, [_D, _int, _D]),
    "quantization_algorithm": (None, [_D, _int, _double, _double, _D]),
    # TBR report, display wave and array smoothing
    "calculate_tbr": (TbrResult, _SERIES),
    "curve_characters": (None, [_D, _int, _I, ctypes.POINTER(TbrResult)]),
    "cal_report": (None, [_D, _int, ctypes.POINTER(TbrSummary)]),
    "tbr_output_wave": (TbrOutput, [_F, _int, _float, _float]),
    "freePoint": (None, []),
    "lowestToSort": (None, [_F, _int]),
    "smooth_array": (None, [_D, _int, _D]),
    "filter_s": (None, [_int, _D, _D, _int, _D, _D]),
    # least-squares fit and radar map
    "polyfit": (None, [_int, _D, _D, _int, _D]),
    "gauss_solve": (None, [_int, _D, _D, _D]),
    "rader_map": (None, [_D, _int, ctypes.POINTER(RadarScores)]),
    "rader_sort": (None, _SERIES),
    "cal_mean": (_double, _SERIES),
    "rader_cal_std": (_double, _SERIES),
    # inter-channel coherence
    "alg_fft_s": (None, [_D]),
    "alg_fft_cpsd": (None, [_D, _D, _D]),
    "pwelch_fun": (None, [_D, _D]),
    "cpsd_fun": (None, [_D, _D, _D]),
    "get_alg_coherence": (_double, [_D, _int]),
    "mscohere_fun": (None, [_D, _D, _D]),
    "freq_coh_cal": (None, [_D] * 6),
    # sleep onset and spindle detection
    "reset_sleep": (None, []),
    "eeg_filter_module_s": (None, [_D]),
    "sosfilt_s": (None, [_D, _D, _D, _D, _int]),
    "eeg_detect_s": (_int, _SERIES),
    "alg_fft_sleep_s": (None, [_D]),
    "cal_rms_s": (_double, _SERIES),
    "cal_std_s": (_double, _SERIES),
    "sort_ascend_s": (None, _SERIES),
    "prctile_c": (_double, [_D, _int]),
    "median_s": (_double, _SERIES),
    "sleep_detect": (_int, [_D]),
    "spindle_recognize": (None, []),
    # mindfulness score
    "getMindfulnessScore": (MindfulnessScore, _SERIES),
    "getMean": (_double, _SERIES),
    "getMax": (_double, _SERIES),
    "getPotential": (_double, _SERIES),
    "getPercent": (_double, _SERIES),
    "getScore": (_int, _SERIES),
    "getStability": (_int, _SERIES),
    # order statistics of recordings read piece by piece
    "alg_median_mad_paged": (_int, [READ_SAMPLES, ctypes.c_void_p, ctypes.c_longlong, _int, _D, _D]),
    # frame parsing
    "Split_data_frame": (FrameData, [ctypes.c_char_p]),
    "strToInt": (_int, [ctypes.c_char, ctypes.c_char]),
    "chartohex": (_int, [ctypes.c_char]),
}

_lib = None


def load():
    """The library, loaded and declared on the first call."""
    global _lib
    if _lib is None:
        path = os.environ.get("ALG_LIBRARY")
        if not path:
            sys.exit("ALG_LIBRARY is not set (run through ctest)")
        loaded = ctypes.CDLL(path)
        for name, (restype, argtypes) in SIGNATURES.items():
            fn = getattr(loaded, name)
            fn.restype = restype
            fn.argtypes = argtypes
        _lib = loaded
    return _lib


def __getattr__(name):
    # `from alglib import lib` loads the library; the records do not.
    if name == "lib":
        return load()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


# The C library's free, for the arrays calculate_tbr hands to its caller.
libc = ctypes.CDLL(None)
libc.free.restype = None
libc.free.argtypes = [ctypes.c_void_p]

# ---------------------------------------------------------------- helpers


def dptr(a):
    """Pointer to a C-contiguous float64 array (the array must stay alive)."""
    assert a.dtype == np.float64 and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_double_p)


def iptr(a):
    assert a.dtype == np.intc and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_int_p)


def fptr(a):
    assert a.dtype == np.float32 and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_float_p)


def table(name, shape, ctype=ctypes.c_double):
    """An exported constant table as a NumPy array copy."""
    count = int(np.prod(shape))
    raw = (ctype * count).in_dll(load(), name)
    return np.array(raw[:], dtype=np.float64 if ctype is ctypes.c_double else np.intc).reshape(shape)


class Checks:
    """Collects failures so one run reports every mismatch, then exits."""

    def __init__(self):
        self.failures = 0
        self.passes = 0

    def check(self, ok, what):
        if ok:
            self.passes += 1
        else:
            self.failures += 1
            print("FAIL:", what)
        return ok

    def finish(self):
        print(f"{self.passes} passed, {self.failures} failed")
        sys.exit(1 if self.failures else 0)


def finish(checks):
    checks.finish()


# ------------------------------------------------ the library's int conversions

INT_MAX = 2**31 - 1
INT_MIN = -(2**31)


def to_int(v):
    """Double to int as the library converts: truncation toward zero, NaN
    gives 0, values beyond the int range saturate."""
    v = float(v)
    if math.isnan(v):
        return 0
    if math.isinf(v):
        return INT_MAX if v > 0 else INT_MIN
    return max(INT_MIN, min(INT_MAX, math.trunc(v)))


def round_to_int(v):
    """Nearest integer with halves away from zero, then as to_int."""
    v = float(v)
    if math.isnan(v) or math.isinf(v):
        return to_int(v)
    f = math.floor(abs(v))
    r = f + 1 if abs(v) - f >= 0.5 else f
    return to_int(r if v >= 0 else -r)
