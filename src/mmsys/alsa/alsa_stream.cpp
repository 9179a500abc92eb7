#include "alsa_stream.h"

#include "alsa_player.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vantor {

MMRESULT AlsaStream::Open(const Settings& settings, std::unique_ptr<AlsaStream>& stream,
                          std::string& alsaError) {
    std::unique_ptr<AlsaStream> started;
    try {
        auto player = std::make_shared<AlsaPlayer>(settings);
        if (!player->stop().valid()) {
            alsaError = std::string("creating the wake-up descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        started.reset(new AlsaStream(std::move(player)));
    } catch (...) {
        alsaError = "starting the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    PlaybackShared& shared = started->shared_;
    std::unique_lock lock(shared.mutex);
    if (!shared.idle.wait_for(lock, kOpenWait, [&] { return shared.opened; })) {
        lock.unlock();
        alsaError = "opening " + settings.pcmName + ": no answer within " +
                    std::to_string(kOpenWait.count()) + " ms";
        started->giveUp(); // the thread closes the PCM if the open ever returns
        return MMSYSERR_NODRIVER;
    }
    if (shared.openResult != MMSYSERR_NOERROR) {
        alsaError = std::exchange(shared.lastError, std::string());
        return shared.openResult; // the thread has ended; `started` joins it
    }
    lock.unlock();
    stream = std::move(started);
    return MMSYSERR_NOERROR;
}

AlsaStream::AlsaStream(std::shared_ptr<AlsaPlayer> player)
    : player_(std::move(player)), shared_(player_->shared()) {
    thread_ = std::thread([player = player_] { player->main(); });
}

void AlsaStream::giveUp() {
    beginClose();
    closeDeadline_ = std::chrono::steady_clock::now();
}

void AlsaStream::beginClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    {
        std::lock_guard lock(shared_.mutex);
        // A thread that a reset already found held in the plugin is not waited for again:
        // Stop and the close that follows it cost one wait between them.
        closeDeadline_ = std::chrono::steady_clock::now() +
                         (shared_.unanswered ? std::chrono::milliseconds(0) : kAnswerWait);
        shared_.exit = true;
        shared_.silent = true;
        shared_.hasPending = false;
        shared_.stopThrough.store(std::numeric_limits<std::uint64_t>::max(),
                                  std::memory_order_release);
    }
    player_->stop().wake();
    shared_.wakeThread.notify_all();
}

AlsaStream::~AlsaStream() {
    beginClose();
    std::unique_lock lock(shared_.mutex);
    // A message being posted goes out first: posting never waits for the device.
    shared_.idle.wait(lock, [&] { return !shared_.completing; });
    const bool done = shared_.idle.wait_until(lock, closeDeadline_, [&] { return shared_.exited; });
    lock.unlock();
    if (done) {
        thread_.join();
    } else {
        thread_.detach(); // stuck in the plugin; it closes the PCM if that call ever returns
    }
}

MMRESULT AlsaStream::prepare(WAVEHDR& header) {
    std::lock_guard lock(shared_.mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaStream::unprepare(WAVEHDR& header) {
    std::lock_guard lock(shared_.mutex);
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaStream::write(WAVEHDR& header) {
    std::lock_guard lock(shared_.mutex);
    if ((header.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    // The last block may still be posting its message; it no longer holds the stream, so the
    // next one may queue behind it.
    if ((header.dwFlags & WHDR_INQUEUE) != 0 || shared_.active.serial != 0) {
        return WAVERR_STILLPLAYING;
    }
    if (header.dwBufferLength % 4 != 0 || (header.lpData == nullptr && header.dwBufferLength)) {
        return MMSYSERR_INVALPARAM;
    }
    // A header that both begins and ends the loop plays dwLoops times; 0 counts as once.
    const bool looped =
        (header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
    shared_.pending =
        PlaybackJob{shared_.nextSerial++, &header, header.lpData, header.dwBufferLength / 4,
                    looped ? std::max<std::uint64_t>(header.dwLoops, 1) : 1};
    shared_.active = shared_.pending;
    shared_.hasPending = true;
    shared_.failureError = 0;
    shared_.blockFailure.clear();
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    shared_.wakeThread.notify_all();
    return MMSYSERR_NOERROR;
}

void AlsaStream::reset() {
    std::unique_lock lock(shared_.mutex);
    const PlaybackJob job = shared_.active;
    if (job.serial != 0) {
        shared_.stopThrough.store(job.serial, std::memory_order_release);
        player_->stop().wake();
    }
    // A block that has just ended may still be posting: its message goes out before we return.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    if (shared_.idle.wait_until(
            lock, deadline, [&] { return shared_.active.serial == 0 && !shared_.completing; })) {
        return;
    }
    shared_.unanswered = true;
    if (shared_.active.serial == job.serial && job.serial != 0 &&
        shared_.claim(job, Outcome::Stopped)) {
        // The thread is held inside the plugin (a sound server that does not answer): the
        // block ends here, and the thread lets it be when it comes back.
        if (job.serial == shared_.pending.serial) {
            shared_.hasPending = false;
        }
        lock.unlock();
        const PlaybackSettings& settings = player_->settings();
        if (settings.target != nullptr) {
            settings.target->postMessage(MM_WOM_DONE, settings.handle, job.header);
        }
        return;
    }
    shared_.idle.wait(lock, [&] { return !shared_.completing; });
}

bool AlsaStream::busy() {
    std::lock_guard lock(shared_.mutex);
    return shared_.active.serial != 0;
}

std::uint64_t AlsaStream::framesWritten() const {
    return shared_.framesWritten.load(std::memory_order_acquire);
}

std::string AlsaStream::lastError() {
    std::lock_guard lock(shared_.mutex);
    return shared_.lastError;
}

std::string AlsaStream::blockFailure() {
    std::lock_guard lock(shared_.mutex);
    return shared_.blockFailure;
}

} // namespace vantor
