// alg simulate --lsl: a simulated headband published as an LSL stream (type
// EEG, 250 Hz, two channels in microvolts) at real-time pace or faster, with
// an optional marker stream, so that alg live can be tried without hardware.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "live_lsl.h"
#include "output.h"
#include "readers.h"
#include "simulator.h"

namespace algcli {
namespace {

std::atomic<int> g_sim_stop{0};
void on_sim_signal(int) { g_sim_stop.store(1); }

// Waits for a consumer of the outlet; false if interrupted.
bool wait_for_consumer(const LslOutlet &out) {
    while (!g_sim_stop.load()) {
        if (out.have_consumers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

void publish_simulation_lsl(const SimOptions &opts, const std::string &name, double speed, bool wait, double linger) {
    if (opts.rate != kRate) throw UsageError("--rate applies to --format edf or bdf only (the headband runs at 250 Hz)");
    Simulation sim = simulate(opts);
    const Recording &rec = sim.rec;
    const size_t n = rec.ch0.size();
    // The samples exactly as the CSV writer gives them (four decimals), so
    // that `alg realtime` on `alg simulate` with the same options and seed
    // sees the very samples this stream carries.
    std::vector<double> data(2 * n);
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            text.clear();
            append_fixed(text, k == 0 ? rec.ch0[i] : rec.ch1[i], 4);
            parse_number(text, data[2 * i + static_cast<size_t>(k)]);
        }
    }
    struct sigaction sa{};
    sa.sa_handler = on_sim_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    const std::string id = "alg-simulate-" + name + "-" + std::to_string(opts.seed);
    LslOutlet eeg(name, "EEG", kRate, cft_double64, id,
                  {{rec.labels[0], "microvolts", "EEG"}, {rec.labels[1], "microvolts", "EEG"}},
                  [&](lsl_xml_ptr desc) {
                      lsl_xml_ptr s = lsl_append_child(desc, "simulation");
                      lsl_append_child_value(s, "seed", std::to_string(opts.seed).c_str());
                      lsl_append_child_value(s, "samples", std::to_string(n).c_str());
                  });
    std::unique_ptr<LslOutlet> marks;
    if (!rec.events.empty() || opts.marker_seconds > 0)
        marks = std::make_unique<LslOutlet>(name + "-markers", "Markers", LSL_IRREGULAR_RATE, cft_string, id + "-markers",
                                            std::vector<LslChannel>{{"marker", "", "Marker"}});
    std::fprintf(stderr, "alg simulate: publishing '%s' (type EEG, 250 Hz, %s and %s in microvolts)%s, %zu samples at %gx real time\n",
                 name.c_str(), rec.labels[0].c_str(), rec.labels[1].c_str(),
                 marks ? (" and '" + name + "-markers' (type Markers)").c_str() : "", n, speed);
    if (wait) {
        std::fprintf(stderr, "alg simulate: waiting for a consumer (--no-wait starts at once)\n");
        if (!wait_for_consumer(eeg) || (marks && !wait_for_consumer(*marks))) return;
    }
    // Sample i carries the time t0 + i / 250 s: the stream's own time, also
    // when it is sent faster than real time.
    const double t0 = lsl_local_clock();
    std::fprintf(stderr, "alg simulate: streaming; sample 0 is at LSL time %.6f\n", t0);
    const auto start = std::chrono::steady_clock::now();
    constexpr size_t kChunk = 10;  // samples per push, as a device frame
    std::vector<double> stamps(kChunk);
    size_t ev = 0;
    for (size_t i = 0; i < n && !g_sim_stop.load(); i += kChunk) {
        const size_t m = std::min(kChunk, n - i);
        const auto due = start + std::chrono::duration<double>(static_cast<double>(i + m - 1) / (kRate * speed));
        std::this_thread::sleep_until(due);
        for (size_t k = 0; k < m; ++k) stamps[k] = t0 + static_cast<double>(i + k) / kRate;
        // Markers go out 2 s of stream ahead of their sample (with its
        // time), so that they are there when the samples around them arrive,
        // however the two streams' packets are delayed on the way.
        constexpr size_t kMarkerLead = 2 * kRate;
        for (; marks && ev < rec.events.size() &&
               rec.events[ev].sample < static_cast<long long>(i + m + kMarkerLead);
             ++ev)
            marks->push(rec.events[ev].label, t0 + static_cast<double>(rec.events[ev].sample) / kRate);
        eeg.push_chunk(data.data() + 2 * i, static_cast<unsigned long>(m), stamps.data());
    }
    if (g_sim_stop.load()) return;
    // Let the consumers take the last samples before the outlets close
    // (closing drops what liblsl has not yet handed to the network).
    std::fprintf(stderr, "alg simulate: all %zu samples sent; the stream stays open for %g s (Ctrl-C ends it)\n", n,
                 linger);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(linger);
    while (!g_sim_stop.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace algcli
