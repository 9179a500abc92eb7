// Opening a record stream: the connection, the stream on its source, and its level.
#include "pulse_capture.h"

#include "pulse_capture_device.h"
#include "stream_name.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <limits>

namespace vantor {
namespace {

// The open ends this long before the input stream stops waiting for it, so that the caller
// hears the server's own reason rather than the wait's.
constexpr std::chrono::milliseconds kOpenMargin{200};

// The server sends what it has captured about every 20 ms: a stop or a reset is never far
// behind, and the thread wakes no more often than it reads.
constexpr unsigned kFragmentMillis = 20;

pa_buffer_attr BufferAttributes(unsigned rate, unsigned frameBytes) {
    constexpr std::uint32_t kServerChooses = std::numeric_limits<std::uint32_t>::max();
    pa_buffer_attr attributes{};
    attributes.maxlength = kServerChooses;
    attributes.tlength = kServerChooses;
    attributes.prebuf = kServerChooses;
    attributes.minreq = kServerChooses;
    attributes.fragsize = rate * kFragmentMillis / 1000 * frameBytes;
    return attributes;
}

// Nothing is captured until the first start. A chosen source is kept: if it goes, the recording
// ends. The default follows the desktop. No flag that lets the server pick the rate or the
// channels, nor a variable rate: a source that has the stream's own format passes its samples
// through unconverted.
pa_stream_flags_t StreamFlags(const std::string& sourceName) {
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (!sourceName.empty()) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    return flags;
}

// The stream's map: the source's own when it is given, so the server neither reorders nor remixes
// its channels; else the server's usual one for the count (stereo: left, right).
bool SourceMap(const PulseCaptureDevice::Shape& shape, pa_channel_map& map) {
    if (shape.channelMap.empty()) {
        return pa_channel_map_init_auto(&map, shape.channels, PA_CHANNEL_MAP_DEFAULT) != nullptr;
    }
    pa_channel_map_init(&map);
    map.channels = static_cast<std::uint8_t>(shape.channelMap.size());
    for (std::size_t i = 0; i < shape.channelMap.size(); ++i) {
        map.map[i] = static_cast<pa_channel_position_t>(shape.channelMap[i]);
    }
    return pa_channel_map_valid(&map) != 0;
}

// What the server says of our stream's level.
struct LevelAnswer {
    bool answered = false;
    bool found = false;
    bool full = false; // unmuted, every channel at 100 %
};

void OnSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
    auto& answer = *static_cast<LevelAnswer*>(userdata);
    if (eol != 0 || info == nullptr) {
        answer.answered = true;
        return;
    }
    answer.found = true;
    answer.full =
        info->mute == 0 &&
        (info->has_volume == 0 || pa_cvolume_channels_equal_to(&info->volume, PA_VOLUME_NORM) != 0);
}

struct SetAnswer {
    bool answered = false;
    bool success = false;
};

void OnSet(pa_context*, int success, void* userdata) {
    auto& answer = *static_cast<SetAnswer*>(userdata);
    answer.answered = true;
    answer.success = success != 0;
}

} // namespace

MMRESULT OpenPulseCapture(const std::string& sourceName, const WAVEFORMATEX& format,
                          const std::vector<int>& channelMap,
                          std::unique_ptr<CaptureDevice>& device, std::string& detail) {
    const auto deadline = PulseCaptureDevice::Clock::now() + InputStream::kOpenWait - kOpenMargin;
    std::unique_ptr<PulseCaptureDevice> opened;
    try {
        opened = std::make_unique<PulseCaptureDevice>();
    } catch (...) {
        detail = "setting up the recording failed";
        return MMSYSERR_NOMEM;
    }
    PulseCaptureDevice::Shape shape;
    shape.rate = format.nSamplesPerSec;
    shape.channels = format.nChannels;
    if (channelMap.size() == format.nChannels) {
        shape.channelMap = channelMap;
    }
    const MMRESULT result = opened->open(sourceName, shape, deadline, detail);
    if (result == MMSYSERR_NOERROR) {
        device = std::move(opened);
    }
    return result;
}

PulseCaptureDevice::~PulseCaptureDevice() {
    CancelOperation(flushOperation_);
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_); // sent, not waited for
        pa_stream_unref(stream_);
    }
    if (wakeEvent_ != nullptr) {
        pa_mainloop_api* api = pa_mainloop_get_api(connection_.loop());
        api->io_free(wakeEvent_);
    }
}

