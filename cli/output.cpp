// Buffered output and the CSV / JSON Lines table writer.
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "recording.h"

namespace algcli {

namespace {

// ------------------------------------------------ temporary files and signals
//
// Temporary files not yet renamed over their targets.  The signal handler
// reads this table, so it is plain memory, filled with the signals blocked.
constexpr int kSlots = 8;
char g_temp_names[kSlots][4096];
volatile std::sig_atomic_t g_temp_used[kSlots];
int g_temps_open = 0;
struct sigaction g_old_int, g_old_term;
bool g_int_caught = false, g_term_caught = false;

extern "C" void remove_temps_and_exit(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_temp_used[i]) ::unlink(g_temp_names[i]);
    const char *msg = sig == SIGINT ? "alg: interrupted (SIGINT); the unfinished output file was removed\n"
                                    : "alg: terminated (SIGTERM); the unfinished output file was removed\n";
    const ssize_t ignored = ::write(STDERR_FILENO, msg, std::strlen(msg));
    (void)ignored;
    ::_exit(128 + sig);
}

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// A signal that the program inherited as ignored (a background job of a
// script) stays ignored.
bool catch_signal(int sig, struct sigaction &old) {
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) return false;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temps_and_exit;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    ::sigaction(sig, &sa, nullptr);
    return true;
}

// Call with the signals blocked.
int take_slot(const std::string &name) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_temp_used[i]) continue;
        std::memcpy(g_temp_names[i], name.c_str(), name.size() + 1);
        g_temp_used[i] = 1;
        if (g_temps_open++ == 0) {
            g_int_caught = catch_signal(SIGINT, g_old_int);
            g_term_caught = catch_signal(SIGTERM, g_old_term);
        }
        return i;
    }
    return -1;
}

void free_slot(int i) {
    g_temp_used[i] = 0;
    if (--g_temps_open == 0) {
        if (g_int_caught) ::sigaction(SIGINT, &g_old_int, nullptr);
        if (g_term_caught) ::sigaction(SIGTERM, &g_old_term, nullptr);
    }
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

bool is_stdio_name(const std::string &path) { return path.empty() || path == "-"; }

}  // namespace

void check_inputs_and_outputs(const std::vector<std::string> &inputs,
                               const std::vector<std::pair<std::string, std::string>> &outputs) {
    struct Known {
        std::string what;
        dev_t dev;
        ino_t ino;
    };
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw UsageError("standard input ('-') is given more than once: it can be read only once");
    std::vector<Known> known;
    for (const std::string &in : inputs) {
        struct stat st;
        const bool ok = in == "-" ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(in.c_str(), &st) == 0;
        if (ok) known.push_back({in == "-" ? "standard input" : "the input " + in, st.st_dev, st.st_ino});
    }
    const size_t n_inputs = known.size();
    // Outputs that do not exist yet: their folder and name.
    struct NewFile {
        std::string what, base;
        dev_t dev;
        ino_t ino;
    };
    std::vector<NewFile> fresh;
    for (const auto &[option, out] : outputs) {
        struct stat st;
        const bool to_stdout = is_stdio_name(out);
        const bool ok = to_stdout ? ::fstat(STDOUT_FILENO, &st) == 0 : ::stat(out.c_str(), &st) == 0;
        if (!ok && !to_stdout && errno == ENOENT && ::stat(folder_of(out).c_str(), &st) == 0) {
            const std::string what = option + " " + out;
            for (const NewFile &f : fresh)
                if (f.dev == st.st_dev && f.ino == st.st_ino && f.base == base_of(out))
                    throw UsageError(what + " is the same file as " + f.what + " (expected two different files)");
            fresh.push_back({what, base_of(out), st.st_dev, st.st_ino});
            continue;
        }
        if (!ok || !S_ISREG(st.st_mode)) continue;
        const std::string what = to_stdout ? "standard output" : option + " " + out;
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i].dev == st.st_dev && known[i].ino == st.st_ino)
                throw UsageError(what + " is the same file as " + known[i].what +
                                 (i < n_inputs ? ": refusing to write over a recording (choose another output file)"
                                               : " (expected two different files)"));
        // Several outputs may share standard output (a text and `--json -`).
        if (!to_stdout) known.push_back({option + " " + out, st.st_dev, st.st_ino});
    }
}

