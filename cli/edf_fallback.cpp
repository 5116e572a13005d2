/*
 * Checks an EDF or BDF header against the file's length and, in a build with BioSig, reads two EEG
 * signals as microvolts. check_edf_header either fills in a refusal or marks the file as beyond
 * EDFlib, with a note for each reason. The reader opens the file once, picks two signals and sorts
 * the annotations by sample. Each read then moves whole data records through two equally long
 * buffers and hands out samples together with the events that fall among them. Without BioSig, the
 * check turns marked files into refusals and opening the second reader throws.
 */
#include "edf_fallback.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "readers.h"

#ifdef ALG_HAVE_BIOSIG
#include <biosig-dev.h>
#include <biosig.h>
#endif

namespace algcli {
namespace {

constexpr int kEdflibSignals = 640;  // EDFlib's EDFLIB_MAXSIGNALS

// A header field without its padding: spaces, and any control byte or NUL
// a writer left there.
std::string_view trim_field(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    // The result is a view into the caller's bytes, so it must not outlive them; a field of
    // nothing but padding comes back empty.
    return s;
}

// Accepts a field only if the whole trimmed text is one integer: "250 " gives 250, while "12.0"
// fails because parsing stops at the dot. In that case v has already been set to 12, so use v only
// when the result is true.
bool whole_int(std::string_view t, long long &v) {
    t = trim_field(t);
    // from_chars does not accept a leading plus sign, so it is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool whole_number(std::string_view t, double &v) { return parse_number(std::string(trim_field(t)), v); }

std::string num(long long v) { return std::to_string(v); }

}  // namespace

// Tests run in order of dependence: the signal count before the header size that is computed from
// it, and the whole main header before the per-signal fields. The first failure ends the check
// with its reason in refusal. A file that cannot be opened returns the default result, with no
// refusal set.
EdfHeaderCheck check_edf_header(const std::string &path) {
    EdfHeaderCheck c;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return c;
    std::string head(256, '\0');
    const size_t got = std::fread(head.data(), 1, head.size(), f);
    // Stays -1 if the seek to the end fails, which switches off both length comparisons further
    // down.
    long long size = -1;
    // Closes the file as well as setting the reason, so it may be used only while f is open.
    // Checks after the fclose below set c.refusal directly instead.
    auto refuse = [&](std::string why) {
        std::fclose(f);
        c.refusal = std::move(why);
        return c;
    };
    if (got < head.size())
        return refuse("the file ends at byte " + num(static_cast<long long>(got)) +
                      ", inside the 256-byte main header (truncated file?)");
    // The cast matters where char is signed: there the byte 0xFF would read as -1 and never equal
    // 0xFF.
    const bool bdf = static_cast<unsigned char>(head[0]) == 0xFF && head.compare(1, 7, "BIOSEMI") == 0;
    if (!bdf && trim_field(std::string_view(head).substr(0, 8)) != "0")
        return refuse("the version field (bytes 0-7) is " + quote_field(head.substr(0, 8)) +
                      "; expected \"0\" (EDF) or 0xFF \"BIOSEMI\" (BDF)");
    long long ns = 0, header_bytes = 0, records = 0;
    double duration = 0;
    if (!whole_int(std::string_view(head).substr(252, 4), ns) || ns < 1)
        return refuse("the number of signals (bytes 252-255) is " + quote_field(head.substr(252, 4)) +
                      "; expected a whole number of at least 1");
    // Two signals, for example, need 256 * 3 = 768 bytes. Once this holds, header_bytes is also
    // the offset of the first data record.
    if (!whole_int(std::string_view(head).substr(184, 8), header_bytes) || header_bytes != 256 * (ns + 1))
        return refuse("the header size (bytes 184-191) is " + quote_field(head.substr(184, 8)) + "; " + num(ns) +
                      " signals need " + num(256 * (ns + 1)) + " bytes");
    if (!whole_int(std::string_view(head).substr(236, 8), records))
        return refuse("the number of data records (bytes 236-243) is " + quote_field(head.substr(236, 8)) +
                      "; expected a whole number");
    // Tested before the general "below 1" case so that an unclosed recording gets its own message.
    if (records == -1)
        return refuse("the number of data records (bytes 236-243) is -1: the recording was not closed (unknown "
                      "length)");
    if (records < 1)
        return refuse("the number of data records (bytes 236-243) is " + num(records) + "; the file holds no data");
    // Written as !(duration > 0) so that a NaN is refused too.
    if (!whole_number(std::string_view(head).substr(244, 8), duration) || !(duration > 0))
        return refuse("the data record duration (bytes 244-251) is " + quote_field(head.substr(244, 8)) +
                      "; expected a number of seconds above 0");
    // The count comes from a four-character field, so ns is at most 9999 and this buffer stays
    // below 2.6 MB.
    std::string sig(static_cast<size_t>(256 * ns), '\0');
    const size_t sgot = std::fread(sig.data(), 1, sig.size(), f);
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (sgot < sig.size())
        return refuse("the file ends at byte " + num(256 + static_cast<long long>(sgot)) + ", inside its header of " +
                      num(header_bytes) + " bytes (256 + 256 per signal for " + num(ns) + " signals; truncated file?)");
    std::fclose(f);
    // Field k of signal i: the fields are stored field by field.
    static const int kWidth[] = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};
    // All values of one field, for every signal, come before the next field. With 2 signals, field
    // 3 of signal 1 starts at (16 + 80 + 8) * 2 + 1 * 8 = 216. The view points into sig.
    auto field = [&](int k, long long i) {
        size_t at = 0;
        for (int j = 0; j < k; ++j) at += static_cast<size_t>(kWidth[j] * ns);
        return std::string_view(sig).substr(at + static_cast<size_t>(i * kWidth[k]), static_cast<size_t>(kWidth[k]));
    };
    // The signed range of one stored sample: 24 bits in BDF, 16 bits in EDF.
    const long long dig_lo = bdf ? -8388608 : -32768, dig_hi = bdf ? 8388607 : 32767;
    long long record_samples = 0;
    for (long long i = 0; i < ns; ++i) {
        const std::string what = "signal " + num(i) + " " + quote_field(trim_field(field(0, i)));
        double pmin = 0, pmax = 0;
        long long dmin = 0, dmax = 0, spr = 0;
        if (!whole_number(field(3, i), pmin))
            return c.refusal = what + ": the physical minimum is " + quote_field(field(3, i)) + "; expected a number", c;
        if (!whole_number(field(4, i), pmax))
            return c.refusal = what + ": the physical maximum is " + quote_field(field(4, i)) + "; expected a number", c;
        // Equal limits would make every sample the same value. A minimum above the maximum passes,
        // since an inverted scale is still a scale; the digital limits below must be in ascending
        // order.
        if (pmin == pmax)
            return c.refusal = what + ": the physical minimum and maximum are both " + quote_field(trim_field(field(3, i))) +
                               " (no scale)", c;
        if (!whole_int(field(5, i), dmin))
            return c.refusal = what + ": the digital minimum is " + quote_field(field(5, i)) + "; expected a whole number", c;
        if (!whole_int(field(6, i), dmax))
            return c.refusal = what + ": the digital maximum is " + quote_field(field(6, i)) + "; expected a whole number", c;
        if (dmin >= dmax)
            return c.refusal = what + ": the digital minimum " + num(dmin) + " is not below the digital maximum " +
                               num(dmax), c;
        if (!whole_int(field(8, i), spr) || spr < 1)
            return c.refusal = what + ": the number of samples per data record is " + quote_field(field(8, i)) +
                               "; expected a whole number of at least 1", c;
        record_samples += spr;
        // Not a refusal: the file is marked for the other reader and the loop goes on, so several
        // signals can each add a note and a later one can still refuse the file.
        if (dmin < dig_lo || dmax > dig_hi) {
            c.beyond_edflib = true;
            c.notes.push_back(what + ": the digital minimum " + num(dmin) + " and maximum " + num(dmax) +
                              " lie outside the " + (bdf ? "24" : "16") + " bits of a sample (" + num(dig_lo) + " .. " +
                              num(dig_hi) + "); accepted as MNE accepts it, the samples scaled from these limits");
        }
    }
    if (ns > kEdflibSignals) {
        c.beyond_edflib = true;
        c.notes.push_back("the file holds " + num(ns) + " signals, more than the " + num(kEdflibSignals) +
                          " EDFlib reads; read with the second reader");
    }
    // Samples take 3 bytes in BDF and 2 in EDF. Ten EDF records of two signals with 250 samples
    // each need 768 + 10 * 500 * 2 = 10768 bytes.
    const long long need = header_bytes + records * record_samples * (bdf ? 3 : 2);
    if (size >= 0 && size < need)
        return c.refusal = "the number of data records (bytes 236-243) is " + num(records) + ": " + num(records) +
                           " records of " + num(record_samples * (bdf ? 3 : 2)) + " bytes need a file of " + num(need) +
                           " bytes, this one has " + num(size) + " (truncated file?)", c;
    if (size > need) {
        c.beyond_edflib = true;
        c.notes.push_back("the file has " + num(size - need) + " bytes after its last data record; they are ignored");
    }
    // Each place that sets beyond_edflib also adds a note, so front() has an element here. The
    // mark is cleared because the file is now refused, not passed on.
    if (c.beyond_edflib && !edf_fallback_available()) {
        c.refusal = c.notes.front() + " (this build reads at most " + num(kEdflibSignals) +
                    " signals and digital limits within the sample's bits: it was built without BioSig)";
        c.beyond_edflib = false;
    }
    return c;
}

#ifndef ALG_HAVE_BIOSIG

bool edf_fallback_available() { return false; }

// Throws for every file; check_edf_header has already refused the files that would need this
// reader in such a build.
std::unique_ptr<SampleSource> open_edf_fallback(const std::string &path, const std::string &,
                                                const std::vector<std::string> &) {
    throw InputError(path + ": this build has no second EDF reader (BioSig)");
}

#else

bool edf_fallback_available() { return true; }

namespace {

// Owns the BioSig header from construction to close(). The constructor does all validation of
// signals, rates and units, so read() can fail only on the data itself.
class BiosigSource : public SampleSource {
public:
    BiosigSource(const std::string &path, const std::string &channels, const std::vector<std::string> &notes) {
        info_.path = path;
        for (const std::string &note : notes) info_.notes.push_back(path + ": " + note);
        hdr_ = constructHDR(0, 0);
        if (!hdr_) throw std::bad_alloc();
        // Physical values, every sample as it is (no overflow detection:
        // the header's limits may lie outside the sample's bits).
        hdr_->FLAG.OVERFLOWDETECTION = 0;
        hdr_->FLAG.UCAL = 0;
        // Keeps the samples of one channel next to each other in the block, which the indexing in
        // fill() relies on.
        hdr_->FLAG.ROW_BASED_CHANNELS = 0;
        hdr_ = sopen(path.c_str(), "r", hdr_);
        if (serror2(hdr_)) {
            // The message is copied before close() frees the header.
            const std::string why = biosig_get_errormsg(hdr_) ? biosig_get_errormsg(hdr_) : "unknown error";
            close();
            throw InputError(path + ": cannot be read: " + why);
        }
        // A constructor that throws never runs its destructor, so the header has to be released
        // here before the exception goes on.
        try {
            setup(channels);
        } catch (...) {
            close();
            throw;
        }
    }
    ~BiosigSource() override { close(); }

