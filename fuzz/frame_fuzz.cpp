// Split_data_frame on arbitrary text: never reads past the terminating NUL,
// never writes past the record, and only ever reports what the text holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alg_algorithm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly size + 1 bytes, so AddressSanitizer sees any read past the NUL.
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (text == nullptr) return 0;
    std::memcpy(text, data, size);
    text[size] = '\0';
    const frame_data_t f = Split_data_frame(text);
    if (f.valid != 0 && f.valid != 1) std::abort();
    if (f.sample_count < 0 || f.sample_count > 31) std::abort();
    if (!f.valid && f.sample_count != 0) std::abort();
    std::free(text);
    return 0;
}
