/*
 * Keeps two-channel samples in one of three places: a borrowed recording, two memory vectors, or a
 * file of interleaved pairs. Appends start in memory and switch to the file for good once the
 * limit would be passed; from then on they collect in pending_ and go out in batches. Reads pick
 * the same place, writing out pending pairs first when it is the file. SpoolSource walks a spool
 * from its start through a read-ahead window.
 */
#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace algcli {
namespace {

// Pairs written to the file at a time.
constexpr size_t kWriteBatch = 1 << 15;

std::string temp_folder() {
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir && *dir ? dir : "/tmp";
}

[[noreturn]] void spool_failed(const char *what) {
    throw InputError(std::string("the recording is too long to keep in memory and its copy in the temporary folder ") +
                     temp_folder() + " could not be " + what + " (" + std::strerror(errno) +
                     "; it takes 16 bytes a sample, set TMPDIR to a folder with room)");
}

}  // namespace

SampleSpool::SampleSpool(long long memory_samples) : memory_samples_(memory_samples) {}

// Only the pointer is kept, so rec must outlive the spool, and its length is taken once, here.
SampleSpool::SampleSpool(const Recording &rec) : borrowed_(&rec), memory_samples_(0), n_(rec.size()) {}

SampleSpool::~SampleSpool() {
    if (file_) std::fclose(file_);
}

void SampleSpool::move_to_file() {
    std::string name = temp_folder() + "/alg-spool-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) spool_failed("made");
    // Unlinked at once: the space comes back when the program ends, however.
    unlink(name.c_str());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        // Until fdopen succeeds no FILE owns the descriptor, so it is closed by hand; afterwards
        // the destructor's fclose does it.
        close(fd);
        spool_failed("made");
    }
    pending_.reserve(2 * kWriteBatch);
    for (size_t i = 0; i < mem_[0].size(); ++i) {
        pending_.push_back(mem_[0][i]);
        pending_.push_back(mem_[1][i]);
        if (pending_.size() >= 2 * kWriteBatch) flush_writes();
    }
    flush_writes();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    for (auto &m : mem_) std::vector<double>().swap(m);
}

void SampleSpool::flush_writes() {
    if (pending_.empty()) return;
    // Reads share this stream and move its position, so each write seeks to the end first; C also
    // requires a seek between reading and writing.
    if (fseeko(file_, 0, SEEK_END) != 0 || std::fwrite(pending_.data(), sizeof(double), pending_.size(), file_) != pending_.size())
        spool_failed("written");
    pending_.clear();
}

void SampleSpool::append(const double *ch0, const double *ch1, size_t n) {
    if (borrowed_) throw std::logic_error("a spool over a recording in memory takes no samples");
    // Tested before storing: with a limit of 1000, 900 samples held and 200 arriving, the 900 move
    // to the file and the 200 follow them.
    if (!file_ && n_ + static_cast<long long>(n) > memory_samples_) move_to_file();
    if (file_) {
        for (size_t i = 0; i < n; ++i) {
            pending_.push_back(ch0[i]);
            pending_.push_back(ch1[i]);
            if (pending_.size() >= 2 * kWriteBatch) flush_writes();
        }
    } else {
        mem_[0].insert(mem_[0].end(), ch0, ch0 + n);
        mem_[1].insert(mem_[1].end(), ch1, ch1 + n);
    }
    n_ += static_cast<long long>(n);
}

void SampleSpool::read(long long first, long long count, double *ch0, double *ch1) const {
    if (first < 0 || count < 0 || first + count > n_) throw std::out_of_range("spool read beyond the recording");
    if (borrowed_) {
        std::copy(borrowed_->ch0.begin() + first, borrowed_->ch0.begin() + first + count, ch0);
        std::copy(borrowed_->ch1.begin() + first, borrowed_->ch1.begin() + first + count, ch1);
        return;
    }
    if (!file_) {
        std::copy(mem_[0].begin() + first, mem_[0].begin() + first + count, ch0);
        std::copy(mem_[1].begin() + first, mem_[1].begin() + first + count, ch1);
        return;
    }
    // Pairs still in pending_ count in n_ but are not in the file yet, so they must be written
    // before the seek below.
    const_cast<SampleSpool *>(this)->flush_writes();
    constexpr long long kBatch = static_cast<long long>(kWriteBatch);
    scratch_.resize(2 * static_cast<size_t>(std::min(count, kBatch)));
    for (long long done = 0; done < count;) {
        const long long k = std::min(count - done, kBatch);
        const size_t values = 2 * static_cast<size_t>(k);
        // A pair takes 16 bytes, so sample 1000 starts at byte 16000.
        if (fseeko(file_, static_cast<off_t>(first + done) * 2 * static_cast<off_t>(sizeof(double)), SEEK_SET) != 0 ||
            std::fread(scratch_.data(), sizeof(double), values, file_) != values)
            spool_failed("read back");
        for (long long i = 0; i < k; ++i) {
            ch0[done + i] = scratch_[2 * static_cast<size_t>(i)];
            ch1[done + i] = scratch_[2 * static_cast<size_t>(i) + 1];
        }
        done += k;
    }
}

int SampleSpool::read_samples(void *spool, long long first, long long count, double *ch0, double *ch1) {
    try {
        static_cast<const SampleSpool *>(spool)->read(first, count, ch0, ch1);
        return 0;
    } catch (const std::exception &e) {
        // The exception becomes a return code here, and its text is stored in the mutable error_
        // despite the const spool.
        static_cast<const SampleSpool *>(spool)->error_ = e.what();
        return -1;
    }
}

size_t SpoolSource::read(Recording &dst, size_t max) {
    const long long n = std::min<long long>(static_cast<long long>(max), spool_.size() - pos_);
    if (n <= 0) return 0;
    constexpr long long kAhead = 1 << 15;
    const long long have = static_cast<long long>(ahead_[0].size());
    if (pos_ < ahead_from_ || pos_ + n > ahead_from_ + have) {
        // At least n, even beyond kAhead, and never past the end: with plenty left, a request for
        // 250 loads 32768 samples and one for 40000 loads 40000.
        const long long k = std::max(n, std::min(kAhead, spool_.size() - pos_));
        ahead_[0].resize(static_cast<size_t>(k));
        ahead_[1].resize(static_cast<size_t>(k));
        spool_.read(pos_, k, ahead_[0].data(), ahead_[1].data());
        ahead_from_ = pos_;
    }
    const auto at = static_cast<std::ptrdiff_t>(pos_ - ahead_from_);
    dst.ch0.insert(dst.ch0.end(), ahead_[0].begin() + at, ahead_[0].begin() + at + n);
    dst.ch1.insert(dst.ch1.end(), ahead_[1].begin() + at, ahead_[1].begin() + at + n);
    pos_ += n;
    return static_cast<size_t>(n);
}

}  // namespace algcli
