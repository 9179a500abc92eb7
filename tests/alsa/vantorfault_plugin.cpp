// A test-only ALSA output that fails on purpose, so the audio layer's error paths run against
// real ALSA. Configured as `type vantorfault` with
//   mode "busy"       opening fails with EBUSY, as for a device another program holds;
//   mode "writefail"  opens, takes hw and sw params and starts like a device that plays each
//                     frame at once, then refuses every transfer with EIO once `frames` frames
//                     (default 0) have passed since it was opened;
//   mode "nopoll"     like "writefail", but cannot give the descriptors to wait on (EIO).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct FaultPcm {
    snd_pcm_ioplug_t io{};
    snd_pcm_ioplug_callback_t callbacks{};
    snd_pcm_uframes_t framesBeforeFailure = 0;
    snd_pcm_uframes_t framesPassed = 0;
};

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
// caught up with the application; before the start nothing moves.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    const bool moving = io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_DRAINING;
    const snd_pcm_uframes_t position = moving ? io->appl_ptr : io->hw_ptr;
    return static_cast<snd_pcm_sframes_t>(position);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
    FaultPcm& pcm = Of(io);
    if (pcm.framesPassed >= pcm.framesBeforeFailure) {
        return -EIO;
    }
    const snd_pcm_uframes_t taken = size < pcm.framesBeforeFailure - pcm.framesPassed
                                        ? size
                                        : pcm.framesBeforeFailure - pcm.framesPassed;
    pcm.framesPassed += taken;
    return static_cast<snd_pcm_sframes_t>(taken);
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
        SNDERR("vantorfault: bad field %s", id);
        return -EINVAL;
    }
    if (fault == nullptr || stream != SND_PCM_STREAM_PLAYBACK) {
        SNDERR("vantorfault: a playback PCM with a mode");
        return -EINVAL;
    }
    if (std::strcmp(fault, "busy") == 0) {
        return -EBUSY;
    }
    const bool noPoll = std::strcmp(fault, "nopoll") == 0;
    if (std::strcmp(fault, "writefail") != 0 && !noPoll) {
        SNDERR("vantorfault: unknown mode %s", fault);
        return -EINVAL;
    }

    auto* pcm = new (std::nothrow) FaultPcm;
    if (pcm == nullptr) {
        return -ENOMEM;
    }
    pcm->framesBeforeFailure = static_cast<snd_pcm_uframes_t>(frames);
    // Always writable, so a wait for room returns at once as on a device with room to spare.
    const int pollFd = eventfd(0, EFD_CLOEXEC);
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
    io.poll_events = POLLOUT;
    io.mmap_rw = 0;
    pcm->callbacks.start = Start;
    pcm->callbacks.stop = Stop;
    pcm->callbacks.pointer = Pointer;
    pcm->callbacks.transfer = Transfer;
    pcm->callbacks.close = Close;
    if (noPoll) {
        pcm->callbacks.poll_descriptors = NoPollDescriptors;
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
