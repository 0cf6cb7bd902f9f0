#include "FastClusterWrapper/FastClusterWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Raised inside the routine when a squared distance is NaN; never crosses the C interface.
struct nan_error {};

using Index = std::int64_t;

// Indexed binary min-heap over the nearest-neighbour distances D (smaller is better).
class binary_min_heap {
public:
    binary_min_heap(std::vector<double>& values, Index capacity, Index nodeCount)
        : A_(values), I_(static_cast<size_t>(capacity)), R_(static_cast<size_t>(nodeCount)) {}

    // Nodes 1 … count, then heapified.
    void fill(Index count) {
        size_ = count;
        for (Index k = 0; k < count; ++k) {
            I_[static_cast<size_t>(k)] = k + 1;
            R_[static_cast<size_t>(k + 1)] = k;
        }
        for (Index p = size_ / 2 - 1; p >= 0; --p) siftDown(p);
    }

    Index minimum() const { return I_[0]; }

    // A[i] = v with v no smaller than before.
    void raise(Index i, double v) {
        A_[static_cast<size_t>(i)] = v;
        siftDown(R_[static_cast<size_t>(i)]);
    }

    void remove(Index i) {
        --size_;
        const Index position = R_[static_cast<size_t>(i)];
        if (position == size_) return;  // it was the last entry
        const Index last = I_[static_cast<size_t>(size_)];
        I_[static_cast<size_t>(position)] = last;
        R_[static_cast<size_t>(last)] = position;
        if (A_[static_cast<size_t>(last)] <= A_[static_cast<size_t>(i)])
            siftUp(position);
        else
            siftDown(position);
    }

    // `newNode` takes over the heap position of `oldNode` with value v.
    void replace(Index oldNode, Index newNode, double v) {
        const Index position = R_[static_cast<size_t>(oldNode)];
        I_[static_cast<size_t>(position)] = newNode;
        R_[static_cast<size_t>(newNode)] = position;
        const bool notLarger = v <= A_[static_cast<size_t>(oldNode)];
        A_[static_cast<size_t>(newNode)] = v;
        if (notLarger)
            siftUp(position);
        else
            siftDown(position);
    }

private:
    double key(Index position) const { return A_[static_cast<size_t>(I_[static_cast<size_t>(position)])]; }

    void swapPositions(Index a, Index b) {
        std::swap(I_[static_cast<size_t>(a)], I_[static_cast<size_t>(b)]);
        R_[static_cast<size_t>(I_[static_cast<size_t>(a)])] = a;
        R_[static_cast<size_t>(I_[static_cast<size_t>(b)])] = b;
    }

    void siftDown(Index p) {
        for (;;) {
            const Index left = 2 * p + 1;
            if (left >= size_) return;
            Index child = left;
            if (left + 1 < size_ && key(left + 1) < key(left)) child = left + 1;
            if (!(key(child) < key(p))) return;
            swapPositions(p, child);
            p = child;
        }
    }

    void siftUp(Index p) {
        while (p > 0) {
            const Index parent = (p - 1) / 2;
            if (!(key(p) < key(parent))) return;
            swapPositions(p, parent);
            p = parent;
        }
    }

    std::vector<double>& A_;
    std::vector<Index> I_;
    std::vector<Index> R_;
    Index size_ = 0;
};

