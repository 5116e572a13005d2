// EDF/BDF files that EDFlib refuses: the header checked field by field, so
// that a refusal names the field and its value, and a second reader
// (BioSig) for the valid files beyond EDFlib's limits: digital minima and
// maxima outside the 16 (EDF) or 24 (BDF) bits of a sample, and more than
// 640 signals.
#ifndef ALG_CLI_EDF_FALLBACK_H
#define ALG_CLI_EDF_FALLBACK_H

#include <memory>
#include <string>
#include <vector>

#include "recording.h"

namespace algcli {

struct EdfHeaderCheck {
    std::string refusal;             // what is wrong (field and value); "" when nothing is
    bool beyond_edflib = false;      // valid, but outside what EDFlib reads
    std::vector<std::string> notes;  // what the second reader accepts (said on stderr)
};

// Reads and checks the header of an EDF/BDF file.
EdfHeaderCheck check_edf_header(const std::string &path);

// True when this build has the second reader.
bool edf_fallback_available();

// Opens a file with the second reader: two signals by label or index
// (channels, as --channels), 250 Hz, physical values in microvolts scaled
// from the header's limits as MNE scales them, EDF+ annotations as events.
std::unique_ptr<SampleSource> open_edf_fallback(const std::string &path, const std::string &channels,
                                                const std::vector<std::string> &notes);

// Thrown by the EDFlib reader when the file is for the second reader.
struct EdfBeyondEdflib {
    std::vector<std::string> notes;
};

}  // namespace algcli

#endif
