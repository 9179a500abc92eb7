#include "playback_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace vantor {

void PlaybackThread::main() {
    std::string detail;
    MMRESULT result = MMSYSERR_NOMEM;
    try {
        // A sound server that does not answer holds this thread, not the caller.
        result = opener_(shared_.wakeDescriptor, device_, detail);
        if (result == MMSYSERR_NOERROR) {
            scratch_.resize(std::size_t{device_->chunkFrames()} * 2);
        }
    } catch (const std::bad_alloc&) {
        result = MMSYSERR_NOMEM;
        detail = "setting up the playback thread failed";
    }
    if (result != MMSYSERR_NOERROR) {
        device_.reset();
        shared_.markExited(); // before the report: the caller's failed open then joins at once
    }
    openHandshake_.report(result, detail);
    if (result == MMSYSERR_NOERROR) {
        run(); // leaves at once, closing the device, if the caller stopped waiting for the open
    }
}

std::optional<StreamJob> PlaybackThread::nextBlock() {
    for (;;) {
        if (shared_.exitAsked()) {
            return std::nullopt;
        }
        if (std::optional<StreamJob> job = shared_.takePending()) {
            return job;
        }
        if (!device_->idle()) {
            return shared_.waitForPending();
        }
    }
}

void PlaybackThread::run() {
    while (const std::optional<StreamJob> job = nextBlock()) {
        endBlock(*job, playBlock(*job));
    }
    device_.reset(); // may wait on a sound server; nobody waits for it past a bound
    shared_.markExited();
}

void PlaybackThread::endBlock(const StreamJob& job, Outcome outcome) {
    DeviceFailure failure;
    if (outcome == Outcome::Failed) {
        // The block is told to have ended before the drop, which a sound server that has
        // stopped answering holds for as long as its client library waits.
        shared_.finish(job, outcome);
        device_->drop(outcome, failure);
        return;
    }
    if (outcome == Outcome::Stopped) {
        device_->drop(outcome, failure);
        report(failure);
    }
    shared_.finish(job, outcome);
}

void PlaybackThread::report(DeviceFailure& failure) {
    if (failure.code != 0) {
        shared_.fail(failure.code, std::move(failure.detail));
    }
}

Outcome PlaybackThread::playBlock(const StreamJob& job) {
    DeviceFailure failure;
    if (!device_->begin(failure)) {
        report(failure);
        return Outcome::Failed;
    }
    Cursor cursor{BlockSource(job.data, job.frames, job.loops), StallClock(),
                  StopCheck{&shared_.stopThrough, job.serial}, Replay(*this, job)};
    while (cursor.source.remaining() > 0) {
        if (cursor.stopped()) {
            return Outcome::Stopped;
        }
        if (cursor.stall.stalled()) {
            shared_.fail(-ETIMEDOUT,
                         std::string("writing to the device: ") + std::strerror(ETIMEDOUT));
            return Outcome::Failed;
        }
        const PlaybackDevice::Step step = writeStep(job, cursor);
        if (step == PlaybackDevice::Step::Stop || step == PlaybackDevice::Step::Fail) {
            return step == PlaybackDevice::Step::Stop ? Outcome::Stopped : Outcome::Failed;
        }
    }
    const Outcome outcome = device_->playOut(cursor.wait(), failure);
    report(failure);
    return outcome;
}

// One pass of the write loop: a chunk of at most the device's size written, or a wait for room.
PlaybackDevice::Step PlaybackThread::writeStep(const StreamJob& job, Cursor& cursor) {
    using Step = PlaybackDevice::Step;
    auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(device_->chunkFrames(), cursor.source.remaining()));
    DeviceFailure failure;
    Step step = device_->room(wanted, cursor.wait(), failure);
    if (step == Step::Ready) {
        if (!fill(job, cursor, wanted)) {
            return Step::Stop;
        }
        std::uint32_t written = 0;
        step = device_->write(scratch_.data(), wanted, cursor.wait(), written, failure);
        if (step == Step::Ready) {
            cursor.stall.progressed();
            cursor.source.advance(written);
            shared_.framesWritten.fetch_add(written, std::memory_order_release);
        }
    }
    report(failure);
    return step;
}

bool PlaybackThread::fill(const StreamJob& job, Cursor& cursor, std::uint32_t frames) {
    const DWORD volume = volume_->load(std::memory_order_relaxed);
    {
        // The block belongs to the caller only while it is in play here.
        std::lock_guard lock(shared_.mutex);
        if (shared_.active.serial != job.serial || shared_.silent) {
            return false;
        }
        cursor.source.copyTo(scratch_.data(), frames);
    }
    ApplyVolume(scratch_.data(), frames, volume);
    cursor.replay.written = volume;
    return true;
}

DWORD PlaybackThread::Replay::level() const {
    return thread_.volume_->load(std::memory_order_relaxed);
}

bool PlaybackThread::Replay::copyAt(std::uint64_t position, std::int16_t* out, std::uint32_t count,
                                    DWORD level) const {
    BlockSource source(job_.data, std::max<std::uint32_t>(job_.frames, 1), job_.loops);
    for (std::uint64_t skip = position; skip > 0;) {
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(skip, std::numeric_limits<std::uint32_t>::max()));
        source.advance(step);
        skip -= step;
    }
    {
        BlockHandOver& shared = thread_.shared_;
        std::lock_guard lock(shared.mutex);
        if (shared.active.serial != job_.serial || shared.silent) {
            return false;
        }
        source.copyTo(out, count);
    }
    ApplyVolume(out, count, level);
    return true;
}

} // namespace vantor
