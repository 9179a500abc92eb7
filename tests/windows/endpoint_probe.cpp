/*
 * Puts three questions to Core Audio through COM: which render endpoints are active, which is the
 * default, and whether one can be opened for loopback capture. Each public query joins the
 * apartment, creates its own enumerator and lets every reference go before it returns, so no state
 * passes from one call to the next. A failed query gives an empty list, an empty string or
 * nullopt, with no error code.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propidl.h>

#include "endpoint_probe.h"

namespace vantor::probe {
namespace {

// The endpoint's friendly name: {a45c254e-df1c-4efd-8020-67d146a850e0}, 14.
const PROPERTYKEY kFriendlyName{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// Owns one COM reference and releases it at the end of its scope. Filling it through out() or &p
// overwrites the pointer without releasing an old one, so each Ref is filled once. Copying is
// deleted because two owners would release the same reference twice.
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

// The test program's thread joins the multithreaded apartment for each question.
class Apartment {
public:
    // S_FALSE, for a thread already joined, also counts as success and also needs its
    // CoUninitialize; a failed join must not be balanced by one. The queries declare the Apartment
    // first, so it is destroyed last, after their Refs have released.
    Apartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~Apartment() {
        if (joined_) {
            CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool joined_;
};

bool Enumerator(Ref<IMMDeviceEnumerator>& devices) {
    return SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), devices.out()));
}

std::wstring IdOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) {
        return {};
    }
    // GetId allocates the string for the caller, so it is copied before it is freed.
    std::wstring text(id);
    CoTaskMemFree(id);
    return text;
}

std::string NameOf(IMMDevice* device) {
    Ref<IPropertyStore> store;
    PROPVARIANT value;
    // Initialised up front so that PropVariantClear is valid even when the store never opened and
    // GetValue was not reached.
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store.p)) &&
        SUCCEEDED(store.p->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR) {
        name = Narrow(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

} // namespace

// Converts in two passes, the first just measuring. The length -1 makes both count the terminator:
// three single-byte characters give size 4, and the final resize drops the null to leave 3. Size 0
// is a failure and 1 an empty text; both return an empty string.
std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size - 1));
    return narrow;
}

std::vector<RenderEndpoint> ActiveRenderEndpoints() {
    Apartment apartment;
    Ref<IMMDeviceEnumerator> devices;
    Ref<IMMDeviceCollection> endpoints;
    UINT count = 0;
    std::vector<RenderEndpoint> list;
    if (!Enumerator(devices) ||
        FAILED(devices.p->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints.p)) ||
        FAILED(endpoints.p->GetCount(&count))) {
        return list;
    }
    for (UINT i = 0; i < count; ++i) {
        // Declared inside the loop, so each device is released before the next is fetched. An item
        // that fails is left out, and the list may be shorter than count.
        Ref<IMMDevice> device;
        if (SUCCEEDED(endpoints.p->Item(i, &device.p))) {
            list.push_back(RenderEndpoint{IdOf(device.p), NameOf(device.p)});
        }
    }
    return list;
}

std::wstring DefaultRenderEndpoint() {
    Apartment apartment;
    Ref<IMMDeviceEnumerator> devices;
    Ref<IMMDevice> device;
    if (!Enumerator(devices) ||
        FAILED(devices.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p))) {
        return {};
    }
    return IdOf(device.p);
}

std::optional<MixShape> RecordingLoopback(const std::wstring& endpointId) {
    Apartment apartment;
    Ref<IMMDeviceEnumerator> devices;
    Ref<IMMDevice> device;
    Ref<IAudioClient> client;
    Ref<IAudioCaptureClient> capture;
    WAVEFORMATEX* mix = nullptr;
    if (!Enumerator(devices) || FAILED(devices.p->GetDevice(endpointId.c_str(), &device.p)) ||
        FAILED(device.p->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out())) ||
        FAILED(client.p->GetMixFormat(&mix))) {
        return std::nullopt;
    }
    // Copied out now, since mix is freed before the return.
    const MixShape shape{mix->nSamplesPerSec, mix->nChannels};
    // Initialize must come before GetService, which needs an initialised client. The buffer length
    // is in units of 100 ns: 2,000,000 is 200 ms. The stream is opened but not started.
    const bool records =
        SUCCEEDED(client.p->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                       2'000'000, 0, mix, nullptr)) &&
        SUCCEEDED(client.p->GetService(__uuidof(IAudioCaptureClient), capture.out()));
    CoTaskMemFree(mix);
    return records ? std::optional<MixShape>(shape) : std::nullopt;
}

} // namespace vantor::probe
