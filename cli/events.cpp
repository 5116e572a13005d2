/*
 * Fetches a recording's events through a scan that fills a caller's buffer, counts them by kind
 * within a sample range, and turns one into JSON. Positions stay in samples until event_json
 * divides them by the rate. Counting relies on the list being ordered by start.
 */
#include "events.h"

#include <new>

namespace algcli {

std::vector<alg_event_t> find_events(const Recording &rec) {
    const long long n = rec.size();
    std::vector<alg_event_t> out;
    // The first pass offers no room and learns the count, say 7; the second offers 7 and returns.
    // No events end it on the first pass.
    for (;;) {
        const long long found =
            alg_find_events(rec.ch0.data(), rec.ch1.data(), n, out.data(), static_cast<long long>(out.size()));
        if (found < 0) throw std::bad_alloc();
        const bool fits = found <= static_cast<long long>(out.size());
        out.resize(static_cast<size_t>(found));
        if (fits) return out;
    }
}

const char *event_kind_name(int kind) { return kind == ALG_EVENT_BLINK ? "blink" : kind == ALG_EVENT_MUSCLE ? "muscle" : "unknown"; }

long long events_in(const std::vector<alg_event_t> &events, int kind, long long first, long long end) {
    long long k = 0;
    for (const alg_event_t &e : events) {
        // Later events start later still, so none of them can reach back into the range.
        if (e.start >= end) break;
        if (e.kind == kind && e.end > first) ++k;
    }
    return k;
}

nlohmann::ordered_json event_json(const alg_event_t &e) {
    const double r = kRate;
    return {{"kind", event_kind_name(e.kind)},
            {"channels", e.channel < 0 ? nlohmann::ordered_json({0, 1}) : nlohmann::ordered_json({e.channel})},
            {"start_s", static_cast<double>(e.start) / r},
            {"peak_s", static_cast<double>(e.peak) / r},
            {"end_s", static_cast<double>(e.end) / r},
            {"duration_s", static_cast<double>(e.end - e.start) / r},
            {"size", e.size}};
}

}  // namespace algcli