OutputFile::OutputFile(const std::string &path) {
    if (is_stdio_name(path)) {
        // Whatever stdio holds goes first, then the caller writes directly.
        std::fflush(stdout);
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
        write_path_ = "/dev/stdout";
        return;
    }
    name_ = path;
    target_ = path;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw InputError(path + ": is a directory (expected a file to write)");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw InputError(path + ": cannot open for writing: " + std::strerror(errno));
        own_ = true;
        write_path_ = path;
        return;
    }
    struct stat lst;
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // The file behind a symbolic link is replaced, never the link itself.
        char *real = ::realpath(path.c_str(), nullptr);
        if (real) {
            target_ = real;
            std::free(real);
        }
    }
    if (exists) {
        // A file that this user may not write stays as it is.
        if (::access(target_.c_str(), W_OK) != 0)
            throw InputError(path + ": cannot write: " + std::strerror(errno));
        mode_ = st.st_mode & 07777;
    } else {
        mode_ = new_file_mode();
    }
    // A long name is shortened in the temporary name, which must fit in a
    // directory entry too.
    std::string temp = folder_of(target_) + "/." + base_of(target_).substr(0, 200) + ".alg-XXXXXX";
    if (temp.size() >= sizeof g_temp_names[0]) throw InputError(path + ": the file name is too long");
    {
        SignalsBlocked blocked;
        std::vector<char> name(temp.begin(), temp.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int e = errno;
            throw InputError(path + ": cannot create a file in the folder " + folder_of(target_) + ": " +
                             std::strerror(e));
        }
        write_path_ = name.data();
        temp_slot_ = take_slot(write_path_);
        if (temp_slot_ < 0) {
            ::close(fd_);
            ::unlink(write_path_.c_str());
            fd_ = -1;
            throw InputError(path + ": too many output files at once");
        }
    }
    own_ = true;
    ::fchmod(fd_, static_cast<mode_t>(mode_));
}

OutputFile::~OutputFile() {
    discard();
    if (own_ && fd_ >= 0) ::close(fd_);
}

void OutputFile::release_fd() {
    if (own_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::discard() {
    if (temp_slot_ < 0) return false;
    release_fd();
    SignalsBlocked blocked;
    const bool removed = ::unlink(write_path_.c_str()) == 0;
    free_slot(temp_slot_);
    temp_slot_ = -1;
    return removed;
}

void OutputFile::commit() {
    if (temp_slot_ < 0) {
        // Written in place: only the descriptor to close.
        if (own_ && fd_ >= 0) {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) throw InputError(name_ + ": write error: " + std::strerror(errno));
        }
        return;
    }
    int err = 0;
    if (fd_ >= 0) {
        // The data reach the disk before the new name does.
        if (::fsync(fd_) != 0 && errno != EINVAL) err = errno;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && err == 0) err = errno;
    } else {
        // Written by a library that opened the file by name.
        const int fd = ::open(write_path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL)) err = errno;
        if (fd >= 0) ::close(fd);
    }
    if (err == 0) {
        SignalsBlocked blocked;
        if (::rename(write_path_.c_str(), target_.c_str()) == 0) {
            free_slot(temp_slot_);
            temp_slot_ = -1;
            return;
        }
        err = errno;
    }
    const bool removed = discard();
    throw InputError(name_ + ": write error: " + std::strerror(err) + (removed ? " (the partial file was removed)" : ""));
}

Output::Output(const std::string &path) : file_(path), fd_(file_.fd()) { buf_.reserve(kFlushAt + 4096); }

Output::~Output() {
    // An output left unfinished by an error is discarded by file_; standard
    // output and devices keep the rows written before it.
    if (!file_.in_place()) return;
    try {
        flush();
        file_.commit();
    } catch (...) {
        // The error that unwound the stack is the one reported.
    }
}

void Output::fail(int err) {
    buf_.clear();
    fd_ = -1;
    // A reader that has gone away (a pipe into `head`) ends the program
    // quietly: nobody is left to read the rest.
    if (err == EPIPE) throw OutputClosed();
    const bool removed = file_.discard();
    throw InputError(name() + ": write error: " + std::strerror(err) + (removed ? " (the partial file was removed)" : ""));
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
    fd_ = -1;
    file_.commit();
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
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        // Markers and annotations need not be UTF-8: invalid sequences become
        // U+FFFD, as in the JSON summary of alg session.
        out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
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

namespace {

// Free text (a marker) for a spreadsheet: a text that it would take for a
// formula (=, +, -, @ first, or a tab or carriage return) gets a "'" in front.
std::string formula_guarded(std::string_view v) {
    if (!v.empty() && std::strchr("=+-@\t\r", v.front()) != nullptr) return "'" + std::string(v);
    return std::string(v);
}

// A CSV cell, quoted when it holds a comma, a quote or a line break.
void append_csv_cell(std::string &out, std::string_view v) {
    if (v.find_first_of(",\"\n\r") == std::string_view::npos) {
        out.append(v);
        return;
    }
    out.push_back('"');
    for (char c : v) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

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
    if (format_ == TableFormat::jsonl)
        append_json_string(row_, v);
    else
        append_csv_cell(row_, formula_guarded(v));
    return *this;
}

TableWriter &TableWriter::empty() {
    next_key();
    if (format_ == TableFormat::jsonl) row_ += "null";
    return *this;
}

TableWriter &TableWriter::list(const std::vector<std::string> &items) {
    if (format_ == TableFormat::csv) {
        // Items separated by ';'; a ';' or a backslash inside an item gets a
        // backslash in front, and each item is guarded against formulas.
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) joined.push_back(';');
            for (char c : formula_guarded(items[i])) {
                if (c == ';' || c == '\\') joined.push_back('\\');
                joined.push_back(c);
            }
        }
        next_key();
        append_csv_cell(row_, joined);
        return *this;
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
