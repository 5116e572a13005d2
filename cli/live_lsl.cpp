// LSL inlets and outlets of alg live and alg simulate --lsl.
#include "live_lsl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

#include "readers.h"
#include "recording.h"

namespace algcli {
namespace {

// %g drops trailing zeros: 250.0 reads "250" and 0.001 reads "0.001". Numeric markers get their
// label here too, with at most six significant digits.
std::string rate_text(double rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", rate);
    return buf;
}

// The query as an LSL predicate (XPath on the stream's description).
std::string predicate_of(const LslQuery &q) { return q.prop.empty() ? q.value : q.prop + "='" + q.value + "'"; }

// liblsl sets itself up on the first inlet or outlet through a plain flag:
// inlets and outlets are created one at a time, whichever thread asks.
std::mutex g_create;

// Null on failure, which both callers test. With recover off, a source that goes away shows up as
// lsl_lost_error, which the pull() methods turn into StreamLost; with it on, liblsl looks for the
// source again by itself.
lsl_inlet create_inlet(lsl_streaminfo info, bool recover) {
    std::lock_guard<std::mutex> lock(g_create);
    return lsl_create_inlet(info, 360, 0, recover ? 1 : 0);
}

// A missing child and an empty one both give "", which check_and_open reads as "not stated".
// Trimming lets " uV " compare equal to "uV".
std::string child_text(lsl_xml_ptr e, const char *name) {
    const char *v = lsl_child_value_n(e, name);
    return v ? std::string(trim(v)) : std::string();
}

}  // namespace

// Three readings, tried in order: property=value, predicate, bare name. " Type = EEG" gives prop
// "type" and value "EEG" (the property's case is folded, the value's is kept); "MyAmp" gives prop
// "name". An empty prop is how the rest of the code recognises a predicate.
LslQuery parse_lsl_query(const std::string &text) {
    LslQuery q;
    q.text = text;
    const std::string t = std::string(trim(text));
    const size_t eq = t.find('=');
    if (eq != std::string::npos) {
        const std::string prop = lowercase(std::string(trim(t.substr(0, eq))));
        std::string value = std::string(trim(t.substr(eq + 1)));
        // A quote in the value means the first '=' belongs to a predicate: name='A' and type='EEG'
        // would otherwise become a search for one odd name. It would also end the quoted string
        // that predicate_of builds around the value.
        if ((prop == "name" || prop == "type" || prop == "source_id") && value.find('\'') == std::string::npos &&
            value.find(' ') == std::string::npos) {
            q.prop = prop;
            q.value = value;
            return q;
        }
    }
    if (t.find('\'') != std::string::npos || t.find('(') != std::string::npos) {
        q.value = t;  // an XPath predicate of LSL's own
        return q;
    }
    // t is trimmed, so a query of blanks ends here as well.
    if (t.empty()) throw UsageError("--lsl-in/--markers-in: an empty query (expected e.g. type=EEG or name=MyAmp)");
    q.prop = "name";
    q.value = t;
    return q;
}

std::string stream_words(const LslQuery &q, const std::string &name) {
    if (!name.empty()) return "stream '" + name + "'";
    return "stream '" + q.text + "'";
}

// ---------------------------------------------------------------- discovery

LslDiscovery::~LslDiscovery() {
    for (Group &g : groups_) release(g);
}

// Harmless to repeat: found() may release a group that the destructor releases again, and the
// cleared list and null resolver leave the second call nothing to do. first_match also takes the
// null resolver as "no longer looking".
void LslDiscovery::release(Group &g) {
    for (lsl_streaminfo r : g.results) lsl_destroy_streaminfo(r);
    g.results.clear();
    if (g.resolver) lsl_destroy_continuous_resolver(g.resolver);
    g.resolver = nullptr;
}

// The four vectors run in parallel, indexed by the number returned. The group 0 stored here is
// only a placeholder: start() assigns the real one, so queries have to be added (the inlets'
// constructors do it) before start().
int LslDiscovery::add(const LslQuery &query) {
    std::lock_guard<std::mutex> lock(m_);
    queries_.push_back(query);
    predicates_.push_back(predicate_of(query));
    looking_.push_back(1);
    group_of_.push_back(0);
    return static_cast<int>(queries_.size()) - 1;
}

// Call it once, after all the queries are added: groups are appended to groups_, not rebuilt.
void LslDiscovery::start() {
    std::lock_guard<std::mutex> lock(m_);
    constexpr size_t kShared = 32;  // queries to one resolver
    for (size_t i = 0; i < queries_.size(); ++i) {
        const bool by_property = !queries_[i].prop.empty();
        // Only the last group can take another member, so the order of the queries matters: 40
        // property queries make groups of 32 and 8, while type=EEG, a predicate, name=A make three
        // groups, the predicate closing the first.
        if (!by_property || groups_.empty() || !groups_.back().shared || groups_.back().members.size() == kShared) {
            groups_.emplace_back();
            groups_.back().shared = by_property;
        }
        groups_.back().members.push_back(static_cast<int>(i));
        group_of_[i] = groups_.size() - 1;
    }
    for (Group &g : groups_) {
        // "(a) or (b) ...", in parentheses as a whole: liblsl puts its
        // session id before it with "and".
        std::string all;
        // For type='EEG' and name='A' the whole becomes ((type='EEG') or (name='A')).
        for (int i : g.members) all += (all.empty() ? "(" : " or (") + predicates_[static_cast<size_t>(i)] + ")";
        // Streams not seen for 5 s are forgotten by the resolver.
        g.resolver = lsl_create_continuous_resolver_bypred(("(" + all + ")").c_str(), 5.0);
        if (!g.resolver)
            throw InputError("LSL: cannot look for streams matching '" +
                             queries_[static_cast<size_t>(g.members[0])].text + "'" +
                             (g.members.size() > 1 ? " and the others" : "") + " (bad query?)");
    }
}

// The result is a copy, because the next refresh destroys the infos held in the group. Null, with
// count 0, also before start() and once found(i) has been called. The mutex is held throughout, so
// openers on several threads can share one group's list.
lsl_streaminfo LslDiscovery::first_match(int i, int &count) {
    std::lock_guard<std::mutex> lock(m_);
    count = 0;
    const size_t k = static_cast<size_t>(i);
    if (!looking_[k] || groups_.empty()) return nullptr;
    Group &g = groups_[group_of_[k]];
    if (!g.resolver) return nullptr;
    // Every opener asks every 50 ms: the resolver's list is read once per
    // 50 ms for all of its queries.
    const double now = lsl_local_clock();
    if (now - g.refreshed >= 0.05) {
        g.refreshed = now;
        // The infos that lsl_resolver_results hands out belong to the receiver, so the old list is
        // destroyed before a new one takes its place.
        for (lsl_streaminfo r : g.results) lsl_destroy_streaminfo(r);
        g.results.clear();
        std::vector<lsl_streaminfo> found(64);
        for (;;) {
            const int n = lsl_resolver_results(g.resolver, found.data(), static_cast<uint32_t>(found.size()));
            // The call fills at most the room it is given, so a full buffer may be a cut-off list:
            // 64 of 64 are thrown away and asked for again with room for 128. A negative n is an
            // error code; it ends the loop too and leaves the list empty.
            if (n < static_cast<int>(found.size())) {
                if (n > 0) g.results.assign(found.begin(), found.begin() + n);
                break;
            }
            // More streams than room: all of them, with room to spare.
            for (int j = 0; j < n; ++j) lsl_destroy_streaminfo(found[static_cast<size_t>(j)]);
            found.resize(found.size() * 2);
        }
    }
    lsl_streaminfo first = nullptr;
    // A shared resolver returns streams that match any member's query, so each is tested again
    // against query i alone. A resolver of its own has already applied the one predicate it has.
    for (lsl_streaminfo r : g.results)
        if (!g.shared || lsl_stream_info_matches_query(r, predicates_[k].c_str())) {
            if (!first) first = r;
            ++count;
        }
    return first ? lsl_copy_streaminfo(first) : nullptr;
}

// Call it only once the inlet is open: from here on first_match returns null for query i. With
// three queries in a group, the resolver keeps running until the third one is found.
void LslDiscovery::found(int i) {
    std::lock_guard<std::mutex> lock(m_);
    looking_[static_cast<size_t>(i)] = 0;
    Group &g = groups_[group_of_[static_cast<size_t>(i)]];
    for (int j : g.members)
        if (looking_[static_cast<size_t>(j)]) return;
    // Every stream of the group found: its resolver's queries stop.
    release(g);
}

// ---------------------------------------------------------------- EEG inlet

LslEegInlet::LslEegInlet(LslDiscovery &discovery, const LslQuery &query, const std::string &channels,
                         const std::string &unit, bool recover)
    : discovery_(discovery), id_(discovery.add(query)), query_(query), channels_(channels), unit_(unit),
      recover_(recover) {}

LslEegInlet::~LslEegInlet() {
    if (inlet_) lsl_destroy_inlet(inlet_);
}

// found() comes last, after check_and_open has succeeded. When that throws LslTimeout the query is
// still being looked for, and the next call starts over with a fresh info and a new inlet.
bool LslEegInlet::try_open() {
    if (inlet_) return true;
    int count = 0;
    lsl_streaminfo info = discovery_.first_match(id_, count);
    if (!info) return false;
    if (count > 1)
        notes_.push_back("LSL: " + std::to_string(count) + " streams match '" + query_.text + "'; taking '" +
                         lsl_get_name(info) + "' (source id '" + lsl_get_source_id(info) +
                         "'); give name= or source_id= to choose");
    // info is a plain handle that nothing else frees, so it is destroyed on the throwing path as
    // well.
    try {
        check_and_open(info);
    } catch (...) {
        lsl_destroy_streaminfo(info);
        throw;
    }
    lsl_destroy_streaminfo(info);
    discovery_.found(id_);
    return inlet_ != nullptr;
}

// Rate and format are in the resolver's short info and are checked before any connection is made;
// the channels need the inlet's full description. Until the end the inlet is held only in the
// local handle "in": inlet_ is set when every check has passed, so open() is never true for a
// refused stream.
void LslEegInlet::check_and_open(lsl_streaminfo info) {
    name_ = lsl_get_name(info);
    const std::string what = "stream '" + name_ + "' (type '" + lsl_get_type(info) + "', source id '" +
                             lsl_get_source_id(info) + "')";
    const double rate = lsl_get_nominal_srate(info);
    // Tested before the comparison with kRate, which would refuse the stream too but report it as
    // sampled at 0 Hz.
    if (rate == LSL_IRREGULAR_RATE)
        throw InputError(what + " has an irregular sampling rate; alg live needs a 250 Hz EEG stream");
    if (rate != kRate)
        throw InputError(what + " is sampled at " + rate_text(rate) +
                         " Hz; alg live needs 250 Hz (resample it at the source)");
    if (lsl_get_channel_format(info) == cft_string)
        throw InputError(what + " carries text samples; alg live needs numeric EEG channels");
    // The full description (channel labels, units, types) comes with the inlet.
    lsl_inlet in = create_inlet(info, recover_);
    if (!in) throw InputError(what + ": cannot open an inlet");
    int32_t ec = 0;
    lsl_streaminfo full = lsl_get_fullinfo(in, 5.0, &ec);
    if (ec != 0 || !full) {
        lsl_destroy_inlet(in);
        // These two are LslTimeout and not InputError, so that the caller tries again. The inlet
        // is already destroyed, and the next try_open() creates another.
        if (ec == lsl_timeout_error) throw LslTimeout{what + ": its description did not arrive within 5 s; trying again"};
        if (ec == lsl_lost_error) throw LslTimeout{what + " went away before its description arrived; looking again"};
        throw InputError(what + ": cannot read its description (ec " + std::to_string(ec) + ")");
    }
    nch_ = lsl_get_channel_count(full);
    std::vector<std::string> labels, units, types;
    lsl_xml_ptr chans = lsl_child(lsl_get_desc(full), "channels");
    lsl_xml_ptr ch = lsl_empty(chans) ? nullptr : lsl_child(chans, "channel");
    // The loop counts the stream's channels, not the XML entries: a description with too few
    // entries leaves the rest blank, and surplus entries are ignored. A third channel without a
    // label is called "2", its index.
    for (int i = 0; i < nch_; ++i) {
        const bool have = ch && !lsl_empty(ch);
        labels.push_back(have ? child_text(ch, "label") : std::string());
        units.push_back(have ? child_text(ch, "unit") : std::string());
        types.push_back(have ? child_text(ch, "type") : std::string());
        if (labels.back().empty()) labels.back() = std::to_string(i);
        if (have) ch = lsl_next_sibling_n(ch, "channel");
    }
    // chans and ch point into full and are invalid from here on; the texts were copied into the
    // vectors above.
    lsl_destroy_streaminfo(full);
    std::string list;
    for (int i = 0; i < nch_ && i < 32; ++i)
        list += (i ? ", " : "") + std::to_string(i) + " '" + labels[static_cast<size_t>(i)] + "'" +
                (units[static_cast<size_t>(i)].empty() ? "" : " (" + units[static_cast<size_t>(i)] + ")");
    if (nch_ > 32) list += ", ...";
    // Destroys the inlet and always throws, so the code after a call to refuse() can rely on the
    // condition just checked.
    auto refuse = [&](const std::string &why) {
        lsl_destroy_inlet(in);
        throw InputError(what + ": " + why);
    };
    // Also guarantees that the fallback indices 0 and 1 below exist.
    if (nch_ < 2)
        refuse("has " + std::to_string(nch_) + " channel" + (nch_ == 1 ? "" : "s") + (nch_ ? " (" + list + ")" : "") +
               "; two EEG channels are needed");
    if (!channels_.empty()) {
        const size_t comma = channels_.find(',');
        if (comma == std::string::npos)
            refuse("--channels: expected two channels, e.g. --channels Fp1,Fp2 or --channels 0,1");
        const std::string want[2] = {std::string(trim(channels_.substr(0, comma))), std::string(trim(channels_.substr(comma + 1)))};
        // Exact label first, then the label in any case, then a 0-based index, so labels win over
        // numbers. With labels Fp1 and Fp2, "fp2" and "1" both give index 1; with labels "1" and
        // "2", "1" gives index 0. Among equal labels the first is taken.
        for (int k = 0; k < 2; ++k) {
            int found = -1;
            for (int i = 0; i < nch_ && found < 0; ++i)
                if (labels[static_cast<size_t>(i)] == want[k]) found = i;
            for (int i = 0; i < nch_ && found < 0; ++i)
                if (lowercase(labels[static_cast<size_t>(i)]) == lowercase(want[k])) found = i;
            if (found < 0) {
                int index = -1;
                // The whole text has to be a number in range: "1x" stops short of the end, "-1" is
                // below 0, and an empty text (from "Fp1,") is no number. All of them are refused
                // below.
                const auto r = std::from_chars(want[k].data(), want[k].data() + want[k].size(), index);
                if (r.ec == std::errc() && r.ptr == want[k].data() + want[k].size() && index >= 0 && index < nch_)
                    found = index;
            }
            if (found < 0) refuse("no channel '" + want[k] + "' (the stream has: " + list + ")");
            index_[k] = found;
        }
    } else {
        // Types AUX, EEG, EEG give indices 1 and 2; further EEG channels are ignored.
        int k = 0;
        for (int i = 0; i < nch_ && k < 2; ++i)
            if (lowercase(types[static_cast<size_t>(i)]) == "eeg") index_[k++] = i;
        if (k < 2) {
            // No channel types in the metadata: the first two channels.
            bool typed = false;
            // One stated type is enough to rule out the fallback: a stream that labels its
            // channels by type but has fewer than two of EEG is refused, not guessed at.
            for (const auto &t : types) typed = typed || !t.empty();
            if (typed && k < 2)
                refuse("fewer than two channels of type EEG (the stream has: " + list +
                       "); choose two with --channels");
            index_[0] = 0;
            index_[1] = 1;
        }
    }
    // Each channel has its own factor, as their units may differ. --unit comes before the stream's
    // own unit, and a channel without either counts as microvolts.
    for (int k = 0; k < 2; ++k) {
        const std::string &u = units[static_cast<size_t>(index_[k])];
        labels_[k] = labels[static_cast<size_t>(index_[k])];
        if (!unit_.empty()) {
            unit_to_microvolts(unit_, factor_[k]);
        } else if (u.empty()) {
            factor_[k] = 1.0;
            notes_.push_back(what + ": channel '" + labels_[k] +
                             "' states no unit; taking microvolts (give --unit mV or --unit V otherwise)");
        } else if (!unit_to_microvolts(u, factor_[k])) {
            refuse("channel '" + labels_[k] + "' is in '" + u +
                   "'; expected microvolts, millivolts or volts (or give --unit)");
        }
    }
    if (!unit_.empty() || factor_[0] != 1.0 || factor_[1] != 1.0)
        notes_.push_back(what + ": channels '" + labels_[0] + "' and '" + labels_[1] + "' converted to microvolts (x" +
                         rate_text(factor_[0]) + ", x" + rate_text(factor_[1]) + ")");
    // From here the member owns the inlet and the destructor frees it.
    inlet_ = in;
    what_ = what;
    // Room for 1024 samples of all channels. pull() reads in chunks of this size and takes a chunk
    // that is not full as the end of the queue, so both buffers must keep the same number of
    // samples.
    const size_t cap = 1024;
    data_.resize(cap * static_cast<size_t>(nch_));
    times_.resize(cap);
}

// Does nothing before the stream is open or once it has started. corrected_ is kept apart from
// started_ so that a retry after LslTimeout does not wait for the time correction a second time.
void LslEegInlet::start() {
    if (!inlet_ || started_) return;
    int32_t ec = 0;
    if (!corrected_) {
        // The first time correction is measured before the data flows, so
        // that pulling never waits for it (the inlet refreshes it in the
        // background); without an answer in 5 s it is measured later.
        lsl_time_correction(inlet_, 5.0, &ec);
        // liblsl now shifts the timestamps to the local clock itself, so pull() passes them on as
        // they come.
        lsl_set_postprocessing(inlet_, proc_clocksync);
        corrected_ = true;
    }
    // A time correction that failed is tolerated; its code must not be mistaken for that of
    // lsl_open_stream.
    ec = 0;
    lsl_open_stream(inlet_, 5.0, &ec);
    if (ec == lsl_timeout_error) throw LslTimeout{what_ + ": its data did not start within 5 s; trying again"};
    if (ec == lsl_lost_error) throw StreamLost{what_ + " was lost before its data started"};
    if (ec != 0) throw InputError(what_ + ": the stream could not be opened (ec " + std::to_string(ec) + ")");
    started_ = true;
}

// The three vectors grow by the same number of entries, which is returned. The pull itself does
// not wait for data, but a first call that has to start the stream can wait in start().
size_t LslEegInlet::pull(std::vector<double> &ch0, std::vector<double> &ch1, std::vector<double> &stamps) {
    if (!inlet_) return 0;
    start();
    // Nothing queued: nothing to pull (a cheap look at the inlet's queue;
    // the main loop looks often).  Now and then the pull runs anyway, so
    // that a lost stream is noticed.
    if (lsl_samples_available(inlet_) == 0 && (++idle_polls_ & 63) != 0) return 0;
    size_t total = 0;
    for (;;) {
        int32_t ec = 0;
        // The count returned is of values, not samples: 2048 values of a 4-channel stream are 512
        // samples.
        const unsigned long got = lsl_pull_chunk_d(inlet_, data_.data(), times_.data(), data_.size(), times_.size(), 0.0, &ec);
        if (ec == lsl_lost_error) throw StreamLost{"stream '" + name_ + "' was lost (its source went away)"};
        const size_t n = got / static_cast<unsigned long>(nch_);
        for (size_t i = 0; i < n; ++i) {
            // Values lie sample by sample, all channels of one sample together.
            const double *row = data_.data() + i * static_cast<size_t>(nch_);
            ch0.push_back(row[index_[0]] * factor_[0]);
            ch1.push_back(row[index_[1]] * factor_[1]);
            stamps.push_back(times_[i]);
        }
        total += n;
        // With 2500 samples queued the rounds bring 1024, 1024 and 452, and the last one ends the
        // loop.
        if (n < times_.size()) break;
    }
    return total;
}

// ---------------------------------------------------------------- markers

LslMarkerInlet::LslMarkerInlet(LslDiscovery &discovery, const LslQuery &query, bool recover)
    : discovery_(discovery), id_(discovery.add(query)), query_(query), recover_(recover) {}

LslMarkerInlet::~LslMarkerInlet() {
    if (inlet_) lsl_destroy_inlet(inlet_);
}

// Unlike the EEG inlet, this one starts the data at once, so a call that finds its stream can wait
// up to 5 s for the time correction and 5 s more for the opening. inlet_ is set only after both,
// so a failure leaves the query open for the next call.
bool LslMarkerInlet::try_open() {
    if (inlet_) return true;
    int count = 0;
    lsl_streaminfo info = discovery_.first_match(id_, count);
    if (!info) return false;
    nch_ = lsl_get_channel_count(info);
    format_ = lsl_get_channel_format(info);
    // Copied, because the text belongs to info, which is destroyed before the later messages use
    // the name.
    const std::string name = lsl_get_name(info);
    if (nch_ < 1) {
        lsl_destroy_streaminfo(info);
        throw InputError("marker stream '" + name + "' has no channels");
    }
    lsl_inlet in = create_inlet(info, recover_);
    lsl_destroy_streaminfo(info);
    if (!in) throw InputError("marker stream '" + name + "': cannot open an inlet");
    int32_t ec = 0;
    lsl_time_correction(in, 5.0, &ec);
    lsl_set_postprocessing(in, proc_clocksync);
    ec = 0;
    lsl_open_stream(in, 5.0, &ec);
    if (ec != 0) {
        // Looked for again on the next call.
        lsl_destroy_inlet(in);
        if (ec == lsl_timeout_error || ec == lsl_lost_error)
            throw LslTimeout{"marker stream '" + name + "': its data did not start within 5 s; trying again"};
        throw InputError("marker stream '" + name + "' could not be opened (ec " + std::to_string(ec) + ")");
    }
    inlet_ = in;
    discovery_.found(id_);
    return true;
}

// Takes one sample at a time until the queue is empty. Only the first channel becomes the label; a
// numeric marker 5.0 is labelled "5".
size_t LslMarkerInlet::pull(std::vector<Marker> &out) {
    if (!inlet_) return 0;
    size_t n = 0;
    for (;;) {
        int32_t ec = 0;
        double stamp;
        std::string label;
        if (format_ == cft_string) {
            // liblsl allocates each string it delivers and the receiver frees it. The null start
            // values let the loop below skip entries that were not filled.
            std::vector<char *> buf(static_cast<size_t>(nch_), nullptr);
            stamp = lsl_pull_sample_str(inlet_, buf.data(), nch_, 0.0, &ec);
            if (stamp != 0.0 && buf[0]) label = buf[0];
            for (char *p : buf)
                if (p) lsl_destroy_string(p);
        } else {
            std::vector<double> buf(static_cast<size_t>(nch_));
            stamp = lsl_pull_sample_d(inlet_, buf.data(), nch_, 0.0, &ec);
            if (stamp != 0.0) label = rate_text(buf[0]);
        }
        // Has to come before the test of stamp: a failed pull returns 0.0 as well and would pass
        // for an empty queue.
        if (ec == lsl_lost_error) throw StreamLost{"marker stream '" + query_.text + "' was lost"};
        if (stamp == 0.0) break;
        out.push_back({stamp, label});
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- outlets

LslOutlet::LslOutlet(const std::string &name, const std::string &type, double rate, lsl_channel_format_t format,
                     const std::string &source_id, const std::vector<LslChannel> &channels,
                     const std::function<void(lsl_xml_ptr desc)> &extra) {
    // The description is filled in completely, `extra` included, before the outlet is created,
    // since the outlet publishes the info as it is at that moment. The info is not needed
    // afterwards and is destroyed whether or not the creation worked.
    nch_ = static_cast<int>(channels.size());
    lsl_streaminfo info = lsl_create_streaminfo(name.c_str(), type.c_str(), nch_, rate, format, source_id.c_str());
    if (!info) throw std::bad_alloc();
    lsl_xml_ptr desc = lsl_get_desc(info);
    lsl_xml_ptr chans = lsl_append_child(desc, "channels");
    for (const auto &c : channels) {
        lsl_xml_ptr ch = lsl_append_child(chans, "channel");
        lsl_append_child_value(ch, "label", c.label.c_str());
        // An empty unit or type is left out, not written blank.
        if (!c.unit.empty()) lsl_append_child_value(ch, "unit", c.unit.c_str());
        if (!c.type.empty()) lsl_append_child_value(ch, "type", c.type.c_str());
    }
    lsl_xml_ptr acq = lsl_append_child(desc, "acquisition");
    lsl_append_child_value(acq, "manufacturer", "alg");
    lsl_append_child_value(acq, "model", "alg_algorithm");
    if (extra) extra(desc);
    {
        std::lock_guard<std::mutex> lock(g_create);
        outlet_ = lsl_create_outlet(info, 0, 360);
    }
    lsl_destroy_streaminfo(info);
    if (!outlet_) throw InputError("LSL: cannot create the outlet '" + name + "'");
}

LslOutlet::~LslOutlet() { close(); }

// Can be called more than once, and the destructor calls it too. The null handle turns later
// pushes into no-ops and makes have_consumers() false.
void LslOutlet::close() {
    if (outlet_) lsl_destroy_outlet(outlet_);
    outlet_ = nullptr;
}

// values must hold one number for each channel of the outlet. The final 1 sends the sample at once
// instead of holding it for a larger chunk.
void LslOutlet::push(const double *values, double stamp) const {
    if (outlet_) lsl_push_sample_dtp(outlet_, values, stamp, 1);
}

// liblsl expects an array with one string per channel; &p is an array of one, so this is for
// outlets with a single channel.
void LslOutlet::push(const std::string &text, double stamp) const {
    if (!outlet_) return;
    const char *p = text.c_str();
    lsl_push_sample_strtp(outlet_, &p, stamp, 1);
}

// liblsl wants the number of values, not samples: 10 samples of 2 channels are 20. values goes
// sample by sample, and stamps has one entry per sample.
void LslOutlet::push_chunk(const double *values, unsigned long samples, const double *stamps) const {
    if (outlet_ && samples) lsl_push_chunk_dtnp(outlet_, values, samples * static_cast<unsigned long>(nch_), stamps, 1);
}

bool LslOutlet::have_consumers() const { return outlet_ && lsl_have_consumers(outlet_); }

}  // namespace algcli
