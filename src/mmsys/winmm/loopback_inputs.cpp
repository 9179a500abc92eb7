/*
 * Copies what an endpoint renders into buffers the caller has queued, and hands each back once it
 * is full. open files a record with its stream under a handle; addBuffer queues headers, and start
 * lets Frames fill them, oldest first, on the stream's thread. stop, reset and a lost endpoint
 * hand buffers back early through the same returnOldest. Each record's mutex guards what both
 * threads touch, while the map of records has no lock of its own. close is refused while buffers
 * are queued, so reset comes before it if some remain.
 */
#include "loopback_inputs.h"

#include "fixed_field.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace vantor {

// One open loopback. Its address is the handle that callers see. Frames arrive on the stream's
// thread; the queue, the position and the failure are kept under `mutex`, and a buffer's
// message is posted under it, so that a close that finds nothing queued comes after every
// MM_WIM_DATA.
struct LoopbackInputs::OpenInput {
    // Null when the caller asked for no window messages; buffers then come back by their flags
    // alone.
    MessageTarget* target = nullptr;
    std::size_t blockAlign = 0;

    std::mutex mutex;
    std::deque<WAVEHDR*> queued; // added and not yet returned, oldest first
    bool recording = false;
    DWORD frames = 0; // recorded into buffers since the open or the last reset
    std::string failure;

    // Last, so that it goes first: no frame arrives once it has gone.
    std::unique_ptr<wasapi::LoopbackStream> stream;

    HWAVEIN handle() { return reinterpret_cast<HWAVEIN>(this); }

    // Under `mutex`: the oldest buffer back to the caller.
    void returnOldest() {
        WAVEHDR* header = queued.front();
        queued.pop_front();
        // The flags change before the message goes, so its receiver finds the buffer done.
        // WHDR_PREPARED stays set, so addBuffer can take the header again as it is.
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (target != nullptr) {
            target->postInputMessage(MM_WIM_DATA, handle(), header);
        }
    }

    static void Frames(void* context, const std::int16_t* samples, std::size_t count) {
        auto* input = static_cast<OpenInput*>(context);
        const auto* bytes = reinterpret_cast<const char*>(samples);
        std::size_t left = count * input->blockAlign;
        std::lock_guard lock(input->mutex);
        // Frames that find no buffer queued, or come while not recording, are dropped and not
        // counted in the position.
        while (input->recording && left > 0 && !input->queued.empty()) {
            WAVEHDR* header = input->queued.front();
            // Whole frames only: a frame is never split across two buffers.
            const std::size_t room = (header->dwBufferLength - header->dwBytesRecorded) /
                                     input->blockAlign * input->blockAlign;
            const std::size_t taken = std::min(room, left);
            std::memcpy(header->lpData + header->dwBytesRecorded, bytes, taken);
            header->dwBytesRecorded += static_cast<DWORD>(taken);
            input->frames += static_cast<DWORD>(taken / input->blockAlign);
            bytes += taken;
            left -= taken;
            // Full means that no whole frame fits any more: with 4-byte frames a 10-byte buffer
            // takes 8 bytes and goes back, as 8 + 4 > 10.
            if (header->dwBytesRecorded + input->blockAlign > header->dwBufferLength) {
                input->returnOldest();
            }
        }
    }

    // The endpoint went away: the recording ends, and every buffer comes back.
    static void Failed(void* context) {
        auto* input = static_cast<OpenInput*>(context);
        std::lock_guard lock(input->mutex);
        input->failure = "The audio device went away or its sound server stopped.";
        input->recording = false;
        while (!input->queued.empty()) {
            input->returnOldest();
        }
    }
};

LoopbackInputs::LoopbackInputs(StreamOpener openStream) : openStream_(std::move(openStream)) {}

// Each stream ends with its record, and nothing is posted as they go.
LoopbackInputs::~LoopbackInputs() {
    for (auto& [handle, input] : open_) {
        std::lock_guard lock(input->mutex);
        // The streams end only when the map goes, after this body, so Failed may still run until
        // then; with no target it returns buffers silently.
        input->target = nullptr;
        input->recording = false;
    }
}

// Null for an unknown handle. The pointer holds until close erases the record.
LoopbackInputs::OpenInput* LoopbackInputs::find(HWAVEIN hwi) {
    const auto found = open_.find(hwi);
    return found == open_.end() ? nullptr : found->second.get();
}

bool LoopbackInputs::isOpen(HWAVEIN hwi) {
    return find(hwi) != nullptr;
}

