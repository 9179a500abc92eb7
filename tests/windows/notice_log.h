// The audio layer's notices as the Windows test program receives them: each kept with the state
// of its header at the moment it was posted, since the caller may look at the header only then.
#pragma once

#include "mmsystem.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace vantor::check {

struct Notice {
    UINT msg;
    const void* handle;
    const WAVEHDR* header;
    DWORD flags;         // the header's, as posted
    DWORD bytesRecorded; // the header's, as posted
};

class NoticeLog final : public MessageTarget {
public:
    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override {
        add(msg, handle, header);
    }
    void postInputMessage(UINT msg, HWAVEIN handle, WAVEHDR* header) override {
        add(msg, handle, header);
    }

    // Waits until `count` notices with `msg` have come for `handle`; false after `timeout`.
    bool waitFor(const void* handle, UINT msg, std::size_t count,
                 std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return countLocked(handle, msg) >= count; });
    }

    // Every notice for `handle` so far, oldest first.
    std::vector<Notice> noticesFor(const void* handle) {
        std::lock_guard lock(mutex_);
        std::vector<Notice> found;
        for (const Notice& notice : notices_) {
            if (notice.handle == handle) {
                found.push_back(notice);
            }
        }
        return found;
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return notices_.size();
    }

private:
    void add(UINT msg, const void* handle, const WAVEHDR* header) {
        {
            std::lock_guard lock(mutex_);
            notices_.push_back({msg, handle, header, header != nullptr ? header->dwFlags : 0,
                                header != nullptr ? header->dwBytesRecorded : 0});
        }
        arrived_.notify_all();
    }

    std::size_t countLocked(const void* handle, UINT msg) const {
        std::size_t count = 0;
        for (const Notice& notice : notices_) {
            count += notice.handle == handle && notice.msg == msg ? 1 : 0;
        }
        return count;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Notice> notices_;
};

} // namespace vantor::check
