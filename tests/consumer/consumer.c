/* A host written in C99 against the installed header and library. */
#include <stdio.h>
#include <string.h>

#include <alg_engine.h>
#include <alg_extras.h>

int main(void) {
    /* One sample packet: channel 0 = +1 count, channel 1 = -1 count. */
    const char *text = "010b" "60000000" "01ffffff" "00";
    frame_data_t f = Split_data_frame(text);
    int slot;
    if (!f.valid || f.sample_count != 1 || f.ch0_flag[0] != 1 || f.ch1_flag[0] != 1) {
        fprintf(stderr, "unexpected frame parse\n");
        return 1;
    }
    if (f.ch0[0] != 0.02404054005940755 || f.ch1[0] != -0.02404054005940755) {
        fprintf(stderr, "unexpected sample values\n");
        return 1;
    }
    initAll();
    slot = add_device("consumer-band");
    if (slot != 0 || strcmp(device_name[0], "consumer-band") != 0 || device_meet_busy != 1) {
        fprintf(stderr, "unexpected slot table\n");
        return 1;
    }
    if (delete_device("consumer-band") != 0 || device_meet_busy != 0) return 1;

    /* A headband handle: a zero block needs 18 blocks to its first step. */
    {
        double block[58];
        alg_headband *h = alg_headband_create();
        alg_result_t r;
        int b;
        memset(block, 0, sizeof block);
        if (h == NULL) return 1;
        for (b = 0; b < 18; ++b) r = alg_headband_process(h, block);
        alg_headband_destroy(h);
        if (r.step_done != 1 || r.signal_code[0] != 5) {
            fprintf(stderr, "unexpected handle result\n");
            return 1;
        }
        if (strncmp(alg_version(), "1.", 2) != 0) return 1;
    }
    /* The installed build gives the reference bits. */
    if (alg_self_check() != 0) {
        fprintf(stderr, "alg_self_check failed at stage %d\n", alg_self_check());
        return 1;
    }
    /* The band table and an event search on a quiet recording. */
    if (strcmp(alg_band_table[0].name, "delta") != 0 || alg_band_table[0].first_bin != 2) return 1;
    {
        static double quiet[2 * 1000];
        alg_event_t ev[1];
        if (alg_find_events(quiet, quiet + 1000, 1000, ev, 1) != 0) return 1;
    }
    printf("consumer ok\n");
    return 0;
}
