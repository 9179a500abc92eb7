#include "alsa_player.h"

#include "alsa_error.h"
#include "stall_clock.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace vantor {
namespace {

// The shortest sleep after a wake-up that brought no room: a device whose descriptor stays
// ready without room (or that answers a write with EAGAIN) costs at most this many wake-ups.
constexpr int kMinPauseMillis = 5;
// While a drain runs in the background, how often its end is checked.
constexpr int kDrainCheckMillis = 10;

} // namespace

AlsaPlayer::~AlsaPlayer() {
    if (setup_.pcm != nullptr) {
        snd_pcm_close(setup_.pcm);
    }
}

int AlsaPlayer::millisFor(snd_pcm_uframes_t frames) const {
    return static_cast<int>(static_cast<long long>(frames) * 1000 / settings_.rate);
}

void AlsaPlayer::main() {
    std::string alsaError;
    MMRESULT result = MMSYSERR_NOMEM;
    try {
        // A sound server that does not answer holds this thread, not the caller.
        result = OpenPcm(settings_.pcmName, kPlaybackShape, settings_.rate, setup_, alsaError);
        if (result == MMSYSERR_NOERROR) {
            scratch_.resize(setup_.periodFrames * 2);
            waiter_.emplace(setup_.pcm, setup_.pollFds, shared_.wakeDescriptor);
        }
    } catch (const std::bad_alloc&) {
        result = MMSYSERR_NOMEM;
        alsaError = "setting up the playback thread failed";
    }
    if (result != MMSYSERR_NOERROR) {
        shared_.markExited(); // before the report: the caller's failed open then joins at once
    }
    openHandshake_.report(result, alsaError);
    if (result == MMSYSERR_NOERROR) {
        run(); // leaves at once, closing the PCM, if the caller stopped waiting for the open
    }
}

void AlsaPlayer::run() {
    while (const std::optional<StreamJob> job = shared_.waitForPending()) {
        endBlock(*job, playBlock(*job));
    }
    snd_pcm_close(setup_.pcm); // may wait on a sound server; nobody waits for it past a bound
    {
        std::lock_guard lock(shared_.mutex);
        setup_.pcm = nullptr;
    }
    shared_.markExited();
}

void AlsaPlayer::endBlock(const StreamJob& job, Outcome outcome) {
    if (outcome == Outcome::Failed) {
        // The block is told to have ended before the drop, which a sound server that has
        // stopped answering holds for as long as its client library waits.
        finish(job, outcome);
        snd_pcm_drop(setup_.pcm); // after a failure, that failure is what the block's error tells
        return;
    }
    if (outcome == Outcome::Stopped) {
        const int dropped = snd_pcm_drop(setup_.pcm);
        if (dropped < 0) {
            fail("dropping the buffered sound", dropped);
        }
    }
    finish(job, outcome);
}

void AlsaPlayer::finish(const StreamJob& job, Outcome outcome) {
    shared_.finish(job, outcome);
}

void AlsaPlayer::fail(const char* step, long error) {
    shared_.fail(static_cast<int>(error), StepError(step, error));
}

Outcome AlsaPlayer::playBlock(const StreamJob& job) {
    if (!prepareStream()) {
        return Outcome::Failed;
    }
    Cursor cursor{BlockSource(job.data, job.frames, job.loops), RoomPacing(),
                  Recovery(setup_.pcm, "writing to the device"), StallClock(), stopCheck(job)};
    while (cursor.source.remaining() > 0) {
        if (cursor.stopped()) {
            return Outcome::Stopped;
        }
        if (cursor.stall.stalled()) {
            fail("writing to the device", -ETIMEDOUT);
            return Outcome::Failed;
        }
        const Step step = writeStep(job, cursor);
        if (step != Step::Continue) {
            return step == Step::Stop ? Outcome::Stopped : Outcome::Failed;
        }
    }
    return playOut(cursor.stopped);
}

// One pass of the write loop: a chunk of at most a period written, or a wait for room.
AlsaPlayer::Step AlsaPlayer::writeStep(const StreamJob& job, Cursor& cursor) {
    const snd_pcm_uframes_t wanted =
        std::min<std::uint64_t>(setup_.periodFrames, cursor.source.remaining());
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(setup_.pcm);
    if (avail < 0) {
        return recover(cursor, avail);
    }
    cursor.pacing.sawRoom(avail);
    if (static_cast<snd_pcm_uframes_t>(avail) < wanted) {
        // Not started yet but no room for a whole chunk: start now rather than wait.
        if (!startIfPrepared()) {
            return Step::Fail;
        }
        return waitForRoom(cursor, cursor.pacing.beforeWait(wanted, avail));
    }
    cursor.pacing.roomUsed();
    return writeChunk(job, cursor, static_cast<std::uint32_t>(wanted));
}

// Never returns at once twice in a row without having slept: a wake-up without room, or room
// reported that is not there, is followed by a pause.
AlsaPlayer::Step AlsaPlayer::waitForRoom(Cursor& cursor, snd_pcm_uframes_t missing) {
    if (cursor.pacing.takeBrokenPromise()) {
        return pause(cursor.stopped, missing);
    }
    const WaitResult result = waiter_->wait(cursor.stopped);
    switch (result.wait) {
    case Wait::Room:
        cursor.pacing.roomReported();
        return Step::Continue;
    case Wait::NoRoom:
        return pause(cursor.stopped, missing);
    case Wait::Again:
        return Step::Continue;
    case Wait::Stop:
        return Step::Stop;
    case Wait::Recover:
        return recover(cursor, result.error);
    case Wait::Failed:
        break;
    }
    fail("waiting for the device", result.error);
    return Step::Fail;
}

