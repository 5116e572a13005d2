// The alg tool's own readers, session summary, diagnostics, HTML report and
// mains notch, bound for the Python package.  Nothing here reads a file or
// judges a recording by itself: each function hands its arguments to the
// code the tool runs (cli/, the alg_tool library) and moves the result into
// Python objects, so a recording reads and summarises the same way from the
// command line and from Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "notch.h"
#include "output.h"
#include "readers.h"
#include "session.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using algcli::Recording;

// Labels and annotations of recordings need not be UTF-8: invalid
// sequences become U+FFFD, as in the tool's JSON.
py::str text(const std::string &s) {
    // The length is passed explicitly, so a NUL byte inside a label does not cut it short. The
    // call needs the GIL, so code that has released it must take it back before building any text.
    PyObject *o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    // The decoder returns a new reference. Stealing it hands that one reference to the py::str,
    // where borrowing would add a second and leak the string.
    return py::reinterpret_steal<py::str>(o);
}

py::list texts(const std::vector<std::string> &v) {
    py::list out;
    for (const std::string &s : v) out.append(text(s));
    return out;
}

// The tool's failures (bad content, a bad combination of options, an
// output that cannot be written) become ValueError with its message.
template <class F>
auto guarded(F &&f) -> decltype(f()) {
    // Callers release the GIL inside f, so unwinding out of f has already taken it back when a
    // handler here runs. Exception types not listed pass through unchanged to pybind11's own
    // translation.
    try {
        return f();
    } catch (const algcli::InputError &e) {
        throw py::value_error(e.what());
    } catch (const algcli::UsageError &e) {
        throw py::value_error(e.what());
    } catch (const algcli::OutputClosed &) {
        throw py::value_error("the output was closed while it was written");
    }
}

// Copies the arguments without checking them. Both functions that take a path go through here, so
// the same arguments give the reader the same options.
algcli::ReadOptions read_options(const std::string &format, bool strict, const std::string &columns,
                                 const std::string &sep, const std::string &channels, const std::string &unit) {
    algcli::ReadOptions o;
    o.format = format;
    o.strict = strict;
    o.columns = columns;
    o.sep = sep;
    o.channels = channels;
    o.unit = unit;
    return o;
}

// Returns (positions, labels) as parallel sequences: entry i of the int64 array belongs to entry i
// of the list. No events gives an empty array and an empty list, not None.
py::tuple events(const std::vector<algcli::Event> &ev) {
    py::array_t<int64_t> at(static_cast<py::ssize_t>(ev.size()));
    py::list labels;
    for (size_t i = 0; i < ev.size(); ++i) {
        at.mutable_data()[i] = ev[i].sample;
        labels.append(text(ev[i].label));
    }
    return py::make_tuple(at, labels);
}

py::dict recording_dict(const Recording &rec) {
    const py::ssize_t n = static_cast<py::ssize_t>(rec.ch0.size());
    // The array is row-major, so channel 0 fills the first n doubles and channel 1 starts at
    // offset n. With n = 3, channel 0 takes elements 0 to 2 and channel 1 takes 3 to 5.
    py::array_t<double> samples({static_cast<py::ssize_t>(2), n});
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(samples.mutable_data(), rec.ch0.data(), rec.ch0.size() * sizeof(double));
        std::memcpy(samples.mutable_data() + n, rec.ch1.data(), rec.ch1.size() * sizeof(double));
    }
    py::dict d;
    d["path"] = text(rec.path);
    d["format"] = rec.format;
    d["labels"] = py::make_tuple(text(rec.labels[0]), text(rec.labels[1]));
    d["samples"] = samples;
    // Flags are passed on only when there is one for every sample. Otherwise the key is still
    // present but holds None, so callers can always look it up.
    if (!rec.flags.empty() && static_cast<py::ssize_t>(rec.flags.size()) == n) {
        py::array_t<bool> flags({static_cast<py::ssize_t>(2), n});
        bool *f = flags.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            // Each flag byte covers both channels: bit 0 is channel 0 and bit 1 is channel 1. A
            // value of 2 therefore gives False in row 0 and True in row 1, and 3 gives True in
            // both.
            f[i] = (rec.flags[static_cast<size_t>(i)] & 1) != 0;
            f[n + i] = (rec.flags[static_cast<size_t>(i)] & 2) != 0;
        }
        d["flags"] = flags;
    } else {
        d["flags"] = py::none();
    }
    d["events"] = events(rec.events);
    d["outside_events"] = events(rec.outside_events);
    d["frames_total"] = rec.frames_total;
    d["frames_invalid"] = rec.frames_invalid;
    d["invalid_notes"] = texts(rec.invalid_notes);
    d["markers_lost"] = rec.markers_lost;
    d["notes"] = texts(rec.notes);
    return d;
}

