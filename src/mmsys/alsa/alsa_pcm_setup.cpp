/*
 * Opens a PCM without blocking and brings it to a state where a stream thread can use it. OpenPcm
 * runs three steps in a fixed order: the hardware parameters, whose resulting sizes go into
 * PcmSetup; the software thresholds, which are computed from those sizes; and the poll
 * descriptors. Each step turns an ALSA failure into a result code plus a text, and the first
 * failure ends the sequence. Until all have succeeded a guard owns the handle, so an early return
 * closes it.
 */
#include "alsa_pcm_setup.h"

#include "alsa_error.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantor {
namespace {

// Takes ALSA's negative code. EAGAIN counts as busy because the open is non-blocking; the
// connection and I/O errors are grouped as a driver that is not there.
MMRESULT MapOpenError(int error) {
    switch (-error) {
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_BADDEVICEID;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case EHOSTDOWN:
    case EIO:
    case EPIPE:
        return MMSYSERR_NODRIVER;
    default:
        return MMSYSERR_ERROR;
    }
}

// A format step refused by the device is a format the device cannot play.
MMRESULT MapFormatError(int error) {
    return error == -EINVAL ? WAVERR_BADFORMAT : MapOpenError(error);
}

struct PcmCloser {
    snd_pcm_t* pcm = nullptr;
    ~PcmCloser() {
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
    }
    // Hands the handle over and leaves null behind, so the destructor then closes nothing.
    snd_pcm_t* release() { return std::exchange(pcm, nullptr); }
};

struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    // A failed allocation leaves `params` null, which the users of this type check before going
    // on.
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
};

struct SwParams {
    snd_pcm_sw_params_t* params = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&params); }
    ~SwParams() { snd_pcm_sw_params_free(params); }
};

MMRESULT Failed(std::string& alsaError, const char* step, int error, MMRESULT result) {
    alsaError = StepError(step, error);
    return result;
}

// The format, then the buffer and period sizes, applied; the sizes the device chose come back.
MMRESULT ConfigureHardware(snd_pcm_t* pcm, const PcmShape& shape, unsigned rate, PcmSetup& setup,
                           std::string& alsaError) {
    HwParams hw;
    if (hw.params == nullptr) {
        return MMSYSERR_NOMEM;
    }
    // Starts from everything the device supports; each set call below narrows that range, and
    // nothing reaches the device until snd_pcm_hw_params.
    int err = snd_pcm_hw_params_any(pcm, hw.params);
    if (err < 0) {
        return Failed(alsaError, "reading the device's formats", err, MapOpenError(err));
    }
    // The chain stops at the first refusal with its code in `err`. The final 0 asks for exactly
    // `rate`, not a neighbouring one. Any refusal here is reported as a bad format, whatever its
    // code.
    if ((err = snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw.params, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw.params, 2)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, hw.params, rate, 0)) < 0) {
        return Failed(alsaError, "setting 16-bit stereo at the sample rate", err, WAVERR_BADFORMAT);
    }
    unsigned bufferMicros = shape.bufferMicros;
    unsigned periodMicros = shape.periodMicros;
    // Both times are requests that ALSA overwrites with the nearest it can do. The buffer is
    // settled first, so the period is chosen from what still fits it.
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw.params, &bufferMicros, nullptr)) <
            0 ||
        (err = snd_pcm_hw_params_set_period_time_near(pcm, hw.params, &periodMicros, nullptr)) <
            0) {
        return Failed(alsaError, "setting the buffer size", err, MapFormatError(err));
    }
    if ((err = snd_pcm_hw_params(pcm, hw.params)) < 0) {
        return Failed(alsaError, "applying the format", err, MapFormatError(err));
    }
    // Read back in frames, since the device may have chosen other sizes. If it grants the playback
    // shape exactly at 48000 Hz, 150000 µs give 7200 buffer frames and 50000 µs give 2400 period
    // frames.
    if ((err = snd_pcm_hw_params_get_period_size(hw.params, &setup.periodFrames, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_get_buffer_size(hw.params, &setup.bufferFrames)) < 0) {
        return Failed(alsaError, "reading the buffer size", err, MMSYSERR_ERROR);
    }
    return MMSYSERR_NOERROR;
}

// Start once the buffer is full; wake the thread when a period's room (or a period's frames) is
// there.
MMRESULT ConfigureSoftware(snd_pcm_t* pcm, const PcmSetup& setup, std::string& alsaError) {
    SwParams sw;
    if (sw.params == nullptr) {
        return MMSYSERR_NOMEM;
    }
    int err = 0;
    // Loads the current values first so that settings not named here keep them. With 7200 and 2400
    // frames, playback starts by itself once 7200 are queued, and a wait ends when 2400 are free.
    if ((err = snd_pcm_sw_params_current(pcm, sw.params)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm, sw.params, setup.bufferFrames)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(pcm, sw.params, setup.periodFrames)) < 0 ||
        (err = snd_pcm_sw_params(pcm, sw.params)) < 0) {
        return Failed(alsaError, "setting the start and wake-up thresholds", err,
                      MapOpenError(err));
    }
    return MMSYSERR_NOERROR;
}

// The thread waits on these for room in the buffer (or for frames); without them it could only
// time out.
MMRESULT ReadPollDescriptors(snd_pcm_t* pcm, PcmSetup& setup, std::string& alsaError) {
    const int count = snd_pcm_poll_descriptors_count(pcm);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)));
    const int filled =
        count > 0 ? snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count)) : count;
    // A count of zero carries no ALSA error, so -EINVAL stands in to give the text something to
    // say; a negative count or result is passed on as it is.
    if (filled <= 0) {
        return Failed(alsaError, "reading the poll descriptors", filled < 0 ? filled : -EINVAL,
                      MMSYSERR_ERROR);
    }
    // ALSA may fill fewer entries than it counted; the unfilled ones must not be polled.
    fds.resize(static_cast<std::size_t>(filled));
    setup.pollFds = std::move(fds);
    return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT OpenPcm(const std::string& pcmName, const PcmShape& shape, unsigned rate, PcmSetup& setup,
                 std::string& alsaError) {
    PcmCloser device;
    // Non-blocking mode outlasts the open: later writes and drains on this handle can return
    // -EAGAIN, which the playback code handles.
    const int err = snd_pcm_open(&device.pcm, pcmName.c_str(), shape.stream, SND_PCM_NONBLOCK);
    if (err < 0) {
        // Nothing was opened, so the guard must not try to close it.
        device.pcm = nullptr;
        alsaError = "opening " + pcmName + ": " + snd_strerror(err);
        return MapOpenError(err);
    }
    MMRESULT result = ConfigureHardware(device.pcm, shape, rate, setup, alsaError);
    if (result == MMSYSERR_NOERROR) {
        result = ConfigureSoftware(device.pcm, setup, alsaError);
    }
    if (result == MMSYSERR_NOERROR) {
        result = ReadPollDescriptors(device.pcm, setup, alsaError);
    }
    if (result == MMSYSERR_NOERROR) {
        // Set last, so after a failure `setup.pcm` is untouched even though the sizes may already
        // be filled in.
        setup.pcm = device.release();
    }
    return result;
}

} // namespace vantor