MMRESULT PulseCaptureDevice::open(const std::string& sourceName, const Shape& shape,
                                  Clock::time_point deadline, std::string& detail) {
    if (!connection_.connect(deadline)) {
        detail = connection_.error();
        return PulseOpenResult(connection_.failed() ? pa_context_errno(connection_.context())
                                                    : PA_ERR_TIMEOUT);
    }
    frameBytes_ = std::size_t{2} * shape.channels;
    if (!connectStream(sourceName, shape, deadline)) {
        return failedOpen("connecting the stream to " +
                              (sourceName.empty() ? std::string("the default source") : sourceName),
                          deadline, detail);
    }
    if (!keepFullLevel(deadline)) {
        return failedOpen("setting the recording's level", deadline, detail);
    }
    return MMSYSERR_NOERROR;
}

// A step that failed: the server's reason, or the wait's when it did not answer in time.
MMRESULT PulseCaptureDevice::failedOpen(const std::string& step, Clock::time_point deadline,
                                        std::string& detail) {
    const bool timedOut = !connection_.failed() && Clock::now() >= deadline;
    const int code = timedOut ? PA_ERR_TIMEOUT : pa_context_errno(connection_.context());
    detail = step + ": " +
             (timedOut ? std::string("the sound server did not answer in time")
                       : std::string(pa_strerror(code != PA_OK ? code : PA_ERR_UNKNOWN)));
    return PulseOpenResult(code != PA_OK ? code : PA_ERR_UNKNOWN);
}

bool PulseCaptureDevice::connectStream(const std::string& sourceName, const Shape& shape,
                                       Clock::time_point deadline) {
    pa_context* context = connection_.context();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, shape.rate,
                              static_cast<std::uint8_t>(shape.channels)};
    pa_channel_map map{};
    if (!SourceMap(shape, map)) {
        return false;
    }
    PulseProperties properties;
    SetStreamProperties(properties.get(), kPulseRecordingStreamName);
    stream_ = pa_stream_new_with_proplist(context, kPulseRecordingStreamName, &spec, &map,
                                          properties.get());
    if (stream_ == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(stream_, &OnStreamState, this);
    const pa_buffer_attr attributes =
        BufferAttributes(shape.rate, static_cast<unsigned>(frameBytes_));
    const char* source = sourceName.empty() ? nullptr : sourceName.c_str();
    if (pa_stream_connect_record(stream_, source, &attributes, StreamFlags(sourceName)) < 0) {
        return false;
    }
    return connection_.runUntil(
               [this] {
                   const pa_stream_state_t state = pa_stream_get_state(stream_);
                   return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                          state == PA_STREAM_TERMINATED;
               },
               deadline) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// The samples must come as the source has them: a level that the server restored for streams
// like ours, or that someone set on an earlier one, is put back to 100 %, unmuted.
bool PulseCaptureDevice::keepFullLevel(Clock::time_point deadline) {
    pa_context* context = connection_.context();
    const std::uint32_t index = pa_stream_get_index(stream_);
    LevelAnswer level;
    if (!awaitOperation(pa_context_get_source_output_info(context, index, &OnSourceOutput, &level),
                        level.answered, deadline) ||
        !level.found) {
        return false;
    }
    if (level.full) {
        return true;
    }
    pa_cvolume full;
    pa_cvolume_reset(&full, pa_stream_get_sample_spec(stream_)->channels);
    SetAnswer volume;
    SetAnswer unmuted;
    return awaitOperation(
               pa_context_set_source_output_volume(context, index, &full, &OnSet, &volume),
               volume.answered, deadline) &&
           volume.success &&
           awaitOperation(pa_context_set_source_output_mute(context, index, 0, &OnSet, &unmuted),
                          unmuted.answered, deadline) &&
           unmuted.success;
}

bool PulseCaptureDevice::awaitOperation(pa_operation* operation, const bool& answered,
                                        Clock::time_point deadline) {
    if (operation == nullptr) {
        return false;
    }
    const bool done = connection_.runUntil([&answered] { return answered; }, deadline);
    if (!done) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return done;
}

} // namespace vantor
