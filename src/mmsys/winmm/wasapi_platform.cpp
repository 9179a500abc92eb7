// WASAPI through the platform's own headers: which render endpoint a WINMM output is, and the
// recording of an endpoint's loopback. Built without the audio layer's include directory, as
// winmm_platform.cpp is.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <mmsystem.h>

#include "wasapi_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace vantor::wasapi {
namespace {

using namespace std::chrono_literals;

// The driver messages that give the endpoint a WINMM device plays to, its identifier a wide
// string (the driver kit's header, which names them, does not build beside <mmsystem.h>).
constexpr UINT kQueryEndpointId = DRV_RESERVED + 17;
constexpr UINT kQueryEndpointIdSize = DRV_RESERVED + 18;

// How much the engine keeps for the loopback, and how often it is collected.
constexpr REFERENCE_TIME kBufferDuration = 2'000'000; // 200 ms in units of 100 ns
constexpr auto kCollectEvery = 5ms;

// The subformats of an extensible mix format, by their first member; the rest is the same
// base for every audio subformat.
constexpr unsigned long kSubtypePcm = 0x00000001;
constexpr unsigned long kSubtypeFloat = 0x00000003;
const GUID kAudioSubtypeBase{0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// One counted reference, released when it goes.
template <class T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

// The apartment of the calling thread is the caller's: these queries run on a thread of their
// own in the multithreaded apartment.
template <class Query> auto InOwnApartment(Query query) {
    decltype(query()) answer{};
    std::thread([&] {
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(joined)) {
            answer = query();
            CoUninitialize();
        }
    }).join();
    return answer;
}

bool Device(const std::wstring& endpointId, Ref<IMMDevice>& device) {
    Ref<IMMDeviceEnumerator> devices;
    return SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), devices.out())) &&
           SUCCEEDED(devices.p->GetDevice(endpointId.c_str(), &device.p));
}

// A client of the endpoint, with its mix format (the caller frees it with CoTaskMemFree).
bool ActivateClient(const std::wstring& endpointId, Ref<IAudioClient>& client, WAVEFORMATEX*& mix) {
    Ref<IMMDevice> device;
    return Device(endpointId, device) &&
           SUCCEEDED(
               device.p->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out())) &&
           SUCCEEDED(client.p->GetMixFormat(&mix));
}

std::wstring DefaultRenderEndpointId() {
    Ref<IMMDeviceEnumerator> devices;
    Ref<IMMDevice> device;
    LPWSTR id = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), devices.out())) ||
        FAILED(devices.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p)) ||
        FAILED(device.p->GetId(&id))) {
        return {};
    }
    std::wstring answer(id);
    CoTaskMemFree(id);
    return answer;
}

// The sample kinds the loopback is recorded in and turned into 16-bit exactly (see ToPcm16).
enum class Samples { Unknown, Float32, Pcm16, Pcm32 };

Samples SamplesOf(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        GUID base = extensible.SubFormat;
        const unsigned long subtype = base.Data1;
        base.Data1 = 0;
        if (!IsEqualGUID(base, kAudioSubtypeBase)) {
            return Samples::Unknown;
        }
        tag = subtype == kSubtypeFloat ? WAVE_FORMAT_IEEE_FLOAT
                                       : (subtype == kSubtypePcm ? WAVE_FORMAT_PCM : 0);
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) {
        return Samples::Float32;
    }
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {
        return Samples::Pcm16;
    }
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32) {
        return Samples::Pcm32;
    }
    return Samples::Unknown;
}

// A client of the endpoint's loopback, initialized in the endpoint's own mix format.
struct Loopback {
    Ref<IAudioClient> client;
    Ref<IAudioCaptureClient> capture;
    MixFormat format;
    Samples samples = Samples::Unknown;

    bool open(const std::wstring& endpointId) {
        WAVEFORMATEX* mix = nullptr;
        if (!ActivateClient(endpointId, client, mix)) {
            return false;
        }
        samples = SamplesOf(*mix);
        format.samplesPerSec = mix->nSamplesPerSec;
        format.channels = mix->nChannels;
        if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
            format.channelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix)->dwChannelMask;
        }
        const bool initialized =
            samples != Samples::Unknown &&
            SUCCEEDED(client.p->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                           kBufferDuration, 0, mix, nullptr));
        CoTaskMemFree(mix);
        return initialized &&
               SUCCEEDED(client.p->GetService(__uuidof(IAudioCaptureClient), capture.out()));
    }
};

// Silence played to the endpoint while its loopback records. The engine gives a loopback no
// packets while nothing plays; with this stream it runs all along, so the recording holds the
// silence before and after the tone, in time, as a monitor's does. Silence adds nothing to the
// mix. Where it cannot be played the loopback records without it.
struct SilenceKeeper {
    Ref<IAudioClient> client;
    Ref<IAudioRenderClient> render;
    UINT32 bufferFrames = 0;

    bool open(const std::wstring& endpointId) {
        WAVEFORMATEX* mix = nullptr;
        if (!ActivateClient(endpointId, client, mix)) {
            return false;
        }
        const bool initialized = SUCCEEDED(
            client.p->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, mix, nullptr));
        CoTaskMemFree(mix);
        return initialized && SUCCEEDED(client.p->GetBufferSize(&bufferFrames)) &&
               SUCCEEDED(client.p->GetService(__uuidof(IAudioRenderClient), render.out())) &&
               feed() && SUCCEEDED(client.p->Start());
    }

    // Tops the stream's buffer up with silence.
    bool feed() {
        UINT32 padding = 0;
        BYTE* data = nullptr;
        if (FAILED(client.p->GetCurrentPadding(&padding))) {
            return false;
        }
        const UINT32 room = bufferFrames - padding;
        return room == 0 || (SUCCEEDED(render.p->GetBuffer(room, &data)) &&
                             SUCCEEDED(render.p->ReleaseBuffer(room, AUDCLNT_BUFFERFLAGS_SILENT)));
    }
};