    const Recording &info() const override { return info_; }
    long long done() const override { return handed_; }
    long long total() const override { return count_; }

    // Appends up to max samples per channel to dst and returns how many; fewer than max means the
    // recording has run out. Samples decoded beyond max stay buffered for the next call.
    size_t read(Recording &dst, size_t max) override {
        while (buf0_.size() < max && record_ < records_) fill();
        const size_t n = std::min(max, buf0_.size());
        const long long end = handed_ + static_cast<long long>(n);
        // An event goes out with the block that contains its sample. A call that yields no samples
        // releases whatever is left, which is how an event at sample count_, one past the last
        // sample, gets out.
        while (!events_.empty() && (events_.front().sample < end || n == 0)) {
            dst.events.push_back(std::move(events_.front()));
            events_.pop_front();
        }
        dst.ch0.insert(dst.ch0.end(), buf0_.begin(), buf0_.begin() + static_cast<std::ptrdiff_t>(n));
        dst.ch1.insert(dst.ch1.end(), buf1_.begin(), buf1_.begin() + static_cast<std::ptrdiff_t>(n));
        buf0_.erase(buf0_.begin(), buf0_.begin() + static_cast<std::ptrdiff_t>(n));
        buf1_.erase(buf1_.begin(), buf1_.begin() + static_cast<std::ptrdiff_t>(n));
        handed_ = end;
        return n;
    }

private:
    std::string label_of(unsigned i) const { return std::string(trim_field(hdr_->CHANNEL[i].Label)); }

