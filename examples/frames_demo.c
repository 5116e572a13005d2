/* Parses a few headband frames and prints their samples in microvolts. */
#include <stdio.h>

#include <alg_algorithm.h>

int main(void) {
    static const char *const frames[] = {
        /* two sample packets */
        "0113" "40000000" "01ffffff" "20007fff" "ff800000" "00",
        /* sample, marker (value 0x04030201), sample */
        "011b" "00000001" "02000003" "80000102" "03040000" "60000010" "00fffff0" "00",
        /* length byte disagrees with the text: rejected */
        "0113" "40000000" "01ffffff" "00",
    };
    size_t i;
    for (i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
        frame_data_t f = Split_data_frame(frames[i]);
        int s;
        printf("frame %zu: valid %d, type 0x%02x, %d samples", i, f.valid, f.frame_type,
               f.sample_count);
        if (f.has_marker) printf(", marker %d at packet %d", f.marker_value, f.marker_index);
        printf("\n");
        for (s = 0; s < f.sample_count; ++s) {
            printf("  ch0 %14.6f uV (flag %d)   ch1 %14.6f uV (flag %d)\n", f.ch0[s], f.ch0_flag[s],
                   f.ch1[s], f.ch1_flag[s]);
        }
    }
    return 0;
}
