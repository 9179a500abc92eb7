#include "pulse_playback.h"

#include <pulse/error.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantor {
namespace {

using Step = PlaybackDevice::Step;

// A sink may rightly take nothing for longer than the stall time: a virtual sink that rendered
// two seconds ahead before our stream joined it, a suspended sink waking up, a drain on a sink
// with a long latency. So while the server takes nothing, it is asked this often whether it is
// still there; only a server that stops answering stalls the block.
constexpr std::chrono::milliseconds kProbeAfter{500};

} // namespace

PulsePlayback::PulsePlayback(const PulseStream::Settings& settings,
                             std::shared_ptr<StreamNameRequest> name, WakeDescriptor& wake)
    : settings_(settings), name_(std::move(name)), wake_(wake),
      scratch_(std::size_t{chunkFrames()} * 2) {}

PulsePlayback::~PulsePlayback() {
    cancelOperations();
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_); // sent, not waited for
        pa_stream_unref(stream_);
    }
    if (wakeEvent_ != nullptr) {
        pa_mainloop_api* api = pa_mainloop_get_api(connection_.loop());
        api->io_free(wakeEvent_);
    }
}

std::uint32_t PulsePlayback::chunkFrames() const {
    return std::max(settings_.rate / 2, 1U);
}

void PulsePlayback::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
}

void PulsePlayback::OnStreamState(pa_stream* s, void* userdata) {
    auto& p = *static_cast<PulsePlayback*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        p.lost_ = true;
    }
}

// The server asks for sound: the write that follows the loop's turn gives it.
void PulsePlayback::OnWritable(pa_stream*, std::size_t, void* userdata) {
    const auto& p = *static_cast<PulsePlayback*>(userdata);
    if (p.settings_.hooks.dataRequested) {
        p.settings_.hooks.dataRequested();
    }
}

void PulsePlayback::OnDrained(pa_stream*, int success, void* userdata) {
    auto& p = *static_cast<PulsePlayback*>(userdata);
    if (p.drainOperation_ != nullptr) {
        pa_operation_unref(p.drainOperation_);
        p.drainOperation_ = nullptr;
    }
    p.drained_ = success != 0;
}

void PulsePlayback::OnProbe(pa_stream*, int success, void* userdata) {
    auto& p = *static_cast<PulsePlayback*>(userdata);
    if (p.probeOperation_ != nullptr) {
        pa_operation_unref(p.probeOperation_);
        p.probeOperation_ = nullptr;
    }
    p.serverAnswered_ = p.serverAnswered_ || success != 0;
}

bool PulsePlayback::begin(DeviceFailure&) {
    cancelOperations();
    jobWritten_ = 0;
    olderLevelQueued_ = false; // the server holds nothing of an earlier block
    drained_.reset();
    timingAnswered_ = false;
    serverAnswered_ = false;
    return true;
}

// Takes as much as the server asks for; without a request, runs the main loop until one comes.
Step PulsePlayback::room(std::uint32_t& frames, const BlockWait& wait, DeviceFailure& failure) {
    if (const Step served = serve(wait, failure); served != Step::Ready) {
        return served;
    }
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) {
        lost_ = true;
        return Step::Again;
    }
    if (writable >= 4) {
        frames = static_cast<std::uint32_t>(std::min<std::size_t>(frames, writable / 4));
        return Step::Ready;
    }
    return turn(wait, failure);
}

Step PulsePlayback::write(const std::int16_t* frames, std::uint32_t count, const BlockWait& wait,
                          std::uint32_t& written, DeviceFailure& failure) {
    // A write at a new level leaves what is queued before it at the old one, even when the
    // level changed just before the server asked for this write.
    const DWORD volume = wait.block.writtenLevel();
    olderLevelQueued_ = olderLevelQueued_ || (jobWritten_ > 0 && volume != writtenVolume_);
    writtenVolume_ = volume;
    if (pa_stream_write(stream_, frames, static_cast<std::size_t>(count) * 4, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
        fail(failure, -ENODEV, "writing");
        return Step::Fail;
    }
    jobWritten_ += count;
    written = count;
    return Step::Ready;
}

// Everything is queued: the block is done once the server has played it. A block of no frames
// ends at once.
Outcome PulsePlayback::playOut(const BlockWait& wait, DeviceFailure& failure) {
    if (jobWritten_ == 0) {
        return Outcome::Played;
    }
    drainOperation_ = pa_stream_drain(stream_, &OnDrained, this);
    if (drainOperation_ == nullptr) {
        fail(failure, -ENODEV, "draining");
        return Outcome::Failed;
    }
    for (;;) {
        iterate(microsUntilDue(wait.stall));
        if (drained_) {
            if (*drained_) {
                return Outcome::Played;
            }
            fail(failure, -ENODEV, "draining");
            return Outcome::Failed;
        }
        const Step served = serve(wait, failure);
        if (served != Step::Ready) {
            return served == Step::Stop ? Outcome::Stopped : Outcome::Failed;
        }
    }
}

// A stopped block's queued sound is dropped: it falls silent within the sink's current period.
void PulsePlayback::drop(Outcome outcome, DeviceFailure& failure) {
    cancelOperations();
    if (outcome != Outcome::Stopped || lost_) {
        return;
    }
    if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr)) {
        pa_operation_unref(flush);
    } else {
        fail(failure, -ENODEV, "dropping the queued sound");
    }
}

