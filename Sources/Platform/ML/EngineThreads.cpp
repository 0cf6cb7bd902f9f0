#include "Platform/ML/EngineThreads.h"

#include <ATen/Parallel.h>
#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/Environment.h"
#include "Platform/Log/UnifiedLog.h"

namespace platform::ml {
namespace {

std::mutex mutex;
std::atomic<int> current{0};     // 0 until first applied
std::atomic<int> generation{0};  // bumped on every change, so threads notice
thread_local int followedGeneration = -1;
thread_local int followedCount = 0;  // what this thread's libtorch pool was last set to
thread_local int shareLimit = 0;     // 0: no share, the whole engine count
// OpenBLAS has one thread count for the whole process (this Debian release offers no count per
// calling thread): while shares live, it is the smallest, so that every team's products stay
// within the team's share. Guarded by the mutex.
std::multiset<int> liveShares;
int blasCount = 0;  // what OpenBLAS was last set to

int configuredCount() {
    if (auto text = environmentValue("KAVEL_ENGINE_THREADS")) {
        if (auto value = parseDecimalInt64(*text); value && *value >= 1 && *value <= 1024) {
            return static_cast<int>(*value);
        }
        UnifiedLog::emit(
            "BrenvoAudio", "ModelRuntime", LogType::error,
            "KAVEL_ENGINE_THREADS must be a whole number from 1 to 1024, got '" + *text + "'; using the default");
    }
    return defaultEngineThreadCount();
}

// Callers hold the mutex and have applied the engine count.
void followSharesWithBlasLocked() {
    const int count = liveShares.empty() ? current.load() : std::min(current.load(), *liveShares.begin());
    if (count == blasCount) return;
    openblas_set_num_threads(count);
    blasCount = count;
}

// Callers hold the mutex.
void applyLocked(int count) {
    static bool interOpSet = false;
    if (!interOpSet) {
        interOpSet = true;
        try {
            at::set_num_interop_threads(1);  // only possible before any inter-op work
        } catch (const std::exception&) {
        }
    }
    at::set_num_threads(count);
    current = count;
    followSharesWithBlasLocked();
    generation.fetch_add(1);
    followedGeneration = generation.load();
    followedCount = count;
    UnifiedLog::emit("BrenvoAudio", "ModelRuntime", LogType::info,
                     "Engine CPU threads: " + std::to_string(count) + " (libtorch intra-op " +
                         std::to_string(at::get_num_threads()) + ", inter-op " +
                         std::to_string(at::get_num_interop_threads()) + ", OpenBLAS " +
                         std::to_string(openblas_get_num_threads()) + ")");
}

}  // namespace

int usableCoreCount() {
    // The set grows until it holds every CPU number the kernel knows.
    for (int capacity = CPU_SETSIZE; capacity <= (1 << 20); capacity *= 2) {
        cpu_set_t* set = CPU_ALLOC(capacity);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(capacity);
        const int result = ::sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0) return std::max(count, 1);
        if (errno != EINVAL) break;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int defaultEngineThreadCount() {
    return std::min(usableCoreCount(), 2);
}

void setEngineThreadCount(int count) {
    std::lock_guard lock(mutex);
    applyLocked(count >= 1 ? count : defaultEngineThreadCount());
}

int engineThreadCount() {
    if (const int value = current.load(); value > 0) return value;
    std::lock_guard lock(mutex);
    if (current.load() == 0) applyLocked(configuredCount());
    return current.load();
}

ThreadShare::ThreadShare(int count) : previous_(shareLimit) {
    shareLimit = std::max(count, 1);
    engineThreadCount();  // applied first, so the shares' BLAS count is never overwritten by it
    std::lock_guard lock(mutex);
    liveShares.insert(shareLimit);
    followSharesWithBlasLocked();
}

ThreadShare::~ThreadShare() {
    {
        std::lock_guard lock(mutex);
        liveShares.erase(liveShares.find(shareLimit));
        followSharesWithBlasLocked();
    }
    shareLimit = previous_;
}

namespace detail {

void followEngineThreadCount() {
    const int engine = engineThreadCount();
    const int count = shareLimit > 0 ? std::min(engine, shareLimit) : engine;
    if (followedGeneration == generation.load() && followedCount == count) return;
    // libtorch keeps its OpenMP thread count per calling thread.
    at::set_num_threads(count);
    followedGeneration = generation.load();
    followedCount = count;
}

}  // namespace detail
}  // namespace platform::ml
