// The BDF+ writer of alg live --record.
#include "bdf_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "recording.h"

namespace algcli {
namespace {

constexpr int kRecordSamples = kRate;          // one-second data records
constexpr int kAnnotationBytes = 600;          // 200 "samples" of 3 bytes
constexpr int kHeaderBytes = 256 * (1 + 3);    // two channels and the annotations
constexpr int kDigitalMin = -8388608, kDigitalMax = 8388607;
// One digital step per device count, as the headband's own converter.
constexpr double kPhysicalMax = kDigitalMax * kMicrovoltsPerCount;
constexpr double kPhysicalMin = kDigitalMin * kMicrovoltsPerCount;
constexpr int kCountOffset = 236;              // "number of data records" field

// A header field: text padded with spaces to its width (cut if longer).
void field(std::string &out, const std::string &text, size_t width) {
    std::string t = text.substr(0, width);
    for (char &c : t)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '_';
    out += t;
    out.append(width - t.size(), ' ');
}

std::string fixed8(double v) {
    // The widest text of v that fits the 8-character field.
    for (int decimals = 6; decimals >= 0; --decimals) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        if (std::strlen(buf) <= 8) return buf;
    }
    return "0";
}

// The physical range as the header states it (8 characters each); samples
// are converted with exactly these values so that a reader gets them back.
double header_value(double v) { return std::strtod(fixed8(v).c_str(), nullptr); }

}  // namespace

BdfRecorder::BdfRecorder(const std::string &path, const std::string labels[2]) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot create the recording", errno);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    static const char *const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char startdate[64], date[32], time[32];
    std::snprintf(startdate, sizeof startdate, "Startdate %02d-%s-%04d X X alg_live", tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900);
    std::snprintf(date, sizeof date, "%02d.%02d.%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    std::snprintf(time, sizeof time, "%02d.%02d.%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string h;
    h.push_back(static_cast<char>(0xff));
    h += "BIOSEMI";
    field(h, "X X X X", 80);
    field(h, startdate, 80);
    field(h, date, 8);
    field(h, time, 8);
    field(h, std::to_string(kHeaderBytes), 8);
    field(h, "BDF+C", 44);
    field(h, "0", 8);  // data records, rewritten after each one
    field(h, "1", 8);  // seconds per record
    field(h, "3", 4);
    const std::string names[3] = {labels[0], labels[1], "BDF Annotations"};
    for (const auto &n : names) field(h, n, 16);
    for (int s = 0; s < 3; ++s) field(h, s < 2 ? "EEG electrode" : "", 80);
    for (int s = 0; s < 3; ++s) field(h, s < 2 ? "uV" : "", 8);
    for (int s = 0; s < 3; ++s) field(h, s < 2 ? fixed8(kPhysicalMin) : "-1", 8);
    for (int s = 0; s < 3; ++s) field(h, s < 2 ? fixed8(kPhysicalMax) : "1", 8);
    for (int s = 0; s < 3; ++s) field(h, std::to_string(kDigitalMin), 8);
    for (int s = 0; s < 3; ++s) field(h, std::to_string(kDigitalMax), 8);
    for (int s = 0; s < 3; ++s) field(h, "", 80);
    for (int s = 0; s < 3; ++s) field(h, std::to_string(s < 2 ? kRecordSamples : kAnnotationBytes / 3), 8);
    for (int s = 0; s < 3; ++s) field(h, "", 32);
    if (h.size() != static_cast<size_t>(kHeaderBytes)) fail("internal error: header size", EINVAL);
    if (::pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) fail("cannot write the header", errno);
    digital_[0].reserve(kRecordSamples);
    digital_[1].reserve(kRecordSamples);
}

BdfRecorder::~BdfRecorder() {
    if (fd_ >= 0) ::close(fd_);
}

void BdfRecorder::fail(const char *what, int err) {
    throw InputError(path_ + ": " + what + ": " + std::strerror(err ? err : EIO));
}

void BdfRecorder::sample(double ch0, double ch1) {
    if (fd_ < 0) return;
    static const double pmin = header_value(kPhysicalMin), pmax = header_value(kPhysicalMax);
    static const double per_step = (pmax - pmin) / (static_cast<double>(kDigitalMax) - kDigitalMin);
    const double v[2] = {ch0, ch1};
    for (int k = 0; k < 2; ++k) {
        const double d = std::nearbyint((v[k] - pmin) / per_step + kDigitalMin);
        digital_[k].push_back(static_cast<int>(std::clamp(d, static_cast<double>(kDigitalMin),
                                                          static_cast<double>(kDigitalMax))));
    }
    ++samples_;
    if (digital_[0].size() == static_cast<size_t>(kRecordSamples)) write_record();
}

void BdfRecorder::annotate(const std::string &text) {
    if (fd_ < 0) return;
    // Annotations are UTF-8 text without the separators of the format.
    std::string t = text.substr(0, 200);
    for (char &c : t)
        if (c == '\x14' || c == '\x15' || c == '\0') c = ' ';
    notes_.push_back({samples_, t});
}

void BdfRecorder::write_record() {
    record_.clear();
    for (int k = 0; k < 2; ++k)
        for (int d : digital_[k]) {
            const unsigned u = static_cast<unsigned>(d) & 0xffffffu;
            record_.push_back(static_cast<char>(u & 0xff));
            record_.push_back(static_cast<char>((u >> 8) & 0xff));
            record_.push_back(static_cast<char>((u >> 16) & 0xff));
        }
    // The annotation signal: the record's own onset first, then the notes
    // that fit (the rest go with the next record, keeping their onsets).
    std::string tal = "+" + std::to_string(records_) + "\x14\x14";
    tal.push_back('\0');
    size_t kept = 0;
    for (; kept < notes_.size(); ++kept) {
        const Note &n = notes_[kept];
        char onset[48];
        std::snprintf(onset, sizeof onset, "+%.3f", static_cast<double>(n.sample) / kRate);
        std::string one = std::string(onset) + "\x14" + n.text + "\x14";
        one.push_back('\0');
        if (tal.size() + one.size() > static_cast<size_t>(kAnnotationBytes)) break;
        tal += one;
    }
    notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(kept));
    tal.resize(kAnnotationBytes, '\0');
    record_ += tal;
    const off_t at = kHeaderBytes + static_cast<off_t>(records_) * static_cast<off_t>(record_.size());
    // One write per record, then the count: a reader finds the header
    // agreeing with the file except between these two calls.
    const ssize_t put = ::pwrite(fd_, record_.data(), record_.size(), at);
    if (put != static_cast<ssize_t>(record_.size())) fail("cannot write a data record", put < 0 ? errno : ENOSPC);
    ++records_;
    write_count();
    digital_[0].clear();
    digital_[1].clear();
}

void BdfRecorder::write_count() {
    std::string count;
    field(count, std::to_string(records_), 8);
    if (::pwrite(fd_, count.data(), count.size(), kCountOffset) != static_cast<ssize_t>(count.size()))
        fail("cannot update the header", errno);
}

long long BdfRecorder::close() {
    if (fd_ < 0) return 0;
    const long long left = static_cast<long long>(digital_[0].size());
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        throw InputError(path_ + ": closing the recording failed: " + std::strerror(e));
    }
    return left;
}

}  // namespace algcli