// Between blocks the main loop runs on, so that the server's requests, a lost stream and a new
// name are seen; a lost stream leaves the thread to sleep on its own.
bool PulsePlayback::idle() {
    if (lost_) {
        return false;
    }
    nameStream();
    iterate(-1);
    return true;
}

Step PulsePlayback::serve(const BlockWait& wait, DeviceFailure& failure) {
    nameStream();
    if (wait.stopped()) {
        return Step::Stop;
    }
    if (lost_) {
        const int code = pa_context_errno(connection_.context());
        failure.code = -ENODEV;
        failure.detail =
            std::string("playing: ") + pa_strerror(code != PA_OK ? code : PA_ERR_KILLED);
        return Step::Fail;
    }
    if (std::exchange(serverAnswered_, false)) {
        wait.stall.answered(); // it is there, whatever its sink does
    }
    if (std::exchange(timingAnswered_, false) && !rewriteQueued(wait.block, failure)) {
        return Step::Fail;
    }
    if (timingOperation_ == nullptr && jobWritten_ > 0 &&
        (olderLevelQueued_ || wait.block.level() != writtenVolume_)) {
        // Where the server reads now, to rewrite what lies queued behind it.
        timingOperation_ = pa_stream_update_timing_info(stream_, &OnTiming, this);
    }
    probeIfQuiet(wait.stall);
    if (wait.stall.stalled()) {
        failure.code = -ETIMEDOUT;
        failure.detail = "playing: the sound server " + StallText();
        return Step::Fail;
    }
    return Step::Ready;
}

Step PulsePlayback::turn(const BlockWait& wait, DeviceFailure& failure) {
    iterate(microsUntilDue(wait.stall));
    const Step served = serve(wait, failure);
    return served == Step::Ready ? Step::Again : served;
}

void PulsePlayback::iterate(int timeoutMicros) {
    pa_mainloop* own = connection_.loop();
    if (pa_mainloop_prepare(own, timeoutMicros) < 0 || pa_mainloop_poll(own) < 0 ||
        pa_mainloop_dispatch(own) < 0) {
        lost_ = true;
    }
}

// While a block is in play the thread wakes by itself only when the server is to be asked
// whether it is there, or a stall could be due.
int PulsePlayback::microsUntilDue(const StallClock& stall) const {
    const std::chrono::milliseconds quiet = kStallTime - stall.untilStall();
    const std::chrono::microseconds left = probeOperation_ == nullptr && quiet < kProbeAfter
                                               ? kProbeAfter - quiet + std::chrono::milliseconds(1)
                                               : stall.untilStall() + std::chrono::milliseconds(1);
    return static_cast<int>(left.count());
}

void PulsePlayback::probeIfQuiet(const StallClock& stall) {
    if (probeOperation_ != nullptr || lost_ || kStallTime - stall.untilStall() < kProbeAfter) {
        return;
    }
    probeOperation_ = pa_stream_update_timing_info(stream_, &OnProbe, this);
}

// The desktop's volume control shows the stream by the name its caller gave it. Sent, not
// waited for: the server takes it in its own time.
void PulsePlayback::nameStream() {
    std::string name;
    {
        std::lock_guard lock(name_->mutex);
        if (!name_->wanted || *name_->wanted == streamName_) {
            return;
        }
        name = *name_->wanted;
    }
    if (lost_) {
        return;
    }
    if (pa_operation* renamed = pa_stream_set_name(stream_, name.c_str(), nullptr, nullptr)) {
        pa_operation_unref(renamed);
        streamName_ = name;
    }
}

void PulsePlayback::fail(DeviceFailure& failure, int code, const std::string& step) const {
    failure.code = code;
    failure.detail = step + ": " + pa_strerror(pa_context_errno(connection_.context()));
}

void PulsePlayback::cancelOperations() {
    CancelOperation(timingOperation_);
    CancelOperation(drainOperation_);
    CancelOperation(probeOperation_);
}

} // namespace vantor
