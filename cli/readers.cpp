// Readers for device frames, CSV and EDF/EDF+/BDF recordings.
#include "readers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <CLI/CLI.hpp>
#include <edflib.h>

#include "alg_algorithm.h"

namespace algcli {
namespace {

constexpr int kInvalidNotesKept = 5;

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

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

// Reads a whole file; a missing or unreadable file is an InputError.
std::string slurp(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw InputError(path + ": cannot open: " + std::strerror(errno));
    std::string data;
    char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw InputError(path + ": read error");
    return data;
}

// Calls fn(line_number, line) for every line without its end-of-line.
template <class Fn>
void for_each_line(const std::string &data, Fn fn) {
    size_t pos = 0;
    long long number = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string_view line(data.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        if (!fn(number, line)) return;
        pos = end + 1;
    }
}

bool is_hex_line(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// ------------------------------------------------------------------ frames

Recording read_frames(const std::string &path, const std::string &data, bool strict) {
    Recording rec;
    rec.path = path;
    rec.format = "frames";
    std::string text;
    for_each_line(data, [&](long long line_no, std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') return true;
        ++rec.frames_total;
        std::string reason;
        frame_data_t f{};
        if (!is_hex_line(line)) {
            reason = "holds a character that is not a hexadecimal digit";
        } else {
            text.assign(line);
            f = Split_data_frame(text.c_str());
            if (!f.valid) {
                const int length_byte = text.size() >= 4 ? strToInt(text[2], text[3]) : -1;
                if (length_byte < 0)
                    reason = "is shorter than a frame header (6 hexadecimal digits)";
                else
                    reason = "has " + std::to_string(text.size()) + " digits but its length byte says " +
                             std::to_string(length_byte) + " bytes (" +
                             std::to_string(2 * length_byte) + " digits): truncated or damaged";
            }
        }
        if (!reason.empty()) {
            if (strict) throw InputError(path + ":" + std::to_string(line_no) + ": invalid frame: the line " + reason);
            ++rec.frames_invalid;
            if (static_cast<int>(rec.invalid_notes.size()) < kInvalidNotesKept)
                rec.invalid_notes.push_back("line " + std::to_string(line_no) + ": " + reason);
            return true;
        }
        if (f.has_marker) {
            // Only the last marker packet of a frame is reported; place it
            // after the sample packets that precede it.
            int markers_before = 0, markers = 0;
            const int packets = static_cast<int>((text.size() - 6) / 16);
            for (int r = 0; r < packets; ++r) {
                if (strToInt(text[16 * r + 4], text[16 * r + 5]) == 0x80) {
                    ++markers;
                    if (r < f.marker_index) ++markers_before;
                }
            }
            rec.markers_lost += markers - 1;
            rec.events.push_back({rec.size() + (f.marker_index - markers_before),
                                  std::to_string(f.marker_value)});
        }
        for (int s = 0; s < f.sample_count; ++s) {
            rec.ch0.push_back(f.ch0[s]);
            rec.ch1.push_back(f.ch1[s]);
            rec.flags.push_back(static_cast<uint8_t>((f.ch0_flag[s] ? 1 : 0) | (f.ch1_flag[s] ? 2 : 0)));
        }
        return true;
    });
    if (rec.frames_total == 0) throw InputError(path + ": no frames found (expected one hexadecimal frame per line)");
    if (rec.size() == 0)
        throw InputError(path + ": none of the " + std::to_string(rec.frames_total) +
                         " frames held samples" +
                         (rec.invalid_notes.empty() ? std::string() : " (" + rec.invalid_notes[0] + ")"));
    return rec;
}

// --------------------------------------------------------------------- CSV

struct CsvTable {
    char sep = ',';          // '\0' = runs of whitespace
    bool header = false;
    std::vector<std::string> names;
};

char detect_separator(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return '\t';
    if (line.find(';') != std::string_view::npos) return ';';
    if (line.find(',') != std::string_view::npos) return ',';
    if (line.find('|') != std::string_view::npos) return '|';
    return '\0';
}

char parse_separator(const std::string &given) {
    if (given.empty()) return 0x7f;  // detect
    const std::string g = lower(given);
    if (g == "tab" || g == "\\t" || g == "\t") return '\t';
    if (g == "space" || g == "whitespace" || g == " ") return '\0';
    if (g == "comma") return ',';
    if (g == "semicolon") return ';';
    if (given.size() == 1) return given[0];
    throw UsageError("--sep: expected one character, 'tab' or 'space', got '" + given + "'");
}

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
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
        out.push_back(field);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

bool parse_field(std::string_view s, double &v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(v);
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
    if (t.header) {
        for (size_t i = 0; i < t.names.size(); ++i)
            if (t.names[i] == wanted) return static_cast<int>(i);
        for (size_t i = 0; i < t.names.size(); ++i)
            if (lower(t.names[i]) == lower(wanted)) return static_cast<int>(i);
    }
    int index = -1;
    const auto res = std::from_chars(wanted.data(), wanted.data() + wanted.size(), index);
    if (res.ec == std::errc() && res.ptr == wanted.data() + wanted.size() && index >= 0) {
        if (index >= ncols)
            throw InputError(path + ": column " + std::to_string(index) + " does not exist (the file has " +
                             std::to_string(ncols) + " columns, numbered from 0)");
        return index;
    }
    std::string known;
    for (const auto &n : t.names) known += (known.empty() ? "" : ", ") + n;
    throw InputError(path + ": no column named '" + wanted + "'" +
                     (t.header ? " (the header has: " + known + ")" : " (the file has no header row)"));
}

// Finds the first content line, the separator and whether it is a header.
CsvTable inspect_csv(const std::string &data, const std::string &sep_given) {
    CsvTable t;
    const char given = parse_separator(sep_given);
    bool found = false;
    for_each_line(data, [&](long long, std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') return true;
        t.sep = given == 0x7f ? detect_separator(line) : given;
        std::vector<std::string_view> fields;
        split_fields(line, t.sep, fields);
        double v;
        // A header has a field that is not a number; an empty field (a
        // marker column without a marker) does not make one.
        for (auto f : fields)
            if (!f.empty() && !parse_field(f, v)) t.header = true;
        for (auto f : fields) t.names.emplace_back(f);
        found = true;
        return false;
    });
    if (!found) t.names.clear();
    return t;
}

// Calls fn(line_number, fields) for every data row of a CSV text: blank and
// '#' lines are skipped, and so is the header row if the table has one.
template <class Fn>
void for_each_row(const std::string &data, const CsvTable &t, Fn fn) {
    bool first = true;
    std::vector<std::string_view> fields;
    for_each_line(data, [&](long long line_no, std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') return true;
        if (first) {
            first = false;
            if (t.header) return true;
        }
        split_fields(line, t.sep, fields);
        return fn(line_no, fields);
    });
}

Recording read_csv(const std::string &path, const std::string &data, const ReadOptions &opts) {
    Recording rec;
    rec.path = path;
    rec.format = "csv";
    CsvTable t = inspect_csv(data, opts.sep);
    if (t.names.empty()) throw InputError(path + ": no data (the file is empty)");
    const int ncols = static_cast<int>(t.names.size());
    int col[2] = {0, 1};
    int marker_col = -1;
    if (!opts.columns.empty()) {
        auto parts = split_list(opts.columns);
        if (parts.size() != 2) throw UsageError("--columns: expected two columns, e.g. --columns 2,3 or --columns Fp1,Fp2");
        for (int k = 0; k < 2; ++k) col[k] = resolve_column(path, t, parts[k], ncols);
    } else if (t.header) {
        // Files written by this tool name their channels ch0_uv and ch1_uv.
        auto a = std::find(t.names.begin(), t.names.end(), "ch0_uv");
        auto b = std::find(t.names.begin(), t.names.end(), "ch1_uv");
        if (a != t.names.end() && b != t.names.end()) {
            col[0] = static_cast<int>(a - t.names.begin());
            col[1] = static_cast<int>(b - t.names.begin());
        }
    }
    if (ncols < 2 && opts.columns.empty())
        throw InputError(path + ": expected two columns of microvolt samples separated by a comma, semicolon, tab or "
                         "spaces; the first line has one column");
    if (t.header) {
        for (int i = 0; i < ncols; ++i) {
            const std::string n = lower(t.names[i]);
            if (n == "marker" || n == "event" || n == "events") marker_col = i;
        }
        rec.labels[0] = t.names[col[0]];
        rec.labels[1] = t.names[col[1]];
    }
    const int need = std::max(col[0], col[1]) + 1;
    for_each_row(data, t, [&](long long line_no, const std::vector<std::string_view> &fields) {
        const auto where = [&] { return path + ":" + std::to_string(line_no) + ": "; };
        std::string_view marker;
        if (marker_col >= 0 && marker_col < static_cast<int>(fields.size())) marker = fields[marker_col];
        if (!marker.empty()) {
            rec.events.push_back({rec.size(), std::string(marker)});
            // A row with only a marker (empty channel fields) is an event row.
            bool empty = true;
            for (int k = 0; k < 2; ++k)
                if (col[k] < static_cast<int>(fields.size()) && !fields[col[k]].empty()) empty = false;
            if (empty) return true;
        }
        if (static_cast<int>(fields.size()) < need)
            throw InputError(where() + "expected at least " + std::to_string(need) + " columns separated by " +
                             describe_sep(t.sep) + ", found " + std::to_string(fields.size()) +
                             (line_no > 1 ? " (truncated line?)" : ""));
        double v[2];
        for (int k = 0; k < 2; ++k) {
            if (!parse_field(fields[col[k]], v[k]))
                throw InputError(where() + "column " + std::to_string(col[k]) +
                                 (t.header ? " (" + t.names[col[k]] + ")" : std::string()) + ": '" +
                                 std::string(fields[col[k]]) + "' is not a finite number (expected microvolts)");
        }
        rec.ch0.push_back(v[0]);
        rec.ch1.push_back(v[1]);
        return true;
    });
    if (rec.size() == 0) throw InputError(path + ": no samples (only a header or comments)");
    return rec;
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

// Factor from the signal's physical dimension to microvolts.
bool unit_factor(const std::string &dim, double &factor) {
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

Recording read_edf(const std::string &path, const std::string &channels) {
    Recording rec;
    rec.path = path;
    edf_hdr_struct hdr;
    std::memset(&hdr, 0, sizeof hdr);
    if (edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) < 0)
        throw InputError(path + ": " + edf_open_error(hdr.filetype));
    struct Closer {
        int h;
        ~Closer() { edfclose_file(h); }
    } closer{hdr.handle};
    static const char *const kTypes[] = {"edf", "edf+", "bdf", "bdf+"};
    rec.format = hdr.filetype >= 0 && hdr.filetype <= 3 ? kTypes[hdr.filetype] : "edf";
    const int n = hdr.edfsignals;
    auto label_of = [&](int i) { return std::string(trim(hdr.signalparam[i].label)); };
    std::string known;
    for (int i = 0; i < n; ++i) known += (i ? ", " : "") + std::to_string(i) + " '" + label_of(i) + "'";

    int sig[2] = {0, 1};
    if (!channels.empty()) {
        auto parts = split_list(channels);
        if (parts.size() != 2) throw UsageError("--channels: expected two signals, e.g. --channels Fp1,Fp2 or --channels 0,1");
        for (int k = 0; k < 2; ++k) {
            int found = -1;
            for (int i = 0; i < n && found < 0; ++i)
                if (label_of(i) == parts[k]) found = i;
            for (int i = 0; i < n && found < 0; ++i)
                if (lower(label_of(i)) == lower(parts[k])) found = i;
            if (found < 0) {
                int index = -1;
                const auto res = std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), index);
                if (res.ec == std::errc() && res.ptr == parts[k].data() + parts[k].size() && index >= 0 && index < n)
                    found = index;
            }
            if (found < 0)
                throw InputError(path + ": no signal '" + parts[k] + "' (the file has " + std::to_string(n) +
                                 " signals: " + known + ")");
            sig[k] = found;
        }
    } else if (n < 2) {
        throw InputError(path + ": the file has " + std::to_string(n) + " signal" + (n == 1 ? "" : "s") +
                         (n ? " (" + known + ")" : "") + "; two EEG channels are needed");
    }

    double factor[2];
    long long count = -1;
    for (int k = 0; k < 2; ++k) {
        const auto &p = hdr.signalparam[sig[k]];
        const std::string what = path + ": signal " + std::to_string(sig[k]) + " '" + label_of(sig[k]) + "'";
        // Rate = samples per data record / record duration (100 ns units).
        if (static_cast<long long>(p.smp_in_datarecord) * EDFLIB_TIME_DIMENSION !=
            static_cast<long long>(kRate) * hdr.datarecord_duration) {
            const double rate = hdr.datarecord_duration > 0
                                    ? p.smp_in_datarecord * static_cast<double>(EDFLIB_TIME_DIMENSION) /
                                          static_cast<double>(hdr.datarecord_duration)
                                    : 0.0;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", rate);
            throw InputError(what + " is sampled at " + buf +
                             " Hz; the analysis needs 250 Hz (resample the recording first)");
        }
        if (!unit_factor(p.physdimension, factor[k]))
            throw InputError(what + " has the physical unit '" + std::string(trim(p.physdimension)) +
                             "'; expected an EEG voltage in uV, mV, V or nV");
        if (count >= 0 && p.smp_in_file != count)
            throw InputError(path + ": the two signals hold different numbers of samples");
        count = p.smp_in_file;
        rec.labels[k] = label_of(sig[k]);
    }
    if (count <= 0) throw InputError(path + ": the file holds no data records");
    rec.ch0.resize(static_cast<size_t>(count));
    rec.ch1.resize(static_cast<size_t>(count));
    constexpr int kChunk = 1 << 16;
    for (int k = 0; k < 2; ++k) {
        double *dst = k == 0 ? rec.ch0.data() : rec.ch1.data();
        long long done = 0;
        while (done < count) {
            const int want = static_cast<int>(std::min<long long>(kChunk, count - done));
            const int got = edfread_physical_samples(hdr.handle, sig[k], want, dst + done);
            if (got <= 0) {
                const long long record = hdr.signalparam[sig[k]].smp_in_datarecord
                                             ? done / hdr.signalparam[sig[k]].smp_in_datarecord
                                             : 0;
                throw InputError(path + ": data record " + std::to_string(record) + " of signal '" +
                                 rec.labels[k] + "' cannot be read (truncated file?)");
            }
            done += got;
        }
        for (long long i = 0; i < count; ++i) {
            dst[i] *= factor[k];
            if (!std::isfinite(dst[i]))
                throw InputError(path + ": sample " + std::to_string(i) + " of '" + rec.labels[k] + "' is not finite");
        }
    }
    for (long long i = 0; i < hdr.annotations_in_file; ++i) {
        edf_annotation_struct a;
        if (edf_get_annotation(hdr.handle, static_cast<int>(i), &a) != 0) continue;
        const long long sample = std::llround(static_cast<double>(a.onset) * kRate / EDFLIB_TIME_DIMENSION);
        rec.events.push_back({sample, std::string(trim(a.annotation))});
    }
    std::stable_sort(rec.events.begin(), rec.events.end(),
                     [](const Event &a, const Event &b) { return a.sample < b.sample; });
    return rec;
}

std::string detect_format(const std::string &path, const std::string &data) {
    if (data.size() >= 8 && std::memcmp(data.data(), "0       ", 8) == 0) return "edf";
    if (data.size() >= 8 && static_cast<unsigned char>(data[0]) == 0xff && std::memcmp(data.data() + 1, "BIOSEMI", 7) == 0)
        return "edf";
    std::string ext;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) ext = lower(path.substr(dot + 1));
    if (ext == "edf" || ext == "bdf" || ext == "rec") return "edf";
    if (ext == "frames" || ext == "hex") return "frames";
    if (ext == "csv" || ext == "tsv") return "csv";
    // Frames if one of the first lines is a frame: hexadecimal digits whose
    // length byte matches the text (a column of plain numbers rarely passes
    // both tests, and a damaged first frame does not hide the rest).
    std::string kind = "csv";
    int looked = 0;
    for_each_line(data, [&](long long, std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') return true;
        if (is_hex_line(line) && Split_data_frame(std::string(line).c_str()).valid) {
            kind = "frames";
            return false;
        }
        return ++looked < 5;
    });
    return kind;
}

}  // namespace

