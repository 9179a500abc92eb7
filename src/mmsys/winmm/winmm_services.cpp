/*
 * Carries wave output, wave input and mixer calls over to WINMM, converting records and handles
 * between the caller's form and the platform's. Each open output has an OpenDevice in open_, keyed
 * by the record's own address; volume, block, reset and close calls find the record there and pass
 * on its platform handle. Finished blocks come back through the record's sink on WINMM's thread
 * and are posted to its MessageTarget. Input calls go on to inputs_. A volume set on a device
 * identifier may be held in keptVolume_, which later opens then apply.
 */
#include "winmm_services.h"

#include "fixed_field.h"
#include "winmm_platform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>

namespace vantor {
namespace {

// The caller's WAVEHDR goes to the platform by address, not as a converted copy, so size and field
// offsets must agree exactly. A mismatch would make WINMM read and write the wrong fields; these
// checks stop the build instead.
static_assert(sizeof(WAVEHDR) == sizeof(winmm::HeaderLayout));
static_assert(offsetof(WAVEHDR, lpData) == offsetof(winmm::HeaderLayout, lpData));
static_assert(offsetof(WAVEHDR, dwBufferLength) == offsetof(winmm::HeaderLayout, dwBufferLength));
static_assert(offsetof(WAVEHDR, dwBytesRecorded) == offsetof(winmm::HeaderLayout, dwBytesRecorded));
static_assert(offsetof(WAVEHDR, dwUser) == offsetof(winmm::HeaderLayout, dwUser));
static_assert(offsetof(WAVEHDR, dwFlags) == offsetof(winmm::HeaderLayout, dwFlags));
static_assert(offsetof(WAVEHDR, dwLoops) == offsetof(winmm::HeaderLayout, dwLoops));
static_assert(offsetof(WAVEHDR, lpNext) == offsetof(winmm::HeaderLayout, lpNext));
static_assert(offsetof(WAVEHDR, reserved) == offsetof(winmm::HeaderLayout, reserved));

// WINMM's volume functions take a device identifier in the place of a handle. Widening through
// uintptr_t first keeps the number intact on 64-bit: identifier 1 becomes the handle value 1.
winmm::Handle IdentifierAsPlatformHandle(UINT deviceId) {
    return reinterpret_cast<winmm::Handle>(static_cast<std::uintptr_t>(deviceId));
}

} // namespace

// One open device. Its address is the handle that callers see, so a handle can never be taken
// for a device identifier.
struct WinmmServices::OpenDevice {
    winmm::Handle platform = nullptr;
    MessageTarget* target = nullptr;
    // The sink holds this record's address, so a record must not move once it is opened. It is
    // allocated on the heap, and only the unique_ptr to it moves into open_.
    winmm::DoneSink sink{&OpenDevice::Done, this};
    // Set while this layer is being destroyed: the reset it makes then is not the caller's.
    std::atomic<bool> quiet{false};

    // The same value is the key in open_ and the handle posted with MM_WOM_DONE, so a receiver can
    // compare it with what the open returned.
    HWAVEOUT handle() { return reinterpret_cast<HWAVEOUT>(this); }

    // On WINMM's thread: hand over and return, with no call back into WINMM.
    static void Done(void* context, void* header) {
        auto* device = static_cast<OpenDevice*>(context);
        if (device->target != nullptr && !device->quiet.load()) {
            device->target->postMessage(MM_WOM_DONE, device->handle(),
                                        static_cast<WAVEHDR*>(header));
        }
    }
};

WinmmServices::WinmmServices() = default;

WinmmServices::~WinmmServices() {
    // WINMM delivers no more notifications for a handle once its close has returned.
    for (auto& [handle, device] : open_) {
        // Must come before the reset: the reset gives back the queued blocks, and Done would post
        // a message for each of them. The flag is atomic because Done reads it on WINMM's thread.
        device->quiet = true;
        // Reset before close, because WINMM refuses to close a device that still has blocks queued
        // (WAVERR_STILLPLAYING).
        winmm::OutReset(device->platform);
        winmm::OutClose(device->platform);
    }
}

// Compares hwo only as a key and never follows it, so an unknown or null value gives nullptr
// instead of a bad access.
WinmmServices::OpenDevice* WinmmServices::findOpen(HWAVEOUT hwo) {
    const auto found = open_.find(hwo);
    return found == open_.end() ? nullptr : found->second.get();
}

// With two devices, 0 and 1 pass and 2 gives MMSYSERR_BADDEVICEID. WAVE_MAPPER passes whatever the
// count, even with no device present.
MMRESULT WinmmServices::checkDeviceId(UINT deviceId) {
    return deviceId == WAVE_MAPPER || deviceId < winmm::OutGetNumDevs() ? MMSYSERR_NOERROR
                                                                        : MMSYSERR_BADDEVICEID;
}

UINT WinmmServices::doWaveOutGetNumDevs() {
    return winmm::OutGetNumDevs();
}

// Builds the whole record in a zeroed local and copies it out under the caller's size cbwoc. On
// failure woc is left as it was.
MMRESULT WinmmServices::doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc, UINT cbwoc) {
    winmm::OutCaps caps{};
    const MMRESULT result = winmm::OutGetDevCaps(uDeviceID, caps);
    if (result == MMSYSERR_NOERROR) {
        WAVEOUTCAPSA record{};
        record.wMid = caps.mid;
        record.wPid = caps.pid;
        record.vDriverVersion = caps.driverVersion;
        SetTerminatedField(record.szPname, caps.name);
        record.dwFormats = caps.formats;
        record.wChannels = caps.channels;
        record.dwSupport = caps.support;
        CopyRecord(&woc, record, cbwoc);
    }
    return result;
}