// Σ (x[k] − y[k])² in index order with fused multiply-adds, for up to eight rows y at once: each
// sum keeps its own order, and the independent chains keep the processor busy. Without the
// instruction a fused multiply-add is a library call per element, so processors that have it get
// their own clone. Not under the sanitizers: the dynamic loader runs the clone's resolver before
// their run-time is set up, and the instrumented resolver crashes.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("fma", "default")))
#endif
void sumsOfSquaredDifferences(const double* x, const double* const* ys, int count, Index d, double* out) {
    if (count == 8) {
        // Named scalars, not an array: GCC keeps an accumulator array in memory and stores and
        // reloads it for every element.
        const double *y0 = ys[0], *y1 = ys[1], *y2 = ys[2], *y3 = ys[3];
        const double *y4 = ys[4], *y5 = ys[5], *y6 = ys[6], *y7 = ys[7];
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
        for (Index k = 0; k < d; ++k) {
            const double xk = x[k];
            const double d0 = xk - y0[k], d1 = xk - y1[k], d2 = xk - y2[k], d3 = xk - y3[k];
            const double d4 = xk - y4[k], d5 = xk - y5[k], d6 = xk - y6[k], d7 = xk - y7[k];
            s0 = std::fma(d0, d0, s0);
            s1 = std::fma(d1, d1, s1);
            s2 = std::fma(d2, d2, s2);
            s3 = std::fma(d3, d3, s3);
            s4 = std::fma(d4, d4, s4);
            s5 = std::fma(d5, d5, s5);
            s6 = std::fma(d6, d6, s6);
            s7 = std::fma(d7, d7, s7);
        }
        out[0] = s0;
        out[1] = s1;
        out[2] = s2;
        out[3] = s3;
        out[4] = s4;
        out[5] = s5;
        out[6] = s6;
        out[7] = s7;
        return;
    }
    if (count == 4) {
        const double *y0 = ys[0], *y1 = ys[1], *y2 = ys[2], *y3 = ys[3];
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (Index k = 0; k < d; ++k) {
            const double xk = x[k];
            const double d0 = xk - y0[k], d1 = xk - y1[k], d2 = xk - y2[k], d3 = xk - y3[k];
            s0 = std::fma(d0, d0, s0);
            s1 = std::fma(d1, d1, s1);
            s2 = std::fma(d2, d2, s2);
            s3 = std::fma(d3, d3, s3);
        }
        out[0] = s0;
        out[1] = s1;
        out[2] = s2;
        out[3] = s3;
        return;
    }
    for (int c = 0; c < count; ++c) {
        double sum = 0.0;
        for (Index k = 0; k < d; ++k) {
            const double difference = x[k] - ys[c][k];
            sum = std::fma(difference, difference, sum);
        }
        out[c] = sum;
    }
}

#if defined(__x86_64__)
// Sixteen sums at once, four rows to a vector: the differences of four rows over four indices are
// transposed so that each lane (one row) takes its terms in index order, one fused multiply-add
// each, exactly as the scalar loop does. Four independent vectors hide the multiply-add's latency,
// which one chain per row cannot do at more than two rows per cycle.
__attribute__((target("avx2,fma"))) void sixteenSumsWithVectors(const double* x, const double* const* ys, Index d,
                                                                double* out) {
    __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    Index k = 0;
    for (; k + 4 <= d; k += 4) {
        const __m256d xk = _mm256_loadu_pd(x + k);
        for (int g = 0; g < 4; ++g) {
            const double* const* y = ys + 4 * g;
            const __m256d a0 = _mm256_sub_pd(xk, _mm256_loadu_pd(y[0] + k));
            const __m256d a1 = _mm256_sub_pd(xk, _mm256_loadu_pd(y[1] + k));
            const __m256d a2 = _mm256_sub_pd(xk, _mm256_loadu_pd(y[2] + k));
            const __m256d a3 = _mm256_sub_pd(xk, _mm256_loadu_pd(y[3] + k));
            const __m256d even01 = _mm256_unpacklo_pd(a0, a1), odd01 = _mm256_unpackhi_pd(a0, a1);
            const __m256d even23 = _mm256_unpacklo_pd(a2, a3), odd23 = _mm256_unpackhi_pd(a2, a3);
            const __m256d t0 = _mm256_permute2f128_pd(even01, even23, 0x20);  // index k of rows 0-3
            const __m256d t1 = _mm256_permute2f128_pd(odd01, odd23, 0x20);    // k + 1
            const __m256d t2 = _mm256_permute2f128_pd(even01, even23, 0x31);  // k + 2
            const __m256d t3 = _mm256_permute2f128_pd(odd01, odd23, 0x31);    // k + 3
            __m256d s = sums[g];
            s = _mm256_fmadd_pd(t0, t0, s);
            s = _mm256_fmadd_pd(t1, t1, s);
            s = _mm256_fmadd_pd(t2, t2, s);
            s = _mm256_fmadd_pd(t3, t3, s);
            sums[g] = s;
        }
    }
    for (int g = 0; g < 4; ++g) _mm256_storeu_pd(out + 4 * g, sums[g]);
    for (; k < d; ++k) {
        for (int c = 0; c < 16; ++c) {
            const double difference = x[k] - ys[c][k];
            out[c] = std::fma(difference, difference, out[c]);
        }
    }
}

