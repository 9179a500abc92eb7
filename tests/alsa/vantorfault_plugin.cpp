// A test-only ALSA device that fails on purpose, so the audio layer's error paths run against
// real ALSA. Configured as `type vantorfault` with
//   mode "busy"       opening fails with EBUSY, as for a device another program holds;
//   mode "writefail"  (output) opens, takes hw and sw params and starts like a device that plays
//                     each frame at once, then refuses every transfer with EIO once `frames`
//                     frames (default 0) have passed since it was opened;
//   mode "readfail"   (input) the same for recording: a buffer of silence at every read until
//                     `frames` frames have passed, then EIO, or ENODEV with `gone true` (a device
//                     unplugged);
//   mode "nopoll"     like "writefail", but cannot give the descriptors to wait on (EIO).
//   mode "paced"      plays (or records) in real time by the clock. Its descriptor is always
//                     ready, and only the demangled revents tell whether there is room (POLLOUT)
//                     or frames (POLLIN), by avail_min, so a wait that trusts poll alone spins.
//                     With `suspend N` it is suspended once after N frames have passed (POLLERR,
//                     transfers answer ESTRPIPE) until the application resumes it; with
//                     `eagain true` every other transfer answers EAGAIN. Recording, each frame
//                     holds the number of frames the clock has counted since the device opened
//                     (low half left, high half right), so frames lost or made up show; with
//                     `xrun N` the device overruns once after N frames.
// The test reads how often the plugin was asked for its position and its revents, and how often
// it was suspended and resumed, through vantorfault_counts().
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

struct FaultPcm {
    snd_pcm_ioplug_t io{};
    snd_pcm_ioplug_callback_t callbacks{};
    snd_pcm_uframes_t framesBeforeFailure = 0;
    snd_pcm_uframes_t framesPassed = 0;
    // paced
    snd_pcm_uframes_t availMin = 1;
    snd_pcm_uframes_t suspendAt = 0; // 0: never
    bool suspended = false;
    snd_pcm_uframes_t xrunAt = 0; // 0: never
    bool overran = false;
    int failure = -EIO;
    bool eagain = false;
    unsigned transfers = 0;
    snd_pcm_uframes_t base = 0; // position when the clock was last started
    Clock::time_point started{};
    Clock::time_point opened = Clock::now();
    std::uint64_t stampBase = 0; // recording: the clock's frame count when it was last started
};

// What the test reads: position queries, revents queries, suspends, resumes. A test plugin's
// own tally; the process that loads it is the test.
std::atomic<unsigned long> gCounts[4];

extern "C" __attribute__((visibility("default"))) void vantorfault_counts(unsigned long out[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = gCounts[i].load();
    }
}

FaultPcm& Of(snd_pcm_ioplug_t* io) {
    return *static_cast<FaultPcm*>(io->private_data);
}

int Start(snd_pcm_ioplug_t*) {
    return 0;
}
int Stop(snd_pcm_ioplug_t*) {
    return 0;
}

// Frames are played as they are handed over, so once started (or draining) the device has
// caught up with the application; before the start nothing moves. Recording, a whole buffer is
// there at once.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    const bool moving = io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_DRAINING;
    snd_pcm_uframes_t position = moving ? io->appl_ptr : io->hw_ptr;
    if (moving && io->stream == SND_PCM_STREAM_CAPTURE) {
        position += io->buffer_size;
    }
    return static_cast<snd_pcm_sframes_t>(position);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    FaultPcm& pcm = Of(io);
    if (pcm.framesPassed >= pcm.framesBeforeFailure) {
        return pcm.failure;
    }
    const snd_pcm_uframes_t taken = size < pcm.framesBeforeFailure - pcm.framesPassed
                                        ? size
                                        : pcm.framesBeforeFailure - pcm.framesPassed;
    pcm.framesPassed += taken;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        snd_pcm_areas_silence(areas, offset, io->channels, taken, io->format);
    }
    return static_cast<snd_pcm_sframes_t>(taken);
}

