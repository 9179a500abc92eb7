// A volume change heard at once although half a second is queued: the queued frames are written
// again at the new level over what the server holds.
#include "pulse_stream_engine.h"

#include <pulse/error.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vantor {
namespace {

// How far past the read index of a fresh timing update the rewrite starts: the server reads on
// while the rewrite travels to it (pipewire-pulse takes about a graph cycle).
constexpr unsigned kRewriteMarginMillis = 30;

// The frames of `job` from the one `position` frames into it on, across its loops.
BlockSource SourceFrom(const StreamJob& job, std::uint64_t position) {
    BlockSource source(job.data, std::max<std::uint32_t>(job.frames, 1), job.loops);
    for (std::uint64_t skip = position; skip > 0;) {
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(skip, std::numeric_limits<std::uint32_t>::max()));
        source.advance(step);
        skip -= step;
    }
    return source;
}

} // namespace

void PulseStream::Engine::OnTiming(pa_stream*, int success, void* userdata) {
    auto& e = *static_cast<Engine*>(userdata);
    if (e.timingOperation != nullptr) {
        pa_operation_unref(e.timingOperation);
        e.timingOperation = nullptr;
    }
    if (success != 0 && e.current.serial != 0 && !e.stopped(e.current) && !e.streamLost) {
        e.rewriteQueued();
    }
}

// Writes the queued frames from a margin past the read index on again at the present level.
// Without a usable timing update the queued frames keep their level and play out.
void PulseStream::Engine::rewriteQueued() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt) {
        return;
    }
    const std::int64_t margin =
        static_cast<std::int64_t>(settings.rate) * 4 * kRewriteMarginMillis / 1000;
    const std::int64_t end = timing->write_index;
    const std::int64_t from = std::max<std::int64_t>(timing->read_index + margin, 0) / 4 * 4;
    const DWORD volume = settings.volume->load(std::memory_order_relaxed);
    if (from >= end) {
        // What is queued plays within the margin: nothing is left to rewrite.
        writtenVolume = volume;
        olderLevelQueued = false;
        return;
    }
    if ((end - from) % 4 != 0) {
        return;
    }
    const auto frames = static_cast<std::uint64_t>(
        std::min<std::int64_t>((end - from) / 4, static_cast<std::int64_t>(jobWritten)));
    // The block's frames from the position that stands at `from`.
    BlockSource again = SourceFrom(current, jobWritten - frames);
    std::int64_t offset = end - static_cast<std::int64_t>(frames) * 4;
    pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
    for (std::uint64_t done = 0; done < frames;) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, scratch.size() / 2));
        {
            std::lock_guard lock(mutex);
            if (active.serial != current.serial || silent) {
                return;
            }
            again.copyTo(scratch.data(), count);
        }
        ApplyVolume(scratch.data(), count, volume);
        if (pa_stream_write(stream, scratch.data(), static_cast<std::size_t>(count) * 4, nullptr,
                            offset, seek) < 0) {
            failBlock(-ENODEV, std::string("rewriting: ") + pa_strerror(pa_context_errno(context)));
            return;
        }
        again.advance(count);
        done += count;
        offset = 0;
        seek = PA_SEEK_RELATIVE; // the write index now follows the rewritten frames
    }
    // All that is queued past the margin is at this level now; if the level has moved on since,
    // the next turn of the loop rewrites again.
    writtenVolume = volume;
    olderLevelQueued = false;
}

} // namespace vantor
