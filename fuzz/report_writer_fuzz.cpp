// The session writers of the alg tool on hostile text: channel labels,
// markers and annotations and the file name come from the input as any
// bytes (markup, comment openers, U+2028/U+2029, invalid UTF-8, control
// bytes, very long strings), with a few raw-signal figures that raise
// diagnostics naming the channels.  The recordings go through the JSON
// summary (`alg session --json`) and the HTML report (`--html`).
//
// Checked: the report's data element holds no "<" at all (so no "</script"
// and no "<!--"), it ends where the page's own markup closes it, and it
// parses back to exactly the strings given: the file name, the full labels
// in the summary, the labels as shown (cut to 64 characters, disambiguated
// when both would show the same), every marker in order; invalid UTF-8
// becomes U+FFFD as the JSON writer's replacement gives it.  The JSON
// summary parses and gives the same names and labels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "report_assets.h"
#include "session.h"

// The chart libraries are beside the point here: small stand-ins keep each
// page small (the tool inlines the real ones).
namespace algcli {
std::string_view vega_js() { return "/* vega */"; }
std::string_view vega_lite_js() { return "/* vega-lite */"; }
std::string_view vega_embed_js() { return "/* vega-embed */"; }
}  // namespace algcli

namespace {

using algfuzz::Bytes;
using json = nlohmann::json;

// Pieces that hostile text is made of.
const char *const kPieces[] = {"<!--",     "</script",  "</SCRIPT>", "<script>", "-->",        "<",
                               ">",        "\"",        "\\",        "'",        "\xe2\x80\xa8", "\xe2\x80\xa9",
                               "\xff",     "\xc3",      "\xc3\xa9",  "\x1b[2J",  "\n",         "\r",
                               "\t",       "&amp;",     "\\u003c",   "EEG",      "}]",         "\xf0\x9f\x98\x80",
                               "\xed\xa0\x80", "=1+1",  ";",         ","};

std::string text(Bytes &in) {
    std::string s;
    const int parts = in.u8() % 12;
    for (int i = 0; i < parts && !in.empty(); ++i) {
        const uint8_t k = in.u8();
        if (k < 2 * std::size(kPieces)) {
            s += kPieces[k % std::size(kPieces)];
        } else if (k < 240) {
            s.push_back(static_cast<char>(in.u8()));
        } else {
            // A long run: labels of any length are cut in the page.
            s.append(static_cast<size_t>(in.u8()) * 4 + (k & 7), static_cast<char>('a' + (k & 7)));
        }
    }
    return s;
}

// A string as the writers' JSON gives it back (invalid UTF-8 replaced).
std::string as_written(const std::string &s) {
    return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    std::vector<algcli::SessionRecording> recs(1 + in.u8() % 2);
    std::vector<std::vector<std::string>> markers(recs.size());
    for (size_t r = 0; r < recs.size(); ++r) {
        algcli::SessionRecording &rec = recs[r];
        rec.path = text(in);
        rec.format = "csv";
        rec.full_labels[0] = text(in);
        rec.full_labels[1] = in.u8() & 1 ? rec.full_labels[0] : text(in);
        algcli::shown_labels(rec.full_labels, rec.labels);
        rec.samples = 250LL * (1 + in.u8());
        const int n = in.u8() % 6;
        for (int i = 0; i < n; ++i) {
            rec.events.push_back({rec.samples * i / 6, text(in)});
            markers[r].push_back(rec.events.back().label);
        }
        // A constant channel raises a diagnostic that names it.
        rec.raw.ch[0].mad = in.u8() & 1 ? 0.0 : 20.0;
        rec.raw.ch[1].mad = in.u8() & 1 ? 0.0 : 20.0;
        rec.raw.ch[0].median = in.u8() & 1 ? 900.0 : 0.0;
        algcli::diagnose(rec);
    }
    const algcli::SessionOptions opts;

    const std::string page = algcli::session_html(recs, opts);
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    const size_t from = page.find(open);
    ALG_FUZZ_CHECK(from != std::string::npos);
    const size_t start = from + open.size();
    const size_t end = page.find("</script>", start);
    ALG_FUZZ_CHECK(end != std::string::npos);
    const std::string blob = page.substr(start, end - start);
    ALG_FUZZ_CHECK(blob.find('<') == std::string::npos);
    ALG_FUZZ_CHECK(blob.find("\xe2\x80\xa8") == std::string::npos && blob.find("\xe2\x80\xa9") == std::string::npos);
    // The page's own script follows the data element.
    ALG_FUZZ_CHECK(page.compare(end, 18, "</script>\n<script>") == 0);
    const json page_data = json::parse(blob);
    ALG_FUZZ_CHECK(page_data["recordings"].size() == recs.size());

    const json summary = json::parse(
        algcli::session_json(recs, opts).dump(2, ' ', false, json::error_handler_t::replace));
    for (size_t r = 0; r < recs.size(); ++r) {
        const algcli::SessionRecording &rec = recs[r];
        const json &page_rec = page_data["recordings"][r];
        for (const json *s : {&page_rec["summary"], &summary["recordings"][r]}) {
            ALG_FUZZ_CHECK((*s)["file"].get<std::string>() == as_written(rec.path));
            for (int c = 0; c < 2; ++c)
                ALG_FUZZ_CHECK((*s)["labels"][c].get<std::string>() == as_written(rec.full_labels[c]));
        }
        // Shown: valid UTF-8, cut, told apart.
        for (int c = 0; c < 2; ++c) {
            const std::string cut = algcli::cut_label(as_written(rec.full_labels[c]));
            ALG_FUZZ_CHECK(page_rec["labels"][c].get<std::string>() == rec.labels[c]);
            ALG_FUZZ_CHECK(rec.labels[c] == cut || rec.labels[c] == cut + (c ? " (2)" : " (1)"));
        }
        ALG_FUZZ_CHECK(rec.labels[0] != rec.labels[1]);
        // The markers, in order, on every chart over time.
        size_t marked = 0;
        for (const json &chart : page_rec["charts"]) {
            for (const json &layer : chart["vegalite"].value("layer", json::array())) {
                if (!layer.contains("layer") || layer["layer"][0]["mark"]["type"] != "rule") continue;
                const json &events = layer["data"]["values"];
                ALG_FUZZ_CHECK(events.size() == markers[r].size());
                for (size_t i = 0; i < events.size(); ++i)
                    ALG_FUZZ_CHECK(events[i]["label"].get<std::string>() == as_written(markers[r][i]));
                ++marked;
            }
        }
        ALG_FUZZ_CHECK(markers[r].empty() == (marked == 0) || page_rec["charts"].empty());
    }
    return 0;
}