bool LoopbackInputs::Takes(const wasapi::MixFormat& mix, const WAVEFORMATEX& wfx) {
    return wfx.wFormatTag == WAVE_FORMAT_PCM && wfx.wBitsPerSample == 16 &&
           wfx.nChannels == mix.channels && wfx.nSamplesPerSec == mix.samplesPerSec &&
           wfx.nBlockAlign == 2 * wfx.nChannels &&
           wfx.nAvgBytesPerSec == wfx.nSamplesPerSec * wfx.nBlockAlign;
}

MMRESULT LoopbackInputs::open(HWAVEIN* phwi, const std::wstring& endpointId,
                              const wasapi::MixFormat& mix, const WAVEFORMATEX& wfx,
                              MessageTarget* callback, DWORD flags) {
    if (!Takes(mix, wfx)) {
        return WAVERR_BADFORMAT;
    }
    // A query ends here: no stream is opened and phwi is not written.
    if ((flags & WAVE_FORMAT_QUERY) != 0) {
        return MMSYSERR_NOERROR;
    }
    auto input = std::make_unique<OpenInput>();
    input->target = (flags & CALLBACK_WINDOW) != 0 ? callback : nullptr;
    input->blockAlign = wfx.nBlockAlign;
    // The stream's thread may call back before this returns, so the target and frame size are set
    // first. The context is the record's heap address, which stays the same when the pointer moves
    // into the map.
    input->stream = openStream_(
        endpointId, wasapi::FrameSink{&OpenInput::Frames, &OpenInput::Failed, input.get()});
    if (!input->stream) {
        return MMSYSERR_NOTENABLED;
    }
    *phwi = input->handle();
    MessageTarget* target = input->target;
    open_.emplace(*phwi, std::move(input));
    // Posted once the record is in the map, so the handle is already known to isOpen when the
    // message arrives.
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_OPEN, *phwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::close(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    {
        // The lock ends before the erase: the mutex is part of the record, and ending the stream
        // waits for its thread, which may itself be waiting for this mutex in Frames.
        std::lock_guard lock(input->mutex);
        if (!input->queued.empty()) {
            return WAVERR_STILLPLAYING;
        }
    }
    // Read now, since the erase frees the record.
    MessageTarget* target = input->target;
    open_.erase(hwi);
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_CLOSE, hwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::prepareHeader(HWAVEIN /*hwi*/, WAVEHDR& wh, UINT /*cbwh*/) {
    if (wh.lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    wh.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::unprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    // The stream's thread changes these flags in returnOldest, so they are read under the mutex.
    std::lock_guard lock(find(hwi)->mutex);
    if ((wh.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    wh.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::addBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    if ((wh.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    if ((wh.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    // A buffer shorter than one frame could hold nothing and would come back empty.
    if (wh.dwBufferLength < input->blockAlign) {
        return MMSYSERR_INVALPARAM;
    }
    // Frames appends at dwBytesRecorded, so a reused buffer must start again from zero. The queue
    // keeps the header's address: it must stay in place until it is returned.
    wh.dwBytesRecorded = 0;
    wh.dwFlags = (wh.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    input->queued.push_back(&wh);
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::start(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    input->failure.clear();
    input->recording = true;
    return MMSYSERR_NOERROR;
}

// Only a partly filled buffer comes back; untouched ones stay queued for the next start, and the
// position is kept.
MMRESULT LoopbackInputs::stop(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    input->recording = false;
    if (!input->queued.empty() && input->queued.front()->dwBytesRecorded > 0) {
        input->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

// Unlike stop, returns the untouched buffers too, with zero bytes recorded, and sets the position
// back to zero.
MMRESULT LoopbackInputs::reset(HWAVEIN hwi) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    input->recording = false;
    input->frames = 0;
    while (!input->queued.empty()) {
        input->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LoopbackInputs::getPosition(HWAVEIN hwi, MMTIME& mmt) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    // A type other than TIME_SAMPLES is answered in bytes, and wType tells the caller so: 480
    // frames of 4 bytes give 480 samples or 1920 bytes.
    const bool samples = mmt.wType == TIME_SAMPLES;
    mmt.wType = samples ? TIME_SAMPLES : TIME_BYTES;
    mmt.u.cb = samples ? input->frames : input->frames * static_cast<DWORD>(input->blockAlign);
    return MMSYSERR_NOERROR;
}

// The text is empty unless the stream has failed since the last start, which clears it.
MMRESULT LoopbackInputs::getFailure(HWAVEIN hwi, LPSTR text, UINT size) {
    OpenInput* input = find(hwi);
    std::lock_guard lock(input->mutex);
    CopyTerminated(text, size, input->failure);
    return MMSYSERR_NOERROR;
}

} // namespace vantor