py::dict read_recording(const std::string &path, const std::string &format, bool strict, const std::string &columns,
                        const std::string &sep, const std::string &channels, const std::string &unit) {
    const algcli::ReadOptions o = read_options(format, strict, columns, sep, channels, unit);
    // The lambda touches only C++ data, so other Python threads can run during the read. The GIL
    // is held again once it returns, which recording_dict needs.
    Recording rec = guarded([&] {
        py::gil_scoped_release unlocked;
        return algcli::read_recording(path, o);
    });
    return recording_dict(rec);
}

// (2, n) microvolts as a recording of the tool.
Recording from_samples(const Array &x, const std::string &name, const std::string &format,
                       const std::pair<std::string, std::string> &labels, const std::vector<long long> &event_at,
                       const std::vector<std::string> &event_label) {
    // The ndim test comes first because shape(0) and shape(1) exist only for an array with enough
    // dimensions.
    if (x.ndim() != 2 || x.shape(0) != 2) throw py::value_error("samples: expected shape (2, n)");
    if (event_at.size() != event_label.size()) throw py::value_error("events: expected as many labels as samples");
    const py::ssize_t n = x.shape(1);
    Recording rec;
    rec.path = name;
    rec.format = format;
    rec.labels[0] = labels.first;
    rec.labels[1] = labels.second;
    // The Array type forces contiguous row-major doubles, converting the input where necessary, so
    // plain pointer arithmetic finds row 1 at offset n.
    rec.ch0.assign(x.data(), x.data() + n);
    rec.ch1.assign(x.data() + n, x.data() + 2 * n);
    for (size_t i = 0; i < event_at.size(); ++i) {
        // A position equal to n still counts as inside. With n = 1000, events at 0 and 1000 go to
        // events, while -1 and 1001 go to outside_events.
        if (event_at[i] < 0 || event_at[i] > n) {
            rec.outside_events.push_back({event_at[i], event_label[i]});
        } else {
            rec.events.push_back({event_at[i], event_label[i]});
        }
    }
    return rec;
}

py::array_t<double> notch(const Array &x, int hz) {
    if (hz != 50 && hz != 60) throw py::value_error("notch: expected 50 or 60 (Hz), found " + std::to_string(hz));
    if (x.ndim() != 2 || x.shape(0) != 2) throw py::value_error("samples: expected shape (2, n)");
    const py::ssize_t n = x.shape(1);
    // Filtering works on copies, so the caller's array stays unchanged and no Python object is
    // touched while the GIL is released.
    std::vector<double> ch0(x.data(), x.data() + n), ch1(x.data() + n, x.data() + 2 * n);
    {
        py::gil_scoped_release unlocked;
        algcli::Notch filter(hz);
        filter.run(ch0, 0, 0);
        filter.run(ch1, 0, 1);
    }
    py::array_t<double> out({static_cast<py::ssize_t>(2), n});
    if (n > 0) {
        std::memcpy(out.mutable_data(), ch0.data(), ch0.size() * sizeof(double));
        std::memcpy(out.mutable_data() + n, ch1.data(), ch1.size() * sizeof(double));
    }
    return out;
}

// One recording through `alg session`: its analyses and diagnostics, and
// the summary as text, JSON and the HTML report.
class Session {
public:
    // Takes the recording by value because it empties it after the analysis. A notch of 0 passes
    // the check as the case the message calls None.
    Session(Recording rec, int notch) {
        if (notch != 0 && notch != 50 && notch != 60)
            throw py::value_error("notch: expected None, 50 or 60 (Hz), found " + std::to_string(notch));
        opts_.notch = notch;
        guarded([&] {
            py::gil_scoped_release unlocked;
            recs_.push_back(algcli::analyse_recording(rec, opts_));
            return 0;
        });
        // The samples and flags are dropped only now, since the analysis above needs them. clear()
        // alone would keep the allocated memory, and the move into info_ would carry it along for
        // the life of the session.
        rec.ch0.clear();
        rec.ch1.clear();
        rec.ch0.shrink_to_fit();
        rec.ch1.shrink_to_fit();
        rec.flags.clear();
        rec.flags.shrink_to_fit();
        info_ = std::move(rec);
    }