// WINMM tells no device's own format.
MMRESULT WinmmServices::doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& /*wl*/) {
    // The cast keeps the low 32 bits, so a mapper identifier widened to 64 bits as all ones
    // becomes 0xFFFFFFFF again and matches WAVE_MAPPER. A bad identifier is reported as such
    // before the general refusal.
    const MMRESULT known = checkDeviceId(static_cast<UINT>(uDeviceID));
    return known != MMSYSERR_NOERROR ? known : MMSYSERR_NOTSUPPORTED;
}

MMRESULT WinmmServices::doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) {
    const auto output = static_cast<UINT>(uDeviceID);
    if (const MMRESULT known = checkDeviceId(output); known != MMSYSERR_NOERROR) {
        return known;
    }
    // An output without a monitor is a normal case, told apart from a bad identifier by
    // MMSYSERR_NOTSUPPORTED. In both cases uInputID keeps its old value.
    const std::optional<UINT> monitor = inputs_.monitorOf(output);
    if (!monitor) {
        return MMSYSERR_NOTSUPPORTED;
    }
    uInputID = *monitor;
    return MMSYSERR_NOERROR;
}

// The volume on a device identifier sets (or reads) the level of this program's output. A
// platform that accepts it only on an open handle refuses the identifier with
// MMSYSERR_INVALHANDLE; the level is then kept here and given to every handle this layer has
// open or opens later, so that a level set before the open still reaches the sound.
MMRESULT WinmmServices::doWaveOutGetVolume(HWAVEOUT hwo, DWORD& volume) {
    std::uint32_t level = 0;
    // Here and in the other handle calls below, hwo must be open: the result of findOpen is used
    // without a test. Callers settle that first through isOpen.
    const MMRESULT result = winmm::OutGetVolume(findOpen(hwo)->platform, level);
    if (result == MMSYSERR_NOERROR) {
        volume = level;
    }
    return result;
}

MMRESULT WinmmServices::doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) {
    std::uint32_t level = 0;
    MMRESULT result = winmm::OutGetVolume(IdentifierAsPlatformHandle(uDeviceID), level);
    if (result == MMSYSERR_INVALHANDLE) {
        // Nothing sets this back to false, so keepsVolumeItself stays true after the first
        // refusal, whether a get or a set met it.
        identifierVolumeRefused_ = true;
        result = checkDeviceId(uDeviceID);
        // Before any level has been kept, the answer is full volume: WINMM puts the left channel
        // in the low word and the right in the high word, and both are 0xFFFF here. One level
        // serves all identifiers, so 0x80008000 set on device 0 is also read back for device 1.
        level = keptVolume_.value_or(0xFFFFFFFF);
    }
    if (result == MMSYSERR_NOERROR) {
        volume = level;
    }
    return result;
}

MMRESULT WinmmServices::doWaveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    return winmm::OutSetVolume(findOpen(hwo)->platform, dwVolume);
}

