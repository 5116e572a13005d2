// The series reader of `alg report`.  It reads the same CSV dialect as the
// recording reader (separator detected, '#' comments, an optional header
// row, quoted fields) but keeps its own copy of the row handling: a series
// has its own rules for what a value is.
#include "series.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace algcli {
namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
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

}  // namespace

std::vector<double> read_series(const std::string &path, const std::string &column, const std::string &sep) {
    const std::string data = slurp(path);
    CsvTable t = inspect_csv(data, sep);
    if (t.names.empty()) throw InputError(path + ": no values (the file is empty)");
    const int col = column.empty() ? 0 : resolve_column(path, t, column, static_cast<int>(t.names.size()));
    std::vector<double> values;
    for_each_row(data, t, [&](long long line_no, const std::vector<std::string_view> &fields) {
        const std::string where = path + ":" + std::to_string(line_no) + ": ";
        if (col >= static_cast<int>(fields.size()))
            throw InputError(where + "expected at least " + std::to_string(col + 1) + " columns, found " +
                             std::to_string(fields.size()));
        double v;
        if (!parse_field(fields[col], v))
            throw InputError(where + "'" + std::string(fields[col]) + "' is not a finite number");
        values.push_back(v);
        return true;
    });
    if (values.empty()) throw InputError(path + ": no values (only a header or comments)");
    return values;
}

}  // namespace algcli
