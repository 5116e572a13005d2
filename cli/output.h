// The writer layer: a buffered sink (stdout or a file) and a table writer
// that emits the same rows as CSV or as JSON Lines.
#ifndef ALG_CLI_OUTPUT_H
#define ALG_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace algcli {

// The reader of the output has gone away (a closed pipe): the program ends
// quietly with success.
struct OutputClosed {};

// Buffered output to stdout ("" or "-") or to a file.  Write errors (a full
// disk) surface as InputError from flush() or close(), after a partial file
// has been removed; a closed pipe throws OutputClosed.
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
    const std::string &name() const { return name_; }

private:
    [[noreturn]] void fail(int err);
    static constexpr size_t kFlushAt = 1 << 16;
    int fd_ = -1;
    bool own_ = false;
    bool removable_ = false;
    std::string name_;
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