    // Needs an opened header and must finish before the first fill(), since it sets the channel
    // selection, columns, factors and record counts used there.
    void setup(const std::string &channels) {
        const std::string &path = info_.path;
        const unsigned ns = hdr_->NS;
        const bool bdf = hdr_->TYPE == BDF;
        info_.format = bdf ? "bdf" : "edf";
        std::vector<unsigned> eeg;
        // Annotation signals are left out of the default choice and of the list in error messages,
        // but indices still count them.
        for (unsigned i = 0; i < ns; ++i)
            if (lowercase(label_of(i)).find("annotations") == std::string::npos) eeg.push_back(i);
        std::string known;
        for (size_t k = 0; k < eeg.size() && k < 16; ++k)
            known += (k ? ", " : "") + std::to_string(eeg[k]) + " " + quote_field(label_of(eeg[k]));
        if (eeg.size() > 16) known += ", ...";
        if (!channels.empty()) {
            std::vector<std::string> parts;
            size_t start = 0;
            // The <= lets a trailing comma produce an empty last part, so "Fp1," gives two parts
            // and fails at the name lookup, while "Fp1,Fp2," gives three and is a usage error.
            while (start <= channels.size()) {
                size_t comma = channels.find(',', start);
                if (comma == std::string::npos) comma = channels.size();
                parts.emplace_back(trim_field(std::string_view(channels).substr(start, comma - start)));
                start = comma + 1;
            }
            if (parts.size() != 2)
                throw UsageError("--channels: expected two signals, e.g. --channels Fp1,Fp2 or --channels 0,1");
            // An exact label wins over one differing in case, and both win over a number. A signal
            // labelled "1" is therefore chosen by "1" even if it is not at index 1. Among
            // duplicate labels the first is taken.
            for (int k = 0; k < 2; ++k) {
                long long found = -1;
                for (unsigned i = 0; i < ns && found < 0; ++i)
                    if (label_of(i) == parts[k]) found = i;
                for (unsigned i = 0; i < ns && found < 0; ++i)
                    if (lowercase(label_of(i)) == lowercase(parts[k])) found = i;
                long long index = -1;
                if (found < 0 && whole_int(parts[k], index) && index >= 0 && index < static_cast<long long>(ns))
                    found = index;
                if (found < 0)
                    throw InputError(path + ": no signal " + quote_field(parts[k]) + " (the file has " +
                                     std::to_string(ns) + " signals: " + known + ")");
                sig_[k] = static_cast<unsigned>(found);
            }
        } else {
            if (eeg.size() < 2)
                throw InputError(path + ": the file has " + std::to_string(eeg.size()) +
                                 " signals besides annotations; two EEG channels are needed");
            sig_[0] = eeg[0];
            sig_[1] = eeg[1];
        }
        // Naming the same signal twice switches on one channel only, so the columns below must
        // both be 0 in that case.
        for (unsigned i = 0; i < ns; ++i) hdr_->CHANNEL[i].OnOff = (i == sig_[0] || i == sig_[1]) ? 1 : 0;
        // Columns of a read come in signal order.
        col_[0] = sig_[0] <= sig_[1] ? 0 : 1;
        col_[1] = sig_[1] == sig_[0] ? 0 : (sig_[1] > sig_[0] ? 1 : 0);
        records_ = static_cast<long long>(hdr_->NRec);
        for (int k = 0; k < 2; ++k) {
            const CHANNEL_TYPE &ch = hdr_->CHANNEL[sig_[k]];
            const std::string what = path + ": signal " + std::to_string(sig_[k]) + " " + quote_field(label_of(sig_[k]));
            // Scales the header's common rate by this channel's share of the samples in a record:
            // 500 Hz with 250 of 500 samples gives 250 Hz. An SPR of zero gives rate 0, which the
            // next test rejects.
            const double rate = hdr_->SPR ? hdr_->SampleRate * ch.SPR / hdr_->SPR : 0.0;
            if (std::fabs(rate - kRate) > 1e-9 * kRate) {
                char text[64];
                std::snprintf(text, sizeof text, "%.10g", rate);
                throw InputError(what + " is sampled at " + text +
                                 " Hz; the analysis needs 250 Hz (resample the recording first)");
            }
            const char *dim = biosig_channel_get_physdim(const_cast<CHANNEL_TYPE *>(&ch));
            if (!physical_unit_factor(std::string(trim_field(dim ? dim : "")), factor_[k]))
                throw InputError(what + " has the physical unit " + quote_field(trim_field(dim ? dim : "")) +
                                 "; expected an EEG voltage in uV, mV, V or nV");
            // Both signals have passed the same rate test within the same record length, so one
            // value serves for both.
            per_record_ = ch.SPR;
            info_.labels[k] = label_of(sig_[k]);
        }
        count_ = records_ * per_record_;
        if (count_ <= 0) throw InputError(path + ": the file holds no data records");
        // Annotations become events at the nearest sample.
        const double event_rate = biosig_get_eventtable_samplerate(hdr_);
        const size_t n_events = biosig_get_number_of_events(hdr_);
        for (size_t n = 0; n < n_events; ++n) {
            uint16_t typ = 0, chn = 0;
            uint32_t pos = 0, dur = 0;
            gdf_time when = 0;
            const char *desc = nullptr;
            if (biosig_get_nth_event(hdr_, n, &typ, &pos, &chn, &dur, &when, &desc) != 0) continue;
            // Positions count in the event table's own rate: position 1000 at 500 Hz becomes
            // sample 500 at 250 Hz. Without a usable rate the event is put at sample 0.
            const long long sample = event_rate > 0 ? std::llround(pos * static_cast<double>(kRate) / event_rate) : 0;
            Event e{sample, desc ? std::string(trim_field(desc)) : "event " + std::to_string(typ)};
            (sample < 0 || sample > count_ ? info_.outside_events : pending_events_).push_back(std::move(e));
        }
        // read() looks only at the front event, so the queue must be in sample order. The stable
        // sort keeps events at the same sample in table order.
        std::stable_sort(pending_events_.begin(), pending_events_.end(),
                         [](const Event &a, const Event &b) { return a.sample < b.sample; });
        events_.assign(pending_events_.begin(), pending_events_.end());
    }

