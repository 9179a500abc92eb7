// A MessageTarget that records each post, from whichever thread it comes, with its time.
#pragma once

#include "mmsystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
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
        {
            std::lock_guard lock(mutex_);
            posts_.push_back({msg, handle, header, header != nullptr ? header->dwFlags : 0u,
                              std::chrono::steady_clock::now()});
            changed_.notify_all();
        }
        if (onPost) {
            onPost(handle, header);
        }
    }

    // An input's messages are kept alike, its handle in `handle`'s place.
    void postInputMessage(UINT msg, HWAVEIN handle, WAVEHDR* header) override {
        {
            std::lock_guard lock(mutex_);
            posts_.push_back({msg, reinterpret_cast<HWAVEOUT>(handle), header,
                              header != nullptr ? header->dwFlags : 0u,
                              std::chrono::steady_clock::now()});
            changed_.notify_all();
        }
        if (onPost) {
            onPost(reinterpret_cast<HWAVEOUT>(handle), header);
        }
    }

    std::vector<RecordedPost> posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

    // How many posts of `msg` have arrived.
    int count(UINT msg) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(posts_.begin(), posts_.end(),
                                              [&](const RecordedPost& p) { return p.msg == msg; }));
    }

    // Waits until at least `count` posts have arrived or `timeout` has passed.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return posts_.size() >= count; });
    }

    // Called after each post is recorded, on the posting thread (set it before the first post).
    std::function<void(HWAVEOUT, WAVEHDR*)> onPost;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedPost> posts_;
};
