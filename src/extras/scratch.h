// Internal: working signals of a recording's length, in memory or in
// scratch files.
//
// A Column holds n doubles, read and written a stretch at a time; it lives
// in memory while the memory budget allows and otherwise in a scratch file,
// created in the scratch folder and unlinked at once (so that nothing stays
// behind, whatever happens to the process).  A Spool holds records appended
// in order and read back in order, in memory while the budget allows.
// Failures are thrown: ScratchFailed (a scratch file could not be made,
// written or read) and std::bad_alloc.
#ifndef ALG_EXTRAS_SCRATCH_H
#define ALG_EXTRAS_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace alg {

struct ScratchFailed {};

// Memory that the working signals may take, in bytes.
class Budget {
  public:
    explicit Budget(long long bytes) : left_(bytes) {}
    bool take(long long bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    void give(long long bytes) { left_ += bytes; }
    long long left() const { return left_; }

  private:
    long long left_;
};

// Where scratch files go and how much memory the working signals may take.
struct Workspace {
    Budget budget;
    std::string folder;  // scratch files' folder
};

// An unlinked file of bytes.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string &folder);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    void write(uint64_t offset, const void *data, size_t bytes);
    void read(uint64_t offset, void *data, size_t bytes);

  private:
    std::FILE *file_ = nullptr;
};

// n doubles.
class Column {
  public:
    Column(long long n, Workspace &space);
    ~Column();
    Column(const Column &) = delete;
    Column &operator=(const Column &) = delete;
    void write(long long first, long long count, const double *values);
    void read(long long first, long long count, double *values) const;
    bool in_memory() const { return file_ == nullptr; }

  private:
    Workspace &space_;
    long long taken_ = 0;
    std::vector<double> memory_;
    std::unique_ptr<ScratchFile> file_;
};

// Bytes appended in records of a fixed size, read back in order.
class Spool {
  public:
    Spool(size_t record_bytes, Workspace &space) : record_(record_bytes), space_(space) {}
    ~Spool() { space_.budget.give(taken_); }
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    void push(const void *record);
    // Reading starts at the first record; push() may not follow.
    bool next(void *record);
    uint64_t size() const { return count_; }

  private:
    void flush();
    static constexpr size_t kBlock = 1024;  // records held in memory before a file write
    size_t record_;
    Workspace &space_;
    long long taken_ = 0;
    std::vector<unsigned char> memory_;     // every record, or the block not yet in the file
    std::unique_ptr<ScratchFile> file_;
    uint64_t in_file_ = 0;                  // records in the file
    uint64_t count_ = 0;
    bool reading_ = false;
    uint64_t read_ = 0;                     // records read
    std::vector<unsigned char> block_;      // records read from the file
    size_t block_at_ = 0;
};

template <typename T>
class TypedSpool {
  public:
    explicit TypedSpool(Workspace &space) : spool_(sizeof(T), space) {}
    void push(const T &t) { spool_.push(&t); }
    bool next(T &t) { return spool_.next(&t); }

  private:
    Spool spool_;
};

}  // namespace alg

#endif