    // Decodes the next run of whole records into both buffers. The buffers grow by the same number
    // of samples, so read() can size both from buf0_.
    void fill() {
        constexpr long long kChunkSamples = 1 << 14;
        // With 250 samples per record this is 16384 / 250 = 65 records, or fewer at the end. A
        // record longer than 16384 samples would give 0, so at least one is read.
        const long long chunk = std::max<long long>(1, std::min(records_ - record_, kChunkSamples / std::max(1u, per_record_)));
        const size_t got = sread(nullptr, static_cast<size_t>(record_), static_cast<size_t>(chunk), hdr_);
        if (got != static_cast<size_t>(chunk) || !hdr_->data.block)
            throw InputError(info_.path + ": data record " + std::to_string(record_ + static_cast<long long>(got)) +
                             " cannot be read (truncated file?)");
        const size_t rows = hdr_->data.size[0];
        const double *block = hdr_->data.block;
        for (int k = 0; k < 2; ++k) {
            std::vector<double> &dst = k == 0 ? buf0_ : buf1_;
            for (size_t i = 0; i < rows; ++i) {
                // Each channel is one column of rows values: with 500 rows, sample 3 of column 1
                // is at index 503. The factor turns the file's unit into microvolts before the
                // limit is tested.
                const double v = block[static_cast<size_t>(col_[k]) * rows + i] * factor_[k];
                if (!(std::fabs(v) <= kMaxMicrovolts)) {  // NaN and infinities too
                    const long long sample = record_ * per_record_ + static_cast<long long>(i);
                    char text[64];
                    std::snprintf(text, sizeof text, "%.10g", v);
                    throw InputError(info_.path + ": sample " + std::to_string(sample) + " (data record " +
                                     std::to_string(sample / std::max(1u, per_record_)) + ") of signal " +
                                     quote_field(info_.labels[k]) + " is " + text +
                                     " uV, beyond what an EEG front end can produce (at most 1e6 uV in magnitude; "
                                     "check the physical range in the header)");
                }
                dst.push_back(v);
            }
        }
        // Moved on only after the whole chunk is accepted, since the sample numbers in the error
        // above are counted from record_.
        record_ += chunk;
    }

