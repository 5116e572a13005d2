// Readers for device frames, CSV and EDF/EDF+/BDF recordings.
#include "readers.h"
#include "edf_fallback.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <edflib.h>

#include "alg_algorithm.h"

namespace algcli {
namespace {

constexpr int kInvalidNotesKept = 5;
constexpr size_t kQuoteBytes = 60;         // bytes of a field quoted in a message
constexpr size_t kMaxLine = kMaxTextLine;
// CsvSource::open parses this many samples before it returns. They stay queued in pend_, so the
// checks look at the same values that read() hands out later and nothing is read twice.
constexpr size_t kPeekRows = 512;          // CSV rows read at open for the checks

// Empty items are kept because the loop condition includes start == size: "2,3" gives two items,
// "2," gives "2" and "", and an empty text gives one empty item. The callers compare the count
// with 2, so a forgotten or extra comma shows up there.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        out.emplace_back(trim(std::string_view(text).substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

[[noreturn]] void throw_directory(const std::string &path) {
    throw InputError(path + ": is a directory (expected a file)");
}

// Blank lines and lines starting with '#' or '%' (the open-EEG text layout
// writes its header that way) carry no data.
bool is_comment(std::string_view trimmed) {
    // The caller must trim first, or leading blanks would hide the '#' or '%'. The empty test has
    // to stand first, since front() of an empty view is undefined.
    return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '%';
}

bool is_hex_line(std::string_view s) {
    // Without this an empty line would pass, as the loop below finds no wrong character in it.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// --------------------------------------------------------------------- CSV

struct CsvTable {
    char sep = ',';          // '\0' = runs of whitespace
    bool header = false;     // the first row names the columns
    bool named = false;      // names holds a name for every column
    // Holds the fields of the first content line even when that line is data. Without a header
    // only their number is used, as the column count; an empty list means that no content line was
    // found.
    std::vector<std::string> names;
};


// A whole field as a number, "nan" and "inf" included (leading '+' allowed).

bool parse_field(std::string_view s, double &v) { return parse_any_number(s, v) && std::isfinite(v); }

// Printable text of a field: control bytes and NUL as \xNN, cut to
// kQuoteBytes.
std::string escape_cut(std::string_view f, size_t limit) {
    std::string out;
    // The limit counts bytes of the input, not of the result. An escaped control byte takes four
    // characters, so 60 input bytes can become up to 240.
    const size_t shown = std::min(f.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(f[i]);
        // Control bytes would disturb the terminal, so a tab becomes \x09. Bytes from 0x80 up pass
        // unchanged, which leaves UTF-8 labels readable, and a backslash is doubled so that real
        // text cannot be mistaken for an escape.
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

// ------------------------------------------------------- text fields

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's storage, so it must not outlive the string it was cut
// from. Text of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The order decides when a line holds several candidates: "1;2,3" is split at the semicolon, and
// "a b,c" at the comma. Whitespace comes last because blanks often just pad fields that have
// another separator.
char detect_separator(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return '\t';
    if (line.find(';') != std::string_view::npos) return ';';
    if (line.find(',') != std::string_view::npos) return ',';
    if (line.find('|') != std::string_view::npos) return '|';
    return '\0';
}

char parse_separator(const std::string &given) {
    if (given.empty()) return kDetectSeparator;
    const std::string g = lowercase(given);
    if (g == "tab" || g == "\\t" || g == "\t") return '\t';
    if (g == "space" || g == "whitespace" || g == " ") return '\0';
    if (g == "comma") return ',';
    if (g == "semicolon") return ';';
    if (given.size() == 1) return given[0];
    throw UsageError("--sep: expected one character, 'tab' or 'space', got " + quote_field(given));
}

// The two modes treat gaps differently. With whitespace a run of blanks is one gap, so "1  2"
// gives two fields and empty ones cannot occur. With a separator character empty fields are kept:
// "1,,2" gives three and "1," gives two, which keeps column numbers stable. The fields are views
// into line, and out is emptied first so one vector can serve many rows.
void split_fields(std::string_view line, char sep, std::vector<std::string_view> &out) {
    out.clear();
    if (sep == '\0') {
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i >= line.size()) break;
            size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            out.push_back(line.substr(i, j - i));
            i = j;
        }
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t end = line.find(sep, start);
        std::string_view field = trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // One pair of surrounding quotes is removed, so a quoted 12.5 still parses as a number.
        // The size test keeps a field that is a single quote character from being taken as both
        // the opening and the closing one.
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
        out.push_back(field);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// A whole field as a number, "nan" and "inf" included (leading '+' allowed).
bool parse_any_number(std::string_view s, double &v) {
    // std::from_chars does not accept a leading '+', so it is dropped here. That function ignores
    // the locale, so the decimal separator is a point on every system.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // The parse must also reach the end of the field: "12abc" converts to 12 and stops early, and
    // is refused because ptr is not at the end.
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}


bool is_number_beyond_range(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && res.ec == std::errc::result_out_of_range && res.ptr == s.data() + s.size();
}

std::string printable(std::string_view text, bool keep_newlines) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && !(keep_newlines && c == '\n')) || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

namespace {

// The names of a header for a message, each cut and escaped.
std::string name_list(const std::vector<std::string> &names) {
    constexpr size_t kListed = 16;
    std::string known;
    for (size_t i = 0; i < names.size() && i < kListed; ++i)
        known += (known.empty() ? "" : ", ") + escape_cut(names[i], kQuoteBytes);
    // Names beyond the limit are left out but counted: a header of 40 columns lists 16 and ends in
    // "(40 columns)".
    if (names.size() > kListed) known += ", ... (" + std::to_string(names.size()) + " columns)";
    return known;
}

// `digits` decimal digits at the front of s, at most `max` in value.
bool take_digits(std::string_view &s, size_t digits, int max) {
    if (s.size() < digits) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v > max) return false;
    s.remove_prefix(digits);
    return true;
}

// A time of day as acquisition software writes it next to the samples:
// H:MM or HH:MM, optionally :SS and a fraction ("12:00:53.329").
bool take_time_of_day(std::string_view &s) {
    if (!(take_digits(s, 2, 24) || take_digits(s, 1, 9))) return false;
    if (s.empty() || s.front() != ':') return false;
    s.remove_prefix(1);
    if (!take_digits(s, 2, 59)) return false;
    if (s.empty() || s.front() != ':') return true;
    s.remove_prefix(1);
    if (!take_digits(s, 2, 60)) return false;
    if (!s.empty() && (s.front() == '.' || s.front() == ',')) {
        s.remove_prefix(1);
        if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
        while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    }
    return true;
}

// A wall-clock field: a time of day, or a date (YYYY-MM-DD or YYYY/MM/DD)
// with an optional time after a space or 'T' and an optional zone ('Z',
// +HH:MM, +HHMM).  Such a field sits in a row of samples, never in a header.
bool is_clock_field(std::string_view s) {
    if (s.size() > 4 && (s[4] == '-' || s[4] == '/')) {
        const char dash = s[4];
        if (!take_digits(s, 4, 9999)) return false;
        s.remove_prefix(1);
        if (!take_digits(s, 2, 12) || s.empty() || s.front() != dash) return false;
        s.remove_prefix(1);
        if (!take_digits(s, 2, 31)) return false;
        if (s.empty()) return true;
        if (s.front() != ' ' && s.front() != 'T') return false;
        s.remove_prefix(1);
    }
    if (!take_time_of_day(s)) return false;
    if (s == "Z" || s.empty()) return true;
    if (s.front() != '+' && s.front() != '-') return false;
    s.remove_prefix(1);
    if (!take_digits(s, 2, 14)) return false;
    if (!s.empty() && s.front() == ':') s.remove_prefix(1);
    return take_digits(s, 2, 59) && s.empty();
}

// A header row has a field that is neither a number nor a wall-clock time
// ("nan" and "inf" are numbers: such a row is data, and bad data); an empty
// field (a marker column without a marker) does not make one.
bool is_header(const std::vector<std::string_view> &fields) {
    double v;
    for (auto f : fields)
        if (!f.empty() && !parse_any_number(f, v) && !is_number_beyond_range(f) && !is_clock_field(f)) return true;
    return false;
}

std::string describe_sep(char sep) {
    switch (sep) {
        case '\0': return "whitespace";
        case '\t': return "tab";
        default: return std::string("'") + sep + "'";
    }
}

// Resolves a column given by header name or 0-based index.
int resolve_column(const std::string &path, const CsvTable &t, const std::string &wanted, int ncols) {
    if (t.named) {
        for (size_t i = 0; i < t.names.size(); ++i)
            if (t.names[i] == wanted) return static_cast<int>(i);
        for (size_t i = 0; i < t.names.size(); ++i)
            if (lowercase(t.names[i]) == lowercase(wanted)) return static_cast<int>(i);
    }
    int index = -1;
    const auto res = std::from_chars(wanted.data(), wanted.data() + wanted.size(), index);
    if (res.ec == std::errc() && res.ptr == wanted.data() + wanted.size() && index >= 0) {
        if (index >= ncols)
            throw InputError(path + ": column " + std::to_string(index) + " does not exist (the file has " +
                             std::to_string(ncols) + " columns, numbered from 0)");
        return index;
    }
    throw InputError(path + ": no column named " + quote_field(wanted) +
                     (t.header  ? " (the header has: " + name_list(t.names) + ")"
                      : t.named ? " (the columns of this layout are: " + name_list(t.names) + ")"
                                : " (the file has no header row)"));
}

// --------------------------------------------------------------------- EDF

std::string edf_open_error(int code) {
    switch (code) {
        case EDFLIB_MALLOC_ERROR: return "out of memory";
        case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY: return "cannot open the file";
        case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS:
            return "not a valid EDF/EDF+/BDF file (bad header, or the file is truncated: its size does not match the "
                   "number of data records in the header)";
        case EDFLIB_MAXFILES_REACHED: return "too many open files";
        case EDFLIB_FILE_READ_ERROR: return "read error";
        case EDFLIB_FILE_ALREADY_OPENED: return "the file is already open";
        case EDFLIB_FILETYPE_ERROR: return "not an EDF/EDF+/BDF file";
        case EDFLIB_FILE_IS_DISCONTINUOUS:
            return "discontinuous EDF+D/BDF+D recordings are not supported (the analysis needs gap-free samples)";
        default: return "cannot be read (EDFlib error " + std::to_string(code) + ")";
    }
}

// What EDFlib's refusal of a file comes from, where the header itself tells:
// a file that ends inside its header, or more signals than EDFlib reads.
// "" when the header looks whole.
std::string edf_header_problem(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    char head[256];
    const size_t got = std::fread(head, 1, sizeof head, f);
    long long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    if (got < sizeof head)
        return "the file ends at byte " + std::to_string(got) + ", inside the 256-byte main header (truncated file?)";
    const std::string ns_text(trim(std::string_view(head + 252, 4)));
    int ns = 0;
    const auto res = std::from_chars(ns_text.data(), ns_text.data() + ns_text.size(), ns);
    if (res.ec != std::errc() || res.ptr != ns_text.data() + ns_text.size() || ns < 1) return "";
    if (ns > EDFLIB_MAXSIGNALS)
        return "the header gives " + std::to_string(ns) + " signals; files of at most " +
               std::to_string(EDFLIB_MAXSIGNALS) + " signals can be read (EDFlib's limit)";
    const long long header_bytes = 256LL * (ns + 1);
    if (size >= 0 && size < header_bytes)
        return "the file ends at byte " + std::to_string(size) + ", inside its header of " +
               std::to_string(header_bytes) + " bytes (256 + 256 per signal for " + std::to_string(ns) +
               " signals; truncated file?)";
    return "";
}

// A recording cut short while it was being written (a recorder that was
// killed or lost power between writing a record and counting it): its
// header counts fewer data records than the file holds, and the last record
// may be incomplete.  EDFlib insists that the size match the
// count, so the complete records are read through a copy in memory whose
// header counts them.  Returns the copy's descriptor, or -1 when the file is
// not such a recording (note then stays empty).
int cut_short_copy(const std::string &path, std::string &note) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    char head[256];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return -1;
    const bool bdf = static_cast<unsigned char>(head[0]) == 0xff;
    if (!bdf && std::string_view(head, 8) != "0       ") return -1;
    auto number = [](std::string_view text, long long &v) {
        const std::string t(trim(text));
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    long long ns = 0, header_bytes = 0, count = 0;
    if (!number(std::string_view(head + 252, 4), ns) || ns < 1 || ns > EDFLIB_MAXSIGNALS) return -1;
    if (!number(std::string_view(head + 184, 8), header_bytes) || header_bytes != 256 * (ns + 1)) return -1;
    if (!number(std::string_view(head + 236, 8), count)) return -1;
    std::string header(static_cast<size_t>(header_bytes), '\0');
    if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return -1;
    long long record_bytes = 0;
    for (long long k = 0; k < ns; ++k) {
        long long samples = 0;
        if (!number(std::string_view(header).substr(static_cast<size_t>(256 + ns * 216 + k * 8), 8), samples) ||
            samples < 1)
            return -1;
        record_bytes += samples * (bdf ? 3 : 2);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    const long long data = static_cast<long long>(st.st_size) - header_bytes;
    const long long complete = data / record_bytes;
    const bool partial = data % record_bytes != 0;
    // (A count of -1, "not known", is refused with its own message.)
    if (complete < 1 || (count == complete && !partial) || count > complete || count < 0) return -1;
#ifdef __EMSCRIPTEN__
    // No anonymous memory files in a browser: such a file keeps its refusal.
    (void)path;
    (void)note;
    return -1;
#else
    const int copy = ::memfd_create("alg-edf-cut-short", MFD_CLOEXEC);
    if (copy < 0) return -1;
    char field[32];
    std::snprintf(field, sizeof field, "%-8lld", complete);
    header.replace(236, 8, field, 8);  // (fewer than 10^8 records: the size limits them)
    bool ok = ::write(copy, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    std::vector<char> buf(1 << 20);
    for (long long at = 0, left = complete * record_bytes; ok && left > 0;) {
        const size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buf.size())));
        const ssize_t got = ::pread(fd, buf.data(), want, header_bytes + at);
        ok = got == static_cast<ssize_t>(want) && ::write(copy, buf.data(), want) == static_cast<ssize_t>(want);
        at += got;
        left -= got;
    }
    if (!ok) {
        ::close(copy);
        return -1;
    }
    note = path + ": the header counts " + std::to_string(count) + " data records but the file holds " + std::to_string(complete) + " complete ones" +
           (partial ? " and part of another" : "") +
           " (a recording cut short while it was written): reading the " + std::to_string(complete);
    return copy;
#endif
}

}  // namespace

bool physical_unit_factor(const std::string &dim, double &factor) {
    std::string d(trim(dim));
    // Accept the micro sign in UTF-8 or Latin-1 as well as 'u'.
    if (d.rfind("\xc2\xb5", 0) == 0) d = "u" + d.substr(2);
    else if (!d.empty() && static_cast<unsigned char>(d[0]) == 0xb5) d = "u" + d.substr(1);
    if (d == "uV" || d == "uv" || d == "UV") factor = 1.0;
    else if (d == "mV" || d == "mv") factor = 1e3;
    else if (d == "V" || d == "v") factor = 1e6;
    else if (d == "nV" || d == "nv") factor = 1e-3;
    else return false;
    return true;
}

namespace {

// ------------------------------------------------------------------ input

// An open input: a file, a pipe or standard input ("-").
struct Input {
    // The name shown in messages. EdfSource also opens the file by it, which works because
    // open_recording refuses "-" for EDF before an EdfSource is made.
    std::string path;
    int fd = -1;
    // Stays false for standard input, so close_fd() leaves that descriptor open for the rest of
    // the process.
    bool own = false;
    bool regular = false;
    long long size = 0;  // regular files only
    const char *kind = "file";

