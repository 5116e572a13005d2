// An optional mains notch on the raw samples, before the library: a
// second-order IIR notch (bilinear design) with a 2 Hz wide stop band at 50
// or 60 Hz on each channel, run over the recording in order.  Its DC gain is
// 1, so an offset passes unchanged.  Off by default: with it the results are
// those of the filtered signal, no longer of the recording.
#ifndef ALG_CLI_NOTCH_H
#define ALG_CLI_NOTCH_H

#include <cmath>
#include <memory>
#include <vector>

#include "circle_tables.h"
#include "recording.h"

namespace algcli {

class Notch {
public:
    explicit Notch(int hz) {
        // cos and sin of w0 = 2 pi hz / rate, tabulated for 50 and 60 Hz.
        const NotchAngle &w0 = hz == 60 ? kNotchAngles[1] : kNotchAngles[0];
        const double q = hz / 2.0;
        const double alpha = w0.sin_angle / (2.0 * q), a0 = 1.0 + alpha;
        b0_ = 1.0 / a0;
        b1_ = -2.0 * w0.cos_angle / a0;
        a2_ = (1.0 - alpha) / a0;
    }
    // Filters x[from..] of channel c in place, continuing from the samples
    // filtered before.
    void run(std::vector<double> &x, size_t from, int c) {
        State &s = st_[c];
        for (size_t i = from; i < x.size(); ++i) {
            const double v = x[i];
            if (!s.started) {
                // Start from the steady state of the first sample, so that an
                // offset does not ring through the first second.
                s.x1 = s.x2 = s.y1 = s.y2 = v;
                s.started = true;
            }
            // b2 = b0 and a1 = b1 for a notch.
            const double y = b0_ * v + b1_ * s.x1 + b0_ * s.x2 - b1_ * s.y1 - a2_ * s.y2;
            s.x2 = s.x1;
            s.x1 = v;
            s.y2 = s.y1;
            s.y1 = y;
            x[i] = y;
        }
    }

private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        bool started = false;
    };
    double b0_, b1_, a2_;
    State st_[2];
};

inline void apply_notch(Recording &rec, int hz) {
    Notch n(hz);
    n.run(rec.ch0, 0, 0);
    n.run(rec.ch1, 0, 1);
}

// A source whose samples come out notched.
class NotchSource : public SampleSource {
public:
    NotchSource(std::unique_ptr<SampleSource> inner, int hz) : inner_(std::move(inner)), notch_(hz) {}
    size_t read(Recording &dst, size_t max) override {
        const size_t at0 = dst.ch0.size(), at1 = dst.ch1.size();
        const size_t n = inner_->read(dst, max);
        notch_.run(dst.ch0, at0, 0);
        notch_.run(dst.ch1, at1, 1);
        return n;
    }
    const Recording &info() const override { return inner_->info(); }
    bool live() const override { return inner_->live(); }
    long long done() const override { return inner_->done(); }
    long long total() const override { return inner_->total(); }

private:
    std::unique_ptr<SampleSource> inner_;
    Notch notch_;
};

}  // namespace algcli

#endif
