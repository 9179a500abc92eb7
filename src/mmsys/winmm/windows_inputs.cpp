#include "windows_inputs.h"

#include "fixed_field.h"
#include "winmm_platform.h"

#include <array>

namespace vantor {
namespace {

const std::string kMonitorPrefix = "Monitor of ";
const std::string kLoopbackPrefix = "Loopback of ";

// WINMM says nothing of monitors: under Wine the sound server's sources are inputs named by
// their descriptions, so a sink's monitor is guessed by its name, "Monitor of <output>", either
// name maybe cut to the record's field. Two outputs whose names begin alike past the cut cannot
// be told apart this way; the first input that fits is taken.
bool MonitorNameFits(const std::string& input, const std::string& output) {
    if (input.rfind(kMonitorPrefix, 0) != 0) {
        return false;
    }
    constexpr std::size_t kCut = MAXPNAMELEN - 1; // a name this long may have been cut
    const std::string of = input.substr(kMonitorPrefix.size());
    const bool inputCut = input.size() == kCut && output.rfind(of, 0) == 0;
    const bool outputCut = output.size() == kCut && of.rfind(output, 0) == 0;
    return of == output || inputCut || outputCut;
}

std::optional<UINT> MonitorByName(const std::string& output) {
    const UINT inputs = winmm::InGetNumDevs();
    std::optional<UINT> cutMatch;
    for (UINT i = 0; i < inputs; ++i) {
        winmm::InCaps caps{};
        if (winmm::InGetDevCaps(i, caps) != MMSYSERR_NOERROR) {
            continue;
        }
        if (caps.name == kMonitorPrefix + output) {
            return i;
        }
        if (!cutMatch && MonitorNameFits(caps.name, output)) {
            cutMatch = i;
        }
    }
    return cutMatch;
}

// The speakers of the platform's channel mask, one bit each from its lowest.
constexpr std::array kMaskPositions{
    SpeakerPosition::FrontLeft,         SpeakerPosition::FrontRight,
    SpeakerPosition::FrontCenter,       SpeakerPosition::Lfe,
    SpeakerPosition::RearLeft,          SpeakerPosition::RearRight,
    SpeakerPosition::FrontLeftOfCenter, SpeakerPosition::FrontRightOfCenter,
    SpeakerPosition::RearCenter,        SpeakerPosition::SideLeft,
    SpeakerPosition::SideRight,
};

// Channels take the mask's speakers in the order of its bits; a mix without a mask is mono or
// stereo as its channel count says, and any channel past the mask has no name here.
void SetPositions(const wasapi::MixFormat& mix, WAVELAYOUT& wl) {
    std::uint32_t mask = mix.channelMask;
    if (mask == 0) {
        mask = mix.channels == 2 ? 0x3 : 0;
    }
    if (mask == 0 && mix.channels == 1) {
        wl.positions[0] = SpeakerPosition::Mono;
        return;
    }
    std::size_t channel = 0;
    for (std::size_t bit = 0; bit < kMaskPositions.size() && channel < wl.nChannels; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            wl.positions[channel++] = kMaskPositions[bit];
        }
    }
    for (; channel < wl.nChannels; ++channel) {
        wl.positions[channel] = SpeakerPosition::Unknown;
    }
}

} // namespace

const std::vector<WindowsInputs::Loopback>& WindowsInputs::loopbacks() {
    if (loopbacks_) {
        return *loopbacks_;
    }
    winmmCount_ = winmm::InGetNumDevs();
    loopbacks_.emplace();
    const std::uint32_t outputs = winmm::OutGetNumDevs();
    for (std::uint32_t output = 0; output < outputs; ++output) {
        winmm::OutCaps caps{};
        std::wstring endpoint = wasapi::OutputEndpointId(output);
        if (endpoint.empty() || winmm::OutGetDevCaps(output, caps) != MMSYSERR_NOERROR) {
            continue;
        }
        auto probed = probed_.find(endpoint);
        if (probed == probed_.end()) {
            probed = probed_.emplace(endpoint, wasapi::LoopbackFormat(endpoint)).first;
        }
        if (probed->second) {
            loopbacks_->push_back(
                Loopback{kLoopbackPrefix + caps.name, std::move(endpoint), *probed->second});
        }
    }
    return *loopbacks_;
}

const WindowsInputs::Loopback* WindowsInputs::loopback(UINT_PTR deviceId) {
    const std::vector<Loopback>& list = loopbacks();
    if (deviceId < winmmCount_ || deviceId - winmmCount_ >= list.size()) {
        return nullptr;
    }
    return &list[deviceId - winmmCount_];
}

std::optional<UINT> WindowsInputs::loopbackOf(UINT output) {
    const std::wstring endpoint = wasapi::OutputEndpointId(output);
    const std::vector<Loopback>& list = loopbacks();
    for (std::size_t i = 0; i < list.size() && !endpoint.empty(); ++i) {
        if (list[i].endpointId == endpoint) {
            return winmmCount_ + static_cast<UINT>(i);
        }
    }
    return std::nullopt;
}