    // These bytes have already left the descriptor and cannot be read again from a pipe. read_head
    // fills the string, LineReader takes it over, and from then on it is only lent back during a
    // read.
    std::string pending;  // bytes read ahead to detect the format
    bool eof = false;

    explicit Input(const std::string &p) : path(p == "-" ? "standard input" : p) {
        if (p == "-") {
            fd = STDIN_FILENO;
        } else {
            fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw InputError(p + ": cannot open: " + std::strerror(errno));
            own = true;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            // Saved because closing the descriptor may change errno before the message is built.
            const int e = errno;
            close_fd();
            throw InputError(p + ": cannot open: " + std::strerror(e));
        }
        // open() with O_RDONLY succeeds on a directory, so it has to be detected here. The
        // descriptor is closed by hand before each throw in this constructor, since the destructor
        // does not run for an object whose constructor failed.
        if (S_ISDIR(st.st_mode)) {
            close_fd();
            throw_directory(p);
        }
        regular = S_ISREG(st.st_mode);
        // Stays 0 for a pipe or device, whose length is unknown; the text sources pass this value
        // on as total().
        size = regular ? static_cast<long long>(st.st_size) : 0;
        kind = regular ? "file" : S_ISFIFO(st.st_mode) ? "pipe" : S_ISCHR(st.st_mode) ? "terminal or device" : "socket";
    }
    ~Input() { close_fd(); }
    // Reads more into `pending`; false at the end of the input.
    bool read_more() {
        char chunk[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                pending.append(chunk, static_cast<size_t>(got));
                return true;
            }
            if (got == 0) {
                eof = true;
                return false;
            }
            // A read interrupted by a signal has lost nothing, so the loop tries again. Other
            // errors throw, which leaves false to mean the end of the input and nothing else.
            if (errno != EINTR) throw InputError(path + ": read error: " + std::strerror(errno));
        }
    }
    // A copy would hold the same descriptor, and both objects would close it.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    void close_fd() {
        if (own && fd >= 0) ::close(fd);
        // Resetting fd makes a further call harmless, so this may run before the destructor does.
        fd = -1;
    }
};

[[noreturn]] void throw_edf_not_regular(const Input &in) {
    throw InputError(in.path + ": EDF/BDF input must be a regular file (this is a " + in.kind +
                     "; EDF/BDF is read by seeking in the file)");
}

// Lines of an input, read as they arrive (a pipe gives each line as soon as
// it is written).  A line is valid until the next call.
class LineReader {
public:
    // Takes over the bytes that format detection has read, without which the first lines of a pipe
    // would be lost. The end flag comes along because a short input may already be read
    // completely. The reader keeps a reference, so the Input must outlive it.
    explicit LineReader(Input &in) : in_(in), buf_(std::move(in.pending)), eof_(in.eof) {}

