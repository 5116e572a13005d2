// Buffered output and the CSV / JSON Lines table writer.
#include "output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording.h"

namespace algcli {

// A file is created or truncated right here, so earlier contents at the path are lost even if no
// row follows.
Output::Output(const std::string &path) {
    if (path.empty() || path == "-") {
        // Whatever stdio holds goes first, then this sink writes directly.
        std::fflush(stdout);
        // own_ stays false, so close() and fail() leave the descriptor of standard output open and
        // unlink nothing.
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
    } else {
        struct stat st;
        const bool existed = ::stat(path.c_str(), &st) == 0;
        if (existed && S_ISDIR(st.st_mode)) throw InputError(path + ": is a directory (expected a file to write)");
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw InputError(path + ": cannot create: " + std::strerror(errno));
        own_ = true;
        // A device (such as /dev/null) is never removed after a failure.
        removable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        name_ = path;
    }
    // write() appends first and flushes once 65536 bytes are reached; the spare 4096 let the last
    // piece overshoot without a reallocation.
    buf_.reserve(kFlushAt + 4096);
}

// Exceptions must not leave a destructor, so callers that need to learn of a failed write call
// close() themselves; after that fd_ is -1 and this call does nothing.
Output::~Output() {
    try {
        close();
    } catch (...) {
        // Errors were reported by an explicit close(); nothing more to do here.
    }
}

// The buffer is emptied and fd_ set to -1 before anything is thrown, so a later flush() or
// close(), the destructor's included, returns at once instead of retrying the failed write.
void Output::fail(int err) {
    buf_.clear();
    const int fd = fd_;
    fd_ = -1;
    if (own_) ::close(fd);
    // A reader that has gone away (a pipe into `head`) ends the program
    // quietly: nobody is left to read the rest.
    if (err == EPIPE) throw OutputClosed();
    const bool removed = own_ && removable_ && ::unlink(name_.c_str()) == 0;
    throw InputError(name_ + ": write error: " + std::strerror(err) + (removed ? " (the partial file was removed)" : ""));
}

void Output::flush() {
    if (fd_ < 0) return;
    size_t done = 0;
    // write() may take only part of the data: of 70000 bytes it might accept 65536, and the next
    // pass sends the remaining 4464 from offset done.
    while (done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno and could repeat forever, so it is reported as EIO.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    buf_.clear();
}

void Output::close() {
    if (fd_ < 0) return;
    flush();
    if (own_) {
        // A network file system may report a full disk only at close.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            fd_ = fd;  // fail() closes nothing more
            own_ = false;
            fail(errno);
        }
    }
    fd_ = -1;
}

void append_number(std::string &out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "inf" : "-inf";
        return;
    }
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Keeps trailing zeros, so 2.5 with 3 decimals gives 2.500.
void append_fixed(std::string &out, double v, int decimals) {
    if (!std::isfinite(v)) {
        append_number(out, v);
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

void append_json_string(std::string &out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, UTF-8 bytes such as 0xC3 are negative; without the cast
                // they would count as control characters and be escaped.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

TableFormat parse_table_format(const std::string &name) {
    if (name == "csv") return TableFormat::csv;
    if (name == "jsonl") return TableFormat::jsonl;
    throw UsageError("--format: expected csv or jsonl, got '" + name + "'");
}

// The writer keeps a reference to out, which must outlive it. Keys are escaped once here and
// reused for each row. The CSV header is written at once, so a table without rows still has one.
TableWriter::TableWriter(Output &out, TableFormat format, std::vector<std::string> columns)
    : out_(out), format_(format), columns_(std::move(columns)) {
    for (const auto &c : columns_) {
        std::string k;
        append_json_string(k, c);
        k.push_back(':');
        keys_.push_back(k);
    }
    if (format_ == TableFormat::csv) {
        std::string header;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) header.push_back(',');
            header += columns_[i];
        }
        header.push_back('\n');
        out_.write(header);
    }
}

// Each cell method calls this once before its value. With columns a and b, num(1).num(2) builds
// 1,2 in CSV and {"a":1,"b":2 in JSON, where end_row() adds the brace. A cell beyond the last
// column makes at() throw in JSON.
void TableWriter::next_key() {
    if (format_ == TableFormat::csv) {
        if (cell_) row_.push_back(',');
    } else {
        row_.push_back(cell_ ? ',' : '{');
        row_ += keys_.at(cell_);
    }
    ++cell_;
}

TableWriter &TableWriter::num(double v) {
    next_key();
    if (format_ == TableFormat::jsonl && !std::isfinite(v))
        row_ += "null";
    else
        append_number(row_, v);
    return *this;
}

TableWriter &TableWriter::integer(long long v) {
    next_key();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    row_.append(buf, res.ptr);
    return *this;
}

TableWriter &TableWriter::text(std::string_view v) {
    next_key();
    if (format_ == TableFormat::jsonl) {
        append_json_string(row_, v);
    } else if (v.find_first_of(",\"\n") != std::string_view::npos) {
        row_.push_back('"');
        for (char c : v) {
            if (c == '"') row_.push_back('"');
            row_.push_back(c);
        }
        row_.push_back('"');
    } else {
        row_.append(v);
    }
    return *this;
}

TableWriter &TableWriter::empty() {
    next_key();
    if (format_ == TableFormat::jsonl) row_ += "null";
    return *this;
}

TableWriter &TableWriter::list(const std::vector<std::string> &items) {
    if (format_ == TableFormat::csv) {
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) joined.push_back(';');
            joined += items[i];
        }
        // text() calls next_key() itself, so this branch must not call it too, or the cell would
        // count twice.
        return text(joined);
    }
    next_key();
    row_.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) row_.push_back(',');
        append_json_string(row_, items[i]);
    }
    row_.push_back(']');
    return *this;
}

// Leaves cell_ alone, so later cells keep their column keys. It starts with a comma and opens no
// brace, so at least one cell must come before it.
TableWriter &TableWriter::json_extra(std::string_view key, std::string_view string_value) {
    if (format_ != TableFormat::jsonl) return *this;
    row_.push_back(',');
    append_json_string(row_, key);
    row_.push_back(':');
    append_json_string(row_, string_value);
    return *this;
}

// A JSON row without cells becomes {}, its two braces coming from the two ifs. Columns left
// unfilled are not padded. Resetting cell_ makes the next cell start a new row.
void TableWriter::end_row() {
    if (format_ == TableFormat::jsonl) row_.push_back(cell_ ? '}' : '{');
    if (format_ == TableFormat::jsonl && cell_ == 0) row_.push_back('}');
    row_.push_back('\n');
    out_.write(row_);
    row_.clear();
    cell_ = 0;
}

}  // namespace algcli