// The paced device's position: the clock since the start, never past what was written.
snd_pcm_uframes_t PacedPosition(snd_pcm_ioplug_t* io) {
    FaultPcm& pcm = Of(io);
    if (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING) {
        return io->hw_ptr;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - pcm.started).count();
    snd_pcm_uframes_t position = pcm.base + static_cast<snd_pcm_uframes_t>(seconds * io->rate);
    const bool capture = io->stream == SND_PCM_STREAM_CAPTURE;
    if (!capture && position > io->appl_ptr) {
        position = io->appl_ptr;
    }
    if (pcm.suspendAt != 0 && !pcm.suspended && position >= pcm.suspendAt) {
        pcm.suspended = true;
        ++gCounts[2];
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
        return io->hw_ptr;
    }
    // Recording, a buffer the application has not read in time is an overrun.
    const bool forced = pcm.xrunAt != 0 && !pcm.overran && position >= pcm.xrunAt;
    if (capture && (forced || position - io->appl_ptr > io->buffer_size)) {
        pcm.overran = pcm.overran || forced;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        return io->hw_ptr;
    }
    return position;
}

int PacedStart(snd_pcm_ioplug_t* io) {
    FaultPcm& pcm = Of(io);
    pcm.base = io->hw_ptr;
    pcm.started = Clock::now();
    const double seconds = std::chrono::duration<double>(pcm.started - pcm.opened).count();
    pcm.stampBase = static_cast<std::uint64_t>(seconds * io->rate);
    return 0;
}

snd_pcm_sframes_t PacedPointer(snd_pcm_ioplug_t* io) {
    ++gCounts[0];
    return static_cast<snd_pcm_sframes_t>(PacedPosition(io));
}

// Recording: each frame's count on the clock, 16 bits to a channel.
void StampFrames(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                 snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    const FaultPcm& pcm = Of(io);
    const std::uint64_t first = pcm.stampBase + (io->appl_ptr - pcm.base);
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const auto stamp = static_cast<std::uint32_t>(first + i);
        for (unsigned channel = 0; channel < io->channels && channel < 2; ++channel) {
            const snd_pcm_channel_area_t& area = areas[channel];
            const std::size_t bit = area.first + (offset + i) * area.step;
            const std::uint16_t half = channel == 0 ? stamp & 0xFFFF : stamp >> 16;
            std::memcpy(static_cast<char*>(area.addr) + bit / 8, &half, sizeof half);
        }
    }
}

snd_pcm_sframes_t PacedTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    FaultPcm& pcm = Of(io);
    if (pcm.eagain && ++pcm.transfers % 2 == 0) {
        return -EAGAIN;
    }
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        StampFrames(io, areas, offset, size);
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

int PacedPollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned, unsigned short* revents) {
    ++gCounts[1];
    auto failed = [io] {
        return io->state == SND_PCM_STATE_SUSPENDED || io->state == SND_PCM_STATE_XRUN;
    };
    if (failed()) {
        *revents = POLLERR;
        return 0;
    }
    const snd_pcm_uframes_t position = PacedPosition(io);
    if (failed()) {
        *revents = POLLERR;
        return 0;
    }
    const snd_pcm_sframes_t avail = snd_pcm_ioplug_avail(io, position, io->appl_ptr);
    const unsigned short ready = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
    *revents = avail >= static_cast<snd_pcm_sframes_t>(Of(io).availMin) ? ready : 0;
    return 0;
}

int PacedSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    snd_pcm_uframes_t availMin = 1;
    const int err = snd_pcm_sw_params_get_avail_min(params, &availMin);
    Of(io).availMin = availMin;
    return err < 0 ? err : 0;
}

// Back from the suspend: the clock goes on from where the device stopped.
int PacedResume(snd_pcm_ioplug_t* io) {
    ++gCounts[3];
    PacedStart(io);
    return snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
}

int NoPollDescriptors(snd_pcm_ioplug_t*, struct pollfd*, unsigned) {
    return -EIO;
}

int Close(snd_pcm_ioplug_t* io) {
    FaultPcm* pcm = &Of(io);
    close(io->poll_fd);
    delete pcm;
    return 0;
}