    // The document `alg session --json` writes.
    std::string json() const {
        // Indents by 2 and leaves non-ASCII characters unescaped. With the default handler, dump
        // would throw on a label that is not valid UTF-8; here the bad bytes are replaced.
        return algcli::session_json(recs_, opts_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // front() is valid because the constructor either adds one analysis or throws.
    py::str summary_text() const { return text(algcli::session_text(recs_.front())); }
    // Returns raw bytes, since no Python string may be made while the GIL is released. The binding
    // passes them through text() afterwards.
    std::string html() const {
        py::gil_scoped_release unlocked;
        return algcli::session_html(recs_, opts_);
    }
    void write(const std::string &path, const std::string &what) const {
        // An empty path and "-" are refused before any output is opened, so this method writes to
        // named files only.
        if (path.empty() || path == "-") throw py::value_error("path: expected a file name, found '" + path + "'");
        guarded([&] {
            py::gil_scoped_release unlocked;
            algcli::Output out(path);
            // Any value of what other than "html" selects JSON. That form matches json() plus a
            // final newline.
            out.write(what == "html" ? algcli::session_html(recs_, opts_)
                                     : algcli::session_json(recs_, opts_).dump(
                                           2, ' ', false, nlohmann::json::error_handler_t::replace) +
                                           "\n");
            // Closing explicitly inside guarded lets an error raised by close() reach the caller
            // as the others do.
            out.close();
            return 0;
        });
    }
    // Still complete after the constructor has emptied the samples, because the counts are stored
    // fields, not derived from the vectors.
    py::dict reader_notes() const {
        py::dict d;
        d["frames_total"] = info_.frames_total;
        d["frames_invalid"] = info_.frames_invalid;
        d["invalid_notes"] = texts(info_.invalid_notes);
        d["markers_lost"] = info_.markers_lost;
        d["notes"] = texts(info_.notes);
        d["outside_events"] = events(info_.outside_events);
        return d;
    }

private:
    algcli::SessionOptions opts_;
    // Holds exactly one element once constructed; it is a vector because session_json and
    // session_html take one.
    std::vector<algcli::SessionRecording> recs_;
    Recording info_;  // what the reader said (no samples)
};

Session *session_of_path(const std::string &path, const std::string &format, bool strict, const std::string &columns,
                         const std::string &sep, const std::string &channels, const std::string &unit, int notch) {
    const algcli::ReadOptions o = read_options(format, strict, columns, sep, channels, unit);
    Recording rec = guarded([&] {
        py::gil_scoped_release unlocked;
        return algcli::read_recording(path, o);
    });
    return new Session(std::move(rec), notch);
}

Session *session_of_samples(const Array &x, const std::string &name, const std::string &format,
                            const std::pair<std::string, std::string> &labels, const std::vector<long long> &event_at,
                            const std::vector<std::string> &event_label, int notch) {
    // from_samples reads the NumPy buffer with the GIL held. The constructor releases it only once
    // the samples are in C++ vectors.
    return new Session(from_samples(x, name, format, labels, event_at, event_label), notch);
}

}  // namespace

void bind_tool(py::module_ &m) {
    m.def("read_recording", &read_recording, py::arg("path"), py::arg("format"), py::arg("strict"),
          py::arg("columns"), py::arg("sep"), py::arg("channels"), py::arg("unit"));
    m.def("notch", &notch, py::arg("samples"), py::arg("hz"));
    m.attr("MAX_MICROVOLTS") = algcli::kMaxMicrovolts;
    // No init is bound, so Python obtains a Session only from the two functions below. Registering
    // the class before them lets their signatures show its Python name.
    py::class_<Session>(m, "Session")
        .def("json", &Session::json)
        .def("text", &Session::summary_text)
        .def("html", [](const Session &s) { return text(s.html()); })
        .def("write", &Session::write, py::arg("path"), py::arg("what"))
        .def("reader_notes", &Session::reader_notes);
    // The function returns a raw pointer from new, so take_ownership makes the Python object
    // delete it.
    m.def("session_of_path", &session_of_path, py::arg("path"), py::arg("format"), py::arg("strict"),
          py::arg("columns"), py::arg("sep"), py::arg("channels"), py::arg("unit"), py::arg("notch"),
          py::return_value_policy::take_ownership);
    m.def("session_of_samples", &session_of_samples, py::arg("samples"), py::arg("name"), py::arg("format"),
          py::arg("labels"), py::arg("event_sample"), py::arg("event_label"), py::arg("notch"),
          py::return_value_policy::take_ownership);
}
