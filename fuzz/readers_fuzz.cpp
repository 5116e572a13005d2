// The alg tool's readers on arbitrary bytes: device frame text, CSV in any
// of its separators and column choices, EDF/BDF headers and records, and the
// one-column series reader (whose values may be nan, never infinite).  The
// bytes become an in-memory file (the readers take paths); the first byte
// picks the format and the options.
//
// Every outcome must be a recording, an InputError (bad bytes) or a
// UsageError (an option that does not fit the file, such as a single column
// name): no crash, no sanitizer report, no other exception.  A recording that comes back has
// two channels of the same length, finite samples, one flag byte per sample
// for frames, and events in sample order within the recording.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "readers.h"
#include "series.h"

namespace {

// One memory-backed file, rewritten for every input.
int memory_file() {
    static const int fd = memfd_create("alg-readers-fuzz", 0);
    if (fd < 0) std::abort();
    return fd;
}

void check(const algcli::Recording &rec) {
    ALG_FUZZ_CHECK(rec.ch0.size() == rec.ch1.size());
    for (size_t i = 0; i < rec.ch0.size(); ++i)
        ALG_FUZZ_CHECK(std::isfinite(rec.ch0[i]) && std::isfinite(rec.ch1[i]));
    if (rec.format == "frames") ALG_FUZZ_CHECK(rec.flags.size() == rec.ch0.size());
    long long last = 0;
    for (const algcli::Event &e : rec.events) {
        ALG_FUZZ_CHECK(e.sample >= last && e.sample <= rec.size());
        last = e.sample;
    }
    ALG_FUZZ_CHECK(rec.frames_invalid >= 0 && rec.frames_invalid <= rec.frames_total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0) std::abort();
    if (size > 1 && pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    static const char *const formats[] = {"auto", "frames", "csv", "edf"};
    static const char *const seps[] = {"", ",", ";", "tab", "space", "|"};
    static const char *const columns[] = {"", "0,1", "1,0", "2,3", "ch0,ch1", "a,b", "x"};
    algcli::ReadOptions opts;
    opts.format = formats[mode & 3];
    opts.strict = (mode >> 2) & 1;
    opts.sep = seps[(mode >> 3) % 6];
    const std::string col = columns[(mode >> 5) % 7];
    if (opts.format == "edf") opts.channels = col;
    else opts.columns = col;
    try {
        check(algcli::read_recording(path, opts));
    } catch (const algcli::InputError &) {
    } catch (const algcli::UsageError &) {
    }
    if ((mode & 3) == 2) {
        try {
            algcli::SeriesOptions so;
            so.column = col.substr(0, col.find(','));
            so.sep = opts.sep;
            so.file = (mode >> 2) & 1 ? 0 : -1;
            const algcli::Series s = algcli::read_series(path, so);
            ALG_FUZZ_CHECK(!s.values.empty() && s.lines.size() == s.values.size());
            ALG_FUZZ_CHECK(s.fresh.size() == (s.realtime ? s.values.size() : 0));
            for (double d : s.values) ALG_FUZZ_CHECK(!std::isinf(d));
        } catch (const algcli::InputError &) {
        } catch (const algcli::UsageError &) {
        }
    }
    return 0;
}