    bool next(std::string_view &line) {
        for (;;) {
            // Complete lines already in the buffer are served before anything more is read, so a
            // live source is asked for data only when no full line is left.
            const size_t nl = buf_.find('\n', pos_);
            if (nl != std::string::npos) {
                line = std::string_view(buf_.data() + pos_, nl - pos_);
                consumed_ += nl + 1 - pos_;
                pos_ = nl + 1;
                break;
            }
            if (eof_) {
                // Text after the last newline is delivered as a final line. Moving pos_ to the end
                // makes the next call return false.
                if (pos_ >= buf_.size()) return false;
                line = std::string_view(buf_.data() + pos_, buf_.size() - pos_);
                consumed_ += buf_.size() - pos_;
                pos_ = buf_.size();
                break;
            }
            // Reached only when the unread part holds no newline, so it measures the unfinished
            // line. The line number is one more than line_no_ because that line has not been
            // counted yet.
            if (buf_.size() - pos_ > kMaxLine)
                throw InputError(in_.path + ":" + std::to_string(line_no_ + 1) + ": a line longer than " +
                                 std::to_string(kMaxLine) + " bytes (not a text recording?)");
            fill();
        }
        ++line_no_;
        // Removes the '\r' of a CRLF ending from the view only; consumed_ has counted it already,
        // so done() still adds up to the file size.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

    // The first bytes without consuming them: up to `bytes` of a file, or of
    // a pipe until `enough` says the text so far is enough to decide.
    template <class Enough>
    std::string_view peek(size_t bytes, Enough enough) {
        while (!eof_ && buf_.size() - pos_ < bytes && !enough(std::string_view(buf_).substr(pos_))) fill();
        // The view points into buf_, which a later fill() may move. choose_headerless is finished
        // with it before it asks for another line.
        return std::string_view(buf_).substr(pos_);
    }

    long long line_no() const { return line_no_; }
    long long consumed() const { return consumed_; }

private:
    void fill() {
        // Drops the consumed bytes only once they make up at least half of the buffer, so the cost
        // of moving the rest stays small. With 65536 bytes buffered, pos_ 40000 triggers the erase
        // and 10000 does not. This is also why a line is valid only until the next call.
        if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        // read_more() appends to in_.pending, so the buffer is lent to it by a swap and taken back
        // afterwards. Unfinished text stays in front of the new bytes and nothing is copied
        // between the two strings.
        in_.pending.swap(buf_);
        eof_ = !in_.read_more();
        in_.pending.swap(buf_);
    }

    Input &in_;
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    long long line_no_ = 0;
    long long consumed_ = 0;
};

// A source that parses ahead into a small queue: produce() appends samples
// (and events with absolute sample indices) to pend_, read() hands them out.
class QueuedSource : public SampleSource {
public:
    size_t read(Recording &dst, size_t max) override {
        while (!ended_ && pend_.ch0.size() - head_ < max) {
            if (!produce()) {
                ended_ = true;
                finish();
            }
        }
        const size_t n = std::min(max, pend_.ch0.size() - head_);
        const long long end = handed_ + static_cast<long long>(n);
        const bool last = ended_ && head_ + n == pend_.ch0.size();
        for (; ev_ < pend_.events.size() && (pend_.events[ev_].sample < end || last); ++ev_)
            dst.events.push_back(pend_.events[ev_]);
        const auto from = static_cast<std::ptrdiff_t>(head_), to = static_cast<std::ptrdiff_t>(head_ + n);
        dst.ch0.insert(dst.ch0.end(), pend_.ch0.begin() + from, pend_.ch0.begin() + to);
        dst.ch1.insert(dst.ch1.end(), pend_.ch1.begin() + from, pend_.ch1.begin() + to);
        if (!pend_.flags.empty()) dst.flags.insert(dst.flags.end(), pend_.flags.begin() + from, pend_.flags.begin() + to);
        head_ += n;
        handed_ = end;
        if (head_ >= 4096 && head_ * 2 >= pend_.ch0.size()) {
            const auto h = static_cast<std::ptrdiff_t>(head_);
            pend_.ch0.erase(pend_.ch0.begin(), pend_.ch0.begin() + h);
            pend_.ch1.erase(pend_.ch1.begin(), pend_.ch1.begin() + h);
            if (!pend_.flags.empty()) pend_.flags.erase(pend_.flags.begin(), pend_.flags.begin() + h);
            pend_.events.erase(pend_.events.begin(), pend_.events.begin() + static_cast<std::ptrdiff_t>(ev_));
            head_ = 0;
            ev_ = 0;
        }
        return n;
    }
    const Recording &info() const override { return info_; }
    size_t ready() const override { return pend_.ch0.size() - head_; }

protected:
    // Returning true does not promise a sample: comment lines and rows with only a marker also
    // return true, and read() simply calls again.
    virtual bool produce() = 0;  // false at the end of the input
    virtual void finish() {}     // checks that need the whole input
    // Index of the next sample produce() appends.
    long long parsed() const { return handed_ + static_cast<long long>(pend_.ch0.size() - head_); }

