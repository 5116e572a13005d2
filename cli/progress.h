// A progress bar on stderr, drawn only when stderr is a terminal.
#ifndef ALG_CLI_PROGRESS_H
#define ALG_CLI_PROGRESS_H

#include <string>

namespace algcli {

class Progress {
public:
    Progress(std::string label, long long total);
    ~Progress();
    void update(long long done) {
        if (enabled_ && (done >= next_ || done == total_)) draw(done);
    }
    void finish();

private:
    void draw(long long done);
    std::string label_;
    long long total_;
    long long next_ = 0;
    bool enabled_;
};

// Lets `demo` and the tests switch the bar off.
void set_progress_enabled(bool on);

}  // namespace algcli

#endif
