// Lab Streaming Layer streams of alg live and alg simulate --lsl: finding an
// EEG stream and checking it (rate, channels, units), marker inlets, and the
// outlets with their metadata as the LSL conventions describe it
// (desc/channels/channel with label, unit and type).
#ifndef ALG_CLI_LIVE_LSL_H
#define ALG_CLI_LIVE_LSL_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <lsl_c.h>

namespace algcli {

// A stream query: "name=X", "type=EEG", "source_id=Y", a bare name, or an
// XPath predicate of LSL's own (e.g. "name='A' and type='EEG'").
struct LslQuery {
    std::string text;       // as given, for messages
    std::string prop;       // name, type or source_id; empty for a predicate
    std::string value;
};
LslQuery parse_lsl_query(const std::string &text);

// Finding the streams of the inputs with as few continuous resolvers as
// possible.  Each resolve wave of liblsl takes a UDP port of the configured
// range for its replies, for a few seconds; a resolver per input would hold
// the whole range with sixteen inputs, and an outlet that starts meanwhile
// (a source started after alg live) would get a port outside it, where
// machine-scope discovery, which asks only the ports of the range, never
// finds it.  Queries by name, type or source id share a resolver (up to 32
// to one: liblsl's query parser has a depth limit), each matched against
// the streams it finds; an XPath predicate of the user's has a resolver of
// its own (it may test the description, which only the source can match).
// A resolver stops when all its queries are answered.
class LslDiscovery {
public:
    LslDiscovery() = default;
    ~LslDiscovery();
    LslDiscovery(const LslDiscovery &) = delete;
    LslDiscovery &operator=(const LslDiscovery &) = delete;

    // A query to look for; its number for the calls below.
    int add(const LslQuery &query);
    // Starts looking; a query liblsl cannot read throws InputError naming it.
    void start();
    // The first known stream matching query i (the caller releases it), or
    // null; count: how many match.  Any thread.
    lsl_streaminfo first_match(int i, int &count);
    // Query i has its stream (its inlet recovers on its own from now on).
    void found(int i);

private:
    struct Group {
        std::vector<int> members;
        bool shared = false;  // queries by property, matched here
        lsl_continuous_resolver resolver = nullptr;
        std::vector<lsl_streaminfo> results;
        double refreshed = 0;
    };
    static void release(Group &g);

    std::mutex m_;
    std::vector<LslQuery> queries_;
    std::vector<std::string> predicates_;  // each query as an LSL predicate
    std::vector<char> looking_;
    std::vector<size_t> group_of_;
    std::vector<Group> groups_;
};

// A wait on the network that timed out (the stream's description, the
// opening of its data): worth another try, not a reason to stop.
struct LslTimeout {
    std::string message;
};

// The lost stream of an inlet created without recovery (--exit-on-loss).
struct StreamLost {
    std::string message;
};

// An LSL EEG stream for one headband: found by its query, checked, and
// pulled as two channels of microvolts with their corrected timestamps.
class LslEegInlet {
public:
    // channels: two labels or 0-based indices ("" = the first two EEG
    // channels); unit: uV, mV or V to override the stream's metadata.
    LslEegInlet(LslDiscovery &discovery, const LslQuery &query, const std::string &channels, const std::string &unit,
                bool recover);
    ~LslEegInlet();
    LslEegInlet(const LslEegInlet &) = delete;
    LslEegInlet &operator=(const LslEegInlet &) = delete;

    // Looks for the stream (without waiting); true once it is open.  A
    // stream that cannot be analysed throws InputError naming it; one whose
    // description does not come in time throws LslTimeout (try again).
    bool try_open();
    bool open() const { return inlet_ != nullptr; }
    // Starts the data flowing (after the outputs exist); pull() starts it
    // too.  Throws LslTimeout when the stream does not open in time (call
    // again), InputError when it cannot be opened.
    void start();
    // Appends what has arrived (channels in microvolts); throws StreamLost
    // when the stream went away and recovery is off.
    size_t pull(std::vector<double> &ch0, std::vector<double> &ch1, std::vector<double> &stamps);

    const LslQuery &query() const { return query_; }
    const std::string &stream_name() const { return name_; }   // the stream's own name
    const std::string &label(int k) const { return labels_[k]; }
    const std::vector<std::string> &notes() const { return notes_; }

private:
    void check_and_open(lsl_streaminfo info);

    LslDiscovery &discovery_;
    int id_;
    LslQuery query_;
    std::string channels_, unit_;
    bool recover_;
    lsl_inlet inlet_ = nullptr;
    bool corrected_ = false;
    int nch_ = 0;
    int index_[2] = {0, 1};
    double factor_[2] = {1, 1};
    std::string name_, labels_[2], what_;
    bool started_ = false;
    unsigned idle_polls_ = 0;
    std::vector<std::string> notes_;
    std::vector<double> data_, times_;
};

// A marker stream (strings): each marker with its corrected timestamp.
class LslMarkerInlet {
public:
    LslMarkerInlet(LslDiscovery &discovery, const LslQuery &query, bool recover);
    ~LslMarkerInlet();
    LslMarkerInlet(const LslMarkerInlet &) = delete;
    LslMarkerInlet &operator=(const LslMarkerInlet &) = delete;
    bool try_open();
    bool open() const { return inlet_ != nullptr; }
    struct Marker {
        double stamp;
        std::string label;
    };
    size_t pull(std::vector<Marker> &out);
    const LslQuery &query() const { return query_; }

private:
    LslDiscovery &discovery_;
    int id_;
    LslQuery query_;
    bool recover_;
    lsl_inlet inlet_ = nullptr;
    int nch_ = 1;
    lsl_channel_format_t format_ = cft_string;
};

// One channel of an outlet's metadata.
struct LslChannel {
    std::string label, unit, type;
};

// An outlet; nullptr-safe, closed by the destructor.
class LslOutlet {
public:
    LslOutlet() = default;
    // format: cft_double64 or cft_string.  A stream of irregular rate when
    // rate is 0.  The description holds the channels and `extra` (filled by
    // the callback, may be null).
    LslOutlet(const std::string &name, const std::string &type, double rate, lsl_channel_format_t format,
              const std::string &source_id, const std::vector<LslChannel> &channels,
              const std::function<void(lsl_xml_ptr desc)> &extra = nullptr);
    ~LslOutlet();
    LslOutlet(const LslOutlet &) = delete;
    LslOutlet &operator=(const LslOutlet &) = delete;
    void push(const double *values, double stamp) const;
    void push(const std::string &text, double stamp) const;
    void push_chunk(const double *values, unsigned long samples, const double *stamps) const;
    void close();
    bool have_consumers() const;

private:
    lsl_outlet outlet_ = nullptr;
    int nch_ = 0;
};

// "stream 'X'" for messages; the query if the stream is not yet known.
std::string stream_words(const LslQuery &q, const std::string &name);

}  // namespace algcli

#endif
