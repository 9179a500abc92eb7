// A volume change heard at once although half a second is queued: the queued frames are written
// again at the new level over what the server holds.
#include "pulse_playback.h"

#include <pulse/error.h>

#include <algorithm>
#include <cerrno>

namespace vantor {
namespace {

// How far past the read index of a fresh timing update the rewrite starts: the server reads on
// while the rewrite travels to it (pipewire-pulse takes about a graph cycle).
constexpr unsigned kRewriteMarginMillis = 30;

} // namespace

// The answer is taken at the device's next turn, where the block is at hand.
void PulsePlayback::OnTiming(pa_stream*, int success, void* userdata) {
    auto& p = *static_cast<PulsePlayback*>(userdata);
    if (p.timingOperation_ != nullptr) {
        pa_operation_unref(p.timingOperation_);
        p.timingOperation_ = nullptr;
    }
    p.timingAnswered_ = success != 0;
}

// Writes the queued frames from a margin past the read index on again at the present level.
// Without a usable timing update the queued frames keep their level and play out. False when a
// write failed.
bool PulsePlayback::rewriteQueued(const PlayingBlock& block, DeviceFailure& failure) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt || timing->write_index_corrupt) {
        return true;
    }
    const std::int64_t margin =
        static_cast<std::int64_t>(settings_.rate) * 4 * kRewriteMarginMillis / 1000;
    const std::int64_t end = timing->write_index;
    const std::int64_t from = std::max<std::int64_t>(timing->read_index + margin, 0) / 4 * 4;
    const DWORD volume = block.level();
    if (from >= end) {
        // What is queued plays within the margin: nothing is left to rewrite.
        writtenVolume_ = volume;
        olderLevelQueued_ = false;
        return true;
    }
    if ((end - from) % 4 != 0) {
        return true;
    }
    const auto frames = static_cast<std::uint64_t>(
        std::min<std::int64_t>((end - from) / 4, static_cast<std::int64_t>(jobWritten_)));
    return rewrite(block, frames, end, volume, failure);
}

// Writes the last `frames` frames written again at `volume`, ending at the write index `end`.
bool PulsePlayback::rewrite(const PlayingBlock& block, std::uint64_t frames, std::int64_t end,
                            DWORD volume, DeviceFailure& failure) {
    // The block's position that stands at the first frame rewritten.
    const std::uint64_t position = jobWritten_ - frames;
    std::int64_t offset = end - static_cast<std::int64_t>(frames) * 4;
    pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
    for (std::uint64_t done = 0; done < frames;) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, scratch_.size() / 2));
        if (!block.copyAt(position + done, scratch_.data(), count, volume)) {
            return true; // the block is no longer in play: its stop is seen next
        }
        if (pa_stream_write(stream_, scratch_.data(), static_cast<std::size_t>(count) * 4, nullptr,
                            offset, seek) < 0) {
            fail(failure, -ENODEV, "rewriting");
            return false;
        }
        done += count;
        offset = 0;
        seek = PA_SEEK_RELATIVE; // the write index now follows the rewritten frames
    }
    // All that is queued past the margin is at this level now; if the level has moved on since,
    // the next turn of the loop rewrites again.
    writtenVolume_ = volume;
    olderLevelQueued_ = false;
    return true;
}

} // namespace vantor
