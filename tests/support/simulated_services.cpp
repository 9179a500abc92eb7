#include "simulated_services.h"

#include "error_text.h"
#include "fixed_field.h"
#include "open_arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace vantor::test {

namespace {

// Handle values lie far above any device identifier, so that an identifier passed where a
// handle stands (waveOutGetVolume) is never taken for an open handle.
constexpr std::uintptr_t HandleBase = 0x56A00000u;
constexpr std::uintptr_t InputHandleBase = 0x56B00000u;

std::string Decimal(std::uintptr_t value) {
    return std::to_string(value);
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string DeviceText(std::uintptr_t id) {
    return id == WAVE_MAPPER ? std::string("WAVE_MAPPER") : Decimal(id);
}

bool IsStereo16(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 2 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 4 && f.nAvgBytesPerSec == 4 * f.nSamplesPerSec && f.cbSize == 0 &&
           f.nSamplesPerSec != 0;
}

// Only the members that the shown text leaves out make a format "bad" in the text.
bool HiddenMembersFit(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nBlockAlign == 4 &&
           f.nAvgBytesPerSec == 4 * f.nSamplesPerSec && f.cbSize == 0;
}

// An input's format takes as many channels as its device has.
bool HiddenInputMembersFit(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nBlockAlign == 2 * f.nChannels &&
           f.nAvgBytesPerSec == std::uint64_t{f.nBlockAlign} * f.nSamplesPerSec && f.cbSize == 0;
}

std::string FormatText(const WAVEFORMATEX* f, bool input = false) {
    if (f == nullptr) {
        return "no format";
    }
    std::string text = std::to_string(f->nSamplesPerSec) + "Hz " + std::to_string(f->nChannels) +
                       "ch " + std::to_string(f->wBitsPerSample) + "bit";
    if (!(input ? HiddenInputMembersFit(*f) : HiddenMembersFit(*f))) {
        text += " bad";
    }
    return text;
}

std::string OpenFlagsText(DWORD flags) {
    if (flags == CALLBACK_WINDOW) {
        return "CALLBACK_WINDOW";
    }
    if (flags == CALLBACK_NULL) {
        return "CALLBACK_NULL";
    }
    return Hex(flags);
}

std::string HeaderText(const WAVEHDR* h) {
    if (h == nullptr) {
        return "no header";
    }
    return std::to_string(h->dwBufferLength) + " bytes, flags " + Hex(h->dwFlags) + ", loops " +
           std::to_string(h->dwLoops);
}

std::string LineQueryText(DWORD flags) {
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        return "DESTINATION";
    case MIXER_GETLINEINFOF_SOURCE:
        return "SOURCE";
    default:
        return Hex(flags);
    }
}

} // namespace

WAVELAYOUT SimLayout(DWORD rate, std::initializer_list<SpeakerPosition> positions) {
    WAVELAYOUT layout{};
    layout.nSamplesPerSec = rate;
    layout.nChannels = static_cast<WORD>(positions.size());
    std::copy(positions.begin(), positions.end(), layout.positions);
    return layout;
}

struct SimulatedServices::OpenHandle {
    int number = 0;
    UINT deviceId = 0; // the table entry it was opened on (0 for WAVE_MAPPER)
    MessageTarget* target = nullptr;
    std::deque<WAVEHDR*> inPlay; // written blocks, oldest first
    std::string blockFailure;    // why the last ended block ended early; empty if it did not

    HWAVEOUT handle() const {
        return reinterpret_cast<HWAVEOUT>(HandleBase + static_cast<std::uintptr_t>(number));
    }
};

struct SimulatedServices::OpenInput {
    int number = 0;
    DWORD frameBytes = 4;
    MessageTarget* target = nullptr;
    std::deque<WAVEHDR*> queue; // added buffers, oldest first
    bool started = false;
    std::uint64_t bytesRecorded = 0;
    std::string failure;

    HWAVEIN handle() const {
        return reinterpret_cast<HWAVEIN>(InputHandleBase + static_cast<std::uintptr_t>(number));
    }
    // Marks the oldest buffer done and posts it; nothing of `this` is touched after the post.
    void returnOldest() {
        WAVEHDR* header = queue.front();
        queue.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (target != nullptr) {
            target->postInputMessage(MM_WIM_DATA, handle(), header);
        }
    }
};

