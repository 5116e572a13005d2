// Eye blinks and muscle bursts of a whole recording (alg_find_events), as
// the tool lists and counts them.
#ifndef ALG_CLI_EVENTS_H
#define ALG_CLI_EVENTS_H

#include <vector>

#include <nlohmann/json.hpp>

#include "alg_extras.h"
#include "recording.h"

namespace algcli {

// Every blink and muscle burst of the recording, ordered by start.
std::vector<alg_event_t> find_events(const Recording &rec);

// "blink", "muscle".
const char *event_kind_name(int kind);

// Events of the kind with a sample in [first, end).
long long events_in(const std::vector<alg_event_t> &events, int kind, long long first, long long end);

// {kind, channels ([0], [1] or [0, 1]), start_s, peak_s, end_s, duration_s, size}.
nlohmann::ordered_json event_json(const alg_event_t &e);

}  // namespace algcli

#endif
