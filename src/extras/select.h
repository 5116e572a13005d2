// Internal: exact order statistics of values too many to hold, read in
// passes.
//
// The values come through add() in passes over the same data (in any order
// within a pass).  A rank is found by narrowing: while more values than the
// cap share the bits fixed so far of the rank's key, a pass counts the next
// 16 bits of each such key (65536 counters) and keeps the bucket that holds
// the rank; once few enough remain, a pass collects them and they are
// selected in memory.  A 64-bit key needs at most four counting passes.
//
// Values are ordered by their key: the IEEE bits with the sign flipped for
// positive values and all bits flipped for negative ones, which orders
// doubles as < does and also -0 below +0 (NaNs with the sign bit clear lie
// above +inf, those with it set below -inf).  Equal keys are equal bits, so
// the value of a rank is one definite double, whatever algorithm or
// standard library selects it; for values that < orders it is the value of
// std::nth_element at that rank.
#ifndef ALG_EXTRAS_SELECT_H
#define ALG_EXTRAS_SELECT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace alg {

inline uint64_t order_key(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) != 0 ? ~u : u | (uint64_t{1} << 63);
}

inline double from_order_key(uint64_t k) {
    const uint64_t u = (k >> 63) != 0 ? k & ~(uint64_t{1} << 63) : ~k;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// A pass gave other values than the first (the source changed between
// passes).
struct SelectionMismatch : std::runtime_error {
    SelectionMismatch() : std::runtime_error("the values changed between passes") {}
};

// The values of given ranks (0-based, in key order) among count values.
//   RankSelection s(count, ranks, cap);
//   while (!s.done()) { for (v : values) s.add(v); s.end_pass(); }
//   s.value(i)   // the value of ranks[i]
// At most cap keys are collected at once (beside 512 KB of counters per
// rank that is still being narrowed).  Ranks must be below count.
class RankSelection {
  public:
    RankSelection(uint64_t count, const std::vector<uint64_t> &ranks, size_t cap);

    bool done() const { return groups_.empty(); }
    void add(double v) { add_key(order_key(v)); }
    // Throws SelectionMismatch when the pass did not hold the same values.
    void end_pass();
    double value(size_t i) const { return values_[i]; }
    // Passes ended so far.
    int passes() const { return passes_; }

  private:
    // Ranks whose keys agree in their top 16 * level bits (prefix).
    struct Group {
        int level = 0;
        uint64_t prefix = 0;
        uint64_t count = 0;                  // values with that prefix
        std::vector<size_t> members;         // indices into ranks
        std::vector<uint64_t> local;         // their ranks among those values
        bool collect = false;
        std::vector<uint64_t> keys;          // collected
        std::vector<uint64_t> counts;        // of the next 16 bits
        uint64_t seen = 0;
    };

    void add_key(uint64_t k) {
        for (Group &g : groups_) {
            if (g.level > 0 && (k >> (64 - 16 * g.level)) != g.prefix) continue;
            ++g.seen;
            if (g.collect) {
                if (g.keys.size() == g.count) throw SelectionMismatch();
                g.keys.push_back(k);
            } else {
                ++g.counts[static_cast<size_t>((k >> (48 - 16 * g.level)) & 0xffff)];
            }
        }
    }
    void start(std::vector<Group> &groups);

    size_t cap_;
    std::vector<Group> groups_;
    std::vector<double> values_;
    int passes_ = 0;
};

}  // namespace alg

#endif