bool parse_number(const std::string &text, double &value) { return parse_field(trim(text), value); }

void add_read_options(CLI::App *cmd, ReadOptions &opts) {
    cmd->add_option("--input-format", opts.format, "Input format (default: from the file's content and name)")
        ->check(CLI::IsMember({"auto", "frames", "csv", "edf"}))
        ->default_str("auto");
    cmd->add_flag("--strict", opts.strict, "Device frames: stop at the first invalid frame");
    cmd->add_option("--columns", opts.columns, "CSV: the two channel columns, by header name or 0-based index (e.g. 2,3)");
    cmd->add_option("--sep", opts.sep, "CSV: separator (one character, 'tab' or 'space'; default: detected)");
    cmd->add_option("--channels", opts.channels, "EDF/BDF: the two signals, by label or 0-based index (e.g. Fp1,Fp2)");
}

Recording read_recording(const std::string &path, const ReadOptions &opts) {
    std::string format = opts.format;
    if (format == "edf") return read_edf(path, opts.channels);
    std::string data = slurp(path);
    if (format.empty() || format == "auto") format = detect_format(path, data);
    if (format == "edf") {
        data.clear();
        data.shrink_to_fit();
        return read_edf(path, opts.channels);
    }
    if (format == "frames") return read_frames(path, data, opts.strict);
    return read_csv(path, data, opts);
}

void print_reader_notes(const Recording &rec) {
    if (rec.frames_invalid > 0) {
        std::fprintf(stderr, "%s: %lld of %lld frames were invalid and skipped", rec.path.c_str(), rec.frames_invalid,
                     rec.frames_total);
        std::fprintf(stderr, " (first: ");
        for (size_t i = 0; i < rec.invalid_notes.size(); ++i)
            std::fprintf(stderr, "%s%s", i ? "; " : "", rec.invalid_notes[i].c_str());
        std::fprintf(stderr, ")\n");
    }
    if (rec.markers_lost > 0)
        std::fprintf(stderr, "%s: %lld marker packets shared a frame with a later marker and were not reported\n",
                     rec.path.c_str(), rec.markers_lost);
}

}  // namespace algcli