    // Holds the description, counters and notes, while samples and the events inside the recording
    // go through pend_. Some counters keep growing until the input has been read to its end.
    Recording info_;
    Recording pend_;

private:
    size_t head_ = 0, ev_ = 0;
    long long handed_ = 0;
    bool ended_ = false;
};

// ------------------------------------------------------------------ frames

class FramesSource : public QueuedSource {
public:
    FramesSource(std::unique_ptr<Input> in, bool strict) : in_(std::move(in)), lines_(*in_), strict_(strict) {
        info_.path = in_->path;
        info_.format = "frames";
    }
    bool live() const override { return !in_->regular; }
    // Counts the bytes of the lines handed out so far, not what has been read ahead, so it uses
    // the same unit as total().
    long long done() const override { return lines_.consumed(); }
    long long total() const override { return in_->size; }

private:
    bool produce() override {
        std::string_view raw;
        if (!lines_.next(raw)) return false;
        const long long line_no = lines_.line_no();
        std::string_view line = trim(raw);
        // These lines are not counted in frames_total. Only '#' marks a comment here, unlike in
        // is_comment, so a line starting with '%' is counted as an invalid frame.
        if (line.empty() || line.front() == '#') return true;
        const std::string &path = info_.path;
        ++info_.frames_total;
        // Stays empty for a good frame; the test further down relies on that to tell the two cases
        // apart.
        std::string reason;
        frame_data_t f{};
        if (!is_hex_line(line)) {
            reason = "holds a character that is not a hexadecimal digit";
        } else {
            // Split_data_frame takes a C string and a view has no terminating NUL, so the line is
            // copied. Using a member lets the buffer be reused from frame to frame.
            text_.assign(line);
            f = Split_data_frame(text_.c_str());
            if (!f.valid) {
                // The length byte is in digits 2 and 3, so at least four digits are needed to read
                // it; -1 marks a line too short for that. A length byte of 32 is reported as 64
                // digits beside the number actually present.
                const int length_byte = text_.size() >= 4 ? strToInt(text_[2], text_[3]) : -1;
                if (length_byte < 0)
                    reason = "is shorter than a frame header (6 hexadecimal digits)";
                else
                    reason = "has " + std::to_string(text_.size()) + " digits but its length byte says " +
                             std::to_string(length_byte) + " bytes (" + std::to_string(2 * length_byte) +
                             " digits): truncated or damaged";
            }
        }
        if (!reason.empty()) {
            // In strict mode the first bad frame ends the reading. Otherwise each one is counted,
            // but only the first few reasons are stored, so a badly damaged recording does not
            // pile up text.
            if (strict_) throw InputError(path + ":" + std::to_string(line_no) + ": invalid frame: the line " + reason);
            ++info_.frames_invalid;
            if (static_cast<int>(info_.invalid_notes.size()) < kInvalidNotesKept)
                info_.invalid_notes.push_back("line " + std::to_string(line_no) + ": " + reason);
            return true;
        }
        if (f.has_marker) {
            // Only the last marker packet of a frame is reported; place it
            // after the sample packets that precede it.
            int markers_before = 0, markers = 0;
            // Six digits of a frame lie outside its packets of 16 digits. A line of 54 digits
            // gives (54 - 6) / 16 = 3 packets, and the loop tests the byte at digits 4, 20 and 36
            // for the marker code 0x80.
            const int packets = static_cast<int>((text_.size() - 6) / 16);
            for (int r = 0; r < packets; ++r) {
                if (strToInt(text_[16 * r + 4], text_[16 * r + 5]) == 0x80) {
                    ++markers;
                    if (r < f.marker_index) ++markers_before;
                }
            }
            info_.markers_lost += markers - 1;
            // Marker packets add no sample, so those ahead of the reported one are subtracted. For
            // the packets sample, marker, sample, marker the index is 3 with one marker before it,
            // which places the event 2 samples after parsed() and adds 1 to markers_lost. This
            // must happen before the samples below are queued, because they move parsed().
            pend_.events.push_back({parsed() + (f.marker_index - markers_before), std::to_string(f.marker_value)});
        }
        for (int s = 0; s < f.sample_count; ++s) {
            pend_.ch0.push_back(f.ch0[s]);
            pend_.ch1.push_back(f.ch1[s]);
            // Bit 0 belongs to channel 0 and bit 1 to channel 1, so 3 means that both flags are
            // set. An entry is added for each sample to keep the vector as long as ch0.
            pend_.flags.push_back(static_cast<uint8_t>((f.ch0_flag[s] ? 1 : 0) | (f.ch1_flag[s] ? 2 : 0)));
        }
        return true;
    }

    void finish() override {
        const std::string &path = info_.path;
        if (info_.frames_total == 0) throw InputError(path + ": no frames found (expected one hexadecimal frame per line)");
        // parsed() includes samples already handed out, so this holds only if the whole input gave
        // none. The first stored reason is added because it usually explains why.
        if (parsed() == 0)
            throw InputError(path + ": none of the " + std::to_string(info_.frames_total) + " frames held samples" +
                             (info_.invalid_notes.empty() ? std::string() : " (" + info_.invalid_notes[0] + ")"));
    }

    // Must stay declared before lines_: members are initialised in the order of declaration, and
    // lines_ is built from *in_. The same holds for CsvSource.
    std::unique_ptr<Input> in_;
    LineReader lines_;
    bool strict_;
    std::string text_;
};

// --------------------------------------------------------------------- CSV

double csv_unit_factor(const std::string &unit) {
    // An empty unit has the same factor as "uV", but CsvSource::open treats the two differently:
    // check_unit() runs only when no unit was given.
    if (unit.empty() || unit == "uV") return 1.0;
    if (unit == "mV") return 1e3;
    if (unit == "V") return 1e6;
    throw UsageError("--unit: expected uV, mV or V, got " + quote_field(unit));
}

// Columns that count, index or time the samples are never EEG by default.
bool is_bookkeeping_column(const std::string &name) {
    const std::string n = lowercase(std::string(trim(name)));
    static const char *const kParts[] = {"sample", "index", "time", "counter", "marker", "event", "annotation"};
    for (const char *p : kParts)
        if (n.find(p) != std::string::npos) return true;
    return n == "t" || n == "n" || n == "no" || n == "nr" || n == "#" || n.empty();
}

// A column of seconds from which the rate can be checked.
bool is_seconds_column(const std::string &name) {
    const std::string n = lowercase(std::string(trim(name)));
    return n == "time" || n == "time_s" || n == "t" || n == "time (s)" || n == "time [s]";
}

// Without a header, a leading column that steps by the same amount on every
// row (a counter or a time axis) is not EEG either.
bool steps_evenly(const std::vector<double> &v) {
    // Fewer than eight values are too few to call a pattern, so the column is kept as a possible
    // channel. A step of zero or below is not a counter either, which lets a constant column
    // through.
    if (v.size() < 8) return false;
    const double step = v[1] - v[0];
    if (!(step > 0)) return false;
    int wraps = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const double d = v[i] - v[i - 1];
        // Allows one restart at zero: in 254, 255, 0, 1 the difference of -255 is skipped and the
        // count goes on. A second restart fails the test below.
        if (d < 0 && v[i] == 0 && ++wraps <= 1) continue;  // a counter that wraps
        // The tolerance absorbs rounding in printed times. It is 1e-6 for steps up to 1, such as
        // 0.004 s, and grows with larger steps: 1e-3 for a step of 1000.
        if (std::fabs(d - step) > 1e-6 * std::max(1.0, std::fabs(step))) return false;
    }
    return true;
}

// A sample counter: integers rising by one, wrapping from 255 to 0 or not.
// A few larger steps forward (samples lost on the way) are allowed, but
// nine steps in ten must be exactly one.
bool counts_samples(const std::vector<double> &v) {
    if (v.size() < 8) return false;
    size_t ones = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!(std::fabs(v[i]) < 9007199254740992.0) || v[i] != std::floor(v[i])) return false;
        if (i == 0) continue;
        const double a = v[i - 1], b = v[i];
        const bool bytes = a >= 0 && a <= 255 && b >= 0 && b <= 255;
        if (b == a + 1 || (bytes && a == 255 && b == 0)) ++ones;
        else if (!(b > a || (bytes && b < a))) return false;
    }
    return ones * 10 >= (v.size() - 1) * 9;
}

// A Unix time in seconds or milliseconds (2001 to 2286): far beyond any
// microvolt sample.
bool is_epoch_time(double v) { return (v >= 1e9 && v < 1e10) || (v >= 1e12 && v < 1e13); }

// The first rows of a CSV file, column by column, for the default choice
// of the channels.
struct ColumnSample {
    std::vector<double> values;  // the fields that are numbers
    bool clock = false;          // a field is a wall-clock time or date
    bool epoch = false;          // a number is a Unix time
};

// What the '%' lines before the samples say.  The open-EEG layouts write
// "%Number of channels", "%Board", "%First Column" or "%Other Columns";
// the sample rate line is checked where it is read.
struct PercentHeader {
    bool open_eeg = false;
    int channels = 0;    // "%Number of channels = N"
    bool accel = false;  // "%Other Columns = EEG ... followed by Accel Data ..."
};

void read_percent_line(std::string_view line, PercentHeader &h) {
    const std::string l = lowercase(std::string(line.substr(1)));
    const size_t eq = l.find('=');
    const std::string_view key = trim(std::string_view(l).substr(0, eq));
    const std::string_view value = eq == std::string::npos ? std::string_view() : trim(std::string_view(l).substr(eq + 1));
    if (key == "number of channels") {
        h.open_eeg = true;
        int n = 0;
        const auto res = std::from_chars(value.data(), value.data() + value.size(), n);
        if (res.ec == std::errc() && n > 0) h.channels = n;
    } else if (key == "board" || key == "first column") {
        h.open_eeg = true;
    } else if (key == "other columns") {
        h.open_eeg = true;
        h.accel = value.find("accel") != std::string_view::npos;
    }
}

