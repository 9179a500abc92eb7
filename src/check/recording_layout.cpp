/*
 * Settles the recording format in two steps: the layout the input reports for itself, then a query
 * whether the input opens in it. A refusal at either step ends in stereo at the tone's rate, so
 * the caller gets a layout to try instead of an error.
 */
#include "recording_layout.h"

namespace vantor::check {
namespace {

RecordingLayout StereoAt(int32_t rate) {
    return RecordingLayout{false, rate, {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight}};
}

RecordingLayout LayoutOfInput(AudioServices& services, UINT input, int32_t toneRate) {
    WAVELAYOUT own{};
    // The channel count bounds the copy out of `positions` below, so it is checked before use.
    if (services.waveInGetLayout(input, &own, sizeof own) != MMSYSERR_NOERROR ||
        own.nChannels == 0 || own.nChannels > MAXLAYOUTCHANNELS) {
        return StereoAt(toneRate);
    }
    RecordingLayout layout;
    layout.known = true;
    layout.sampleRate =
        own.nSamplesPerSec > 0 ? static_cast<int32_t>(own.nSamplesPerSec) : toneRate;
    layout.positions.assign(own.positions, own.positions + own.nChannels);
    return layout;
}

} // namespace

WAVEFORMATEX PcmFormat(const RecordingLayout& layout) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(layout.positions.size());
    format.nSamplesPerSec = static_cast<DWORD>(layout.sampleRate);
    format.wBitsPerSample = 16;
    // Two bytes per sample: stereo makes 4-byte frames, and at 44100 Hz 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(2 * format.nChannels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

RecordingLayout RecordingLayoutFor(AudioServices& services, UINT input, int32_t toneRate) {
    const RecordingLayout layout = LayoutOfInput(services, input, toneRate);
    const WAVEFORMATEX own = PcmFormat(layout);
    // The query opens no handle, so there is nothing to close. The stereo layout is returned
    // unqueried.
    if (layout.known && services.waveInOpen(nullptr, input, &own, nullptr, 0, WAVE_FORMAT_QUERY) !=
                            MMSYSERR_NOERROR) {
        return StereoAt(toneRate);
    }
    return layout;
}

} // namespace vantor::check
