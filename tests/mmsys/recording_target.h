// A MessageTarget that records each post, from whichever thread it comes, with its time.
#pragma once

#include "mmsystem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

struct RecordedPost {
    UINT msg;
    HWAVEOUT handle;
    WAVEHDR* header;
    DWORD flagsWhenPosted;
    std::chrono::steady_clock::time_point at;
};

class RecordingTarget final : public MessageTarget {
public:
    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override {
        std::lock_guard lock(mutex_);
        posts_.push_back({msg, handle, header, header != nullptr ? header->dwFlags : 0u,
                          std::chrono::steady_clock::now()});
        changed_.notify_all();
    }

    std::vector<RecordedPost> posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

    // Waits until at least `count` posts have arrived or `timeout` has passed.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return posts_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedPost> posts_;
};
