#pragma once
// The engine's one CPU-thread setting: how many threads the numeric work of a single model call
// (libtorch's intra-op pool) and of the BLAS routines (OpenBLAS) may use. Left to their own
// defaults both take every core, and two such pools side by side oversubscribe the machine: a
// transcription then takes several times longer under load. Inter-op parallelism stays at 1
// (models run one operator after another).
//
// The count is, in order: the last setEngineThreadCount(n); the environment variable
// KAVEL_ENGINE_THREADS (a positive decimal); else defaultEngineThreadCount(). It is applied on
// first use (the first model load or prediction, or engineThreadCount(), which the engine's own
// BLAS callers make before their first product) and logged once at info level under
// (BrenvoAudio, ModelRuntime):
//   "Engine CPU threads: 2 (libtorch intra-op 2, inter-op 1, OpenBLAS 2)"
// Every thread that runs predictions picks up a changed count before its next prediction.
// Usage: platform::ml::setEngineThreadCount(2);   // e.g. from an app setting, before loading models
// Thread-safety: every function may be called from any thread.

namespace platform::ml {

/// The cores this process may run on: its CPU affinity (`taskset`, a container's cpuset), not the
/// machine's core count; every online core when the affinity cannot be read. At least 1.
int usableCoreCount();

/// The measured default: 2, or 1 when the process may run on a single core. Transcribing 30 s
/// with the Parakeet-sized synthetic models on a shared 8-core machine took 3.4 s with 2 threads
/// against 5.1 s with 1 when cores were free, and with 4 or 8 threads 8–13 s (oversubscribed, with
/// 3–4× the CPU time) when they were not; 2 threads never lost by much.
int defaultEngineThreadCount();

/// Sets the count (values below 1 mean the default) and applies it now.
void setEngineThreadCount(int count);

/// The count in force, applying it first if nothing has yet.
int engineThreadCount();

/// While it lives, predictions on the calling thread use at most `count` threads (at least 1): the
/// thread's share of the cores when several model teams run side by side. A smaller engine count
/// still holds. Shares nest; the innermost holds until it ends. OpenBLAS (whose thread count is
/// one for the whole process) runs at the smallest live share meanwhile, so the matrix products
/// of every team stay within its share too.
/// Usage: platform::ml::ThreadShare half(std::max(1, platform::ml::usableCoreCount() / 2));
class ThreadShare {
public:
    explicit ThreadShare(int count);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

private:
    int previous_;
};

namespace detail {
/// Makes the calling thread's libtorch pool follow the current count, within the thread's share
/// (cheap when it does).
void followEngineThreadCount();
}  // namespace detail

}  // namespace platform::ml
