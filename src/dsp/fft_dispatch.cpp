// The FFT engine's entry points over the kernel set, and its plans of
// pruned transforms.
#include "common/fp_contract.h"
#include <cstddef>
#include <vector>

#include "common/kernel_set.h"
#include "dsp/fft_engine.h"
#include "realtime/step_kernels.h"

namespace alg {
namespace fft {

namespace {

// Input of a lane that has no transform to run (its bins are not written).
const double kZeros[512] = {};

}  // namespace

void full(const Tables &t, double *pr, double *pi, double *fr, double *fi) {
    kernels().fft_full(t, pr, pi, fr, fi);
}

void single(const Plan &plan, const double *in, double *modulus) { kernels().fft_single(plan, in, modulus); }

void lanes(const Plan &plan, int count, const double *const *in, const LaneOut *out, Correlation *side) {
    const KernelSet &k = kernels();
    const int width = k.lanes;
    bool moduli_only = true;
    for (int l = 0; l < count; ++l) {
        if (out[l].re != nullptr || out[l].im != nullptr) moduli_only = false;
    }
    for (int first = 0; first < count; first += width) {
        const double *lane_in[4];
        LaneOut lane_out[4];
        for (int l = 0; l < width; ++l) {
            if (first + l < count) {
                lane_in[l] = in[first + l];
                lane_out[l] = out[first + l];
            } else {
                lane_in[l] = kZeros;
                lane_out[l] = {nullptr, nullptr, nullptr};
            }
        }
        // The side work rides along with the first group of lanes.
        Correlation *with = first == 0 ? side : nullptr;
        k.fft_lanes(plan, lane_in, lane_out, moduli_only, with);
    }
    if (count <= 0 && side != nullptr) {
        side->value = correlation_from_means(side->x0, side->x1, side->mean0, side->mean1);
    }
}

const Plan *make_plan(int n, int lo, int hi) {
    int k = 0;
    while ((1 << k) < n) ++k;
    const Tables *t = tables(n, k);
    if (t == nullptr || lo < 0 || hi >= n || lo > hi) return nullptr;
    Plan *plan = new Plan{};
    plan->tables = t;
    plan->lo = lo;
    plan->hi = hi;

    // Walk back from the bins: a butterfly is needed when either of its two
    // outputs is, and then both of its inputs are.
    std::vector<char> need(static_cast<std::size_t>(n), 0);
    for (int b = lo; b <= hi; ++b) need[static_cast<std::size_t>(b)] = 1;
    for (int stage = k - 1; stage >= 0; --stage) {
        const int half = 1 << stage;
        std::vector<char> before(static_cast<std::size_t>(n), 0);
        std::vector<Span> spans;
        bool full_stage = true;
        for (int g = 0; g < n; g += 2 * half) {
            int j0 = half, j1 = -1;
            for (int j = 0; j < half; ++j) {
                if (need[static_cast<std::size_t>(g + j)] || need[static_cast<std::size_t>(g + j + half)]) {
                    if (j0 == half) j0 = j;
                    j1 = j;
                }
            }
            if (j1 < 0) {
                full_stage = false;
                continue;
            }
            // The whole run j0 .. j1 is computed; the butterflies in it that
            // no bin depends on write only positions nothing reads later.
            for (int j = j0; j <= j1; ++j) {
                if (need[static_cast<std::size_t>(g + j)] || need[static_cast<std::size_t>(g + j + half)]) {
                    before[static_cast<std::size_t>(g + j)] = 1;
                    before[static_cast<std::size_t>(g + j + half)] = 1;
                }
            }
            if (j0 != 0 || j1 != half - 1) full_stage = false;
            spans.push_back({g, j0, j1});
        }
        if (full_stage) {
            plan->span_count[stage] = -1;
            plan->spans[stage] = nullptr;
        } else {
            Span *copy = new Span[spans.empty() ? 1 : spans.size()];
            for (std::size_t i = 0; i < spans.size(); ++i) copy[i] = spans[i];
            plan->spans[stage] = copy;
            plan->span_count[stage] = static_cast<int>(spans.size());
        }
        need.swap(before);
    }
    return plan;
}

}  // namespace fft
}  // namespace alg
