/*
 * Keeps long runs of data in memory while a shared budget allows and in temporary files otherwise.
 * A column takes its whole size from the budget once, at construction, and then serves reads and
 * writes by position from either place. A spool grows block by block and moves to a file when the
 * budget refuses another block; its records come back in the order they were pushed. Failed file
 * operations surface as ScratchFailed.
 */
#include "common/fp_contract.h"
// Offsets of 64 bits on 32-bit systems too (a day's column is 173 MB, a
// month's over 2 GB).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "extras/scratch.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <sys/types.h>
#if !defined(_WIN32)
#include <stdlib.h>
#include <unistd.h>
#endif

namespace alg {

ScratchFile::ScratchFile(const std::string &folder) {
#if defined(_WIN32)
    (void)folder;
    file_ = std::tmpfile();
#else
    std::string name = folder;
    if (name.empty()) name = ".";
    if (name.back() != '/') name += '/';
    name += "alg-scratch-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) throw ScratchFailed{};
    // The name goes at once, while the open descriptor keeps the data alive, so the space is freed
    // on close even if the process dies.
    unlink(name.c_str());
    file_ = fdopen(fd, "w+b");
    // The descriptor still belongs to this code when fdopen fails.
    if (file_ == nullptr) close(fd);
#endif
    if (file_ == nullptr) throw ScratchFailed{};
    // Whole chunks at a time: no buffer of the C library's between, so that
    // a full disk fails the write that meets it.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

ScratchFile::~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
}

namespace {

// Checks the range before the cast, which could otherwise turn a huge offset negative. Seeking
// before each transfer also meets the C rule that an update stream be repositioned between writing
// and reading.
void seek(std::FILE *f, uint64_t offset) {
#if defined(_WIN32)
    if (offset > static_cast<uint64_t>(LLONG_MAX) || _fseeki64(f, static_cast<long long>(offset), SEEK_SET) != 0)
        throw ScratchFailed{};
#else
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        throw ScratchFailed{};
#endif
}

}  // namespace

void ScratchFile::write(uint64_t offset, const void *data, size_t bytes) {
    if (bytes == 0) return;
    seek(file_, offset);
    if (std::fwrite(data, 1, bytes, file_) != bytes) throw ScratchFailed{};
}

void ScratchFile::read(uint64_t offset, void *data, size_t bytes) {
    if (bytes == 0) return;
    seek(file_, offset);
    if (std::fread(data, 1, bytes, file_) != bytes) throw ScratchFailed{};
}

// ------------------------------------------------------------------ Column

Column::Column(long long n, Workspace &space) : space_(space) {
    // Saturates instead of overflowing for a huge n.
    const long long bytes = n > LLONG_MAX / 8 ? LLONG_MAX : 8 * n;
    if (space_.budget.take(bytes)) {
        taken_ = bytes;
        try {
            memory_.resize(static_cast<size_t>(n));
        } catch (...) {
            // The destructor does not run when a constructor throws, so the budget is returned
            // here.
            space_.budget.give(taken_);
            throw;
        }
    } else {
        file_.reset(new ScratchFile(space_.folder));
    }
}

Column::~Column() { space_.budget.give(taken_); }

void Column::write(long long first, long long count, const double *values) {
    if (count <= 0) return;
    if (file_ == nullptr)
        std::memcpy(memory_.data() + first, values, static_cast<size_t>(count) * sizeof(double));
    else
        file_->write(static_cast<uint64_t>(first) * 8, values, static_cast<size_t>(count) * sizeof(double));
}

void Column::read(long long first, long long count, double *values) const {
    if (count <= 0) return;
    if (file_ == nullptr)
        std::memcpy(values, memory_.data() + first, static_cast<size_t>(count) * sizeof(double));
    else
        file_->read(static_cast<uint64_t>(first) * 8, values, static_cast<size_t>(count) * sizeof(double));
}

// ------------------------------------------------------------------- Spool

void Spool::push(const void *record) {
    const size_t held = memory_.size() / record_;
    // In memory, budget is taken a block at a time, when held is 0, kBlock, 2 * kBlock and so on.
    if (file_ == nullptr && held % kBlock == 0) {
        // Room for another block in memory, or every record to the file.
        const long long block = static_cast<long long>(kBlock * record_);
        if (space_.budget.take(block)) {
            taken_ += block;
        } else {
            file_.reset(new ScratchFile(space_.folder));
            // Moves all records held so far, in order, so file positions match push order; memory_
            // then serves as a write buffer of at most one block.
            flush();
            memory_.shrink_to_fit();
            space_.budget.give(taken_);
            taken_ = 0;
        }
    } else if (file_ != nullptr && held == kBlock) {
        flush();
    }
    const unsigned char *p = static_cast<const unsigned char *>(record);
    memory_.insert(memory_.end(), p, p + record_);
    ++count_;
}

void Spool::flush() {
    file_->write(in_file_ * record_, memory_.data(), memory_.size());
    in_file_ += memory_.size() / record_;
    memory_.clear();
}

// The first call flushes the partly filled buffer, once, so pushes must be finished by then.
bool Spool::next(void *record) {
    if (!reading_) {
        reading_ = true;
        if (file_ != nullptr && !memory_.empty()) flush();
    }
    if (read_ == count_) return false;
    if (file_ == nullptr) {
        std::memcpy(record, memory_.data() + read_ * record_, record_);
    } else {
        if (block_at_ == block_.size()) {
            // The last block may be short: with kBlock + 3 records in the file, the second read
            // asks for 3.
            const uint64_t records = std::min<uint64_t>(kBlock, in_file_ - read_);
            block_.resize(static_cast<size_t>(records) * record_);
            file_->read(read_ * record_, block_.data(), block_.size());
            block_at_ = 0;
        }
        std::memcpy(record, block_.data() + block_at_, record_);
        block_at_ += record_;
    }
    ++read_;
    return true;
}

}  // namespace alg
