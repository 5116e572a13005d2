// EDF, EDF+, BDF and BDF+ files with one thing wrong at a time, through the
// alg tool's recording reader.  Four valid files (two 250 Hz EEG channels
// and annotations, written once by EDFlib; the plain variants are the same
// files without the EDF+/BDF+ mark) are the starting points; the input
// picks one and corrupts a single header field (version, patient and
// recording fields, date and time, header size, record count, record
// duration, signal count, or one signal's label, transducer, unit,
// physical or digital minimum or maximum, prefilter, samples per record),
// with a hostile text (empty, negative, zero, huge, nan, words, stray
// signs) or raw input bytes; or it rewrites an annotation text (onsets
// outside the recording, bad durations, missing terminators, control
// bytes), a data sample (the digital extremes), or the file's length.
//
// Every outcome must be a recording, an InputError or a UsageError: no
// crash, no sanitizer report, no other exception.  A recording has two
// channels of the same length, finite samples within 10^6 uV, its events
// in sample order within the recording, and the annotations that lie
// outside it apart from them.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <edflib.h>

#include "fuzz_input.h"
#include "readers.h"

namespace {

using algfuzz::Bytes;
using namespace std::string_view_literals;

constexpr int kWidths[10] = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};  // per-signal fields
constexpr int kGeneralOffset[10] = {0, 8, 88, 168, 176, 184, 192, 236, 244, 252};
constexpr int kGeneralWidth[10] = {8, 80, 80, 8, 8, 8, 44, 8, 8, 4};

std::string file_bytes(const char *path) {
    std::string out;
    FILE *f = std::fopen(path, "rb");
    if (!f) std::abort();
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
    std::fclose(f);
    return out;
}

// A valid EDF+ (bdf false) or BDF+ file: Fp1 and Fp2 at 250 Hz in uV, four
// one-second records, three annotations.
std::string write_base(bool bdf) {
    char dir[] = "/tmp/alg-edf-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + (bdf ? "/base.bdf" : "/base.edf");
    const int h = edfopen_file_writeonly(path.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, 2);
    if (h < 0) std::abort();
    edf_set_startdatetime(h, 2020, 2, 29, 23, 59, 58);  // the same bytes every run
    const char *labels[2] = {"Fp1", "Fp2"};
    for (int s = 0; s < 2; ++s) {
        edf_set_samplefrequency(h, s, 250);
        edf_set_physical_maximum(h, s, 3200.0);
        edf_set_physical_minimum(h, s, -3200.0);
        edf_set_digital_maximum(h, s, bdf ? 8388607 : 32767);
        edf_set_digital_minimum(h, s, bdf ? -8388608 : -32768);
        edf_set_physical_dimension(h, s, "uV");
        edf_set_label(h, s, labels[s]);
    }
    algfuzz::Eeg g;
    double block[2 * 250];
    for (int r = 0; r < 4; ++r) {
        g.fill(block, 250);
        edfwrite_physical_samples(h, block);
        edfwrite_physical_samples(h, block + 250);
    }
    edfwrite_annotation_utf8(h, 5000, -1, "eyes closed");
    edfwrite_annotation_utf8(h, 15000, 2500, "blink");
    edfwrite_annotation_utf8(h, 39990, -1, "end");
    edfclose_file(h);
    std::string bytes = file_bytes(path.c_str());
    std::remove(path.c_str());
    rmdir(dir);
    return bytes;
}

struct Bases {
    std::string file[4];  // EDF+, BDF+, EDF, BDF
};

const Bases &bases() {
    static Bases *b = [] {
        auto *p = new Bases;
        p->file[0] = write_base(false);
        p->file[1] = write_base(true);
        // Without the mark in the reserved field the annotation signal is
        // an ordinary third signal.
        p->file[2] = p->file[0];
        p->file[2].replace(192, 44, std::string(44, ' '));
        p->file[3] = p->file[1];
        p->file[3].replace(192, 44, "24BIT" + std::string(39, ' '));
        return p;
    }();
    return *b;
}

int header_int(const std::string &f, int at, int width) {
    return std::atoi(f.substr(static_cast<size_t>(at), static_cast<size_t>(width)).c_str());
}

std::string hostile_text(Bytes &in) {
    static const char *const table[] = {
        "", "0", "-1", "1", "2", "3", "250", "251", "500", "99999999", "-9999999", "1e308", "-1e308", "nan", "inf",
        "0.001", "0.0001", "abc", "  12", "12  x", "+3", "0x10", "32767", "-32768", "32768", "8388607", "-8388608",
        "1.5", "-0", "1,5", "2147483647", "-2147483648", "4294967296", "uV", "mV", "V", "nV", "degC", "\xb5V",
        "EDF+D", "EDF+C", "BDF+D", "24BIT", "EDF Annotations", "BDF Annotations", "Fp1", "\x1b[31m", "0       ",
    };
    const uint8_t k = in.u8();
    if (k < 200) return table[k % (sizeof table / sizeof table[0])];
    std::string raw;
    const int n = in.u8() % 81;
    for (int i = 0; i < n && !in.empty(); ++i) raw.push_back(static_cast<char>(in.u8()));
    return raw;
}

// Writes text into the field, padded with spaces (or cut) to its width.
void put(std::string &f, size_t at, int width, const std::string &text) {
    if (at + static_cast<size_t>(width) > f.size()) return;
    std::string padded = text.substr(0, static_cast<size_t>(width));
    padded.resize(static_cast<size_t>(width), ' ');
    f.replace(at, static_cast<size_t>(width), padded);
}

