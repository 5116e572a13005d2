// Hexadecimal frame parsing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alg_algorithm.h"

namespace {

// Expected samples are written as count * kScale and compared with EXPECT_EQ, which is exact for
// doubles, so a parser that scales with different rounding fails these tests.
constexpr double kScale = 0.02404054005940755;

// Keeps only the low 8 bits of v and writes lower-case digits, so a value above 255 wraps
// silently.
std::string hex_byte(int v) {
    static const char *digits = "0123456789abcdef";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// A well-formed frame text from packets of 16 hex characters each.
std::string frame(std::initializer_list<std::string> packets, int type = 0x01) {
    std::string body;
    for (const auto &p : packets) body += p;
    // The length counts whole bytes: 8 per packet plus type, length and the closing "00". One
    // packet gives 11, written "0b", and a text of 22 characters. 32 packets would give 259, which
    // hex_byte would cut to "03".
    const int length = 8 * static_cast<int>(packets.size()) + 3;
    return hex_byte(type) + hex_byte(length) + body + "00";
}

TEST(FrameDigits, ConversionTable) {
    struct Case { char c; int v; } cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'g', 48},              // 103 - 55: not a digit, converted all the same
        {' ', (32 - 55) + 256}, // negative values wrap modulo 256
        {'\xff', 255 - 55},
    };
    for (const auto &c : cases) EXPECT_EQ(chartohex(c.c), c.v) << int(static_cast<unsigned char>(c.c));
    EXPECT_EQ(strToInt('7', 'f'), 127);
    EXPECT_EQ(strToInt('F', 'F'), 255);
    EXPECT_EQ(strToInt('f', 'F'), 255);
    // 48 * 16 is 768, a multiple of 256, so the high digit vanishes and the expected result is 0.
    EXPECT_EQ(strToInt('g', '0'), (48 * 16) % 256);
}

TEST(FrameParse, LengthCheck) {
    // The type is still reported for a rejected text as long as its two digits are there: "0a"
    // gives 10, while "0" gives 0.
    struct Case { std::string text; int valid; int type; } cases[] = {
        {"030300", 1, 3},                       // no packets, L = 3
        {"030b00", 0, 3},                       // L = 11 claims one packet, the text holds none
        {"0a", 0, 10},                          // too short: type only
        {"0", 0, 0},                            // not even a type byte
        {"", 0, 0},
        {frame({"0000000000000000"}), 1, 1},
        {frame({"0000000000000000"}) + "123456789abcdef", 1, 1},  // up to 15 extra characters ignored
        {frame({"0000000000000000"}) + "123456789abcdef0", 0, 1}, // 16 extra make another packet
        {frame({"0000000000000000"}).substr(0, 21), 0, 1},        // truncated text
    };
    for (const auto &c : cases) {
        const frame_data_t f = Split_data_frame(c.text.c_str());
        EXPECT_EQ(f.valid, c.valid) << c.text;
        EXPECT_EQ(f.frame_type, c.type) << c.text;
        if (!f.valid) {
            EXPECT_EQ(f.sample_count, 0) << c.text;
        }
    }
    // A null pointer must come back as an invalid record instead of being read.
    EXPECT_EQ(Split_data_frame(nullptr).valid, 0);
}

