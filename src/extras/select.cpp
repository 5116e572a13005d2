/*
 * Finds the values at given ranks without sorting or holding all the data. The constructor puts
 * every rank into one group, and start() decides which groups collect keys and which count buckets
 * in the coming pass. While the caller feeds add(), groups fill; end_pass() then turns collected
 * keys into results and narrows counted groups into smaller ones for start(). Results land in
 * values_ in the order the ranks were given, and an empty groups_ means finished.
 */
#include "common/fp_contract.h"
#include "extras/select.h"

#include <algorithm>
#include <numeric>

namespace alg {

RankSelection::RankSelection(uint64_t count, const std::vector<uint64_t> &ranks, size_t cap)
    : cap_(std::max<size_t>(cap, 1)), values_(ranks.size(), 0.0) {
    if (ranks.empty()) return;
    // Keeps each local rank below its group's count, which the selection and the bucket walk in
    // end_pass() rely on.
    for (uint64_t r : ranks)
        if (r >= count) throw std::logic_error("rank beyond the values");
    std::vector<Group> first(1);
    first[0].count = count;
    for (size_t i = 0; i < ranks.size(); ++i) {
        first[0].members.push_back(i);
        first[0].local.push_back(ranks[i]);
    }
    start(first);
}

// Makes groups the next pass's: those with the fewest values collect, as
// many as fit under the cap together; the others count their next 16 bits.
void RankSelection::start(std::vector<Group> &groups) {
    std::vector<size_t> order(groups.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return groups[a].count != groups[b].count ? groups[a].count < groups[b].count : a < b;
    });
    // With a cap of 100 and groups of 60, 30 and 50 values, 30 and 50 collect, leaving 20, so 60
    // counts.
    uint64_t room = cap_;
    for (size_t i : order) {
        Group &g = groups[i];
        g.collect = g.count <= room;
        if (g.collect) {
            room -= g.count;
            g.keys.reserve(static_cast<size_t>(g.count));
        } else {
            g.counts.assign(65536, 0);
        }
    }
    groups_ = std::move(groups);
}

void RankSelection::end_pass() {
    ++passes_;
    std::vector<Group> next;
    for (Group &g : groups_) {
        if (g.seen != g.count) throw SelectionMismatch();
        if (g.collect) {
            // Ranks in increasing order, each selected among the keys above
            // the one before (nth_element leaves none of them below it).
            std::vector<size_t> by_rank(g.members.size());
            std::iota(by_rank.begin(), by_rank.end(), size_t{0});
            std::sort(by_rank.begin(), by_rank.end(), [&](size_t a, size_t b) { return g.local[a] < g.local[b]; });
            size_t from = 0;
            for (size_t m : by_rank) {
                const size_t r = static_cast<size_t>(g.local[m]);
                std::nth_element(g.keys.begin() + static_cast<std::ptrdiff_t>(from),
                                 g.keys.begin() + static_cast<std::ptrdiff_t>(r), g.keys.end());
                values_[g.members[m]] = from_order_key(g.keys[r]);
                // A repeated rank starts at its own position and selects the same key again.
                from = r;
            }
            continue;
        }
        // Each rank falls into one bucket of the next 16 bits.
        for (size_t m = 0; m < g.members.size(); ++m) {
            // The walk ends inside the table because the counters sum to g.count. Counters 3, 0, 5
            // and local rank 4 give below 3 and bucket 2, hence new local rank 1.
            uint64_t below = 0;
            size_t b = 0;
            while (below + g.counts[b] <= g.local[m]) below += g.counts[b++];
            const uint64_t prefix = (g.prefix << 16) | b;
            if (g.level == 3) {  // every bit fixed: the value itself
                values_[g.members[m]] = from_order_key(prefix);
                continue;
            }
            auto same = std::find_if(next.begin(), next.end(),
                                     [&](const Group &n) { return n.level == g.level + 1 && n.prefix == prefix; });
            if (same == next.end()) {
                next.emplace_back();
                same = next.end() - 1;
                same->level = g.level + 1;
                same->prefix = prefix;
                same->count = g.counts[b];
            }
            same->members.push_back(g.members[m]);
            same->local.push_back(g.local[m] - below);
        }
    }
    // Releases this pass's keys and counters before start() allocates more.
    groups_.clear();
    start(next);
}

}  // namespace alg
