// The thread's stream on the server: its buffer, its sink, and the wait for the server to take it.
#include "pulse_playback.h"

#include <pulse/error.h>

#include <limits>
#include <new>

namespace vantor {
namespace {

// The server keeps about a second of the block queued and asks for more each time about half a
// second has played, so the thread wakes about twice a second (a quarter of a second queued cost
// about twice as much CPU, as much as speaker-test's own buffer) and a busy machine has long to
// answer. With the latency adjusted, the server gives the sink half of what is left of the queue
// after two requests: 20 ms. A request of exactly half the queue would leave the sink nothing,
// and the server would then run the sink (a sound card's, or PipeWire's whole graph) at its
// shortest latency, waking it thousands of times a second. A volume change does not wait for
// the queue to play out: the queued part from a little past the server's read index on is
// written again at the new level, at its absolute index, so the tone keeps its phase (both
// servers honour this; see bench/pulse_replace). It is heard within about 40 ms.
constexpr unsigned kQueueMillis = 1000;
constexpr unsigned kSinkMillis = 20;
constexpr unsigned kRequestMillis = (kQueueMillis - 2 * kSinkMillis) / 2;

pa_buffer_attr BufferAttributes(unsigned rate) {
    const std::uint32_t bytesPerMilli = rate * 4 / 1000;
    pa_buffer_attr attributes{};
    attributes.maxlength = std::numeric_limits<std::uint32_t>::max();
    attributes.tlength = kQueueMillis * bytesPerMilli;
    attributes.prebuf = std::numeric_limits<std::uint32_t>::max();
    attributes.minreq = kRequestMillis * bytesPerMilli;
    attributes.fragsize = std::numeric_limits<std::uint32_t>::max();
    return attributes;
}

// A chosen sink is kept: if it goes, the tone ends. The default follows the desktop.
pa_stream_flags_t StreamFlags(const std::string& sinkName) {
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (!sinkName.empty()) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    return flags;
}

} // namespace

bool PulsePlayback::openStream(std::chrono::steady_clock::time_point deadline, int& code) {
    PulseConnection& connection = connection_;
    if (!connection.connect(deadline)) {
        code = connection.failed() ? pa_context_errno(connection.context()) : PA_ERR_TIMEOUT;
        return false;
    }
    pa_context* context = connection.context();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, settings_.rate, 2};
    PulseProperties properties;
    SetStreamProperties(properties.get(), kPulseStreamName);
    stream_ =
        pa_stream_new_with_proplist(context, kPulseStreamName, &spec, nullptr, properties.get());
    if (stream_ == nullptr) {
        connection.setError("creating the stream");
        code = pa_context_errno(context);
        return false;
    }
    pa_stream_set_state_callback(stream_, &OnStreamState, this);
    pa_stream_set_write_callback(stream_, &OnWritable, this);
    const pa_buffer_attr attributes = BufferAttributes(settings_.rate);
    const char* sink = settings_.sinkName.empty() ? nullptr : settings_.sinkName.c_str();
    if (pa_stream_connect_playback(stream_, sink, &attributes, StreamFlags(settings_.sinkName),
                                   nullptr, nullptr) < 0) {
        connection.setError("connecting the stream");
        code = pa_context_errno(context);
        return false;
    }
    const bool ready = connection.runUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                   state == PA_STREAM_TERMINATED;
        },
        deadline);
    if (!ready || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        if (ready || connection.failed()) {
            connection.setError("connecting the stream to " + (settings_.sinkName.empty()
                                                                   ? std::string("the default sink")
                                                                   : settings_.sinkName));
            code = pa_context_errno(context);
        } else {
            code = PA_ERR_TIMEOUT;
        }
        return false;
    }
    lost_ = false;
    return true;
}

MMRESULT PulsePlayback::open(std::chrono::steady_clock::time_point deadline, std::string& detail) {
    pa_mainloop_api* api =
        connection_.loop() != nullptr ? pa_mainloop_get_api(connection_.loop()) : nullptr;
    wakeEvent_ = api != nullptr && wake_.valid()
                     ? api->io_new(api, wake_.fd(), PA_IO_EVENT_INPUT, &OnWake, nullptr)
                     : nullptr;
    if (settings_.hooks.beforeOpen) {
        settings_.hooks.beforeOpen();
    }
    if (wakeEvent_ == nullptr) {
        detail = "setting up the playback thread's wake-up failed";
        return PulseOpenResult(PA_ERR_INTERNAL);
    }
    int code = 0;
    if (!openStream(deadline, code)) {
        detail = connection_.error();
        return PulseOpenResult(code);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT OpenPulsePlayback(const PulseStream::Settings& settings,
                           std::shared_ptr<StreamNameRequest> name,
                           std::chrono::steady_clock::time_point deadline, WakeDescriptor& wake,
                           std::unique_ptr<PlaybackDevice>& device, std::string& detail) {
    std::unique_ptr<PulsePlayback> opened;
    try {
        opened = std::make_unique<PulsePlayback>(settings, std::move(name), wake);
    } catch (const std::bad_alloc&) {
        detail = "setting up the playback thread failed";
        return MMSYSERR_NOMEM;
    }
    const MMRESULT result = opened->open(deadline, detail);
    if (result == MMSYSERR_NOERROR) {
        device = std::move(opened);
    }
    return result; // a stream that did not open is closed here
}

} // namespace vantor
