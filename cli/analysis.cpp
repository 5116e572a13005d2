// The real-time and coherence analyses over sample sources.
#include "analysis.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <new>

#include "alg_engine.h"
#include "alg_extras.h"
#include "bands.h"
#include "progress.h"

namespace algcli {

// ------------------------------------------------------------- headband

struct Headband::State {
    // Owned by this State: the constructor creates it and ~Headband destroys it. Headband cannot
    // be copied, so the handle is released once.
    alg_headband *h = nullptr;
    bool stepped = false;
    bool settling = true;  // until a step's window lies past the settling
    long long fed = 0;
};

Headband::Headband() : s_(std::make_unique<State>()) {
    s_->h = alg_headband_create();
    if (!s_->h) throw std::bad_alloc();
}

Headband::~Headband() { alg_headband_destroy(s_->h); }

// Runs one block through the library, then saves the headband's record and schedule to fill in
// what the result does not carry: the amplitude flag, the band shares and the sample count that
// places the window.
void Headband::process(const double *block, RealtimeRow &row) {
    State &s = *s_;
    row.result = alg_headband_process(s.h, block);
    s.fed += ALG_BLOCK;
    alg_cfg_t rec;
    time_step_t sched;
    alg_headband_save(s.h, &rec, &sched, nullptr);
    row.amplitude_flag = rec.amplitude_flag;
    std::copy(rec.band_rel, rec.band_rel + 2 * ALG_BANDS, row.band_rel);
    // At a step the window ends `count` samples before the newest one.
    row.sample = row.result.step_done ? s.fed - sched.count : s.fed;
    // Judged at steps only; the blocks between repeat the verdict of the latest step. If a step
    // comes at block 18, fed is 522, and a count of 10 puts the window's end at sample 512.
    if (row.result.step_done) s.settling = settling_window(row.sample);
    row.settling = s.settling;
    // Updated before it is copied, so the flag is already true on the row of the first step
    // itself.
    s.stepped = s.stepped || row.result.step_done;
    row.stepped_before = s.stepped;
}

// Positions count from zero again, so rows after a reset are placed relative to the reset, not to
// the start of the stream.
void Headband::reset() {
    alg_headband_reset(s_->h);
    s_->stepped = false;
    s_->fed = 0;
}

// ------------------------------------------------------------- realtime

namespace {

// Reads one block of ALG_BLOCK samples per channel (fewer at the end).
size_t read_block(SampleSource &src, Recording &dst) {
    dst.ch0.clear();
    dst.ch1.clear();
    dst.flags.clear();
    dst.events.clear();
    size_t have = 0;
    // A source may return fewer samples than asked for, so this keeps reading until the block is
    // full; only a read of zero counts as the end. A short return value therefore means that the
    // source has ended.
    while (have < ALG_BLOCK) {
        const size_t got = src.read(dst, ALG_BLOCK - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

struct FileRun {
    SampleSource *src = nullptr;
    std::unique_ptr<Headband> headband;
    Recording cur, next;   // this block and, for files, the one after it
    size_t next_got = 0;
    bool primed = false, done = false;
    // Events already read but not yet given to a row, in the order the source delivered them.
    std::deque<Event> pending;
    RealtimeRow last;      // the row of the latest block
    bool any_block = false;
};

void take_events(Recording &block, std::deque<Event> &pending) {
    for (auto &e : block.events) pending.push_back(std::move(e));
    block.events.clear();
}

}  // namespace

// Stops at the first event past `upto`, so it relies on pending being in ascending sample order.
void attach_events(std::deque<Event> &pending, long long upto, std::vector<std::string> &out) {
    out.clear();
    while (!pending.empty() && pending.front().sample <= upto) {
        out.push_back(std::move(pending.front().label));
        pending.pop_front();
    }
}

std::vector<RealtimeFileStats> run_realtime(const std::vector<SampleSource *> &sources, bool every_block,
                                            const RealtimeSink &sink) {
    const size_t nf = sources.size();
    std::vector<FileRun> runs(nf);
    std::vector<RealtimeFileStats> stats(nf);
    // Progress has a known total only if every source reports a positive length; one without it
    // turns the updates off for the whole run.
    bool sized = nf > 0;
    for (size_t f = 0; f < nf; ++f) {
        runs[f].src = sources[f];
        runs[f].headband = std::make_unique<Headband>();
        sized = sized && sources[f]->total() > 0;
    }
    // Progress in thousandths of each file.
    Progress progress("realtime", sized ? 1000 * static_cast<long long>(nf) : 0);
    double block[2 * ALG_BLOCK];
    size_t active = nf;
    while (active > 0) {
        for (size_t f = 0; f < nf; ++f) {
            FileRun &r = runs[f];
            if (r.done) continue;
            const bool live = r.src->live();
            size_t got;
            bool is_last = false;
            if (live) {
                got = read_block(*r.src, r.cur);
            } else {
                // A file is read one block ahead, so that the events after its
                // last full block go with that block's row.
                if (!r.primed) {
                    r.next_got = read_block(*r.src, r.next);
                    r.primed = true;
                }
                // The block read ahead becomes the current one, and the old buffer is reused for
                // the next read.
                std::swap(r.cur, r.next);
                got = r.next_got;
                r.next_got = got == ALG_BLOCK ? read_block(*r.src, r.next) : 0;
                // With 70 samples the blocks hold 29, 29 and 12. On the second pass got is 29 and
                // next_got is 12, so that block is the last and the 12 are counted as dropped.
                is_last = got == ALG_BLOCK && r.next_got < ALG_BLOCK;
            }
            take_events(r.cur, r.pending);
            // Reached when a live source ends, or when a file holds less than one full block.
            // Longer files finish through is_last below.
            if (got < ALG_BLOCK) {
                r.done = true;
                --active;
                stats[f].dropped_samples = static_cast<long long>(got);
                // Without a processed block there is no row to carry the events. Otherwise the
                // last block's row goes to the sink with these labels, even if that block was
                // already reported.
                if (r.any_block && !r.pending.empty()) {
                    // A live source ended with events after the last row.
                    attach_events(r.pending, LLONG_MAX, r.last.events);
                    sink(r.last);
                }
                continue;
            }
            // The partial block after this one gets no row of its own, so its events join the
            // queue now.
            if (is_last) take_events(r.next, r.pending);
            std::copy(r.cur.ch0.begin(), r.cur.ch0.end(), block);
            std::copy(r.cur.ch1.begin(), r.cur.ch1.end(), block + ALG_BLOCK);
            // Refers to the stored row, so that the latest result is still there if a live source
            // ends with events left over.
            RealtimeRow &row = r.last;
            row.file = static_cast<int>(f);
            r.headband->process(block, row);
            r.any_block = true;
            ++stats[f].blocks;
            if (row.result.step_done) {
                ++stats[f].steps;
                if (row.result.result_valid) ++stats[f].valid_steps;
            }
            row.events.clear();
            if (row.result.step_done || every_block || (is_last && !r.pending.empty())) {
                // At a step row.sample can lie before the end of the block: with a window ending
                // at 512 and 522 samples fed, an event at 515 waits for a later row. The last row
                // takes whatever remains.
                attach_events(r.pending, is_last ? LLONG_MAX : row.sample, row.events);
                sink(row);
            }
            if (is_last) {
                r.done = true;
                --active;
                stats[f].dropped_samples = static_cast<long long>(r.next_got);
            }
        }
        // Each file counts for up to 1000, so files of different length weigh the same; a finished
        // file counts in full even if a partial block was dropped.
        if (sized) {
            long long done = 0;
            for (size_t f = 0; f < nf; ++f)
                done += runs[f].done ? 1000 : 1000 * runs[f].src->done() / std::max(1LL, runs[f].src->total());
            progress.update(done);
        }
    }
    progress.finish();
    return stats;
}

std::vector<RealtimeFileStats> run_realtime(const std::vector<const Recording *> &recs, bool every_block,
                                            const RealtimeSink &sink) {
    // Keeps the sources alive for the whole call, since the inner function gets bare pointers.
    std::vector<std::unique_ptr<MemorySource>> owned;
    std::vector<SampleSource *> sources;
    for (const Recording *r : recs) {
        owned.push_back(std::make_unique<MemorySource>(*r));
        sources.push_back(owned.back().get());
    }
    return run_realtime(sources, every_block, sink);
}

// ------------------------------------------------------------ coherence

CoherenceStats run_coherence(SampleSource &src, int hop, const std::function<void(const CoherenceRow &)> &sink) {
    CoherenceStats st;
    Recording buf;            // samples from absolute index `base` on
    // Both are absolute sample indices: base is that of the first sample in buf, start that of the
    // next window, so start - base is the window's offset in the buffer.
    long long base = 0, start = 0;
    bool ended = false;
    Progress progress("coherence", src.total() > 0 ? 1000 : 0);
    double both[2 * kCoherenceWindow];
    double spectrum[129];
    for (;;) {
        while (!ended && buf.size() < start - base + kCoherenceWindow) {
            const size_t got = src.read(buf, 1 << 14);
            st.samples += static_cast<long long>(got);
            ended = got == 0;
            // The windows carry no events; keep the buffer small.
            buf.events.clear();
        }
        // The loop above stops short only once the source has ended, so a tail shorter than a
        // window yields no row.
        if (buf.size() < start - base + kCoherenceWindow) break;
        CoherenceRow row;
        row.start = start;
        const auto at = static_cast<std::ptrdiff_t>(start - base);
        std::copy(buf.ch0.begin() + at, buf.ch0.begin() + at + kCoherenceWindow, both);
        std::copy(buf.ch1.begin() + at, buf.ch1.begin() + at + kCoherenceWindow, both + kCoherenceWindow);
        row.coherence = get_alg_coherence(both, kCoherenceWindow);
        mscohere_fun(both, both + kCoherenceWindow, spectrum);
        freq_coh_cal(spectrum, &row.bands[0], &row.bands[1], &row.bands[2], &row.bands[3], &row.bands[4]);
        row.mean_removed = alg_coherence_mean_removed(both, kCoherenceWindow, row.mean_removed_bands);
        ++st.windows;
        sink(row);
        // hop must be positive; with zero the same window would repeat without end.
        start += hop;
        // Drop what no later window needs.
        const long long drop = std::min<long long>(start - base, buf.size());
        // Erasing from the front moves the remaining samples, so it is done in batches of at least
        // 32768: with a hop of 128, after every 256 windows. If hop passes the end of the buffer,
        // drop is the whole buffer, base advances by that much, and the loop reads on until the
        // buffer reaches the next window.
        if (drop >= (1 << 15) || drop == buf.size()) {
            buf.ch0.erase(buf.ch0.begin(), buf.ch0.begin() + static_cast<std::ptrdiff_t>(drop));
            buf.ch1.erase(buf.ch1.begin(), buf.ch1.begin() + static_cast<std::ptrdiff_t>(drop));
            buf.flags.clear();
            base += drop;
        }
        if (src.total() > 0) progress.update(1000 * src.done() / src.total());
    }
    // Read to the end so that the count of samples is complete.
    while (!ended) {
        buf.ch0.clear();
        buf.ch1.clear();
        buf.flags.clear();
        buf.events.clear();
        const size_t got = src.read(buf, 1 << 14);
        st.samples += static_cast<long long>(got);
        ended = got == 0;
    }
    progress.finish();
    return st;
}

// Collects the rows in memory, so the result grows with the length of the recording.
std::vector<CoherenceRow> run_coherence(const Recording &rec, int hop) {
    MemorySource src(rec);
    std::vector<CoherenceRow> rows;
    run_coherence(src, hop, [&](const CoherenceRow &r) { rows.push_back(r); });
    return rows;
}

}  // namespace algcli
