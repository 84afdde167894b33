#include "ConnectionThreads.h"

#include <pthread.h>

#include <memory>

ConnectionThreads::~ConnectionThreads() {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    jobQueued_.notify_all();
    threadEnded_.wait(lock, [this] { return threads_ == 0; });
}

void ConnectionThreads::Reserve() {
    std::unique_lock<std::mutex> lock(mutex_);
    roomFreed_.wait(lock, [this] { return busy_ < maxBusy_; });
    ++busy_;
}

void ConnectionThreads::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    roomFreed_.notify_one();
}

bool ConnectionThreads::Run(void* (*entry)(void*), void* arg) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ > static_cast<int>(queued_.size())) {
            queued_.push_back({entry, arg});
            jobQueued_.notify_one();
            return true;
        }
        ++threads_;
    }
    auto start = std::make_unique<Start>(Start{this, {entry, arg}});
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &detached, ThreadMain, start.get()) == 0;
    pthread_attr_destroy(&detached);
    if (started) {
        start.release();  // the thread's now
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    --busy_;
    roomFreed_.notify_one();
    threadEnded_.notify_all();
    return false;
}

void* ConnectionThreads::ThreadMain(void* start) {
    const std::unique_ptr<Start> owned(static_cast<Start*>(start));
    owned->threads->Serve(owned->first);
    return nullptr;
}

void ConnectionThreads::Serve(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lock.unlock();
        job.entry(job.arg);
        lock.lock();
        --busy_;
        roomFreed_.notify_one();
        ++idle_;
        jobQueued_.wait_for(lock, idleLimit_, [this] { return !queued_.empty() || ending_; });
        --idle_;
        if (queued_.empty()) break;
        job = queued_.front();
        queued_.pop_front();
    }
    --threads_;
    // Under the lock: the destructor cannot get past its wait before this thread is done.
    threadEnded_.notify_all();
}
