// Pre-filtering and signal-quality checks of the sleep path.
//
// Every 16-sample block runs through two cascades of second-order sections:
// stage 1, a fourth-order Butterworth 2-45 Hz band-pass (no mains notch), and
// stage 2, a fourth-order Butterworth 11-15 Hz band-pass that isolates the
// spindle band.  Each section is direct form I and keeps its own last two
// inputs and outputs, carried from block to block.  Two detectors raise flags
// that stay up for 34 blocks (about 2.2 s) after the last detection: one for
// saturated or jumping raw samples, one for large stage-1 amplitudes.
#include "common/fp_contract.h"
#include "common/simd128.h"

#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "common/eeg_constants.h"
#include "common/kernels.h"
#include "common/kernel_set.h"
#include "dsp/section_chain.h"
#include "dsp/section_filter.h"
#include "dsp/shift.h"
#include "sleep/sleep_state.h"

namespace {

constexpr int kBlock = ALG_SLEEP_BLOCK;  // samples per channel and block
constexpr int kSections = 2;             // sections of either stage
static_assert(alg::kSleepChainBlock == kBlock && kSections == 2, "the sleep filter chain's layout");
constexpr int kBuffer = 512;             // retained samples per channel

// Moves one channel's retained samples 16 places towards the front and
// appends the new block.
void append_block(double *channel, const double *block) {
    alg::shift_towards_front(channel, kBuffer, kBlock);
    std::memcpy(channel + (kBuffer - kBlock), block, sizeof(double) * kBlock);
}

// eeg_detect_s for one channel of a 16-sample block, in SSE2 registers: the
// number of samples above the rail (more than half saturate the block) and
// whether any neighbour step exceeds the jump limit.  The count is the one
// the newest-first scan reaches, the steps are the same rounded differences,
// and a NaN passes neither test, so the code is eeg_detect_s's.
int block_code(const double *x) {
    const __m128d rail = _mm_set1_pd(alg::kSaturationLevel);
    const __m128d limit = _mm_set1_pd(alg::kJumpLimit);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    int over = 0;
    int jump = 0;
    for (int i = 0; i < kBlock; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        const int above = _mm_movemask_pd(_mm_cmpgt_pd(v, rail));
        over += (above & 1) + (above >> 1);
        if (i > 0) {
            // Steps x[i] - x[i - 1] and x[i + 1] - x[i].
            const __m128d step = _mm_and_pd(_mm_sub_pd(v, _mm_loadu_pd(x + i - 1)), magnitude);
            jump |= _mm_movemask_pd(_mm_cmpgt_pd(step, limit));
        }
    }
    // The first step, x[1] - x[0].
    jump |= std::fabs(x[1] - x[0]) > alg::kJumpLimit ? 1 : 0;
    if (over > kBlock / 2) return alg::kSaturation;
    return jump != 0 ? alg::kJump : alg::kClean;
}

}  // namespace

extern "C" {

// Stage 1: 2-45 Hz.  Section 1 is the low-pass half (double zero at
// Nyquist), section 2 the high-pass half (double zero at DC); rows of
// b0 b1 b2 a0 a1 a2 with the gain spread over the numerators.
const double filt1_sos_s[2][6] = {
    {0.000444968312145172, 0.000889936624290343, 0.000444968312145172, 1.0, -0.569504115046343,
     0.248564869807128},
    {366.258093189657, -732.516186379314, 366.258093189657, 1.0, -1.9292086646991,
     0.931839514924341},
};

// Stage 2: 11-15 Hz, laid out the same way.
const double filt2_sos_s[2][6] = {
    {0.00021496704887638, 0.00042993409775276, 0.00021496704887638, 1.0, -1.80056010762051,
     0.92436610263363},
    {10.9654423092903, -21.9308846185805, 10.9654423092903, 1.0, -1.85800709030562,
     0.938450827350913},
};

void sosfilt_s(const double *sos, const double *x, double *work, const double *zi,
               int n_sections) {
    alg::run_sections<kBlock>(sos, x, work, zi, n_sections);
}

void alg_preprocess_s(const double *in, double *out, int stage) {
    if (stage == 1 || stage == 2) {
        const double *sos = stage == 1 ? &filt1_sos_s[0][0] : &filt2_sos_s[0][0];
        double *zf = stage == 1 ? filt1_zf_sleep : filt2_zf_s;
        if (alg::chain_safe<kBlock>(in, out)) {
            alg::kernels().sleep_stage(sos, zf, in, out);
        } else {
            alg::run_stage_literal<kBlock, kSections>(sos, zf, in, out);
        }
    } else {
        // No such stage: zero output, and no state is touched (a stage's
        // state is never run through the other stage's table).
        std::memset(out, 0, sizeof(double) * 2 * kBlock);
    }
}

void eeg_filter_module_s(const double *block) { alg::sleep_filter(alg::working_sleep(), block); }

int eeg_detect_s(const double *x, int n) {
    if (n <= 0) return alg::kClean;  // nothing to look at
    // Saturation: more than half of the samples above the positive rail.
    if (alg::saturated(x, n - 1, 0, n / 2)) return alg::kSaturation;
    // Jump between neighbouring samples.
    if (alg::jumps(x, n - 1, 1)) return alg::kJump;
    return alg::kClean;
}

void signal_quality_module_s(const double *block) {
    alg::sleep_quality_watch(alg::working_sleep(), block);
}

void poor_signal_detect_s(void) { alg::sleep_amplitude_watch(alg::working_sleep()); }

}  // extern "C"

void alg::sleep_filter(const SleepState &s, const double *block) {
    double stage1[2 * kBlock];
    double stage2[2 * kBlock];
    // Both stages in one pass over the samples.
    kernels().sleep_chain(&filt1_sos_s[0][0], s.filt1_zf, &filt2_sos_s[0][0], s.filt2_zf, block, stage1,
                          stage2);
    append_block(s.filt1, stage1);
    append_block(s.filt1 + kBuffer, stage1 + kBlock);
    append_block(s.filt2, stage2);
    append_block(s.filt2 + kBuffer, stage2 + kBlock);
}

void alg::sleep_quality_watch(const SleepState &s, const double *block) {
    sleep_cfg_t &q = *s.quality;
    advance_hold(q.artifact_flag, q.artifact_hold, kBlock);
    const int code0 = block_code(block);
    const int code1 = block_code(block + kBlock);
    if (code0 != 0 || code1 != 0) {
        q.artifact_flag = 1;
        q.artifact_hold = 0;
    }
}

void alg::sleep_amplitude_watch(const SleepState &s) {
    sleep_cfg_t &q = *s.quality;
    const double *ch0 = s.filt1 + (kBuffer - kBlock);
    const double *ch1 = s.filt1 + (2 * kBuffer - kBlock);
    amplitude_watch(q.amplitude_flag, q.amplitude_hold, ch0, ch1, kBlock);
}