bool hasVectorSums() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

// Up to sixteen sums of squared differences, each in index order.
void sumsOfSquaredDifferencesUpTo16(const double* x, const double* const* ys, int count, Index d, double* out) {
#if defined(__x86_64__)
    if (count == 16 && hasVectorSums()) return sixteenSumsWithVectors(x, ys, d, out);
#endif
    for (int first = 0; first < count; first += 8) {
        sumsOfSquaredDifferences(x, ys + first, std::min(8, count - first), d, out + first);
    }
}

class CentroidLinkage {
public:
    CentroidLinkage(const double* data, Index n, Index d)
        : data_(data),
          n_(n),
          d_(d),
          centroids_(static_cast<size_t>((n - 1) * d), 0.0),
          members_(static_cast<size_t>(2 * n - 1), 1),
          successor_(static_cast<size_t>(2 * n), 0),
          predecessor_(static_cast<size_t>(2 * n), 0),
          neighbour_(static_cast<size_t>(2 * n - 1), 0),
          distance_(static_cast<size_t>(2 * n - 1), 0.0),
          heap_(distance_, n - 1, 2 * n - 1) {}

    void run(double* out) {
        const Index n = n_;
        for (Index k = 0; k <= 2 * n - 2; ++k) {
            successor_[static_cast<size_t>(k)] = k + 1;
            predecessor_[static_cast<size_t>(k + 1)] = k;
        }
        start_ = 0;

        // The list is still every node in order, so the walk below i visits 0 … i − 1.
        for (Index i = 1; i < n; ++i) {
            const auto [best, value] = nearestBelow(i, i);
            distance_[static_cast<size_t>(i)] = value;
            neighbour_[static_cast<size_t>(i)] = best;
        }
        heap_.fill(n - 1);

        struct Merge {
            Index first, second;
            double distance;
        };
        std::vector<Merge> merges;
        merges.reserve(static_cast<size_t>(n - 1));

        for (Index m = n; m <= 2 * n - 2; ++m) {
            Index i1 = heap_.minimum();
            while (!isActive(neighbour_[static_cast<size_t>(i1)])) {
                const auto [best, bestValue] = nearestBelow(i1, i1);
                neighbour_[static_cast<size_t>(i1)] = best;
                heap_.raise(i1, bestValue);
                i1 = heap_.minimum();
            }
            const Index i2 = neighbour_[static_cast<size_t>(i1)];
            deactivate(i1);
            deactivate(i2);
            merges.push_back({i1, i2, distance_[static_cast<size_t>(i1)]});

            if (m < 2 * n - 2) {
                const double s1 = static_cast<double>(members_[static_cast<size_t>(i1)]);
                const double s2 = static_cast<double>(members_[static_cast<size_t>(i2)]);
                const double* c1 = centroid(i1);
                const double* c2 = centroid(i2);
                double* target = &centroids_[static_cast<size_t>((m - n) * d_)];
                for (Index k = 0; k < d_; ++k) target[k] = (c1[k] * s1 + c2[k] * s2) / (s1 + s2);
                members_[static_cast<size_t>(m)] =
                    members_[static_cast<size_t>(i1)] + members_[static_cast<size_t>(i2)];

                const auto [best, bestValue] = nearestBelow(m, m);
                neighbour_[static_cast<size_t>(m)] = best;
                // The start has no lower neighbour, so it never sits in the heap.
                if (i2 < start_)
                    heap_.remove(start_);
                else
                    heap_.remove(i2);
                heap_.replace(i1, m, bestValue);
            }
        }

        // Sizes of earlier merges are read back from the rows already built.
        std::vector<double> rows(static_cast<size_t>(4 * (n - 1)));
        auto size = [&](Index node) { return node < n ? 1.0 : rows[static_cast<size_t>(4 * (node - n) + 3)]; };
        for (Index s = 0; s < n - 1; ++s) {
            const Merge& merge = merges[static_cast<size_t>(s)];
            double* row = &rows[static_cast<size_t>(4 * s)];
            row[0] = static_cast<double>(std::min(merge.first, merge.second));
            row[1] = static_cast<double>(std::max(merge.first, merge.second));
            row[2] = std::sqrt(merge.distance);
            row[3] = size(merge.first) + size(merge.second);
        }
        std::copy(rows.begin(), rows.end(), out);
    }

private:
    const double* centroid(Index node) const {
        return node < n_ ? data_ + node * d_ : &centroids_[static_cast<size_t>((node - n_) * d_)];
    }