MMRESULT WinmmServices::doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) {
    const MMRESULT result = winmm::OutSetVolume(IdentifierAsPlatformHandle(uDeviceID), dwVolume);
    // Only MMSYSERR_INVALHANDLE leads to the kept level. Success and every other error are the
    // platform's final answer and leave keptVolume_ alone.
    if (result != MMSYSERR_INVALHANDLE) {
        return result;
    }
    identifierVolumeRefused_ = true;
    // The refusal says nothing about whether the device exists, so the identifier is checked
    // before the level is kept. A bad identifier changes no volume.
    if (const MMRESULT checked = checkDeviceId(uDeviceID); checked != MMSYSERR_NOERROR) {
        return checked;
    }
    keptVolume_ = dwVolume;
    for (auto& [handle, device] : open_) {
        winmm::OutSetVolume(device->platform, dwVolume);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WinmmServices::doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return winmm::OutGetErrorText(mmrError, pszText, cchText);
}

MMRESULT WinmmServices::doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                      MessageTarget* dwCallback, DWORD fdwOpen) {
    const winmm::Format format{wfx.wFormatTag,      wfx.nChannels,   wfx.nSamplesPerSec,
                               wfx.nAvgBytesPerSec, wfx.nBlockAlign, wfx.wBitsPerSample};
    // The record is made before the open because WINMM needs somewhere to put the platform handle
    // and a sink address that stays valid. If the open fails, the unique_ptr frees the record and
    // hwo is not written.
    auto device = std::make_unique<OpenDevice>();
    // Only an fdwOpen of exactly CALLBACK_WINDOW gives a target. Otherwise the target is null, no
    // sink is passed and no completion is posted.
    device->target = fdwOpen == CALLBACK_WINDOW ? dwCallback : nullptr;
    // The sink lives in the device record, which outlives every notification of the handle.
    const MMRESULT result = winmm::OutOpen(device->platform, uDeviceID, format,
                                           device->target != nullptr ? &device->sink : nullptr);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // Applied before the caller has the handle, so no block can be written ahead of the kept
    // level.
    if (keptVolume_) {
        winmm::OutSetVolume(device->platform, *keptVolume_);
    }
    // The handle is read before the move on the next line, which leaves device empty.
    hwo = device->handle();
    open_.emplace(hwo, std::move(device));
    return MMSYSERR_NOERROR;
}

bool WinmmServices::isOpen(HWAVEOUT hwo) {
    return findOpen(hwo) != nullptr;
}

MMRESULT WinmmServices::doWaveOutClose(HWAVEOUT hwo) {
    // The record goes only after a successful close. If WINMM refuses, for example with blocks
    // still queued, the handle stays valid and the caller can reset and close again.
    const MMRESULT result = winmm::OutClose(findOpen(hwo)->platform);
    if (result == MMSYSERR_NOERROR) {
        open_.erase(hwo);
    }
    return result;
}

MMRESULT WinmmServices::doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) {
    // WINMM marks the header's own dwFlags, so the same WAVEHDR, at the same address, must go
    // through prepare, write and unprepare. That address also comes back in Done.
    return winmm::OutPrepareHeader(findOpen(hwo)->platform, &wh, cbwh);
}

MMRESULT WinmmServices::doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) {
    return winmm::OutUnprepareHeader(findOpen(hwo)->platform, &wh, cbwh);
}

MMRESULT WinmmServices::doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) {
    // Returns once the block is queued, not once it has played. The header must have been
    // prepared, and it and its data must stay in place until the block is returned.
    return winmm::OutWrite(findOpen(hwo)->platform, &wh, cbwh);
}

MMRESULT WinmmServices::doWaveOutReset(HWAVEOUT hwo) {
    // Unlike the reset in the destructor, this one leaves quiet down, so the blocks it returns are
    // posted to the target as MM_WOM_DONE.
    return winmm::OutReset(findOpen(hwo)->platform);
}

// WINMM tells nothing of a block cut short: its blocks always come back as played.
MMRESULT WinmmServices::doWaveOutGetBlockFailureA(HWAVEOUT /*hwo*/, LPSTR pszText,
                                                  UINT /*cchText*/) {
    pszText[0] = '\0';
    return MMSYSERR_NOERROR;
}

// WINMM shows no name for what a program plays: the name is taken and changes nothing.
MMRESULT WinmmServices::doWaveOutSetStreamName(HWAVEOUT /*hwo*/, const char* /*pszName*/) {
    return MMSYSERR_NOERROR;
}

UINT WinmmServices::doWaveInGetNumDevs() {
    // This and the other input operations pass straight to inputs_. An HWAVEIN is never looked up
    // in open_, which holds outputs only.
    return inputs_.count();
}

MMRESULT WinmmServices::doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) {
    return inputs_.caps(uDeviceID, wic, cbwic);
}

MMRESULT WinmmServices::doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) {
    return inputs_.layout(uDeviceID, wl);
}

MMRESULT WinmmServices::doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                     MessageTarget* dwCallback, DWORD fdwOpen) {
    // phwi is passed on untested, so a null pointer reaches inputs_.open as it is.
    return inputs_.open(phwi, uDeviceID, wfx, dwCallback, fdwOpen);
}

bool WinmmServices::isOpen(HWAVEIN hwi) {
    return inputs_.isOpen(hwi);
}

