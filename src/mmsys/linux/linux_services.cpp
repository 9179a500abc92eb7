#include "linux_services.h"

#include "alsa_library.h"
#include "alsa_stream.h"
#include "device_name.h"
#include "error_text.h"
#include "fixed_field.h"
#include "input_stream.h"
#include "merged_endpoints.h"
#include "open_arguments.h"
#include "pulse_stream.h"

#include <algorithm>
#include <cstring>

namespace vantor {
namespace {

// Handles are tokens from the first value that names no device.
constexpr std::uintptr_t kFirstHandle = kFirstHandleValue;

// How soon after the outputs an input count takes the same read of the sound server.
constexpr std::chrono::milliseconds kSharedReadSpan{1000};

constexpr DWORD kWaveFormat2S16 = 0x00000080; // 22.05 kHz, stereo, 16 bit
constexpr DWORD kWaveFormat4S16 = 0x00000800; // 44.1 kHz, stereo, 16 bit

// What an output and an input device's capability records say alike.
template <typename Caps> Caps DeviceCaps(const std::string& product) {
    Caps caps{};
    caps.vDriverVersion = AlsaDriverVersion();
    CopyName(caps.szPname, product);
    caps.dwFormats = kWaveFormat2S16 | kWaveFormat4S16;
    caps.wChannels = 2;
    return caps;
}

} // namespace

LinuxServices::LinuxServices() : nextHandle_(kFirstHandle) {
    SilenceAlsaDiagnostics();
}

LinuxServices::~LinuxServices() {
    if (prefetch_.valid()) {
        prefetch_.wait(); // its wait for the server is bounded
    }
    // Every stream is asked to stop first, so a sound server that does not answer costs one
    // bounded wait, not one per device.
    for (auto& [token, stream] : streams_) {
        stream->beginClose();
    }
    streams_.clear(); // each stream stops its thread and lets it close its device
}

const std::vector<Endpoint>& LinuxServices::outputs() {
    if (!haveOutputs_) {
        waveOutGetNumDevs();
    }
    return outputs_;
}

const std::vector<Endpoint>& LinuxServices::inputs() {
    if (!haveInputs_) {
        waveInGetNumDevs();
    }
    return inputs_;
}

const std::vector<MixerSnapshot>& LinuxServices::mixers() {
    if (!haveMixers_) {
        mixerGetNumDevs();
    }
    return mixers_;
}

// A server that is there but does not answer keeps the devices it last gave: the devices after
// them keep their positions, which is how the window holds a choice, and opening one of its own
// fails with the bounded wait. A server that is gone takes its devices along.
const PulseInventory& LinuxServices::readServer() {
    keepServer(QueryPulseServer(), std::chrono::steady_clock::now());
    return server_;
}

void LinuxServices::keepServer(PulseInventory now, std::chrono::steady_clock::time_point at) {
    if (now.state == ServerState::Stalled) {
        server_.state = ServerState::Stalled;
        server_.error = std::move(now.error);
    } else {
        server_ = std::move(now);
    }
    serverReadAt_ = at;
    inputsMayShareRead_ = true;
}

// The report counts the outputs and then, at once, the inputs: both sections show one read of
// the server, and a server that does not answer costs the report one wait, not two.
const PulseInventory& LinuxServices::serverForInputs() {
    const bool shared =
        inputsMayShareRead_ && std::chrono::steady_clock::now() - serverReadAt_ < kSharedReadSpan;
    inputsMayShareRead_ = false;
    return shared ? server_ : readServer();
}

void LinuxServices::prefetchOutputs() {
    if (prefetch_.valid()) {
        return;
    }
    // Only free functions run there: nothing of these services is touched until the result is
    // taken on the caller's thread.
    prefetch_ = std::async(std::launch::async, [] {
        OutputRead read;
        read.server = QueryPulseServer();
        read.pcms = ListPcmEndpoints(Direction::Output);
        read.at = std::chrono::steady_clock::now();
        return read;
    });
}

void LinuxServices::takeOutputs(PulseInventory server, std::vector<Endpoint> pcms,
                                std::chrono::steady_clock::time_point at) {
    keepServer(std::move(server), at);
    outputs_ = MergeEndpoints(server_, pcms, Direction::Output);
    outputServerDevices_ =
        server_.state == ServerState::Gone ? std::vector<PulseDevice>{} : server_.sinks;
    defaultSinkDescription_ = DefaultSinkDescription(server_);
    haveOutputs_ = true;
}

// While a sound server answers, its sinks come first: they are the outputs a desktop has.
UINT LinuxServices::doWaveOutGetNumDevs() {
    if (prefetch_.valid()) {
        OutputRead read = prefetch_.get();
        if (std::chrono::steady_clock::now() - read.at < kSharedReadSpan) {
            takeOutputs(std::move(read.server), std::move(read.pcms), read.at);
            return static_cast<UINT>(outputs_.size());
        }
    }
    PulseInventory server = QueryPulseServer();
    const auto at = std::chrono::steady_clock::now();
    takeOutputs(std::move(server), ListPcmEndpoints(Direction::Output), at);
    return static_cast<UINT>(outputs_.size());
}

MMRESULT LinuxServices::doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc, UINT cbwoc) {
    std::string product;
    if (uDeviceID == WAVE_MAPPER || uDeviceID == UINT_PTR(-1)) {
        outputs();
        product =
            defaultSinkDescription_.empty() ? DefaultPcmProductName() : defaultSinkDescription_;
    } else if (uDeviceID < outputs().size()) {
        product = outputs_[uDeviceID].productName;
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    WAVEOUTCAPSA caps = DeviceCaps<WAVEOUTCAPSA>(product);
    caps.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    CopyRecord(&woc, caps, cbwoc);
    return MMSYSERR_NOERROR;
}

bool LinuxServices::isOpen(HWAVEOUT hwo) {
    return findStream(hwo) != nullptr;
}

OutputStream* LinuxServices::findStream(HWAVEOUT hwo) {
    const auto found = streams_.find(reinterpret_cast<std::uintptr_t>(hwo));
    return found == streams_.end() ? nullptr : found->second.get();
}

// One output level serves every device, so any open handle, device identifier or the wave
// mapper reaches it.
MMRESULT LinuxServices::doWaveOutGetVolume(HWAVEOUT /*hwo*/, DWORD& volume) {
    volume = volume_->load();
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) {
    if (uDeviceID != WAVE_MAPPER && uDeviceID >= outputs().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    return doWaveOutGetVolume(nullptr, volume);
}

MMRESULT LinuxServices::doWaveOutSetVolume(HWAVEOUT /*hwo*/, DWORD dwVolume) {
    volume_->store(dwVolume);
    for (auto& [token, stream] : streams_) {
        stream->volumeChanged();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) {
    if (uDeviceID != WAVE_MAPPER && uDeviceID >= outputs().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    return doWaveOutSetVolume(nullptr, dwVolume);
}

MMRESULT LinuxServices::doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return CopyErrorText(mmrError, pszText, cchText);
}

MMRESULT LinuxServices::doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                      MessageTarget* dwCallback, DWORD fdwOpen) {
    if (!IsPlayableFormat(wfx)) {
        return WAVERR_BADFORMAT;
    }
    std::string pcmName;
    if (uDeviceID == WAVE_MAPPER) {
        outputs();
        if (!defaultSinkDescription_.empty()) {
            return openSink(std::string(), wfx, dwCallback, hwo); // the server's default
        }
        pcmName = "default";
    } else if (uDeviceID < outputs().size()) {
        if (!outputs_[uDeviceID].serverDevice.empty()) {
            return openSink(outputs_[uDeviceID].serverDevice, wfx, dwCallback, hwo);
        }
        pcmName = outputs_[uDeviceID].pcmName;
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    return openPcm(pcmName, wfx, fdwOpen == CALLBACK_WINDOW ? dwCallback : nullptr, hwo);
}

// Either stream opens the same way; only where it plays differs.
template <class Stream>
MMRESULT LinuxServices::openStream(typename Stream::Settings settings, const WAVEFORMATEX& format,
                                   MessageTarget* target, HWAVEOUT& hwo) {
    const auto token = nextHandle_++;
    settings.rate = format.nSamplesPerSec;
    settings.volume = volume_;
    settings.target = target;
    settings.handle = reinterpret_cast<HWAVEOUT>(token);
    std::unique_ptr<OutputStream> stream;
    const MMRESULT result = Stream::Open(settings, stream, lastOpenError_);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    streams_.emplace(token, std::move(stream));
    hwo = settings.handle;
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::openPcm(const std::string& pcmName, const WAVEFORMATEX& format,
                                MessageTarget* target, HWAVEOUT& hwo) {
    AlsaStream::Settings settings;
    settings.pcmName = pcmName;
    return openStream<AlsaStream>(std::move(settings), format, target, hwo);
}

MMRESULT LinuxServices::openSink(const std::string& sinkName, const WAVEFORMATEX& format,
                                 MessageTarget* target, HWAVEOUT& hwo) {
    PulseStream::Settings settings;
    settings.sinkName = sinkName;
    return openStream<PulseStream>(std::move(settings), format, target, hwo);
}

MMRESULT LinuxServices::doWaveOutClose(HWAVEOUT hwo) {
    if (findStream(hwo)->busy()) {
        return WAVERR_STILLPLAYING;
    }
    streams_.erase(reinterpret_cast<std::uintptr_t>(hwo));
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    return findStream(hwo)->prepare(wh);
}

MMRESULT LinuxServices::doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    return findStream(hwo)->unprepare(wh);
}

MMRESULT LinuxServices::doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    return findStream(hwo)->write(wh);
}

MMRESULT LinuxServices::doWaveOutReset(HWAVEOUT hwo) {
    findStream(hwo)->reset();
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxServices::doWaveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) {
    CopyTerminated(pszText, cchText, findStream(hwo)->blockFailure());
    return MMSYSERR_NOERROR;
}

// Only a sound server's stream shows a name; an ALSA device takes it and shows none.
MMRESULT LinuxServices::doWaveOutSetStreamName(HWAVEOUT hwo, const char* pszName) {
    findStream(hwo)->nameChanged(pszName);
    return MMSYSERR_NOERROR;
}

UINT LinuxServices::doWaveInGetNumDevs() {
    const PulseInventory& server = serverForInputs();
    inputs_ = MergeEndpoints(server, ListPcmEndpoints(Direction::Input), Direction::Input);
    inputServerDevices_ =
        server.state == ServerState::Gone ? std::vector<PulseDevice>{} : server.sources;
    defaultSource_ = server.state == ServerState::Gone ? std::string() : server.defaultSource;
    haveInputs_ = true;
    return static_cast<UINT>(inputs_.size());
}

MMRESULT LinuxServices::doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) {
    if (uDeviceID >= inputs().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    CopyRecord(&wic, DeviceCaps<WAVEINCAPSA>(inputs_[uDeviceID].productName), cbwic);
    return MMSYSERR_NOERROR;
}

std::string LinuxServices::outputPcmName(UINT deviceId) {
    return deviceId < outputs().size() ? outputs_[deviceId].pcmName : std::string();
}

std::string LinuxServices::outputServerDevice(UINT deviceId) {
    return deviceId < outputs().size() ? outputs_[deviceId].serverDevice : std::string();
}

std::string LinuxServices::inputServerDevice(UINT deviceId) {
    return deviceId < inputs().size() ? inputs_[deviceId].serverDevice : std::string();
}

std::string LinuxServices::lastAlsaError(HWAVEOUT hwo) {
    OutputStream* stream = findStream(hwo);
    return stream == nullptr ? lastOpenError_ : stream->lastError();
}

std::uint64_t LinuxServices::framesWritten(HWAVEOUT hwo) {
    OutputStream* stream = findStream(hwo);
    return stream == nullptr ? 0 : stream->framesWritten();
}

} // namespace vantor
