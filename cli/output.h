// The writer layer: a buffered sink (stdout or a file) and a table writer
// that emits the same rows as CSV or as JSON Lines.
#ifndef ALG_CLI_OUTPUT_H
#define ALG_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace algcli {

// The reader of the output has gone away (a closed pipe): the program ends
// quietly with success.
struct OutputClosed {};

// Refuses (UsageError) standard input given twice among the inputs (it can
// be read once), and an output that is the same file as one of the inputs
// or as another output: the same device and inode, so also through symbolic
// and hard links.  "-" is standard input among the inputs and "" or "-"
// standard output among the outputs; only outputs that are regular files can
// overwrite anything.
void check_inputs_and_outputs(const std::vector<std::string> &inputs,
                               const std::vector<std::pair<std::string, std::string>> &outputs);

// Where an output file goes.  A regular file, new or existing, is written
// under a temporary name in the same folder and renamed over the target by
// commit(), so the target holds either its older contents or the complete
// new ones, whatever happens in between: a failed write, a full disk, running
// out of memory, or SIGINT/SIGTERM (which remove the temporary file and end
// the program with status 130/143).  Standard output ("" or "-"), pipes and
// devices are written in place.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();  // an uncommitted temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int fd() const { return fd_; }
    // The name to open for a library that writes by name (the temporary file).
    const std::string &write_path() const { return write_path_; }
    const std::string &name() const { return name_; }
    bool in_place() const { return temp_slot_ < 0; }
    bool is_stdout() const { return fd_ == 1 && !own_; }
    // Closes the descriptor (for a library that opens write_path() itself).
    void release_fd();
    // Makes the file complete: syncs and renames a temporary file over the
    // target.  Throws InputError after removing the temporary file.
    void commit();
    // Removes an uncommitted temporary file; true when one was removed.
    bool discard();

private:
    int fd_ = -1;
    bool own_ = false;
    int temp_slot_ = -1;  // slot of the temporary file in the signal cleanup list
    std::string name_, target_, write_path_;
    unsigned mode_ = 0;
};

// Buffered output to stdout ("" or "-") or to a file (see OutputFile).  Write
// errors (a full disk) surface as InputError from flush() or close(), after
// the unfinished file has been removed; a closed pipe throws OutputClosed.
class Output {
public:
    explicit Output(const std::string &path);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kFlushAt) flush();
    }
    void put(char c) {
        buf_.push_back(c);
        if (buf_.size() >= kFlushAt) flush();
    }
    void flush();
    void close();  // flushes and closes a file; reports errors
    const std::string &name() const { return file_.name(); }

private:
    [[noreturn]] void fail(int err);
    static constexpr size_t kFlushAt = 1 << 16;
    OutputFile file_;
    int fd_ = -1;
    std::string buf_;
};

// Shortest text that reads back as the same double ("nan", "inf", "-inf"
// for non-finite values).
void append_number(std::string &out, double v);
void append_fixed(std::string &out, double v, int decimals);

enum class TableFormat { csv, jsonl };

TableFormat parse_table_format(const std::string &name);

// One row after another; cells are written in the order of the columns.
// Non-finite numbers are "nan"/"inf" in CSV and null in JSON.
class TableWriter {
public:
    TableWriter(Output &out, TableFormat format, std::vector<std::string> columns);

    TableWriter &num(double v);
    TableWriter &integer(long long v);
    TableWriter &text(std::string_view v);
    TableWriter &empty();                               // csv: empty, json: null
    TableWriter &list(const std::vector<std::string> &items);  // csv: a;b  json: ["a","b"]
    // JSON Lines only (ignored in CSV): an extra key that CSV leaves out.
    TableWriter &json_extra(std::string_view key, std::string_view string_value);
    void end_row();

private:
    void next_key();
    Output &out_;
    TableFormat format_;
    std::vector<std::string> columns_;
    std::vector<std::string> keys_;  // "\"name\":" per column
    size_t cell_ = 0;
    std::string row_;
};

void append_json_string(std::string &out, std::string_view s);

}  // namespace algcli

#endif
