// The exact median and median absolute deviation of a channel too long to
// hold: order statistics in passes over the recording (extras/select.h).
#include "common/fp_contract.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "alg_extras.h"
#include "extras/select.h"

namespace {

constexpr long long kChunk = 65536;
// Values a selection may collect at once (2 MB).
#ifndef ALG_SELECT_MIN_CAP
#define ALG_SELECT_MIN_CAP (1u << 18)
#endif
constexpr size_t kCollect = ALG_SELECT_MIN_CAP;

struct ReadFailed {};

// The middle of n values: the middle one, or the mean of the two middle
// ones, 0.5 * (upper + lower).  value(v) gives each sample's value.
template <typename Value>
double middle(alg_read_samples_fn read, void *context, long long n, int channel, Value value) {
    const uint64_t count = static_cast<uint64_t>(n);
    const uint64_t upper = count / 2;
    const std::vector<uint64_t> ranks = count % 2 ? std::vector<uint64_t>{upper} : std::vector<uint64_t>{upper, upper - 1};
    alg::RankSelection sel(count, ranks, kCollect);
    std::vector<double> x[2];
    for (std::vector<double> &v : x) v.resize(static_cast<size_t>(std::min(kChunk, n)));
    while (!sel.done()) {
        for (long long first = 0; first < n; first += kChunk) {
            const long long k = std::min(kChunk, n - first);
            if (read(context, first, k, x[0].data(), x[1].data()) != 0) throw ReadFailed{};
            for (long long i = 0; i < k; ++i) sel.add(value(x[channel][static_cast<size_t>(i)]));
        }
        sel.end_pass();
    }
    return count % 2 ? sel.value(0) : 0.5 * (sel.value(0) + sel.value(1));
}

}  // namespace

extern "C" int alg_median_mad_paged(alg_read_samples_fn read_samples, void *context, long long n, int channel,
                                    double *median, double *mad) {
    if (read_samples == nullptr || n < 0 || (channel != 0 && channel != 1) || median == nullptr || mad == nullptr)
        return -1;
    if (n == 0) {
        *median = 0.0;
        *mad = 0.0;
        return 0;
    }
    try {
        const double m = middle(read_samples, context, n, channel, [](double v) { return v; });
        const double d = middle(read_samples, context, n, channel, [m](double v) { return std::fabs(v - m); });
        *median = m;
        *mad = d;
        return 0;
    } catch (const std::bad_alloc &) {
        return -2;
    } catch (const ReadFailed &) {
        return -4;
    } catch (const alg::SelectionMismatch &) {
        return -4;
    }
}