void corrupt(std::string &f, bool bdf, Bytes &in) {
    const int ns = header_int(f, 252, 4);
    const uint8_t what = in.u8();
    switch (what % 6) {
    case 0:
    case 1: {  // a general header field
        const int k = in.u8() % 10;
        put(f, static_cast<size_t>(kGeneralOffset[k]), kGeneralWidth[k], hostile_text(in));
        break;
    }
    case 2:
    case 3: {  // one field of one signal
        const int s = in.u8() % ns;
        const int field = in.u8() % 10;
        size_t at = 256;
        for (int i = 0; i < field; ++i) at += static_cast<size_t>(ns * kWidths[i]);
        at += static_cast<size_t>(s * kWidths[field]);
        put(f, at, kWidths[field], hostile_text(in));
        break;
    }
    case 4: {  // an annotation text (the last signal of the + variants)
        static const std::string_view tals[] = {
            "+9999\x14\x14\0"sv,          "-5\x14\x14\0"sv,        "+0.5\x15" "2\x14" "ev\x14\0"sv,
            "+1\x15-3\x14neg\x14\0"sv,     "+abc\x14\x14\0"sv,      "\x14\x14\0"sv,
            "+1e9\x14x\x14\0"sv,           "+3.99999\x14late\x14\0"sv, "+0\x14\x14\0+0.25\x14m\x14\0"sv,
            "+2.5\x14\x1b[31m\x14\0"sv,    "+1\x14no end"sv,          "++1\x14x\x14\0"sv,
            "+4\x14\x14\0"sv,              "+1.\x14x\x14\0"sv,       "+-1\x14x\x14\0"sv,
            "+0.00001\x14\x01\x02\x14\0"sv,
        };
        const int spr = header_int(f, 256 + ns * (16 + 80 + 8 * 5 + 80) + (ns - 1) * 8, 8);
        const int bytes = bdf ? 3 : 2;
        const int record_size = (ns - 1) * 250 * bytes + spr * bytes;
        const int header = 256 * (ns + 1);
        const int r = in.u8() % 4;
        const int off = in.u8() % (spr * bytes > 0 ? spr * bytes : 1);
        const size_t at = static_cast<size_t>(header + r * record_size + (ns - 1) * 250 * bytes + off);
        std::string tal;
        const uint8_t k = in.u8();
        if (k < 200) {
            tal = std::string(tals[k % (sizeof tals / sizeof tals[0])]);
        } else {
            tal = hostile_text(in);
        }
        if (at < f.size()) f.replace(at, std::min(tal.size(), f.size() - at), tal.substr(0, f.size() - at));
        break;
    }
    default: {
        const uint8_t k = in.u8();
        if (k % 3 == 0) {  // the length: cut or grown
            const size_t cut = static_cast<size_t>(in.u16()) * 4;
            if (k & 0x80) f.append(cut % 4096, '\0');
            else if (cut < f.size()) f.resize(cut);
        } else {  // a data sample at a digital extreme
            const size_t at = 256 * static_cast<size_t>(ns + 1) + static_cast<size_t>(in.u16()) * (bdf ? 3 : 2);
            const unsigned char hi = (k & 1) ? 0x7f : 0x80, lo = (k & 1) ? 0xff : 0x00;
            if (at + 3 <= f.size()) {
                f[at] = static_cast<char>(lo);
                f[at + 1] = static_cast<char>(bdf ? lo : hi);
                if (bdf) f[at + 2] = static_cast<char>(hi);
            }
        }
        break;
    }
    }
}

// With ALG_FUZZ_VERBOSE set, how the inputs ended (to see that a corpus
// still reaches both the readable files and each kind of refusal).
struct Outcomes {
    long read = 0, refused = 0, usage = 0;
    ~Outcomes() {
        if (std::getenv("ALG_FUZZ_VERBOSE"))
            std::fprintf(stderr, "read %ld, refused %ld, usage errors %ld\n", read, refused, usage);
    }
} outcomes;

int memory_file() {
    static const int fd = memfd_create("alg-edf-fuzz", 0);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    const uint8_t head = in.u8();
    const int base = head % 4;
    std::string f = bases().file[base];
    corrupt(f, base % 2 == 1, in);

    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0) std::abort();
    if (!f.empty() && pwrite(fd, f.data(), f.size(), 0) != static_cast<ssize_t>(f.size())) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    static const char *const channels[] = {"", "", "0,1", "1,0", "Fp1,Fp2", "2,0", "fp2,FP1", "EDF Annotations,0"};
    algcli::ReadOptions opts;
    // Mostly the EDF reader; sometimes the format is left to detection, so
    // a corrupted version field may also reach the other readers.
    opts.format = (head >> 2) % 8 == 0 ? "auto" : "edf";
    opts.channels = channels[(head >> 5) % 8];
    try {
        const algcli::Recording rec = algcli::read_recording(path, opts);
        ALG_FUZZ_CHECK(rec.ch0.size() == rec.ch1.size() && !rec.ch0.empty());
        // Finite and within what an EEG front end can produce.
        for (size_t i = 0; i < rec.ch0.size(); ++i)
            ALG_FUZZ_CHECK(std::fabs(rec.ch0[i]) <= algcli::kMaxMicrovolts &&
                           std::fabs(rec.ch1[i]) <= algcli::kMaxMicrovolts);
        // Events within the recording in sample order; annotations outside
        // it kept apart with their true time.
        long long last = 0;
        for (const algcli::Event &e : rec.events) {
            ALG_FUZZ_CHECK(e.sample >= last && e.sample <= rec.size());
            last = e.sample;
        }
        for (const algcli::Event &e : rec.outside_events) ALG_FUZZ_CHECK(e.sample < 0 || e.sample > rec.size());
        ++outcomes.read;
    } catch (const algcli::InputError &e) {
        ++outcomes.refused;
        if (std::getenv("ALG_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
    } catch (const algcli::UsageError &) {
        ++outcomes.usage;
    }
    return 0;
}