MMRESULT WinmmServices::doWaveInClose(HWAVEIN hwi) {
    return inputs_.close(hwi);
}

MMRESULT WinmmServices::doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return inputs_.prepareHeader(hwi, wh, cbwh);
}

MMRESULT WinmmServices::doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return inputs_.unprepareHeader(hwi, wh, cbwh);
}

MMRESULT WinmmServices::doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) {
    return inputs_.addBuffer(hwi, wh, cbwh);
}

MMRESULT WinmmServices::doWaveInStart(HWAVEIN hwi) {
    return inputs_.start(hwi);
}

MMRESULT WinmmServices::doWaveInStop(HWAVEIN hwi) {
    return inputs_.stop(hwi);
}

MMRESULT WinmmServices::doWaveInReset(HWAVEIN hwi) {
    return inputs_.reset(hwi);
}

MMRESULT WinmmServices::doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) {
    return inputs_.getPosition(hwi, mmt);
}

MMRESULT WinmmServices::doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    return inputs_.getFailure(hwi, pszText, cchText);
}

UINT WinmmServices::doMixerGetNumDevs() {
    return winmm::MixerGetNumDevs();
}

MMRESULT WinmmServices::doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) {
    winmm::MixerCaps caps{};
    const MMRESULT result = winmm::MixerGetDevCaps(uMxId, caps);
    // Same pattern as the output capabilities: fill a zeroed local, then copy it under cbmxcaps,
    // with mxcaps untouched on failure.
    if (result == MMSYSERR_NOERROR) {
        MIXERCAPSA record{};
        record.wMid = caps.mid;
        record.wPid = caps.pid;
        record.vDriverVersion = caps.driverVersion;
        SetTerminatedField(record.szPname, caps.name);
        record.fdwSupport = caps.support;
        record.cDestinations = caps.destinations;
        CopyRecord(&mxcaps, record, cbmxcaps);
    }
    return result;
}

// Our line record keeps 168 bytes with a 32-bit dwUser; the platform's is wider (172 bytes on
// 64-bit Windows). The report reads dwComponentType, cChannels, cConnections, cControls and
// szName, which convert exactly; dwUser, a driver's own value, keeps its low 32 bits.
MMRESULT WinmmServices::doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) {
    MIXERLINEA* pmxl = &mxl;
    winmm::LineInfo line{};
    // mxl is both question and answer. Which of these fields name the wanted line depends on
    // fdwInfo: a destination query uses dwDestination, a line-id query dwLineID. All are copied
    // in, so each kind of query finds its key.
    line.destination = pmxl->dwDestination;
    line.source = pmxl->dwSource;
    line.lineId = pmxl->dwLineID;
    line.componentType = pmxl->dwComponentType;
    line.targetType = pmxl->Target.dwType;
    line.targetDeviceId = pmxl->Target.dwDeviceID;
    line.targetMid = pmxl->Target.wMid;
    line.targetPid = pmxl->Target.wPid;
    line.targetDriverVersion = pmxl->Target.vDriverVersion;
    // The length is bounded by the field, since a name that fills szPname may have no terminator
    // and a plain string read would run past it.
    line.targetName.assign(pmxl->Target.szPname,
                           strnlen(pmxl->Target.szPname, sizeof pmxl->Target.szPname));
    // hmxobj travels as an integer because, depending on the flags in fdwInfo, it can be a handle
    // or a plain device identifier.
    const MMRESULT result =
        winmm::MixerGetLineInfo(reinterpret_cast<std::uintptr_t>(hmxobj), line, fdwInfo);
    if (result == MMSYSERR_NOERROR) {
        pmxl->dwDestination = line.destination;
        pmxl->dwSource = line.source;
        pmxl->dwLineID = line.lineId;
        pmxl->fdwLine = line.line;
        // Where the platform's value is 64 bits wide, 0x123456789 arrives as 0x23456789.
        pmxl->dwUser = static_cast<DWORD>(line.user);
        pmxl->dwComponentType = line.componentType;
        pmxl->cChannels = line.channels;
        pmxl->cConnections = line.connections;
        pmxl->cControls = line.controls;
        SetTerminatedField(pmxl->szShortName, line.shortName);
        SetTerminatedField(pmxl->szName, line.name);
        pmxl->Target.dwType = line.targetType;
        pmxl->Target.dwDeviceID = line.targetDeviceId;
        pmxl->Target.wMid = line.targetMid;
        pmxl->Target.wPid = line.targetPid;
        pmxl->Target.vDriverVersion = line.targetDriverVersion;
        SetTerminatedField(pmxl->Target.szPname, line.targetName);
    }
    return result;
}

} // namespace vantor
