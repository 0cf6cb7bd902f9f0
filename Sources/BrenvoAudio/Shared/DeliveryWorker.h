#pragma once
// One owned thread that runs queued work in order: the asynchronous consumer deliveries of an
// AudioStream. Work queued before destruction still runs; the destructor then joins the thread,
// so no delivery outlives its owner. An error thrown by a piece of work is handed to `onError`
// (logged by the owner) and the next piece runs.
// Usage: DeliveryWorker worker(onError); worker.post([] { … });
// Thread-safety: post may be called from any thread, including from queued work itself.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace brenvo {

class DeliveryWorker {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    explicit DeliveryWorker(ErrorHandler onError);
    ~DeliveryWorker();
    DeliveryWorker(const DeliveryWorker&) = delete;
    DeliveryWorker& operator=(const DeliveryWorker&) = delete;

    void post(std::function<void()> work);

private:
    void run();

    ErrorHandler onError_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the state above exists
};

}  // namespace brenvo
