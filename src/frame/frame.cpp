// Hexadecimal text frames of the headband to microvolt samples.
//
// Frame: type byte, length byte L = 8 * P + 3, P packets of 8 bytes, a final
// byte.  A sample packet carries a status byte, an unused byte and two 24-bit
// two's-complement samples (channel 0, channel 1, most significant byte
// first).  A packet whose status byte is 0x80 is a marker.
#include "common/fp_contract.h"
#include <cstdint>
#include <cstring>

#include "alg_algorithm.h"

namespace {

constexpr double kMicrovoltsPerCount = 0.02404054005940755;
constexpr int kHeaderChars = 6;   // type, length and final byte
constexpr int kPacketChars = 16;  // 8 bytes
constexpr int kMarkerStatus = 0x80;

// Byte r of packet p (r = 0..7), text already known to be long enough.
int packet_byte(const char *text, int packet, int r) {
    const int pos = kPacketChars * packet + 4 + 2 * r;
    return strToInt(text[pos], text[pos + 1]);
}

double sample_at(const char *text, int packet, int first_byte) {
    int32_t v = (packet_byte(text, packet, first_byte) << 16) |
                (packet_byte(text, packet, first_byte + 1) << 8) |
                packet_byte(text, packet, first_byte + 2);
    if (v & 0x800000) v -= 0x1000000;
    return v * kMicrovoltsPerCount;
}

}  // namespace

extern "C" {

int chartohex(char c) {
    const int u = static_cast<unsigned char>(c);
    int v;
    if (u >= '0' && u <= '9') {
        v = u - 48;
    } else if (u >= 'a' && u <= 'f') {
        v = u - 87;
    } else {
        v = u - 55;
    }
    return ((v % 256) + 256) % 256;
}

int strToInt(char hi, char lo) { return (chartohex(hi) * 16 + chartohex(lo)) % 256; }

frame_data_t Split_data_frame(const char *text) {
    frame_data_t rec;
    std::memset(&rec, 0, sizeof rec);
    if (text == nullptr) return rec;
    const size_t len = std::strlen(text);
    if (len >= 2) rec.frame_type = strToInt(text[0], text[1]);
    if (len < static_cast<size_t>(kHeaderChars)) return rec;

    const int packets = static_cast<int>((len - kHeaderChars) / kPacketChars);
    const int length_byte = strToInt(text[2], text[3]);
    if ((length_byte - 3) / 8 != packets) return rec;

    rec.valid = 1;
    rec.sample_count = packets;
    int s = 0;
    for (int r = 0; r < packets; ++r) {
        const int status = packet_byte(text, r, 0);
        if (status == kMarkerStatus) {
            rec.has_marker = 1;
            rec.marker_index = r;
            // Bytes 2..5 as a little-endian 32-bit value.
            uint32_t v = 0;
            for (int b = 5; b >= 2; --b) v = (v << 8) | static_cast<uint32_t>(packet_byte(text, r, b));
            rec.marker_value = static_cast<int32_t>(v);
            rec.sample_count -= 1;
            continue;
        }
        rec.ch0_flag[s] = (status & 0x40) ? 1 : 0;
        rec.ch1_flag[s] = (status & 0x20) ? 1 : 0;
        rec.ch0[s] = sample_at(text, r, 2);
        rec.ch1[s] = sample_at(text, r, 5);
        s += 1;
    }
    return rec;
}

}  // extern "C"