// The engine's samples as 16-bit. A 16-bit tone played at full volume reaches a float engine
// as k/32768 and a 32-bit one as k*65536, so for it this is exact; anything finer is rounded
// to the nearest step and anything louder held at full scale.
std::int16_t ToPcm16(Samples samples, const BYTE* data, std::size_t index) {
    if (samples == Samples::Pcm16) {
        std::int16_t value = 0;
        std::memcpy(&value, data + 2 * index, 2);
        return value;
    }
    double scaled = 0;
    if (samples == Samples::Float32) {
        float value = 0;
        std::memcpy(&value, data + 4 * index, 4);
        scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    } else {
        std::int32_t value = 0;
        std::memcpy(&value, data + 4 * index, 4);
        scaled = std::nearbyint(value / 65536.0);
    }
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

class ThreadStream final : public LoopbackStream {
public:
    ThreadStream(std::wstring endpointId, FrameSink sink)
        : endpointId_(std::move(endpointId)), sink_(sink) {}

    ~ThreadStream() override {
        quit_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool start() {
        std::promise<bool> opened;
        std::future<bool> answer = opened.get_future();
        thread_ = std::thread([this, &opened] { run(opened); });
        return answer.get();
    }

private:
    // The loopback's objects live and die on this thread, in its apartment.
    void run(std::promise<bool>& opened) {
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(joined)) {
            opened.set_value(false);
            return;
        }
        {
            Loopback loopback;
            SilenceKeeper keeper;
            const bool open = loopback.open(endpointId_) && SUCCEEDED(loopback.client.p->Start());
            const bool keeping = open && keeper.open(endpointId_);
            opened.set_value(open);
            if (open) {
                collect(loopback, keeping ? &keeper : nullptr);
                loopback.client.p->Stop();
            }
            if (keeping) {
                keeper.client.p->Stop();
            }
        }
        CoUninitialize();
    }

    void collect(Loopback& loopback, SilenceKeeper* keeper) {
        while (!quit_) {
            std::this_thread::sleep_for(kCollectEvery);
            if (keeper != nullptr && !keeper->feed()) {
                keeper = nullptr; // the recording goes on, with the engine's own gaps
            }
            if (!drain(loopback)) {
                sink_.failed(sink_.context);
                return;
            }
        }
    }

    // Every packet the engine holds, handed over; false when the endpoint stops giving them.
    bool drain(Loopback& loopback) {
        UINT32 waiting = 0;
        HRESULT asked = S_OK;
        while (SUCCEEDED(asked = loopback.capture.p->GetNextPacketSize(&waiting)) && waiting > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            if (FAILED(loopback.capture.p->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
                return false;
            }
            const std::size_t count = std::size_t{frames} * loopback.format.channels;
            samples_.assign(count, 0);
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) == 0) {
                for (std::size_t i = 0; i < count; ++i) {
                    samples_[i] = ToPcm16(loopback.samples, data, i);
                }
            }
            const bool released = SUCCEEDED(loopback.capture.p->ReleaseBuffer(frames));
            sink_.frames(sink_.context, samples_.data(), frames);
            if (!released) {
                return false;
            }
        }
        return SUCCEEDED(asked);
    }

    std::wstring endpointId_;
    FrameSink sink_;
    std::atomic<bool> quit_{false};
    std::vector<std::int16_t> samples_; // the stream's thread alone
    std::thread thread_;
};

} // namespace

std::wstring OutputEndpointId(std::uint32_t deviceId) {
    if (deviceId == WAVE_MAPPER) {
        return InOwnApartment(DefaultRenderEndpointId);
    }
    auto* device = reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(deviceId));
    ULONG bytes = 0;
    if (waveOutMessage(device, kQueryEndpointIdSize, reinterpret_cast<DWORD_PTR>(&bytes), 0) !=
            MMSYSERR_NOERROR ||
        bytes < sizeof(WCHAR)) {
        return {};
    }
    std::vector<WCHAR> id(bytes / sizeof(WCHAR) + 1, L'\0');
    if (waveOutMessage(device, kQueryEndpointId, reinterpret_cast<DWORD_PTR>(id.data()), bytes) !=
        MMSYSERR_NOERROR) {
        return {};
    }
    return std::wstring(id.data());
}

std::optional<MixFormat> LoopbackFormat(const std::wstring& endpointId) {
    if (endpointId.empty()) {
        return std::nullopt;
    }
    return InOwnApartment([&]() -> std::optional<MixFormat> {
        Loopback loopback;
        if (!loopback.open(endpointId)) {
            return std::nullopt;
        }
        return loopback.format;
    });
}

std::unique_ptr<LoopbackStream> LoopbackStream::Open(const std::wstring& endpointId,
                                                     FrameSink sink) {
    auto stream = std::make_unique<ThreadStream>(endpointId, sink);
    if (!stream->start()) {
        return nullptr;
    }
    return stream;
}

} // namespace vantor::wasapi