// The open-EEG layouts without a column-name row hold the sample index, the
// EEG channels, three accelerometer axes, other values and wall-clock
// columns at the end of the row.  The channels get the names of the layout
// with a header row ("EXG Channel 0", ...), so that --columns takes the same
// names in every version.  Returns the number of EEG channels, which follow
// the sample index.
int name_open_eeg_columns(const std::vector<ColumnSample> &cols, const PercentHeader &h, std::vector<std::string> &names) {
    const int ncols = static_cast<int>(cols.size());
    names.assign(cols.size(), "Other");
    names[0] = "Sample Index";
    int end = ncols;
    while (end > 1 && (cols[static_cast<size_t>(end - 1)].clock || cols[static_cast<size_t>(end - 1)].epoch)) {
        --end;
        names[static_cast<size_t>(end)] = cols[static_cast<size_t>(end)].clock ? "Timestamp (Formatted)" : "Timestamp";
    }
    const int between = end - 1;
    int eeg = between;
    if (h.channels > 0) eeg = std::min(h.channels, between);
    else if (h.accel && between - 3 >= 2) eeg = between - 3;
    for (int i = 0; i < eeg; ++i) names[static_cast<size_t>(1 + i)] = "EXG Channel " + std::to_string(i);
    for (int a = 0; a < 3 && 1 + eeg + a < end; ++a)
        names[static_cast<size_t>(1 + eeg + a)] = "Accel Channel " + std::to_string(a);
    return eeg;
}

// "%Sample Rate = 250 Hz" (any case and spacing); false if the line says
// something else.
bool header_rate(std::string_view line, double &rate) {
    const std::string l = lowercase(std::string(line.substr(1)));
    const size_t at = l.find("sample rate");
    if (at == std::string::npos) return false;
    const size_t eq = l.find_first_of("=:", at);
    if (eq == std::string::npos) return false;
    std::string_view v = trim(std::string_view(l).substr(eq + 1));
    size_t len = 0;
    while (len < v.size() && (std::isdigit(static_cast<unsigned char>(v[len])) || v[len] == '.')) ++len;
    return len > 0 && parse_field(v.substr(0, len), rate);
}