AlsaPlayer::Step AlsaPlayer::writeChunk(const StreamJob& job, Cursor& cursor,
                                        std::uint32_t frames) {
    if (!fill(job, cursor.source, frames)) {
        return Step::Stop;
    }
    const snd_pcm_sframes_t written = snd_pcm_writei(setup_.pcm, scratch_.data(), frames);
    if (written == -EAGAIN) {
        return pause(cursor.stopped, frames);
    }
    if (written < 0) {
        return recover(cursor, written);
    }
    cursor.recovery.progressed();
    cursor.stall.progressed();
    const auto count = static_cast<std::uint32_t>(written);
    cursor.source.advance(count);
    shared_.framesWritten.fetch_add(count, std::memory_order_release);
    return Step::Continue;
}

AlsaPlayer::Step AlsaPlayer::recover(Cursor& cursor, long error) {
    // A wait for a suspended device ends at a stop, which the caller sees next.
    const ResumeWait wait{[&] { return cursor.stall.stalled(); },
                          [&](int millis) {
                              shared_.wakeDescriptor.sleep(millis);
                              return !cursor.stopped();
                          }};
    if (const auto failure = cursor.recovery.recover(error, wait)) {
        fail(failure->step, failure->error);
        return Step::Fail;
    }
    return Step::Continue;
}

// Sleeps as long as `frames` take to play (within bounds), or until a stop.
AlsaPlayer::Step AlsaPlayer::pause(StopCheck stopped, snd_pcm_uframes_t frames) {
    const int longest = std::max(millisFor(setup_.periodFrames), kMinPauseMillis);
    shared_.wakeDescriptor.sleep(std::clamp(millisFor(frames), kMinPauseMillis, longest));
    return stopped() ? Step::Stop : Step::Continue;
}

bool AlsaPlayer::fill(const StreamJob& job, const BlockSource& source, std::uint32_t frames) {
    const DWORD volume = settings_.volume->load(std::memory_order_relaxed);
    {
        // The block belongs to the caller only while it is in play here.
        std::lock_guard lock(shared_.mutex);
        if (shared_.active.serial != job.serial || shared_.silent) {
            return false;
        }
        source.copyTo(scratch_.data(), frames);
    }
    ApplyVolume(scratch_.data(), frames, volume);
    return true;
}

// Every frame is written: let the buffer play down to about one period while a stop can still
// cut it, then drain, so that the last frames are played in full and the device does not run
// dry (a sound server fills a dry stream with silence).
Outcome AlsaPlayer::playOut(StopCheck stopped) {
    if (!startIfPrepared()) {
        return Outcome::Failed;
    }
    // Sleep for as long as the buffer holds more than a period. The time is taken once from
    // ALSA's free space: a sound server's plugin may report its position late (pipewire-pulse
    // does), and its delay also counts the server's own latency.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(setup_.pcm);
    if (avail == -EPIPE) {
        return Outcome::Played; // ran dry: everything written has been played
    }
    if (avail < 0) {
        fail("playing out", avail);
        return Outcome::Failed;
    }
    const snd_pcm_uframes_t buffered =
        setup_.bufferFrames - std::min(setup_.bufferFrames, static_cast<snd_pcm_uframes_t>(avail));
    if (buffered > setup_.periodFrames) {
        shared_.wakeDescriptor.sleep(millisFor(buffered - setup_.periodFrames));
        if (stopped()) {
            return Outcome::Stopped;
        }
    }
    return drain(stopped);
}

// Some plugins drain in the background in non-blocking mode (-EAGAIN), others only return once
// the device has played the rest: about one period.
Outcome AlsaPlayer::drain(StopCheck stopped) {
    const int err = snd_pcm_drain(setup_.pcm);
    if (err == 0 || err == -EPIPE) {
        return Outcome::Played;
    }
    if (err != -EAGAIN) {
        fail("draining", err);
        return Outcome::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(millisFor(setup_.bufferFrames)) + kStallTime;
    for (;;) {
        shared_.wakeDescriptor.sleep(kDrainCheckMillis);
        if (stopped()) {
            return Outcome::Stopped;
        }
        snd_pcm_avail_update(setup_.pcm); // lets the device's position, and so the drain, move on
        if (const std::optional<Outcome> ended = drainState()) {
            return *ended;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            fail("draining", -ETIMEDOUT);
            return Outcome::Failed;
        }
    }
}

// How a background drain stands: nothing while it runs.
std::optional<Outcome> AlsaPlayer::drainState() {
    switch (snd_pcm_state(setup_.pcm)) {
    case SND_PCM_STATE_DRAINING:
        return std::nullopt;
    case SND_PCM_STATE_DISCONNECTED:
        fail("draining", -ENODEV);
        return Outcome::Failed;
    case SND_PCM_STATE_SUSPENDED:
        fail("draining", -ESTRPIPE);
        return Outcome::Failed;
    default:
        return Outcome::Played;
    }
}

bool AlsaPlayer::prepareStream() {
    const snd_pcm_state_t state = snd_pcm_state(setup_.pcm);
    if (state == SND_PCM_STATE_PREPARED) {
        return true;
    }
    if (state == SND_PCM_STATE_DISCONNECTED) {
        fail("preparing the device", -ENODEV);
        return false;
    }
    const int err = snd_pcm_prepare(setup_.pcm);
    if (err < 0) {
        fail("preparing the device", err);
        return false;
    }
    return true;
}

bool AlsaPlayer::startIfPrepared() {
    if (const auto failure = StartIfPrepared(setup_.pcm)) {
        fail(failure->step, failure->error);
        return false;
    }
    return true;
}

} // namespace vantor
