// A BDF+ recording written while a live stream runs: two channels in
// microvolts (24-bit, one-second data records) and the events as BDF+
// annotations.  The header's record count is rewritten after every record,
// so a process killed at any moment leaves a file that reads up to its last
// complete record.
#ifndef ALG_CLI_BDF_RECORDER_H
#define ALG_CLI_BDF_RECORDER_H

#include <string>
#include <vector>

namespace algcli {

class BdfRecorder {
public:
    // Creates (or replaces) path; labels name the two channels.  Throws
    // InputError when the file cannot be created.
    BdfRecorder(const std::string &path, const std::string labels[2]);
    ~BdfRecorder();
    BdfRecorder(const BdfRecorder &) = delete;
    BdfRecorder &operator=(const BdfRecorder &) = delete;

    // One sample per channel, microvolts.
    void sample(double ch0, double ch1);
    // An annotation at the sample that comes next (seconds from the start).
    void annotate(const std::string &text);
    // Writes what is complete and closes; a last partial second is left out
    // (returned: the number of samples not written).  Safe to call twice.
    long long close();

    const std::string &path() const { return path_; }
    long long records() const { return records_; }

private:
    void write_record();
    void write_count();
    [[noreturn]] void fail(const char *what, int err);

    std::string path_;
    int fd_ = -1;
    long long records_ = 0;
    long long samples_ = 0;                 // samples taken so far
    std::vector<int> digital_[2];           // this record's samples
    struct Note {
        long long sample;
        std::string text;
    };
    std::vector<Note> notes_;               // annotations not yet written
    std::string record_;                    // scratch for one data record
};

}  // namespace algcli

#endif