SimulatedServices::SimulatedServices() = default;

SimulatedServices::~SimulatedServices() {
    for (OpenHandle* h : handles_) {
        delete h;
    }
    for (OpenInput* h : inputHandles_) {
        delete h;
    }
}

std::vector<std::string> SimulatedServices::callTexts() const {
    std::vector<std::string> texts;
    texts.reserve(calls_.size());
    for (const SimCall& c : calls_) {
        texts.push_back(c.text);
    }
    return texts;
}

std::vector<std::string> SimulatedServices::callNames() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const SimCall& c : calls_) {
        names.push_back(c.name);
    }
    return names;
}

int SimulatedServices::openHandleCount() const {
    return static_cast<int>(handles_.size());
}

HWAVEOUT SimulatedServices::handleNumbered(int number) {
    return reinterpret_cast<HWAVEOUT>(HandleBase + static_cast<std::uintptr_t>(number));
}

SimulatedServices::OpenHandle* SimulatedServices::find(HWAVEOUT h) const {
    for (OpenHandle* open : handles_) {
        if (open->handle() == h) {
            return open;
        }
    }
    return nullptr;
}

std::string SimulatedServices::handleText(HWAVEOUT h) const {
    if (const OpenHandle* open = find(h)) {
        // Not `"h" + std::to_string(...)`: GCC 12 at -O3 warns falsely (-Wrestrict) about it.
        return std::string("h").append(std::to_string(open->number));
    }
    return DeviceText(reinterpret_cast<std::uintptr_t>(h));
}

MMRESULT SimulatedServices::record(const char* name, std::string arguments, MMRESULT result) {
    calls_.push_back(SimCall{name, std::string(name) + "(" + arguments + ")", result});
    return result;
}

bool SimulatedServices::finishOldestBlock(OpenHandle* open, const std::string& failure) {
    if (open->inPlay.empty()) {
        return false;
    }
    open->blockFailure = failure;
    WAVEHDR* header = open->inPlay.front();
    open->inPlay.pop_front();
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    // The target may call straight back into these services (even close the handle), so
    // nothing of `open` is touched after this.
    if (MessageTarget* target = open->target) {
        target->postMessage(MM_WOM_DONE, open->handle(), header);
    }
    return true;
}

bool SimulatedServices::complete() {
    return completeWithFailure({});
}

bool SimulatedServices::completeWithFailure(const std::string& reason) {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
        if (!(*it)->inPlay.empty()) {
            return finishOldestBlock(*it, reason);
        }
    }
    return false;
}

int SimulatedServices::blocksInPlay() const {
    int count = 0;
    for (const OpenHandle* open : handles_) {
        count += static_cast<int>(open->inPlay.size());
    }
    return count;
}