// The shortest text that reads back as v: 1000000.5 stays 1000000.5.
std::string number_text(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

class CsvSource : public QueuedSource {
public:
    CsvSource(std::unique_ptr<Input> in, const ReadOptions &opts) : in_(std::move(in)), lines_(*in_) {
        info_.path = in_->path;
        info_.format = "csv";
        // Must be set before open(), which already parses and scales the first rows.
        factor_ = csv_unit_factor(opts.unit);
        open(opts);
    }
    bool live() const override { return !in_->regular; }
    long long done() const override { return lines_.consumed(); }
    long long total() const override { return in_->size; }

private:
    void open(const ReadOptions &opts) {
        const std::string &path = info_.path;
        const char given = parse_separator(opts.sep);
        // '%' lines before the header: the open-EEG text layouts.
        std::string_view raw, line;
        bool found = false;
        PercentHeader percent;
        while (lines_.next(raw)) {
            line = trim(raw);
            if (!line.empty() && line.front() == '%') {
                double rate;
                if (header_rate(line, rate)) {
                    if (rate != kRate)
                        throw InputError(path + ":" + std::to_string(lines_.line_no()) + ": the header gives a sample rate of " +
                                         number_text(rate) + " Hz; the analysis needs 250 Hz (resample the recording first)");
                    header_says_rate_ = true;
                }
                read_percent_line(line, percent);
                continue;
            }
            if (is_comment(line)) continue;
            found = true;
            break;
        }
        if (!found) throw InputError(path + ": no data (the file is empty)");
        t_.sep = given == kDetectSeparator ? detect_separator(line) : given;
        split_fields(line, t_.sep, fields_);
        t_.header = is_header(fields_);
        const int ncols = static_cast<int>(fields_.size());
        double index;
        const bool open_eeg_rows = !t_.header && percent.open_eeg && ncols >= 3 && parse_field(fields_[0], index) &&
                                   index == std::floor(index);
        if (t_.header) {
            for (auto f : fields_) t_.names.emplace_back(f);
            t_.named = true;
        } else {
            first_row_ = std::string(line), first_row_no_ = lines_.line_no();
        }
        const std::vector<ColumnSample> cols = sample_columns(ncols);
        if (open_eeg_rows) {
            open_eeg_channels_ = name_open_eeg_columns(cols, percent, t_.names);
            t_.named = true;
        }

        if (ncols < 2 && opts.columns.empty())
            throw InputError(path + ": expected two columns of microvolt samples separated by a comma, semicolon, tab or "
                             "spaces; the first line has one column");
        if (!opts.columns.empty()) {
            auto parts = split_list(opts.columns);
            if (parts.size() != 2) throw UsageError("--columns: expected two columns, e.g. --columns 2,3 or --columns Fp1,Fp2");
            for (int k = 0; k < 2; ++k) col_[k] = resolve_column(path, t_, parts[k], ncols);
        } else {
            choose_default(cols, ncols);
        }
        if (t_.header) {
            for (int i = 0; i < ncols; ++i) {
                const std::string n = lowercase(t_.names[i]);
                if (n == "marker" || n == "event" || n == "events") marker_col_ = i;
                if (time_col_ < 0 && !header_says_rate_ && is_seconds_column(t_.names[i])) time_col_ = i;
            }
        }
        for (int k = 0; k < 2; ++k) info_.labels[k] = t_.named ? t_.names[col_[k]] : "column " + std::to_string(col_[k]);
        need_ = std::max(col_[0], col_[1]) + 1;
        if (opts.columns.empty())
            info_.notes.push_back(path + ": analysing " + describe_column(col_[0]) + " as channel 0 and " +
                                  describe_column(col_[1]) + " as channel 1 (choose others with --columns)");

        // Read the first rows now: the rate and unit checks come before any
        // sample is analysed.
        while (parsed() < static_cast<long long>(kPeekRows) && produce()) {
        }
        check_rate();
        if (opts.unit.empty()) check_unit();
        times_.clear();
        times_.shrink_to_fit();
    }

    // "column 2 'Fp1'", or "column 2" where the columns have no names.
    std::string describe_column(int i) const {
        return "column " + std::to_string(i) + (t_.named ? " " + quote_field(t_.names[static_cast<size_t>(i)]) : std::string());
    }

    std::string describe_columns(const std::vector<int> &list) const {
        std::string out;
        for (size_t i = 0; i < list.size(); ++i)
            out += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + describe_column(list[i]);
        return out;
    }

    // The first rows after the header (and the first row itself when it is
    // data), read ahead without consuming them.
    std::vector<ColumnSample> sample_columns(int ncols) {
        std::vector<ColumnSample> cols(static_cast<size_t>(ncols));
        std::vector<std::string_view> f;
        auto take = [&](std::string_view row) {
            split_fields(row, t_.sep, f);
            for (int i = 0; i < ncols && i < static_cast<int>(f.size()); ++i) {
                ColumnSample &c = cols[static_cast<size_t>(i)];
                double v;
                if (parse_field(f[static_cast<size_t>(i)], v)) {
                    c.values.push_back(v);
                    c.epoch = c.epoch || is_epoch_time(v);
                } else if (is_clock_field(f[static_cast<size_t>(i)])) {
                    c.clock = true;
                }
            }
        };
        if (!t_.header) take(first_row_);
        std::string_view text = lines_.peek(1 << 16, [](std::string_view s) {
            return std::count(s.begin(), s.end(), '\n') >= 32;
        });
        size_t pos = 0;
        int rows = 0;
        while (pos < text.size() && rows < 32) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) break;
            std::string_view l = trim(text.substr(pos, end - pos));
            if (!is_comment(l)) {
                take(l);
                ++rows;
            }
            pos = end + 1;
        }
        return cols;
    }

    // Files written by this tool name their channels ch0_uv and ch1_uv; the
    // open-EEG layout names them EXG Channel 0, 1, ...
    bool choose_named_pair(const std::vector<ColumnSample> &cols, int ncols) {
        static const char *const kPairs[][2] = {{"ch0_uv", "ch1_uv"}, {"exg channel 0", "exg channel 1"}};
        for (const auto &pair : kPairs) {
            int a = -1, b = -1;
            for (int i = 0; i < ncols; ++i) {
                const std::string n = lowercase(std::string(trim(t_.names[i])));
                if (n == pair[0] && a < 0) a = i;
                if (n == pair[1] && b < 0) b = i;
            }
            if (a >= 0 && b >= 0 && !counts_samples(cols[static_cast<size_t>(a)].values) &&
                !counts_samples(cols[static_cast<size_t>(b)].values)) {
                col_[0] = a;
                col_[1] = b;
                return true;
            }
        }
        return false;
    }

    // The channels when --columns is not given: the named pair if the header
    // has one; else the first two EEG channels of an open-EEG layout without
    // a header, the first two columns whose names do not count, index or
    // time the samples, or (without a header) the first two columns of
    // numbers that do not step evenly.  A column that counts the samples is
    // never taken, whatever its name.
    void choose_default(const std::vector<ColumnSample> &cols, int ncols) {
        if (t_.header && choose_named_pair(cols, ncols)) return;
        std::vector<int> candidates;
        if (open_eeg_channels_ > 0) {
            for (int i = 1; i <= open_eeg_channels_; ++i) candidates.push_back(i);
        } else {
            for (int i = 0; i < ncols; ++i)
                if (!t_.header || !is_bookkeeping_column(t_.names[i])) candidates.push_back(i);
        }
        int k = 0;
        std::vector<int> counting, even, clock;
        for (int i : candidates) {
            if (k == 2) break;
            const ColumnSample &c = cols[static_cast<size_t>(i)];
            if (!t_.header && open_eeg_channels_ == 0 && steps_evenly(c.values)) even.push_back(i);
            else if (counts_samples(c.values)) counting.push_back(i);
            else if (!t_.header && c.values.empty() && c.clock) clock.push_back(i);
            else col_[k++] = i;
        }
        if (k == 2) return;
        std::string why;
        const auto add = [&](const std::vector<int> &list, const char *one, const char *many, const char *reason) {
            if (list.empty()) return;
            why += (why.empty() ? "" : "; ") + describe_columns(list) + (list.size() == 1 ? one : many) + reason;
        };
        add(counting, " counts", " count", " the samples (integers rising by one: a sample counter, not EEG)");
        add(even, " steps", " step", " by the same amount on every row (a counter or a time axis, not EEG)");
        add(clock, " holds", " hold", " wall-clock times, not EEG");
        if (t_.header)
            why += (why.empty() ? "" : "; ") + std::string("the header has: ") + name_list(t_.names) +
                   " (columns that count, index or time the samples are not taken)";
        else if (open_eeg_channels_ > 0 && open_eeg_channels_ < 2)
            why += (why.empty() ? "" : "; ") + std::string("the rows hold ") + std::to_string(open_eeg_channels_) +
                   " EEG channel after the sample index";
        throw InputError(info_.path + ": found no two EEG columns by default (expected two columns of EEG samples, found " +
                         (k == 0 ? std::string("none") : "only " + describe_column(col_[0])) + ")" +
                         (why.empty() ? std::string() : ": " + why) + ": choose the EEG columns with --columns");
    }

    bool produce() override {
        if (!first_row_.empty()) {
            // The first line was data, not a header.
            const std::string row = std::move(first_row_);
            // A moved-from string may still hold text, and a string that is not empty would
            // deliver the same row again.
            first_row_.clear();
            take_row(row, first_row_no_);
            return true;
        }
        std::string_view raw;
        if (!lines_.next(raw)) return false;
        std::string_view line = trim(raw);
        if (is_comment(line)) return true;
        take_row(line, lines_.line_no());
        return true;
    }

    void take_row(std::string_view line, long long line_no) {
        const std::string &path = info_.path;
        split_fields(line, t_.sep, fields_);
        const auto where = [&] { return path + ":" + std::to_string(line_no) + ": "; };
        std::string_view marker;
        if (marker_col_ >= 0 && marker_col_ < static_cast<int>(fields_.size())) marker = fields_[marker_col_];
        if (!marker.empty()) {
            pend_.events.push_back({parsed(), std::string(marker.substr(0, 256))});
            // A row with only a marker (empty channel fields) is an event row.
            bool empty = true;
            for (int k = 0; k < 2; ++k)
                if (col_[k] < static_cast<int>(fields_.size()) && !fields_[col_[k]].empty()) empty = false;
            if (empty) return;
        }
        if (static_cast<int>(fields_.size()) < need_)
            throw InputError(where() + "expected at least " + std::to_string(need_) + " columns separated by " +
                             describe_sep(t_.sep) + ", found " + std::to_string(fields_.size()) +
                             (line_no > 1 ? " (truncated line?)" : ""));
        double v[2];
        for (int k = 0; k < 2; ++k) {
            const auto column = [&] {
                return "column " + std::to_string(col_[k]) +
                       (t_.named ? " (" + escape_cut(t_.names[col_[k]], kQuoteBytes) + ")" : std::string());
            };
            if (!parse_field(fields_[col_[k]], v[k]))
                throw InputError(where() + column() + ": " + quote_field(fields_[col_[k]]) +
                                 " is not a finite number (expected microvolts)");
            v[k] *= factor_;
            if (std::fabs(v[k]) > kMaxMicrovolts)
                throw InputError(where() + column() + ": " + quote_field(fields_[col_[k]]) + " is " + number_text(v[k]) +
                                 " uV, beyond what an EEG front end can produce (at most 1e6 uV in magnitude; wrong "
                                 "--unit?)");
        }
        if (time_col_ >= 0 && times_.size() < kPeekRows) {
            double tv;
            if (time_col_ < static_cast<int>(fields_.size()) && parse_field(fields_[time_col_], tv)) times_.push_back(tv);
            else time_col_ = -1;  // not a column of numbers: no check
        }
        pend_.ch0.push_back(v[0]);
        pend_.ch1.push_back(v[1]);
    }

    void finish() override {
        // open() does not call this, so a file with only a header opens without an error and fails
        // at the first read().
        if (parsed() == 0) throw InputError(info_.path + ": no samples (only a header or comments)");
    }

    // A column of seconds must advance by 1/250 s per row (within 1 %).
    void check_rate() {
        // Two times give a single interval, which is too little to judge a rate.
        if (time_col_ < 0 || times_.size() < 3) return;
        const double span = times_.back() - times_.front();
        // Divides the number of intervals, not of rows, by the time they span: 512 rows at 0.004 s
        // span 2.044 s, and 511 / 2.044 is 250. Times that do not increase give 0 and fail the
        // test below. Averaging over the span keeps jitter in single rows from mattering.
        const double rate = span > 0 ? static_cast<double>(times_.size() - 1) / span : 0.0;
        // Accepts rates from 247.5 to 252.5 Hz, so times that were rounded when printed still
        // pass.
        if (std::fabs(rate - kRate) > 0.01 * kRate)
            throw InputError(info_.path + ": the time column " + quote_field(t_.names[time_col_]) +
                             " gives a sample rate of " + number_text(rate) +
                             " Hz; the analysis needs 250 Hz within 1 % (resample the recording first)");
    }

    // Microvolt EEG varies by several microvolts; samples whose median
    // absolute deviation is below half a microvolt are probably in volts or
    // millivolts.
    void check_unit() {
        const size_t n = pend_.ch0.size();
        if (n < 2) return;
        double mad[2];
        for (int k = 0; k < 2; ++k) {
            // A copy, because nth_element reorders its input and the queued samples must stay in
            // time order.
            std::vector<double> x(k == 0 ? pend_.ch0 : pend_.ch1);
            // The upper middle for an even count: index 256 of 512. The iterator remains valid
            // after the values are replaced, so it serves for the median and then for the median
            // of the deviations.
            const auto mid = x.begin() + static_cast<std::ptrdiff_t>(n / 2);
            std::nth_element(x.begin(), mid, x.end());
            const double med = *mid;
            for (double &v : x) v = std::fabs(v - med);
            std::nth_element(x.begin(), mid, x.end());
            mad[k] = *mid;
        }
        // Both channels must look too small, as one flat channel may be just a loose electrode.
        // The result is a note and not an error. A swing of 20 uV stored in volts reads as
        // 0.00002, far below the limit.
        if (mad[0] < 0.5 && mad[1] < 0.5)
            info_.notes.push_back(info_.path + ": warning: the samples vary by a median absolute deviation of only " +
                                  number_text(std::max(mad[0], mad[1])) + " uV over the first " + std::to_string(n) +
                                  " rows; they look like volts or millivolts (give --unit V or --unit mV; --unit uV "
                                  "keeps them as they are)");
    }

    std::unique_ptr<Input> in_;
    LineReader lines_;
    CsvTable t_;
    std::vector<std::string_view> fields_;
    std::string first_row_;
    long long first_row_no_ = 0;
    int col_[2] = {0, 1};
    int open_eeg_channels_ = 0;  // open-EEG rows without a header: EEG columns after the index
    int need_ = 2;
    int marker_col_ = -1;
    // -1 means that no time column is checked, either because there is none or because a value in
    // it did not parse.
    int time_col_ = -1;
    bool header_says_rate_ = false;
    double factor_ = 1.0;
    std::vector<double> times_;
};

// --------------------------------------------------------------------- EDF

