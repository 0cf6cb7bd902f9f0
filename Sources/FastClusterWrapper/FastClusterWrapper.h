#pragma once
/* Centroid-linkage hierarchical clustering of vector data (Müllner's generic algorithm).
 *
 *   double linkage[4 * (n - 1)];
 *   uint32_t status = fastcluster_compute_centroid_linkage(points, n, d, linkage, 4 * (n - 1));
 *
 * `points` holds n rows of d doubles (row-major). On success the output holds n − 1 rows of
 * (smaller node id, larger node id, centroid distance, cluster size) in merge order, in the
 * layout of SciPy's linkage matrix: observations are nodes 0 … n − 1, merge s creates node n + s.
 * The output is written only when the whole dendrogram is ready; on any failure it is untouched.
 * Thread-safety: no state outlives a call; calls may run on several threads at once. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FASTCLUSTER_STATUS_OK = 0,
    FASTCLUSTER_STATUS_INVALID_ARGUMENT = 1, /* null pointer, or d = 0 */
    FASTCLUSTER_STATUS_TOO_LARGE = 2,        /* n or d of 2^31 or more */
    FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL = 3, /* out count below 4(n − 1) */
    FASTCLUSTER_STATUS_OUT_OF_MEMORY = 4,
    FASTCLUSTER_STATUS_NAN_DISTANCE = 5, /* a distance came out NaN, or another standard error */
    FASTCLUSTER_STATUS_UNKNOWN_ERROR = 255
};

uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* out, size_t outCount);

#ifdef __cplusplus
}
#endif