TEST(FrameParse, SampleValuesAndSignExtension) {
    // Byte 0 holds the status bits, bytes 2 to 4 channel 0 and bytes 5 to 7 channel 1, high byte
    // first. Byte 1 does not affect the samples, as the ff in the last packet shows. ffffff is -1
    // and 800000 is -8388608 in 24-bit two's complement.
    const frame_data_t f = Split_data_frame(
        frame({"6000000001ffffff", "40007fffff800000", "2000000000000000", "00ff123456edcbaa"}).c_str());
    ASSERT_EQ(f.valid, 1);
    ASSERT_EQ(f.sample_count, 4);
    EXPECT_EQ(f.ch0[0], kScale);
    EXPECT_EQ(f.ch1[0], -kScale);
    EXPECT_EQ(f.ch0[1], 8388607 * kScale);
    EXPECT_EQ(f.ch1[1], -8388608 * kScale);
    EXPECT_EQ(f.ch0[2], 0.0);
    EXPECT_EQ(f.ch0[3], 0x123456 * kScale);
    EXPECT_EQ(f.ch1[3], (0xedcbaa - 0x1000000) * kScale);
    // Status bits: 0x40 flags channel 0, 0x20 channel 1.
    const int flags[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(f.ch0_flag[s], flags[s][0]) << s;
        EXPECT_EQ(f.ch1_flag[s], flags[s][1]) << s;
    }
    EXPECT_EQ(f.has_marker, 0);
    // Entries past sample_count must read as zero.
    for (int s = 4; s < 50; ++s) EXPECT_EQ(f.ch0[s], 0.0);
}

TEST(FrameParse, MarkerPacketIsTakenOutOfTheSamples) {
    // Bit 0x80 of the first byte turns a packet into a marker. The sample after it moves up to
    // index 1, leaving no gap.
    const frame_data_t f = Split_data_frame(
        frame({"0000000001000002", "8000785634120000", "0000000003000004"}).c_str());
    ASSERT_EQ(f.valid, 1);
    EXPECT_EQ(f.sample_count, 2);
    EXPECT_EQ(f.has_marker, 1);
    EXPECT_EQ(f.marker_index, 1);
    EXPECT_EQ(f.marker_value, 0x12345678);  // bytes 2..5, little-endian
    EXPECT_EQ(f.ch0[0], 1 * kScale);
    EXPECT_EQ(f.ch1[0], 2 * kScale);
    EXPECT_EQ(f.ch0[1], 3 * kScale);
    EXPECT_EQ(f.ch1[1], 4 * kScale);
    EXPECT_EQ(f.ch0[2], 0.0);
}

TEST(FrameParse, SeveralMarkersKeepTheLast) {
    const frame_data_t f = Split_data_frame(
        frame({"8000010000000000", "0000000001000001", "80000000ffff0000"}).c_str());
    EXPECT_EQ(f.sample_count, 1);
    // The index is the packet's position in the frame, earlier markers included: 2 here, although
    // only one sample precedes it.
    EXPECT_EQ(f.marker_index, 2);
    EXPECT_EQ(f.marker_value, static_cast<int>(0xffff0000u));
}

TEST(FrameParse, LargestFrameFitsTheRecord) {
    std::string packets;
    // 31 packets are the most the length byte can describe: 8 * 31 + 3 is 251, and one more would
    // pass 255.
    for (int i = 0; i < 31; ++i) packets += "40000000017fffff";
    const std::string text = hex_byte(2) + hex_byte(8 * 31 + 3) + packets + "00";
    const frame_data_t f = Split_data_frame(text.c_str());
    ASSERT_EQ(f.valid, 1);
    EXPECT_EQ(f.sample_count, 31);
    EXPECT_EQ(f.ch1[30], 8388607 * kScale);
    EXPECT_EQ(f.ch0[31], 0.0);
}

TEST(FrameParse, NeverReadsPastTheText) {
    // Heap texts of exact size: AddressSanitizer reports any read past the NUL.
    const std::string full = frame({"6000000001ffffff", "40007fffff800000"});
    // Two packets make 38 characters; each shorter prefix must be rejected, including the empty
    // text and cuts in the middle of a byte.
    for (size_t len = 0; len <= full.size(); ++len) {
        char *text = static_cast<char *>(std::malloc(len + 1));
        std::memcpy(text, full.data(), len);
        text[len] = '\0';
        const frame_data_t f = Split_data_frame(text);
        EXPECT_EQ(f.valid, len == full.size() ? 1 : 0) << len;
        std::free(text);
    }
}

}  // namespace