UINT WindowsInputs::count() {
    loopbacks_.reset();
    // Listing the loopbacks counts WINMM's inputs too.
    const auto offered = static_cast<UINT>(loopbacks().size());
    return winmmCount_ + offered;
}

MMRESULT WindowsInputs::caps(UINT_PTR deviceId, WAVEINCAPSA& wic, UINT cbwic) {
    WAVEINCAPSA record{};
    if (const Loopback* own = loopback(deviceId)) {
        SetTerminatedField(record.szPname, own->name);
        record.wChannels = own->mix.channels;
        CopyRecord(&wic, record, cbwic);
        return MMSYSERR_NOERROR;
    }
    winmm::InCaps caps{};
    const MMRESULT result = winmm::InGetDevCaps(deviceId, caps);
    if (result == MMSYSERR_NOERROR) {
        record.wMid = caps.mid;
        record.wPid = caps.pid;
        record.vDriverVersion = caps.driverVersion;
        SetTerminatedField(record.szPname, caps.name);
        record.dwFormats = caps.formats;
        record.wChannels = caps.channels;
        CopyRecord(&wic, record, cbwic);
    }
    return result;
}

// WINMM tells no input's own format; a loopback's is its endpoint's mix format.
MMRESULT WindowsInputs::layout(UINT_PTR deviceId, WAVELAYOUT& wl) {
    if (const Loopback* own = loopback(deviceId)) {
        wl.nSamplesPerSec = own->mix.samplesPerSec;
        wl.nChannels =
            static_cast<WORD>(std::min<std::size_t>(own->mix.channels, MAXLAYOUTCHANNELS));
        SetPositions(own->mix, wl);
        return MMSYSERR_NOERROR;
    }
    const auto input = static_cast<UINT>(deviceId);
    return input == WAVE_MAPPER || input < winmm::InGetNumDevs() ? MMSYSERR_NOTSUPPORTED
                                                                 : MMSYSERR_BADDEVICEID;
}

// The wave mapper's monitor by name is that of output 0, the default output Wine lists first.
std::optional<UINT> WindowsInputs::monitorOf(UINT output) {
    if (const std::optional<UINT> own = loopbackOf(output)) {
        return own;
    }
    winmm::OutCaps caps{};
    if (winmm::OutGetDevCaps(output == WAVE_MAPPER ? 0 : output, caps) != MMSYSERR_NOERROR ||
        caps.name.empty()) {
        return std::nullopt;
    }
    return MonitorByName(caps.name);
}

MMRESULT WindowsInputs::open(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX& wfx,
                             MessageTarget* callback, DWORD flags) {
    if (const Loopback* own = loopback(deviceId)) {
        return open_.open(phwi, own->endpointId, own->mix, wfx, callback, flags);
    }
    return winmm_.open(phwi, deviceId, wfx, callback, flags);
}

bool WindowsInputs::isOpen(HWAVEIN hwi) {
    return open_.isOpen(hwi) || winmm_.isOpen(hwi);
}

MMRESULT WindowsInputs::close(HWAVEIN hwi) {
    return open_.isOpen(hwi) ? open_.close(hwi) : winmm_.close(hwi);
}

MMRESULT WindowsInputs::prepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return open_.isOpen(hwi) ? open_.prepareHeader(hwi, wh, cbwh)
                             : winmm_.prepareHeader(hwi, wh, cbwh);
}

MMRESULT WindowsInputs::unprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return open_.isOpen(hwi) ? open_.unprepareHeader(hwi, wh, cbwh)
                             : winmm_.unprepareHeader(hwi, wh, cbwh);
}

MMRESULT WindowsInputs::addBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return open_.isOpen(hwi) ? open_.addBuffer(hwi, wh, cbwh) : winmm_.addBuffer(hwi, wh, cbwh);
}

MMRESULT WindowsInputs::start(HWAVEIN hwi) {
    return open_.isOpen(hwi) ? open_.start(hwi) : winmm_.start(hwi);
}

MMRESULT WindowsInputs::stop(HWAVEIN hwi) {
    return open_.isOpen(hwi) ? open_.stop(hwi) : winmm_.stop(hwi);
}

MMRESULT WindowsInputs::reset(HWAVEIN hwi) {
    return open_.isOpen(hwi) ? open_.reset(hwi) : winmm_.reset(hwi);
}

MMRESULT WindowsInputs::getPosition(HWAVEIN hwi, MMTIME& mmt) {
    return open_.isOpen(hwi) ? open_.getPosition(hwi, mmt) : winmm_.getPosition(hwi, mmt);
}

MMRESULT WindowsInputs::getFailure(HWAVEIN hwi, LPSTR text, UINT size) {
    return open_.isOpen(hwi) ? open_.getFailure(hwi, text, size)
                             : winmm_.getFailure(hwi, text, size);
}

} // namespace vantor