class EdfSource : public QueuedSource {
public:
    EdfSource(std::unique_ptr<Input> in, const std::string &channels) : in_(std::move(in)) {
        const std::string &path = in_->path;
        info_.path = path;
        if (!in_->regular) throw_edf_not_regular(*in_);
        std::memset(&hdr_, 0, sizeof hdr_);
        if (edfopen_file_readonly(path.c_str(), &hdr_, EDFLIB_READ_ALL_ANNOTATIONS) < 0) {
            // A recording cut short while it was written reads up to its
            // last complete record, through a copy that counts them.
            const int code = hdr_.filetype;
            std::string note;
            if (code == EDFLIB_FILE_CONTAINS_FORMAT_ERRORS) copy_fd_ = cut_short_copy(path, note);
            bool reopened = false;
            if (copy_fd_ >= 0) {
                std::memset(&hdr_, 0, sizeof hdr_);
                const std::string copy = "/proc/self/fd/" + std::to_string(copy_fd_);
                reopened = edfopen_file_readonly(copy.c_str(), &hdr_, EDFLIB_READ_ALL_ANNOTATIONS) >= 0;
                if (!reopened) {
                    ::close(copy_fd_);
                    copy_fd_ = -1;
                }
            }
            if (!reopened) {
                // The header, field by field: a refusal that names the field and
                // its value, or a valid file beyond EDFlib's limits (for the
                // second reader).
                const EdfHeaderCheck check = check_edf_header(path);
                if (check.beyond_edflib) throw EdfBeyondEdflib{check.notes};
                const std::string why = !check.refusal.empty() ? check.refusal : edf_header_problem(path);
                throw InputError(path + ": " + (why.empty() ? edf_open_error(code) : why));
            }
            info_.notes.push_back(note);
        }
        open_ = true;
        try {
            setup(channels);
        } catch (...) {
            edfclose_file(hdr_.handle);
            open_ = false;
            if (copy_fd_ >= 0) ::close(copy_fd_);
            throw;
        }
    }
    ~EdfSource() override {
        if (open_) edfclose_file(hdr_.handle);
        if (copy_fd_ >= 0) ::close(copy_fd_);
    }
    long long done() const override { return parsed(); }
    long long total() const override { return count_; }

private:
    std::string label_of(int i) const { return std::string(trim(hdr_.signalparam[i].label)); }

    void setup(const std::string &channels) {
        const std::string &path = info_.path;
        static const char *const kTypes[] = {"edf", "edf+", "bdf", "bdf+"};
        info_.format = hdr_.filetype >= 0 && hdr_.filetype <= 3 ? kTypes[hdr_.filetype] : "edf";
        const int n = hdr_.edfsignals;
        std::string known;
        for (int i = 0; i < n && i < 16; ++i) known += (i ? ", " : "") + std::to_string(i) + " " + quote_field(label_of(i));
        if (n > 16) known += ", ...";
        if (!channels.empty()) {
            auto parts = split_list(channels);
            if (parts.size() != 2)
                throw UsageError("--channels: expected two signals, e.g. --channels Fp1,Fp2 or --channels 0,1");
            for (int k = 0; k < 2; ++k) {
                int found = -1;
                for (int i = 0; i < n && found < 0; ++i)
                    if (label_of(i) == parts[k]) found = i;
                for (int i = 0; i < n && found < 0; ++i)
                    if (lowercase(label_of(i)) == lowercase(parts[k])) found = i;
                if (found < 0) {
                    int index = -1;
                    const auto res = std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), index);
                    if (res.ec == std::errc() && res.ptr == parts[k].data() + parts[k].size() && index >= 0 && index < n)
                        found = index;
                }
                if (found < 0)
                    throw InputError(path + ": no signal " + quote_field(parts[k]) + " (the file has " + std::to_string(n) +
                                     " signals: " + known + ")");
                sig_[k] = found;
            }
        } else if (n < 2) {
            throw InputError(path + ": the file has " + std::to_string(n) + " signal" + (n == 1 ? "" : "s") +
                             (n ? " (" + known + ")" : "") + "; two EEG channels are needed");
        }
        long long count = -1;
        for (int k = 0; k < 2; ++k) {
            const auto &p = hdr_.signalparam[sig_[k]];
            const std::string what = path + ": signal " + std::to_string(sig_[k]) + " " + quote_field(label_of(sig_[k]));
            // Rate = samples per data record / record duration (100 ns units).
            if (static_cast<long long>(p.smp_in_datarecord) * EDFLIB_TIME_DIMENSION !=
                static_cast<long long>(kRate) * hdr_.datarecord_duration) {
                const double rate = hdr_.datarecord_duration > 0
                                        ? p.smp_in_datarecord * static_cast<double>(EDFLIB_TIME_DIMENSION) /
                                              static_cast<double>(hdr_.datarecord_duration)
                                        : 0.0;
                throw InputError(what + " is sampled at " + number_text(rate) +
                                 " Hz; the analysis needs 250 Hz (resample the recording first)");
            }
            if (!physical_unit_factor(p.physdimension, factor_[k]))
                throw InputError(what + " has the physical unit " + quote_field(trim(p.physdimension)) +
                                 "; expected an EEG voltage in uV, mV, V or nV");
            if (count >= 0 && p.smp_in_file != count)
                throw InputError(path + ": the two signals hold different numbers of samples");
            count = p.smp_in_file;
            info_.labels[k] = label_of(sig_[k]);
        }
        if (count <= 0) throw InputError(path + ": the file holds no data records");
        count_ = count;
        // Annotations inside the recording become events; those before its
        // first sample or after its last keep their own time, apart.
        for (long long i = 0; i < hdr_.annotations_in_file; ++i) {
            edf_annotation_struct a;
            if (edf_get_annotation(hdr_.handle, static_cast<int>(i), &a) != 0) continue;
            const long double at = static_cast<long double>(a.onset) * kRate / EDFLIB_TIME_DIMENSION;
            const long long sample = std::llround(static_cast<double>(at));
            Event e{sample, std::string(trim(a.annotation))};
            (sample < 0 || sample > count ? info_.outside_events : pend_.events).push_back(std::move(e));
        }
        auto by_sample = [](const Event &a, const Event &b) { return a.sample < b.sample; };
        std::stable_sort(pend_.events.begin(), pend_.events.end(), by_sample);
        std::stable_sort(info_.outside_events.begin(), info_.outside_events.end(), by_sample);
    }

    bool produce() override {
        // Taken once before the loop, because filling ch0 for the first channel already changes
        // parsed().
        const long long at = parsed();
        if (at >= count_) return false;
        constexpr int kChunk = 4096;
        // The last block is shorter: 10000 samples are read as 4096, 4096 and 1808.
        const int want = static_cast<int>(std::min<long long>(kChunk, count_ - at));
        for (int k = 0; k < 2; ++k) {
            std::vector<double> &dst = k == 0 ? pend_.ch0 : pend_.ch1;
            const size_t base = dst.size();
            dst.resize(base + static_cast<size_t>(want));
            // EDFlib keeps a read position for each signal and moves it forward, so successive
            // calls continue where the last one stopped and no seek is needed.
            const int got = edfread_physical_samples(hdr_.handle, sig_[k], want, dst.data() + base);
            if (got != want) {
                const int per_record = hdr_.signalparam[sig_[k]].smp_in_datarecord;
                // Names the record in which the block starts: at sample 4096 with 250 samples per
                // record this is 16. The guard avoids a division by zero.
                const long long record = per_record ? at / per_record : 0;
                throw InputError(info_.path + ": data record " + std::to_string(record) + " of signal " +
                                 quote_field(info_.labels[k]) + " cannot be read (truncated file?)");
            }
            for (int i = 0; i < want; ++i) {
                double &v = dst[base + static_cast<size_t>(i)];
                v *= factor_[k];
                // The test for finite values is needed separately, because a comparison with NaN
                // is false and would let it pass the limit.
                if (!std::isfinite(v) || std::fabs(v) > kMaxMicrovolts) {
                    const long long sample = at + i;
                    const int per_record = hdr_.signalparam[sig_[k]].smp_in_datarecord;
                    throw InputError(info_.path + ": sample " + std::to_string(sample) + " (data record " +
                                     std::to_string(per_record ? sample / per_record : 0) + ") of signal " +
                                     quote_field(info_.labels[k]) + " is " + number_text(v) +
                                     " uV, beyond what an EEG front end can produce (at most 1e6 uV in magnitude; "
                                     "check the physical range in the header)");
                }
            }
        }
        return true;
    }

    std::unique_ptr<Input> in_;
    edf_hdr_struct hdr_;
    bool open_ = false;
    int copy_fd_ = -1;  // a recording cut short: its complete records, in memory
    int sig_[2] = {0, 1};
    // One factor per signal, since each signal states its own unit.
    double factor_[2] = {1, 1};
    long long count_ = 0;
};

