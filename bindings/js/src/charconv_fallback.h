// Floating-point std::to_chars and std::from_chars for the WebAssembly build.
//
// The C++ library of the Emscripten release we build with (libc++ 14) has
// the integer forms of <charconv> only.  The tool's readers and writers use
// the double forms, so this header (included ahead of those files in the
// WebAssembly build only) supplies them with the behaviour the standard
// specifies, built on the C library's correctly rounded printf and strtod:
//  - to_chars(first, last, v): the shortest digits that read back as v, in
//    fixed or scientific notation, whichever is shorter (fixed on a tie);
//  - to_chars(first, last, v, chars_format::fixed, precision): as printf's
//    "%.*f";
//  - from_chars(first, last, v): an optional '-', then decimal digits with
//    an optional point and exponent, "inf", "infinity" or "nan" (any case);
//    no leading space or '+', no hexadecimal; out of range (overflow or
//    underflow to zero) is errc::result_out_of_range with v unchanged.
#ifndef ALG_JS_CHARCONV_FALLBACK_H
#define ALG_JS_CHARCONV_FALLBACK_H

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace std {

inline to_chars_result to_chars(char *first, char *last, double v) {
    char buf[64];
    int n = 0;
    if (!std::isfinite(v)) {
        n = std::snprintf(buf, sizeof buf, "%s", std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : (v < 0 ? "-inf" : "inf"));
    } else {
        // The fewest significant digits that read back as v.
        char sci[40];
        int p = 1;
        for (; p < 17; ++p) {
            std::snprintf(sci, sizeof sci, "%.*e", p - 1, v);
            if (std::strtod(sci, nullptr) == v) break;
        }
        std::snprintf(sci, sizeof sci, "%.*e", p - 1, v);
        const bool negative = sci[0] == '-';
        const char *m = sci + (negative ? 1 : 0);
        std::string digits;
        const char *e = m;
        for (; *e && *e != 'e'; ++e)
            if (*e != '.') digits.push_back(*e);
        const int exp10 = std::atoi(e + 1);
        const int nd = static_cast<int>(digits.size());
        std::string fixed = negative ? "-" : "";
        if (exp10 >= nd - 1) {
            fixed += digits + std::string(static_cast<size_t>(exp10 - (nd - 1)), '0');
        } else if (exp10 >= 0) {
            fixed += digits.substr(0, static_cast<size_t>(exp10 + 1)) + "." + digits.substr(static_cast<size_t>(exp10 + 1));
        } else {
            fixed += "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
        }
        const std::string scientific = std::string(negative ? "-" : "") + m;
        const std::string &best = fixed.size() <= scientific.size() ? fixed : scientific;
        n = std::snprintf(buf, sizeof buf, "%s", best.c_str());
    }
    if (n < 0 || n > last - first) return {last, errc::value_too_large};
    std::memcpy(first, buf, static_cast<size_t>(n));
    return {first + n, errc()};
}

inline to_chars_result to_chars(char *first, char *last, double v, chars_format fmt, int precision) {
    if (fmt != chars_format::fixed) return {last, errc::invalid_argument};
    const size_t room = static_cast<size_t>(last - first);
    std::string buf(static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", precision, v)) + 1, '\0');
    const int n = std::snprintf(&buf[0], buf.size(), "%.*f", precision, v);
    if (n < 0 || static_cast<size_t>(n) > room) return {last, errc::value_too_large};
    std::memcpy(first, buf.data(), static_cast<size_t>(n));
    return {first + n, errc()};
}

inline from_chars_result from_chars(const char *first, const char *last, double &v) {
    const char *p = first;
    if (p != last && *p == '-') ++p;
    // What strtod would take but from_chars does not: space, '+', hexadecimal.
    if (p == last || std::isspace(static_cast<unsigned char>(*p)) || *p == '+' ||
        (last - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')))
        return {first, errc::invalid_argument};
    const std::string text(first, last);
    char *end = nullptr;
    errno = 0;
    const double r = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return {first, errc::invalid_argument};
    const char *stop = first + (end - text.c_str());
    // Overflow and underflow to zero are out of range; a subnormal result is a value.
    if (errno == ERANGE && (r == 0.0 || std::isinf(r))) return {stop, errc::result_out_of_range};
    v = r;
    return {stop, errc()};
}

}  // namespace std

#endif