    // The active node of lowest squared distance to `node` among the active nodes from the start up
    // to (not including) `limit`, walked in increasing order; only a strictly smaller value replaces
    // the current one, so equal distances keep the lower id.
    std::pair<Index, double> nearestBelow(Index node, Index limit) const {
        const double* x = centroid(node);
        Index best = -1;
        double bestValue = 0.0;
        const double* rows[16];
        Index ids[16];
        double values[16];
        for (Index j = start_; j < limit;) {
            int count = 0;
            while (count < 16 && j < limit) {
                ids[count] = j;
                rows[count] = centroid(j);
                ++count;
                j = successor_[static_cast<size_t>(j)];
            }
            sumsOfSquaredDifferencesUpTo16(x, rows, count, d_, values);
            for (int c = 0; c < count; ++c) {
                if (std::isnan(values[c])) throw nan_error{};
                if (best < 0 || values[c] < bestValue) {
                    best = ids[c];
                    bestValue = values[c];
                }
            }
        }
        return {best, bestValue};
    }

    bool isActive(Index node) const { return successor_[static_cast<size_t>(node)] != 0; }

    void deactivate(Index node) {
        const auto k = static_cast<size_t>(node);
        if (node == start_) {
            start_ = successor_[k];
        } else {
            successor_[static_cast<size_t>(predecessor_[k])] = successor_[k];
            predecessor_[static_cast<size_t>(successor_[k])] = predecessor_[k];
        }
        successor_[k] = 0;
    }

    const double* data_;
    Index n_;
    Index d_;
    std::vector<double> centroids_;
    std::vector<std::int32_t> members_;
    std::vector<Index> successor_;
    std::vector<Index> predecessor_;
    std::vector<Index> neighbour_;
    std::vector<double> distance_;
    binary_min_heap heap_;
    Index start_ = 0;
};

}  // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* out,
                                                         size_t outCount) {
    if (data == nullptr || out == nullptr) return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    if (n == 0) return FASTCLUSTER_STATUS_OK;
    if (d == 0) return FASTCLUSTER_STATUS_INVALID_ARGUMENT;
    constexpr size_t limit = size_t{1} << 31;
    if (n >= limit || d >= limit) return FASTCLUSTER_STATUS_TOO_LARGE;
    if (outCount < 4 * (n - 1)) return FASTCLUSTER_STATUS_OUTPUT_TOO_SMALL;
    if (n == 1) return FASTCLUSTER_STATUS_OK;
    try {
        CentroidLinkage linkage(data, static_cast<Index>(n), static_cast<Index>(d));
        linkage.run(out);
        return FASTCLUSTER_STATUS_OK;
    } catch (const std::bad_alloc&) {
        return FASTCLUSTER_STATUS_OUT_OF_MEMORY;
    } catch (const nan_error&) {
        return FASTCLUSTER_STATUS_NAN_DISTANCE;
    } catch (const std::exception&) {
        return FASTCLUSTER_STATUS_NAN_DISTANCE;
    } catch (...) {
        return FASTCLUSTER_STATUS_UNKNOWN_ERROR;
    }
}