// ------------------------------------------------------------- detection

bool edf_signature(std::string_view head) {
    // An EDF file starts with its version, a "0" padded with blanks to eight bytes; a BDF file
    // starts with the byte 0xff and "BIOSEMI". Shorter input matches neither.
    if (head.size() >= 8 && head.substr(0, 8) == "0       ") return true;
    return head.size() >= 8 && static_cast<unsigned char>(head[0]) == 0xff && head.substr(1, 7) == "BIOSEMI";
}

// The format from the first bytes and the file name.
std::string detect_format(const std::string &path, std::string_view head) {
    if (edf_signature(head)) return "edf";
    std::string ext;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) ext = lowercase(path.substr(dot + 1));
    if (ext == "edf" || ext == "bdf" || ext == "rec") return "edf";
    if (ext == "frames" || ext == "hex") return "frames";
    if (ext == "csv" || ext == "tsv") return "csv";
    // Frames if one of the first lines is a frame: hexadecimal digits whose
    // length byte matches the text (a column of plain numbers rarely passes
    // both tests, and a damaged first frame does not hide the rest).
    int looked = 0;
    size_t pos = 0;
    while (pos < head.size() && looked < 5) {
        size_t end = head.find('\n', pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = trim(head.substr(pos, end - pos));
        pos = end + 1;
        if (is_comment(line)) continue;
        if (is_hex_line(line) && Split_data_frame(std::string(line).c_str()).valid) return "frames";
        ++looked;
    }
    return "csv";
}

// The first bytes of an input for detection: 64 KiB of a file; of a pipe
// only until the first line of data (or an EDF signature) has arrived, so
// that a live source is not held up.
std::string_view read_head(Input &in) {
    constexpr size_t kHead = 1 << 16;
    auto enough = [&] {
        const std::string &p = in.pending;
        if (p.size() >= kHead) return true;
        // Reading ahead in a regular file does not have to wait for a writer, so it goes on to 64
        // KiB or the end.
        if (in.regular) return false;
        if (p.size() >= 8 && edf_signature(p)) return true;
        size_t pos = 0, end;
        // Only complete lines count, because one that is still arriving cannot be judged.
        while ((end = p.find('\n', pos)) != std::string::npos) {
            if (!is_comment(trim(std::string_view(p).substr(pos, end - pos)))) return true;
            pos = end + 1;
        }
        return false;
    };
    while (!in.eof && !enough()) in.read_more();
    // The bytes stay in pending, where the chosen source picks them up. The view is valid only
    // until then, so detection has to finish first.
    return in.pending;
}
}  // namespace

// Follows the rules for a CSV sample: surrounding blanks and a leading '+' are fine, "nan" and
// "inf" are not. A caller must not use value after false, as it may have been overwritten.
bool parse_number(const std::string &text, double &value) { return parse_field(trim(text), value); }

bool unit_to_microvolts(const std::string &unit, double &factor) {
    const std::string u = lowercase(std::string(trim(unit)));
    if (u == "microvolts" || u == "microvolt") return physical_unit_factor("uV", factor);
    if (u == "millivolts" || u == "millivolt") return physical_unit_factor("mV", factor);
    if (u == "volts" || u == "volt") return physical_unit_factor("V", factor);
    if (u == "nanovolts" || u == "nanovolt") return physical_unit_factor("nV", factor);
    return physical_unit_factor(unit, factor);
}

void add_read_options(CLI::App *cmd, ReadOptions &opts) {
    cmd->add_option("--input-format", opts.format, "Input format (default: from the file's content and name)")
        ->check(CLI::IsMember({"auto", "frames", "csv", "edf"}))
        ->default_str("auto");
    cmd->add_flag("--strict", opts.strict, "Device frames: stop at the first invalid frame");
    cmd->add_option("--columns", opts.columns, "CSV: the two channel columns, by name or 0-based index (e.g. 2,3 or 'EXG Channel 0,EXG Channel 1')");
    cmd->add_option("--sep", opts.sep, "CSV: separator (one character, 'tab' or 'space'; default: detected)");
    cmd->add_option("--channels", opts.channels, "EDF/BDF: the two signals, by label or 0-based index (e.g. Fp1,Fp2)");
    cmd->add_option("--unit", opts.unit, "CSV: the unit of the samples (default uV)")->check(CLI::IsMember({"uV", "mV", "V"}));
}

std::string quote_field(std::string_view field) {
    std::string out = "'" + escape_cut(field, kQuoteBytes) + "'";
    // The real length is added when the text was cut: a field of 100 bytes shows its first 60 and
    // says so.
    if (field.size() > kQuoteBytes)
        out += " (" + std::to_string(field.size()) + " bytes, the first " + std::to_string(kQuoteBytes) + " shown)";
    return out;
}

std::unique_ptr<SampleSource> open_recording(const std::string &path, const ReadOptions &opts) {
    auto in = std::make_unique<Input>(path);
    std::string format = opts.format.empty() ? "auto" : opts.format;
    if (format == "auto") {
        if (path == "-") throw UsageError("reading standard input ('-') needs --input-format frames or csv");
        format = detect_format(path, read_head(*in));
    }
    if (!opts.unit.empty() && format != "csv")
        throw UsageError("--unit applies to CSV input only (EDF/BDF files carry their unit; device frames are in "
                         "device counts)");
    if (format == "edf") {
        if (path == "-" || !in->regular) throw_edf_not_regular(*in);
        try {
            return std::make_unique<EdfSource>(std::move(in), opts.channels);
        } catch (const EdfBeyondEdflib &beyond) {
            return open_edf_fallback(path, opts.channels, beyond.notes);
        }
    }
    if (format == "frames") return std::make_unique<FramesSource>(std::move(in), opts.strict);
    return std::make_unique<CsvSource>(std::move(in), opts);
}

Recording read_recording(const std::string &path, const ReadOptions &opts) {
    auto src = open_recording(path, opts);
    Recording rec;
    // Each call appends up to 65536 samples to rec, and 0 marks the end. A bad value throws from
    // here, so a partly filled recording is not returned.
    while (src->read(rec, 1 << 16) > 0) {
    }
    // Read after the loop, because the frame counters and the notes on invalid frames grow while
    // the samples are read.
    const Recording &info = src->info();
    // Copied field by field: rec already holds the samples, flags and events, and assigning info
    // as a whole would replace them.
    rec.path = info.path;
    rec.format = info.format;
    rec.labels[0] = info.labels[0];
    rec.labels[1] = info.labels[1];
    rec.frames_total = info.frames_total;
    rec.frames_invalid = info.frames_invalid;
    rec.invalid_notes = info.invalid_notes;
    rec.markers_lost = info.markers_lost;
    rec.outside_events = info.outside_events;
    rec.notes = info.notes;
    return rec;
}

void print_reader_notes(const Recording &rec) {
    if (rec.frames_invalid > 0) {
        std::string first;
        for (size_t i = 0; i < rec.invalid_notes.size(); ++i) first += (i ? "; " : "") + rec.invalid_notes[i];
        std::fprintf(stderr, "%s: %lld of %lld frames were invalid and skipped (first: %s)\n",
                     printable(rec.path).c_str(), rec.frames_invalid, rec.frames_total, printable(first).c_str());
    }
    if (rec.markers_lost > 0)
        std::fprintf(stderr, "%s: %lld marker packets shared a frame with a later marker and were not reported\n",
                     printable(rec.path).c_str(), rec.markers_lost);
    if (!rec.outside_events.empty()) {
        // Their own times, not a row of the recording.
        std::string list;
        constexpr size_t kListed = 5;
        for (size_t i = 0; i < rec.outside_events.size() && i < kListed; ++i) {
            const Event &e = rec.outside_events[i];
            char at[48];
            std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(e.sample) / kRate);
            list += (i ? ", " : "") + std::string(at) + " " + quote_field(e.label);
        }
        if (rec.outside_events.size() > kListed) list += ", ...";
        std::fprintf(stderr,
                     "%s: %zu annotation%s before the first sample or after the last and %s not attached to any "
                     "row: %s\n",
                     printable(rec.path).c_str(), rec.outside_events.size(), rec.outside_events.size() == 1 ? " lies" : "s lie",
                     rec.outside_events.size() == 1 ? "is" : "are", list.c_str());
    }
}

void print_open_notes(const Recording &info) {
    for (const auto &n : info.notes) std::fprintf(stderr, "%s\n", printable(n).c_str());
}

}  // namespace algcli