int SetHardwareLimits(snd_pcm_ioplug_t* io) {
    const unsigned accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    int err = 0;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 << 20)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        return err;
    }
    return 0;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(vantorfault) {
    const char* fault = nullptr;
    long frames = 0;
    long suspendAt = 0;
    long xrunAt = 0;
    int eagain = 0;
    int gone = 0;
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) {
            continue;
        }
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
            std::strcmp(id, "hint") == 0) {
            continue;
        }
        if (std::strcmp(id, "mode") == 0 && snd_config_get_string(node, &fault) >= 0) {
            continue;
        }
        if (std::strcmp(id, "frames") == 0 && snd_config_get_integer(node, &frames) >= 0 &&
            frames >= 0) {
            continue;
        }
        if (std::strcmp(id, "suspend") == 0 && snd_config_get_integer(node, &suspendAt) >= 0 &&
            suspendAt >= 0) {
            continue;
        }
        if (std::strcmp(id, "xrun") == 0 && snd_config_get_integer(node, &xrunAt) >= 0 &&
            xrunAt >= 0) {
            continue;
        }
        if (std::strcmp(id, "eagain") == 0 && (eagain = snd_config_get_bool(node)) >= 0) {
            continue;
        }
        if (std::strcmp(id, "gone") == 0 && (gone = snd_config_get_bool(node)) >= 0) {
            continue;
        }
        SNDERR("vantorfault: bad field %s", id);
        return -EINVAL;
    }
    if (fault == nullptr) {
        SNDERR("vantorfault: a PCM with a mode");
        return -EINVAL;
    }
    if (std::strcmp(fault, "busy") == 0) {
        return -EBUSY;
    }
    const bool capture = stream == SND_PCM_STREAM_CAPTURE;
    const bool failing = std::strcmp(fault, capture ? "readfail" : "writefail") == 0;
    const bool noPoll = std::strcmp(fault, "nopoll") == 0;
    const bool paced = std::strcmp(fault, "paced") == 0;
    if (!failing && !noPoll && !paced) {
        SNDERR("vantorfault: mode %s is not for this direction", fault);
        return -EINVAL;
    }

    auto* pcm = new (std::nothrow) FaultPcm;
    if (pcm == nullptr) {
        return -ENOMEM;
    }
    pcm->framesBeforeFailure = static_cast<snd_pcm_uframes_t>(frames);
    pcm->suspendAt = static_cast<snd_pcm_uframes_t>(suspendAt);
    pcm->xrunAt = static_cast<snd_pcm_uframes_t>(xrunAt);
    pcm->eagain = eagain > 0;
    pcm->failure = gone > 0 ? -ENODEV : -EIO;
    // Always writable (and, paced or recording, always readable too), so a wait for room or for
    // frames returns at once as on a device with plenty of either.
    const int pollFd = eventfd(paced || capture ? 1 : 0, EFD_CLOEXEC);
    if (pollFd < 0) {
        const int err = -errno;
        delete pcm;
        return err;
    }
    snd_pcm_ioplug_t& io = pcm->io;
    io.version = SND_PCM_IOPLUG_VERSION;
    io.name = "Vantor fault injection";
    io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    io.poll_fd = pollFd;
    io.poll_events = paced || capture ? POLLIN : POLLOUT;
    io.mmap_rw = 0;
    pcm->callbacks.start = Start;
    pcm->callbacks.stop = Stop;
    pcm->callbacks.pointer = Pointer;
    pcm->callbacks.transfer = Transfer;
    pcm->callbacks.close = Close;
    if (noPoll) {
        pcm->callbacks.poll_descriptors = NoPollDescriptors;
    }
    if (paced) {
        pcm->callbacks.start = PacedStart;
        pcm->callbacks.pointer = PacedPointer;
        pcm->callbacks.transfer = PacedTransfer;
        pcm->callbacks.poll_revents = PacedPollRevents;
        pcm->callbacks.sw_params = PacedSwParams;
        pcm->callbacks.resume = PacedResume;
    }
    io.callback = &pcm->callbacks;
    io.private_data = pcm;
    int err = snd_pcm_ioplug_create(&io, name, stream, mode);
    if (err < 0) {
        close(pollFd);
        delete pcm;
        return err;
    }
    if ((err = SetHardwareLimits(&io)) < 0) {
        snd_pcm_ioplug_delete(&io); // closes through Close
        return err;
    }
    *pcmp = io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(vantorfault)
}
