// The series reader of `alg report`.  It reads the same CSV dialect as the
// recording reader (separator detected, '#' comments, an optional header
// row, quoted fields) but keeps its own row handling: in a series "nan" is a
// value (an invalid one, which the reports treat by their own rules), and
// the output of `alg realtime` is recognised by its columns so that rows
// without a fresh result can be told apart.  The file is read line by line.
#include "series.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readers.h"

namespace algcli {
namespace {

// Reads a file, or standard input for "-", line by line (without the end
// of line, '\r' removed).  A line longer than the recording readers allow
// is an error: a series file has short lines, and a huge one would only fill
// the memory.
class LineReader {
public:
    // The path is kept by reference, so the string must outlive the reader.
    explicit LineReader(const std::string &path) : path_(path) {
        if (path == "-") {  // standard input
            f_ = stdin;
            return;
        }
        // Opening a directory for reading can succeed and fail only at the first read, so it is
        // refused here with a clear message. A failing stat is left to fopen, whose errno gives
        // the reason.
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw InputError(path + ": is a directory (expected a file)");
        f_ = std::fopen(path.c_str(), "rb");
        if (!f_) throw InputError(path + ": cannot open: " + std::strerror(errno));
    }
    // Standard input belongs to the process and stays open.
    ~LineReader() {
        if (f_ && f_ != stdin) std::fclose(f_);
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Hands out the next line as a view into buf_, reading more chunks until a newline or the end
    // of the file turns up. The view holds until the next call, which may move or erase the
    // buffer. Returns false once nothing is left.
    bool next(std::string_view &line) {
        size_t end;
        for (;;) {
            const void *nl = std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_);
            if (nl) {
                end = static_cast<size_t>(static_cast<const char *>(nl) - buf_.data());
                break;
            }
            // Tested before each read, so the unread part of the buffer stays within the limit
            // plus one chunk. The line is not counted yet, hence number_ + 1.
            if (buf_.size() - pos_ > kMaxTextLine)
                throw InputError(path_ + ":" + std::to_string(number_ + 1) + ": a line longer than " +
                                 std::to_string(kMaxTextLine) + " bytes (not a text file of values?)");
            // A last line without a newline still counts: "1\n2" and "1\n2\n" both give two lines.
            if (eof_) {
                if (pos_ == buf_.size()) return false;
                end = buf_.size();
                break;
            }
            // Drops the lines already handed out, so that the buffer keeps just the unfinished
            // line; pos_ has to go back to 0 with it.
            buf_.erase(0, pos_);
            pos_ = 0;
            const size_t had = buf_.size();
            buf_.resize(had + kChunk);
            const size_t got = std::fread(buf_.data() + had, 1, kChunk, f_);
            // Cuts off the part that fread did not fill, whose zero bytes would otherwise be taken
            // for text.
            buf_.resize(had + got);
            if (got == 0) {
                if (std::ferror(f_)) throw InputError(path_ + ": read error: " + std::strerror(errno));
                eof_ = true;
            }
        }
        ++number_;
        line = std::string_view(buf_.data() + pos_, end - pos_);
        // After a last line without a newline, end + 1 lies past the buffer, and the unsigned
        // buf_.size() - pos_ would wrap around at the next call.
        pos_ = std::min(end + 1, buf_.size());
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    long long number() const { return number_; }

private:
    static constexpr size_t kChunk = 1 << 16;
    const std::string &path_;
    FILE *f_ = nullptr;
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    long long number_ = 0;
};

// Finds the column by exact header name, then by name without regard to case, then as a 0-based
// index. A header field named "2" therefore wins over column number 2.
int resolve_column(const std::string &path, const std::vector<std::string> &names, bool header,
                   const std::string &wanted) {
    if (header) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == wanted) return static_cast<int>(i);
        for (size_t i = 0; i < names.size(); ++i)
            if (lowercase(names[i]) == lowercase(wanted)) return static_cast<int>(i);
    }
    int index = -1;
    // The whole text must be a number: "3abc", "-1" or a value too large for an int falls through
    // to the unknown-name error.
    const auto res = std::from_chars(wanted.data(), wanted.data() + wanted.size(), index);
    if (res.ec == std::errc() && res.ptr == wanted.data() + wanted.size() && index >= 0) {
        if (index >= static_cast<int>(names.size()))
            throw InputError(path + ": column " + std::to_string(index) + " does not exist (the file has " +
                             std::to_string(names.size()) + " columns, numbered from 0)");
        return index;
    }
    std::string known;
    for (const auto &n : names) known += (known.empty() ? "" : ", ") + quote_field(n);
    throw InputError(path + ": no column named " + quote_field(wanted) +
                     (header ? " (the header has: " + known + ")" : " (the file has no header row)"));
}

// Compares in lower case on the side of the header only, so name must be given in lower case. The
// first match wins, and -1 means none.
int find_name(const std::vector<std::string> &names, const std::string &name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (lowercase(names[i]) == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

// The first line that is neither blank nor a comment settles the separator, the header and the
// columns for the whole file; each later line is split and checked against them. Values, line
// numbers and, for realtime output, fresh flags grow together, so the same index refers to the
// same row.
Series read_series(const std::string &path, const SeriesOptions &opts) {
    const char given = parse_separator(opts.sep);
    LineReader in(path);
    Series s;
    std::vector<std::string_view> fields;
    std::vector<std::string> names;
    char sep = ',';
    bool first = true;
    int col = 0, valid_col = -1, file_col = -1;
    long long file_seen = -1, other_file = -1, rows_of_file = 0;
    std::string_view raw;
    while (in.next(raw)) {
        const std::string_view line = trim(raw);
        // Skipped lines are still counted by the reader, so the line numbers in messages match the
        // file.
        if (line.empty() || line.front() == '#') continue;
        const std::string where = path + ":" + std::to_string(in.number()) + ": ";
        if (first) {
            first = false;
            sep = given == kDetectSeparator ? detect_separator(line) : given;
            split_fields(line, sep, fields);
            bool header = false;
            double v;
            // One field that is neither empty nor a number makes the row a header. A number too
            // large for a double does not, so such a row is treated as data and not silently
            // skipped.
            for (auto f : fields)
                if (!f.empty() && !parse_any_number(f, v) && !is_number_beyond_range(f)) header = true;
            for (auto f : fields) names.emplace_back(f);
            valid_col = header ? find_name(names, "result_valid") : -1;
            bool codes = false;
            for (const auto &n : names) codes = codes || lowercase(n).rfind("signal_code_", 0) == 0;
            // Both kinds of column are needed; a CSV file with result_valid alone is read as a
            // plain series and leaves fresh empty.
            s.realtime = valid_col >= 0 && codes;
            if (s.realtime) {
                file_col = find_name(names, "file");  // one headband per input file
                if (file_col < 0) file_col = find_name(names, "slot");  // older outputs
                if (opts.column.empty())
                    throw UsageError(path + " is output of alg realtime: choose the column with --column (e.g. --column log_tbr)");
            }
            if (opts.file >= 0 && file_col < 0)
                throw UsageError("--file applies to output of alg realtime (a file column); " + path + " has none");
            col = opts.column.empty() ? 0 : resolve_column(path, names, header, opts.column);
            // A first row without a header goes on as data, with its fields already split.
            if (header) continue;
        } else {
            split_fields(line, sep, fields);
        }
        // Checked before the fields are indexed: with columns 3, 1 and 0 in use a row needs 4
        // fields. Columns that are absent are -1 and drop out of the maximum.
        const int need = std::max(col, std::max(valid_col, file_col)) + 1;
        if (static_cast<int>(fields.size()) < need)
            throw InputError(where + "expected at least " + std::to_string(need) + " columns, found " +
                             std::to_string(fields.size()));
        if (file_col >= 0) {
            double v;
            // The range is tested in this form so that NaN fails as well, and before the cast,
            // which is undefined for values a long long cannot hold.
            if (!parse_any_number(fields[file_col], v) || !(v >= 0 && v < 1e9))
                throw InputError(where + "file " + quote_field(fields[file_col]) + " is not a file number");
            const long long file = static_cast<long long>(v);
            // With a file chosen, rows of other files are passed over before their value is looked
            // at, and the first other number is kept for the error message. Without one, the first
            // row sets the file and a row of a different file is an error.
            if (opts.file >= 0) {
                if (file != opts.file) {
                    if (other_file < 0) other_file = file;
                    continue;
                }
            } else if (file_seen < 0) {
                file_seen = file;
            } else if (file != file_seen) {
                throw InputError(path + ": the rows belong to several headbands (files " + std::to_string(file_seen) +
                                 " and " + std::to_string(file) + "); choose one with --file");
            }
            ++rows_of_file;
        }
        double v;
        const std::string_view f = fields[col];
        if (f.empty()) throw InputError(where + "the value (column " + std::to_string(col) + ") is empty");
        // NaN passes as an invalid value of the series; infinity is refused.
        if (!parse_any_number(f, v) || std::isinf(v)) throw InputError(where + quote_field(f) + " is not a finite number");
        s.values.push_back(v);
        s.lines.push_back(in.number());
        if (s.realtime) {
            double flag;
            // A flag that cannot be parsed counts as not fresh and is no error.
            s.fresh.push_back(parse_any_number(fields[valid_col], flag) && flag == 1.0 ? 1 : 0);
        }
    }
    // The checks go from the most specific cause to the most general: no row at all, no row of the
    // chosen file, then no values.
    if (first) throw InputError(path + ": no values (the file is empty)");
    if (opts.file >= 0 && rows_of_file == 0)
        throw InputError(path + ": no rows of file " + std::to_string(opts.file) +
                         (other_file >= 0 ? " (the file has rows of file " + std::to_string(other_file) + ")" : ""));
    if (s.values.empty()) throw InputError(path + ": no values (only a header or comments)");
    return s;
}

}  // namespace algcli