    // May be called more than once: the pointer is cleared, so the destructor does nothing after
    // an earlier close.
    void close() {
        if (!hdr_) return;
        sclose(hdr_);
        destructHDR(hdr_);
        hdr_ = nullptr;
    }

    HDRTYPE *hdr_ = nullptr;
    Recording info_;
    // sig_ holds positions in the file, col_ the matching columns of a decoded block; index 0
    // feeds ch0 and index 1 feeds ch1.
    unsigned sig_[2] = {0, 1};
    int col_[2] = {0, 1};
    double factor_[2] = {1.0, 1.0};
    unsigned per_record_ = 0;
    // records_ and record_ count data records (total and next to decode); count_ and handed_ count
    // samples per channel (total and already returned).
    long long records_ = 0, record_ = 0, count_ = 0, handed_ = 0;
    std::vector<double> buf0_, buf1_;
    // Collects the events during setup for sorting; read() takes them from the events_ queue.
    std::vector<Event> pending_events_;
    std::deque<Event> events_;
};

}  // namespace

std::unique_ptr<SampleSource> open_edf_fallback(const std::string &path, const std::string &channels,
                                                const std::vector<std::string> &notes) {
    return std::make_unique<BiosigSource>(path, channels, notes);
}

#endif

}  // namespace algcli
