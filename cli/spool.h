// The samples of a recording kept for the analyses that read them more than
// once (the session reads a recording once from its file, then runs each
// analysis over the kept copy).  A short recording stays in memory; beyond
// a given length the samples go to an unlinked temporary file, so a
// day-long recording takes disk space in the temporary folder ($TMPDIR, else
// /tmp: 16 bytes a sample, 346 MB for 24 hours) instead of memory, and
// nothing is left behind however the program ends.
#ifndef ALG_CLI_SPOOL_H
#define ALG_CLI_SPOOL_H

#include <cstdio>
#include <string>
#include <vector>

#include "recording.h"

namespace algcli {

class SampleSpool {
public:
    // memory_samples: the most kept in memory (tests pass 0 to use the file).
    explicit SampleSpool(long long memory_samples);
    // The samples of a recording in memory, read in place (no copy).
    explicit SampleSpool(const Recording &rec);
    ~SampleSpool();
    SampleSpool(const SampleSpool &) = delete;
    SampleSpool &operator=(const SampleSpool &) = delete;

    void append(const double *ch0, const double *ch1, size_t n);
    long long size() const { return n_; }
    // Samples first .. first + count - 1 of both channels.  Throws InputError
    // when the temporary file cannot be read.
    void read(long long first, long long count, double *ch0, double *ch1) const;
    // The same for the library's paged functions: 0, or -1 after a failure,
    // whose message error() then holds.
    static int read_samples(void *spool, long long first, long long count, double *ch0, double *ch1);
    const std::string &error() const { return error_; }

private:
    void move_to_file();
    void flush_writes();

    const Recording *borrowed_ = nullptr;
    long long memory_samples_;
    std::vector<double> mem_[2];
    std::FILE *file_ = nullptr;     // pairs (ch0, ch1) of doubles, sample by sample
    std::vector<double> pending_;   // pairs not yet written
    mutable std::vector<double> scratch_;
    mutable std::string error_;
    long long n_ = 0;
};

// The spool read from the start as a source (no events: those came with the
// first reading).  The path, format and labels are those given.
class SpoolSource : public SampleSource {
public:
    SpoolSource(const SampleSpool &spool, const Recording &info) : spool_(spool) {
        info_.path = info.path;
        info_.format = info.format;
        info_.labels[0] = info.labels[0];
        info_.labels[1] = info.labels[1];
    }
    size_t read(Recording &dst, size_t max) override;
    const Recording &info() const override { return info_; }
    long long done() const override { return pos_; }
    long long total() const override { return spool_.size(); }

private:
    const SampleSpool &spool_;
    Recording info_;
    long long pos_ = 0;
    // Read ahead in stretches, so that small reads cost no file access each.
    std::vector<double> ahead_[2];
    long long ahead_from_ = 0;
};

}  // namespace algcli

#endif
