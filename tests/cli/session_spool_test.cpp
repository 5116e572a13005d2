// The session's copy of a recording: in memory or in a temporary file, the
// samples read back are the ones written, and a session analysed from the
// file copy (with the event search's working signals in files too) gives
// the same summary, byte for byte, as one analysed in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "session.h"
#include "simulator.h"
#include "spool.h"

namespace {

using algcli::SampleSpool;

TEST(SessionSpool, FileCopyReadsBackWhatWasWritten) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    const size_t n = 100003;  // not a multiple of the write batches
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = u(gen), b[i] = u(gen);
    a[5] = -0.0;
    // Kept in memory, moved to a file part way, and in a file from the start.
    for (long long memory : {1LL << 30, 40000LL, 0LL}) {
        SampleSpool spool(memory);
        for (size_t at = 0; at < n;) {
            const size_t k = std::min<size_t>(n - at, 1 + at % 7919);
            spool.append(a.data() + at, b.data() + at, k);
            at += k;
        }
        ASSERT_EQ(spool.size(), static_cast<long long>(n));
        for (long long first : {0LL, 1LL, 39999LL, 65535LL, 100000LL}) {
            const long long count = std::min<long long>(40000, static_cast<long long>(n) - first);
            std::vector<double> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
            spool.read(first, count, x.data(), y.data());
            for (long long i = 0; i < count; ++i) {
                ASSERT_EQ(std::memcmp(&x[i], &a[first + i], sizeof(double)), 0) << memory << " " << first + i;
                ASSERT_EQ(std::memcmp(&y[i], &b[first + i], sizeof(double)), 0) << memory << " " << first + i;
            }
        }
        double x, y;
        EXPECT_THROW(spool.read(static_cast<long long>(n), 1, &x, &y), std::out_of_range);
    }
}

TEST(SessionSpool, TemporaryFolderThatCannotBeWrittenIsAnInputError) {
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/alg-spool-test", 1);
    SampleSpool spool(0);
    const double x = 1.0;
    try {
        spool.append(&x, &x, 1);
        ADD_FAILURE() << "no error";
    } catch (const algcli::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/alg-spool-test"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("TMPDIR"), std::string::npos) << e.what();
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(SessionSpool, SummaryFromFilesEqualsSummaryInMemory) {
    algcli::SimOptions so;
    so.seed = 11;
    so.minutes = 7;  // the sleep path, the reports and coherence all run
    so.blinks = so.muscle = so.jumps = true;
    so.lines = {50};
    so.marker_seconds = 20;
    const algcli::Recording rec = algcli::simulate(so).rec;
    for (int notch : {0, 50}) {
        algcli::SessionOptions in_memory;
        in_memory.notch = notch;
        algcli::SessionOptions on_disk = in_memory;
        on_disk.spool_memory_samples = 0;
        on_disk.event_memory_bytes = 0;
        const algcli::SessionRecording a = algcli::analyse_recording(rec, in_memory);
        algcli::MemorySource src(rec);
        algcli::Recording info;
        const algcli::SessionRecording b = algcli::analyse_source(src, on_disk, info);
        ASSERT_FALSE(a.found.empty());
        ASSERT_TRUE(a.sleep_run);
        EXPECT_EQ(algcli::session_json({a}, in_memory).dump(), algcli::session_json({b}, on_disk).dump());
        EXPECT_EQ(algcli::session_text(a), algcli::session_text(b));
        EXPECT_EQ(algcli::session_html({a}, in_memory), algcli::session_html({b}, on_disk));
    }
}

}  // namespace
