/* The kernel header is used from C as well: this translation unit is compiled as C and drives a
 * short run through the C interface. */
#include "rv_kernel.h"

#include <stdio.h>

int main(void) {
    float first[64] = {0};
    float second[64] = {0};
    float out0[64];
    float out1[64];
    int64_t start = -1;
    int32_t copied;
    int failures = 0;
    rv_kernel *kernel = rv_create(1000);

    if (kernel == NULL) return 1;
    first[3] = 0.5f;
    if (rv_load(kernel, 0, first, second, 64) != 1) ++failures;
    if (rv_adopt(kernel, 1, NULL, NULL, 64) != 0) ++failures;
    if (rv_cue(kernel, 0, 0, 1) != 1) ++failures;
    rv_start(kernel);
    rv_record(kernel, 1);
    rv_source(kernel, 0, 64, out0, out1, 0.0);
    if (out0[3] != 0.5f || rv_elapsed(kernel) != 64) ++failures;
    if (rv_gain(kernel, 1, 10) != 1.0f) ++failures;
    copied = rv_read(kernel, RV_ROW_BACKING, 64, out0, out1, &start);
    if (copied != 64 || start != 0) ++failures;
    rv_stop(kernel);
    rv_destroy(kernel);
    if (failures != 0) fprintf(stderr, "%d checks failed through the C interface\n", failures);
    return failures == 0 ? 0 : 1;
}
