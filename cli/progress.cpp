// Progress bar: redrawn at most every 1/200 of the work, erased at the end.
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace algcli {
namespace {
// Each Progress copies this flag in its constructor, so a later change does not affect a bar that
// already exists.
bool g_allowed = true;
}

void set_progress_enabled(bool on) { g_allowed = on; }

Progress::Progress(std::string label, long long total)
    : label_(std::move(label)), total_(total), enabled_(g_allowed && total > 0 && isatty(STDERR_FILENO)) {}

Progress::~Progress() { finish(); }

void Progress::draw(long long done) {
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(kWidth * done / total_);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar, static_cast<int>(100 * done / total_));
    std::fflush(stderr);
    // The step is at least 1: a total_ of 1000 gives 5, while 50 / 200 is 0 and becomes 1.
    next_ = done + (total_ / 200 > 0 ? total_ / 200 : 1);
}

void Progress::finish() {
    if (!enabled_) return;
    // Makes a second call do nothing, so the destructor may follow an explicit finish().
    enabled_ = false;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace algcli
