// The instruments of the alg live tests: an LSL EEG source with the faults
// the tests need (other rates, units, channel counts, skipped samples, NaN,
// a pause), an LSL listener that prints what an outlet sends, and an OSC
// server that prints what it receives.  Output is JSON Lines with every
// number printed exactly (doubles to 17 digits, floats to 9).
//
//   alg_live_probe source --name N --csv FILE [--rate R] [--labels a,b,..]
//                  [--units u,..|none] [--types t,..] [--scale F] [--speed S]
//                  [--skip FROM:COUNT] [--nan AT] [--pause AT:SECONDS]
//                  [--format double|float] [--seconds S] [--handshake stdin]
//     --handshake stdin: before closing its outlet (at the pause and after
//     the last sample) the source prints {"pausing":I} or {"sent":N} and
//     waits for a line (or the end) on standard input, so that the test
//     closes it only once alg live has every sample before the close.
//   alg_live_probe listen QUERY SECONDS      (prop=value or an LSL predicate)
//   alg_live_probe osc PORT SECONDS
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lo/lo.h>
#include <lsl_c.h>

namespace {

double now() { return lsl_local_clock(); }

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

std::string num(double v) {
    if (std::isnan(v)) return "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

int source(int argc, char **argv) {
    std::string name = "probe", type = "EEG", csv, labels = "Fp1,Fp2", units = "microvolts,microvolts", types = "EEG,EEG";
    std::string format = "double", skip, pause, source_id, handshake;
    double rate = 250, scale = 1, speed = 1, seconds = 120;
    long long nan_at = -1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--name") name = v;
        else if (k == "--type") type = v;
        else if (k == "--csv") csv = v;
        else if (k == "--rate") rate = std::atof(v.c_str());
        else if (k == "--labels") labels = v;
        else if (k == "--units") units = v;
        else if (k == "--types") types = v;
        else if (k == "--scale") scale = std::atof(v.c_str());
        else if (k == "--speed") speed = std::atof(v.c_str());
        else if (k == "--skip") skip = v;
        else if (k == "--nan") nan_at = std::atoll(v.c_str());
        else if (k == "--pause") pause = v;
        else if (k == "--format") format = v;
        else if (k == "--seconds") seconds = std::atof(v.c_str());
        else if (k == "--source-id") source_id = v;
        else if (k == "--handshake") handshake = v;
        else {
            std::fprintf(stderr, "probe: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // The samples of a CSV written by alg simulate (ch0_uv,ch1_uv,marker).
    std::vector<double> x0, x1;
    std::ifstream f(csv);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        const auto fields = split(line);
        if (fields.size() < 2) continue;
        x0.push_back(std::strtod(fields[0].c_str(), nullptr));
        x1.push_back(std::strtod(fields[1].c_str(), nullptr));
    }
    const auto lab = split(labels), uni = units == "none" ? std::vector<std::string>() : split(units), typ = split(types);
    const int nch = static_cast<int>(lab.size());
    if (source_id.empty()) source_id = "probe-" + name;
    auto make_outlet = [&] {
        lsl_streaminfo info = lsl_create_streaminfo(name.c_str(), type.c_str(), nch, rate,
                                                    format == "float" ? cft_float32 : cft_double64, source_id.c_str());
        lsl_xml_ptr chans = lsl_append_child(lsl_get_desc(info), "channels");
        for (int c = 0; c < nch; ++c) {
            lsl_xml_ptr ch = lsl_append_child(chans, "channel");
            lsl_append_child_value(ch, "label", lab[static_cast<size_t>(c)].c_str());
            if (static_cast<size_t>(c) < uni.size()) lsl_append_child_value(ch, "unit", uni[static_cast<size_t>(c)].c_str());
            if (static_cast<size_t>(c) < typ.size()) lsl_append_child_value(ch, "type", typ[static_cast<size_t>(c)].c_str());
        }
        lsl_outlet out = lsl_create_outlet(info, 0, 360);
        lsl_destroy_streaminfo(info);
        return out;
    };
    // Closing an outlet drops the samples liblsl has not yet sent: with the
    // handshake the test says when they have arrived.
    auto hold = [&](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (handshake != "stdin") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return;
        }
        char buf[64];
        (void)std::fgets(buf, sizeof buf, stdin);
    };
    const double deadline = now() + seconds;
    lsl_outlet out = make_outlet();
    while (!lsl_have_consumers(out)) {
        if (now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    long long skip_from = -1, skip_count = 0, pause_at = -1;
    double pause_seconds = 0;
    if (!skip.empty()) std::sscanf(skip.c_str(), "%lld:%lld", &skip_from, &skip_count);
    if (!pause.empty()) std::sscanf(pause.c_str(), "%lld:%lf", &pause_at, &pause_seconds);
    const double t0 = now();
    std::printf("{\"t0\":%s}\n", num(t0).c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> sample(static_cast<size_t>(nch), 0.0);
    const size_t n = x0.size();
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<long long>(i) == pause_at) {
            // The source goes away (after its last samples have gone out)
            // and comes back with the same source id; it waits for the
            // consumer to find it again, so that no sample is lost.
            hold("{\"pausing\":" + std::to_string(i) + "}");
            lsl_destroy_outlet(out);
            std::this_thread::sleep_for(std::chrono::duration<double>(pause_seconds));
            out = make_outlet();
            while (!lsl_have_consumers(out) && now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (skip_from >= 0 && static_cast<long long>(i) >= skip_from && static_cast<long long>(i) < skip_from + skip_count)
            continue;
        if (i % 10 == 0)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(i) / (250.0 * speed)));
        sample[0] = x0[i] * scale;
        if (nch > 1) sample[1] = x1[i] * scale;
        if (static_cast<long long>(i) == nan_at) sample[0] = std::nan("");
        lsl_push_sample_dtp(out, sample.data(), t0 + static_cast<double>(i) / 250.0, 1);
    }
    hold("{\"sent\":" + std::to_string(n) + "}");
    lsl_destroy_outlet(out);
    return 0;
}

int listen(int argc, char **argv) {
    if (argc < 4) return 2;
    const std::string query = argv[2];
    const double seconds = std::atof(argv[3]);
    lsl_streaminfo found[1];
    int n;
    const size_t eq = query.find('=');
    if (eq != std::string::npos && query.find('\'') == std::string::npos)
        n = lsl_resolve_byprop(found, 1, query.substr(0, eq).c_str(), query.substr(eq + 1).c_str(), 1, seconds);
    else
        n = lsl_resolve_bypred(found, 1, query.c_str(), 1, seconds);
    if (n < 1) {
        std::fprintf(stderr, "probe: no stream for %s\n", query.c_str());
        return 1;
    }
    lsl_inlet in = lsl_create_inlet(found[0], 360, 0, 0);
    int32_t ec = 0;
    lsl_streaminfo full = lsl_get_fullinfo(in, 5.0, &ec);
    char *xml = lsl_get_xml(full);
    std::printf("{\"xml\":%s}\n", text(xml).c_str());
    std::fflush(stdout);
    lsl_destroy_string(xml);
    const int nch = lsl_get_channel_count(full);
    const bool strings = lsl_get_channel_format(full) == cft_string;
    lsl_destroy_streaminfo(full);
    lsl_time_correction(in, 5.0, &ec);
    lsl_open_stream(in, 5.0, &ec);
    std::printf("{\"open\":true}\n");
    std::fflush(stdout);
    const double end = now() + seconds;
    std::vector<double> v(static_cast<size_t>(nch));
    std::vector<char *> s(static_cast<size_t>(nch));
    // liblsl hands out one stray sample with an earlier timestamp when an
    // outlet closes; it is left out.
    double last_t = 0;
    while (now() < end) {
        double t;
        std::string row;
        if (strings) {
            t = lsl_pull_sample_str(in, s.data(), nch, 0.2, &ec);
            if (t == 0.0) {
                if (ec == lsl_lost_error) break;
                continue;
            }
            row = "{\"t\":" + num(t) + ",\"s\":" + text(s[0]) + "}";
            for (char *p : s) lsl_destroy_string(p);
        } else {
            t = lsl_pull_sample_d(in, v.data(), nch, 0.2, &ec);
            if (t == 0.0) {
                if (ec == lsl_lost_error) break;
                continue;
            }
            row = "{\"t\":" + num(t) + ",\"v\":[";
            for (int c = 0; c < nch; ++c) row += (c ? "," : "") + num(v[static_cast<size_t>(c)]);
            row += "]}";
        }
        if (t < last_t - 1e-3) continue;
        last_t = t;
        std::printf("%s\n", row.c_str());
        std::fflush(stdout);
    }
    lsl_destroy_inlet(in);
    return 0;
}

std::atomic<double> g_last{0};

int osc_message(const char *path, const char *types, lo_arg **argv, int argc, lo_message, void *) {
    std::string row = "{\"path\":" + text(path) + ",\"args\":[";
    for (int i = 0; i < argc; ++i) {
        if (i) row += ",";
        // The arguments lie in the message as they came, 4-byte aligned:
        // copied out, not read through the union.
        char buf[48];
        float f;
        double d;
        int32_t n;
        switch (types[i]) {
            case 'f':
                std::memcpy(&f, argv[i], sizeof f);
                std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
                row += buf;
                break;
            case 'd':
                std::memcpy(&d, argv[i], sizeof d);
                row += num(d);
                break;
            case 'i':
                std::memcpy(&n, argv[i], sizeof n);
                row += std::to_string(n);
                break;
            case 's': row += text(reinterpret_cast<const char *>(argv[i])); break;
            default: row += "null";
        }
    }
    row += "],\"types\":" + text(types) + "}";
    std::printf("%s\n", row.c_str());
    std::fflush(stdout);
    g_last.store(now());
    return 0;
}

int osc(int argc, char **argv) {
    if (argc < 4) return 2;
    const double seconds = std::atof(argv[3]);
    lo_server s = lo_server_new_with_proto(argv[2], LO_UDP, nullptr);
    if (!s) {
        std::fprintf(stderr, "probe: cannot listen on UDP port %s\n", argv[2]);
        return 1;
    }
    lo_server_add_method(s, nullptr, nullptr, osc_message, nullptr);
    std::printf("{\"listening\":true}\n");
    std::fflush(stdout);
    const double end = now() + seconds;
    while (now() < end) lo_server_recv_noblock(s, 100);
    lo_server_free(s);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: alg_live_probe source|listen|osc ...\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "source") return source(argc, argv);
    if (mode == "listen") return listen(argc, argv);
    if (mode == "osc") return osc(argc, argv);
    std::fprintf(stderr, "probe: unknown mode %s\n", mode.c_str());
    return 2;
}