const SimOutputDevice* SimulatedServices::volumeDevice(HWAVEOUT hwo, MMRESULT& error) const {
    UINT id = 0;
    if (const OpenHandle* open = find(hwo)) {
        id = open->deviceId;
    } else {
        const auto value = reinterpret_cast<std::uintptr_t>(hwo);
        if (value == WAVE_MAPPER) {
            id = 0;
        } else if (value >= HandleBase) {
            error = MMSYSERR_INVALHANDLE;
            return nullptr;
        } else {
            id = static_cast<UINT>(value);
        }
    }
    if (id >= outputs.size()) {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    return &outputs[id];
}

UINT SimulatedServices::waveOutGetNumDevs() {
    record("waveOutGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(outputs.size());
}

MMRESULT SimulatedServices::waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    const std::string args = DeviceText(uDeviceID) + ", " + std::to_string(cbwoc);
    if (pwoc == nullptr) {
        return record("waveOutGetDevCapsA", args, MMSYSERR_INVALPARAM);
    }
    if (uDeviceID >= outputs.size()) {
        return record("waveOutGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimOutputDevice& device = outputs[uDeviceID];
    if (device.capsResult != MMSYSERR_NOERROR) {
        return record("waveOutGetDevCapsA", args, device.capsResult);
    }
    WAVEOUTCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = static_cast<WORD>(uDeviceID + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, device.name);
    caps.wChannels = 2;
    caps.dwSupport = device.support;
    CopyRecord(pwoc, caps, cbwoc);
    return record("waveOutGetDevCapsA", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutGetVolume(HWAVEOUT hwo, DWORD* pdwVolume) {
    const std::string args = handleText(hwo);
    if (pdwVolume == nullptr) {
        return record("waveOutGetVolume", args, MMSYSERR_INVALPARAM);
    }
    MMRESULT error = MMSYSERR_NOERROR;
    const SimOutputDevice* device = volumeDevice(hwo, error);
    if (device == nullptr) {
        return record("waveOutGetVolume", args, error);
    }
    if (device->volumeResult != MMSYSERR_NOERROR) {
        return record("waveOutGetVolume", args, device->volumeResult);
    }
    *pdwVolume = device->volume;
    return record("waveOutGetVolume", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    const std::string args = handleText(hwo) + ", " + Hex(dwVolume);
    MMRESULT error = MMSYSERR_NOERROR;
    if (volumeDevice(hwo, error) == nullptr) {
        return record("waveOutSetVolume", args, error);
    }
    lastVolume_ = dwVolume;
    return record("waveOutSetVolume", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return record("waveOutGetErrorTextA", std::to_string(mmrError) + ", " + std::to_string(cchText),
                  CopyErrorText(mmrError, pszText, cchText));
}

MMRESULT SimulatedServices::waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                                        MessageTarget* dwCallback, DWORD_PTR /*dwInstance*/,
                                        DWORD fdwOpen) {
    const std::string args =
        DeviceText(uDeviceID) + ", " + FormatText(pwfx) + ", " + OpenFlagsText(fdwOpen);
    if (phwo == nullptr || pwfx == nullptr) {
        return record("waveOutOpen", args, MMSYSERR_INVALPARAM);
    }
    const UINT id = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (id >= outputs.size()) {
        return record("waveOutOpen", args, MMSYSERR_BADDEVICEID);
    }
    if (outputs[id].openResult != MMSYSERR_NOERROR) {
        return record("waveOutOpen", args, outputs[id].openResult);
    }
    if (!IsStereo16(*pwfx)) {
        return record("waveOutOpen", args, WAVERR_BADFORMAT);
    }
    auto* open = new OpenHandle;
    open->number = nextHandleNumber_++;
    open->deviceId = id;
    open->target = fdwOpen == CALLBACK_WINDOW ? dwCallback : nullptr;
    handles_.push_back(open);
    *phwo = open->handle();
    return record("waveOutOpen", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutClose(HWAVEOUT hwo) {
    const std::string args = handleText(hwo);
    OpenHandle* open = find(hwo);
    if (open == nullptr) {
        return record("waveOutClose", args, MMSYSERR_INVALHANDLE);
    }
    if (!open->inPlay.empty()) {
        return record("waveOutClose", args, WAVERR_STILLPLAYING);
    }
    handles_.erase(std::find(handles_.begin(), handles_.end(), open));
    delete open;
    return record("waveOutClose", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    const std::string args = handleText(hwo) + ", " + HeaderText(pwh);
    if (find(hwo) == nullptr) {
        return record("waveOutPrepareHeader", args, MMSYSERR_INVALHANDLE);
    }
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) {
        return record("waveOutPrepareHeader", args, MMSYSERR_INVALPARAM);
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutPrepareHeader", args, WAVERR_STILLPLAYING);
    }
    pwh->dwFlags |= WHDR_PREPARED;
    return record("waveOutPrepareHeader", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    const std::string args = handleText(hwo);
    if (find(hwo) == nullptr) {
        return record("waveOutUnprepareHeader", args, MMSYSERR_INVALHANDLE);
    }
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) {
        return record("waveOutUnprepareHeader", args, MMSYSERR_INVALPARAM);
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutUnprepareHeader", args, WAVERR_STILLPLAYING);
    }
    pwh->dwFlags &= ~WHDR_PREPARED;
    return record("waveOutUnprepareHeader", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    const std::string args = handleText(hwo) + ", " + HeaderText(pwh);
    OpenHandle* open = find(hwo);
    if (open == nullptr) {
        return record("waveOutWrite", args, MMSYSERR_INVALHANDLE);
    }
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR) || pwh->dwBufferLength % 4 != 0 ||
        (pwh->lpData == nullptr && pwh->dwBufferLength != 0)) {
        return record("waveOutWrite", args, MMSYSERR_INVALPARAM);
    }
    if ((pwh->dwFlags & WHDR_PREPARED) == 0) {
        return record("waveOutWrite", args, WAVERR_UNPREPARED);
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutWrite", args, WAVERR_STILLPLAYING);
    }
    if (writeResult != MMSYSERR_NOERROR) {
        return record("waveOutWrite", args, writeResult);
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(pwh->lpData);
    lastBlock_.assign(bytes, bytes + pwh->dwBufferLength);
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    open->inPlay.push_back(pwh);
    return record("waveOutWrite", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutReset(HWAVEOUT hwo) {
    const std::string args = handleText(hwo);
    OpenHandle* open = find(hwo);
    if (open == nullptr) {
        return record("waveOutReset", args, MMSYSERR_INVALHANDLE);
    }
    // Recorded first: what the target does on MM_WOM_DONE comes after the reset in the record.
    record("waveOutReset", args, MMSYSERR_NOERROR);
    if (completeOnReset) {
        // The target may close the handle while handling a completion; look it up afresh.
        const HWAVEOUT handle = open->handle();
        while (OpenHandle* still = find(handle)) {
            if (!finishOldestBlock(still)) {
                break;
            }
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedServices::waveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) {
    const std::string args = handleText(hwo) + ", " + std::to_string(cchText);
    const OpenHandle* open = find(hwo);
    if (open == nullptr) {
        return record("waveOutGetBlockFailureA", args, MMSYSERR_INVALHANDLE);
    }
    if (pszText == nullptr || cchText == 0) {
        return record("waveOutGetBlockFailureA", args, MMSYSERR_INVALPARAM);
    }
    CopyTerminated(pszText, cchText, open->blockFailure);
    return record("waveOutGetBlockFailureA", args, MMSYSERR_NOERROR);
}

// A layout query of either direction: the table's layout of device `id` (WAVE_MAPPER: 0).
template <class Device>
MMRESULT SimulatedServices::layoutOf(const char* name, const std::vector<Device>& devices,
                                     UINT_PTR id, WAVELAYOUT* pwl, UINT cbwl) {
    const std::string args = DeviceText(id) + ", " + std::to_string(cbwl);
    if (pwl == nullptr || cbwl < sizeof(WAVELAYOUT)) {
        return record(name, args, MMSYSERR_INVALPARAM);
    }
    const UINT_PTR index = id == WAVE_MAPPER ? 0 : id;
    if (index >= devices.size()) {
        return record(name, args, MMSYSERR_BADDEVICEID);
    }
    if (!devices[index].layout) {
        return record(name, args, MMSYSERR_NOTSUPPORTED);
    }
    *pwl = *devices[index].layout;
    return record(name, args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) {
    return layoutOf("waveOutGetLayout", outputs, uDeviceID, pwl, cbwl);
}

MMRESULT SimulatedServices::waveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT* pwl, UINT cbwl) {
    return layoutOf("waveInGetLayout", inputs, uDeviceID, pwl, cbwl);
}

MMRESULT SimulatedServices::waveOutGetMonitor(UINT_PTR uDeviceID, UINT* puInputID) {
    const std::string args = DeviceText(uDeviceID);
    if (puInputID == nullptr) {
        return record("waveOutGetMonitor", args, MMSYSERR_INVALPARAM);
    }
    const UINT_PTR index = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (index >= outputs.size()) {
        return record("waveOutGetMonitor", args, MMSYSERR_BADDEVICEID);
    }
    if (!outputs[index].monitor) {
        return record("waveOutGetMonitor", args, MMSYSERR_NOTSUPPORTED);
    }
    *puInputID = *outputs[index].monitor;
    return record("waveOutGetMonitor", args, MMSYSERR_NOERROR);
}

UINT SimulatedServices::waveInGetNumDevs() {
    record("waveInGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(inputs.size());
}

MMRESULT SimulatedServices::waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    const std::string args = DeviceText(uDeviceID) + ", " + std::to_string(cbwic);
    if (pwic == nullptr) {
        return record("waveInGetDevCapsA", args, MMSYSERR_INVALPARAM);
    }
    if (uDeviceID >= inputs.size()) {
        return record("waveInGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimInputDevice& device = inputs[uDeviceID];
    if (device.capsResult != MMSYSERR_NOERROR) {
        return record("waveInGetDevCapsA", args, device.capsResult);
    }
    WAVEINCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = static_cast<WORD>(uDeviceID + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, device.name);
    caps.wChannels = 2;
    CopyRecord(pwic, caps, cbwic);
    return record("waveInGetDevCapsA", args, MMSYSERR_NOERROR);
}

HWAVEIN SimulatedServices::inputNumbered(int number) {
    return reinterpret_cast<HWAVEIN>(InputHandleBase + static_cast<std::uintptr_t>(number));
}

SimulatedServices::OpenInput* SimulatedServices::findInput(HWAVEIN h) const {
    for (OpenInput* open : inputHandles_) {
        if (open->handle() == h) {
            return open;
        }
    }
    return nullptr;
}

std::string SimulatedServices::inputText(HWAVEIN h) const {
    if (const OpenInput* open = findInput(h)) {
        return std::string("i").append(std::to_string(open->number));
    }
    return DeviceText(reinterpret_cast<std::uintptr_t>(h));
}

MMRESULT SimulatedServices::waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                                       MessageTarget* dwCallback, DWORD_PTR /*dwInstance*/,
                                       DWORD fdwOpen) {
    const std::string args =
        DeviceText(uDeviceID) + ", " + FormatText(pwfx, true) + ", " + OpenFlagsText(fdwOpen);
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if ((phwi == nullptr && !query) || pwfx == nullptr) {
        return record("waveInOpen", args, MMSYSERR_INVALPARAM);
    }
    const UINT id = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (id >= inputs.size()) {
        return record("waveInOpen", args, MMSYSERR_BADDEVICEID);
    }
    if (inputs[id].openResult != MMSYSERR_NOERROR) {
        return record("waveInOpen", args, inputs[id].openResult);
    }
    if (!IsRecordableFormat(*pwfx) || pwfx->cbSize != 0) {
        return record("waveInOpen", args, WAVERR_BADFORMAT);
    }
    if (query) {
        return record("waveInOpen", args, MMSYSERR_NOERROR);
    }
    auto* open = new OpenInput;
    open->number = nextInputNumber_++;
    open->frameBytes = pwfx->nBlockAlign;
    open->target = (fdwOpen & CALLBACK_WINDOW) != 0 ? dwCallback : nullptr;
    inputHandles_.push_back(open);
    *phwi = open->handle();
    record("waveInOpen", args, MMSYSERR_NOERROR);
    if (open->target != nullptr) {
        open->target->postInputMessage(MM_WIM_OPEN, open->handle(), nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedServices::waveInClose(HWAVEIN hwi) {
    const std::string args = inputText(hwi);
    OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInClose", args, MMSYSERR_INVALHANDLE);
    }
    if (!open->queue.empty()) {
        return record("waveInClose", args, WAVERR_STILLPLAYING);
    }
    MessageTarget* target = open->target;
    inputHandles_.erase(std::find(inputHandles_.begin(), inputHandles_.end(), open));
    delete open;
    record("waveInClose", args, MMSYSERR_NOERROR);
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_CLOSE, hwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedServices::onInputHeader(const char* name, HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    const std::string args = inputText(hwi) + ", " +
                             (pwh == nullptr ? std::string("no header")
                                             : std::to_string(pwh->dwBufferLength) + " bytes");
    OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record(name, args, MMSYSERR_INVALHANDLE);
    }
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) {
        return record(name, args, MMSYSERR_INVALPARAM);
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        return record(name, args, WAVERR_STILLPLAYING);
    }
    const std::string operation = name;
    if (operation == "waveInPrepareHeader") {
        pwh->dwFlags |= WHDR_PREPARED;
    } else if (operation == "waveInUnprepareHeader") {
        pwh->dwFlags &= ~WHDR_PREPARED;
    } else {
        if ((pwh->dwFlags & WHDR_PREPARED) == 0) {
            return record(name, args, WAVERR_UNPREPARED);
        }
        if (pwh->lpData == nullptr || pwh->dwBufferLength < 4) {
            return record(name, args, MMSYSERR_INVALPARAM);
        }
        pwh->dwBufferLength -= pwh->dwBufferLength % 4;
        pwh->dwBytesRecorded = 0;
        pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        open->queue.push_back(pwh);
    }
    return record(name, args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader("waveInPrepareHeader", hwi, pwh, cbwh);
}

MMRESULT SimulatedServices::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader("waveInUnprepareHeader", hwi, pwh, cbwh);
}

MMRESULT SimulatedServices::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    return onInputHeader("waveInAddBuffer", hwi, pwh, cbwh);
}

MMRESULT SimulatedServices::waveInStart(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInStart", inputText(hwi), MMSYSERR_INVALHANDLE);
    }
    open->started = true;
    open->failure.clear();
    return record("waveInStart", inputText(hwi), MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveInStop(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInStop", inputText(hwi), MMSYSERR_INVALHANDLE);
    }
    open->started = false;
    record("waveInStop", inputText(hwi), MMSYSERR_NOERROR);
    if (!open->queue.empty() && open->queue.front()->dwBytesRecorded > 0) {
        open->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedServices::waveInReset(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInReset", inputText(hwi), MMSYSERR_INVALHANDLE);
    }
    open->started = false;
    open->bytesRecorded = 0;
    record("waveInReset", inputText(hwi), MMSYSERR_NOERROR);
    // The target may call back (unprepare, close); look the handle up afresh each time.
    while (OpenInput* still = findInput(hwi)) {
        if (still->queue.empty()) {
            break;
        }
        still->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedServices::waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) {
    const OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInGetPosition", inputText(hwi), MMSYSERR_INVALHANDLE);
    }
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) {
        return record("waveInGetPosition", inputText(hwi), MMSYSERR_INVALPARAM);
    }
    if (pmmt->wType == TIME_SAMPLES) {
        pmmt->u.sample = static_cast<DWORD>(open->bytesRecorded / open->frameBytes);
    } else {
        pmmt->wType = TIME_BYTES;
        pmmt->u.cb = static_cast<DWORD>(open->bytesRecorded);
    }
    return record("waveInGetPosition", inputText(hwi), MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::waveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    const std::string args = inputText(hwi) + ", " + std::to_string(cchText);
    const OpenInput* open = findInput(hwi);
    if (open == nullptr) {
        return record("waveInGetFailureA", args, MMSYSERR_INVALHANDLE);
    }
    if (pszText == nullptr || cchText == 0) {
        return record("waveInGetFailureA", args, MMSYSERR_INVALPARAM);
    }
    CopyTerminated(pszText, cchText, open->failure);
    return record("waveInGetFailureA", args, MMSYSERR_NOERROR);
}

std::size_t SimulatedServices::soundIn(const std::vector<BYTE>& bytes) {
    for (auto it = inputHandles_.rbegin(); it != inputHandles_.rend(); ++it) {
        if (!(*it)->started) {
            continue;
        }
        const HWAVEIN handle = (*it)->handle();
        std::size_t taken = 0;
        while (taken < bytes.size()) {
            OpenInput* open = findInput(handle);
            if (open == nullptr || !open->started || open->queue.empty()) {
                break;
            }
            WAVEHDR& header = *open->queue.front();
            const std::size_t count = std::min<std::size_t>(
                header.dwBufferLength - header.dwBytesRecorded, bytes.size() - taken);
            std::memcpy(header.lpData + header.dwBytesRecorded, bytes.data() + taken, count);
            header.dwBytesRecorded += static_cast<DWORD>(count);
            open->bytesRecorded += count;
            taken += count;
            if (header.dwBytesRecorded == header.dwBufferLength) {
                open->returnOldest();
            }
        }
        return taken;
    }
    return 0;
}

bool SimulatedServices::failInput(const std::string& reason) {
    for (auto it = inputHandles_.rbegin(); it != inputHandles_.rend(); ++it) {
        if (!(*it)->started) {
            continue;
        }
        const HWAVEIN handle = (*it)->handle();
        (*it)->started = false;
        (*it)->failure = reason;
        while (OpenInput* open = findInput(handle)) {
            if (open->queue.empty()) {
                break;
            }
            open->returnOldest();
        }
        return true;
    }
    return false;
}

UINT SimulatedServices::mixerGetNumDevs() {
    record("mixerGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(mixers.size());
}

MMRESULT SimulatedServices::mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA* pmxcaps, UINT cbmxcaps) {
    const std::string args = Decimal(uMxId) + ", " + std::to_string(cbmxcaps);
    if (pmxcaps == nullptr) {
        return record("mixerGetDevCapsA", args, MMSYSERR_INVALPARAM);
    }
    if (uMxId >= mixers.size()) {
        return record("mixerGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimMixer& mixer = mixers[uMxId];
    if (mixer.capsResult != MMSYSERR_NOERROR) {
        return record("mixerGetDevCapsA", args, mixer.capsResult);
    }
    MIXERCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = static_cast<WORD>(uMxId + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, mixer.name);
    caps.cDestinations = static_cast<DWORD>(mixer.destinations.size());
    CopyRecord(pmxcaps, caps, cbmxcaps);
    return record("mixerGetDevCapsA", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::mixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA* pmxl, DWORD fdwInfo) {
    const auto mixerId = reinterpret_cast<std::uintptr_t>(hmxobj);
    std::string args = Decimal(mixerId) + ", ";
    if (pmxl != nullptr) {
        args += "dst " + std::to_string(pmxl->dwDestination) + ", src " +
                std::to_string(pmxl->dwSource) + ", ";
    } else {
        args += "no record, ";
    }
    args += LineQueryText(fdwInfo);

    const DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    if (query != MIXER_GETLINEINFOF_DESTINATION && query != MIXER_GETLINEINFOF_SOURCE) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALFLAG);
    }
    if (pmxl == nullptr || pmxl->cbStruct < sizeof(MIXERLINEA)) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALPARAM);
    }
    if (mixerId >= mixers.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_BADDEVICEID);
    }
    const SimMixer& mixer = mixers[mixerId];
    if (pmxl->dwDestination >= mixer.destinations.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALPARAM);
    }
    const SimLine& destination = mixer.destinations[pmxl->dwDestination];
    const bool isSource = query == MIXER_GETLINEINFOF_SOURCE;
    if (isSource && pmxl->dwSource >= destination.sources.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALPARAM);
    }
    const SimLine& line = isSource ? destination.sources[pmxl->dwSource] : destination;
    if (line.result != MMSYSERR_NOERROR) {
        return record("mixerGetLineInfoA", args, line.result);
    }
    const DWORD dst = pmxl->dwDestination;
    const DWORD src = isSource ? pmxl->dwSource : 0;
    MIXERLINEA out{};
    out.cbStruct = pmxl->cbStruct;
    out.dwDestination = dst;
    out.dwSource = src;
    out.dwLineID = isSource ? ((src + 1) << 16) | dst : dst;
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    out.cConnections = isSource ? 0 : static_cast<DWORD>(line.sources.size());
    out.cControls = line.controls;
    FillField(out.szShortName, line.name);
    FillField(out.szName, line.name);
    out.Target.dwDeviceID = static_cast<DWORD>(mixerId);
    FillField(out.Target.szPname, mixer.name);
    std::memcpy(pmxl, &out, sizeof out);
    return record("mixerGetLineInfoA", args, MMSYSERR_NOERROR);
}

} // namespace vantor::test
