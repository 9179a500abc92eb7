// WINMM through the platform's own records and constants. Built without the audio layer's
// include directory, so <mmsystem.h> here is the platform's header, not ours.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mmsystem.h>

#include "winmm_platform.h"

// Named by its folder: the shared folder also holds our mmsystem.h.
#include "../api/fixed_field.h"

#include <cstddef>
#include <cstring>

namespace vantor::winmm {
namespace {

// Headers cross as void* and are cast back without copying, so a member at another offset would
// have the platform write its flags or byte count over a neighbour. With 8-byte pointers the
// members fall at 0, 8, 12, 16, 24, 28, 32 and 40, 48 bytes in all with no padding, so byte
// packing does not move them.
static_assert(sizeof(WAVEHDR) == sizeof(HeaderLayout));
static_assert(offsetof(WAVEHDR, lpData) == offsetof(HeaderLayout, lpData));
static_assert(offsetof(WAVEHDR, dwBufferLength) == offsetof(HeaderLayout, dwBufferLength));
static_assert(offsetof(WAVEHDR, dwBytesRecorded) == offsetof(HeaderLayout, dwBytesRecorded));
static_assert(offsetof(WAVEHDR, dwUser) == offsetof(HeaderLayout, dwUser));
static_assert(offsetof(WAVEHDR, dwFlags) == offsetof(HeaderLayout, dwFlags));
static_assert(offsetof(WAVEHDR, dwLoops) == offsetof(HeaderLayout, dwLoops));
static_assert(offsetof(WAVEHDR, lpNext) == offsetof(HeaderLayout, lpNext));
static_assert(offsetof(WAVEHDR, reserved) == offsetof(HeaderLayout, reserved));

// Result codes, header flags and identifiers cross the seam as numbers: they must be the
// numbers that the audio layer's own header gives them.
static_assert(MMSYSERR_BADDEVICEID == 2 && MMSYSERR_INVALHANDLE == 5 && MMSYSERR_INVALPARAM == 11);
// WinmmInputs returns WAVERR_STILLPLAYING of its own accord as well as passing on the platform's,
// so a caller must see one number for both.
static_assert(WAVERR_BADFORMAT == 32 && WAVERR_STILLPLAYING == 33 && WAVERR_UNPREPARED == 34);
// These bits are not translated anywhere: the platform sets them in the caller's own header.
static_assert(WHDR_DONE == 0x01 && WHDR_PREPARED == 0x02 && WHDR_BEGINLOOP == 0x04 &&
              WHDR_ENDLOOP == 0x08 && WHDR_INQUEUE == 0x10);
static_assert(WAVE_MAPPER == 0xFFFFFFFFu && WAVE_FORMAT_PCM == 1);
static_assert(MIXER_GETLINEINFOF_DESTINATION == 0 && MIXER_GETLINEINFOF_SOURCE == 1);
static_assert(WAVECAPS_VOLUME == 0x04 && WAVECAPS_LRVOLUME == 0x08 &&
              WAVECAPS_SAMPLEACCURATE == 0x20);
static_assert(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS == 4 && MIXERLINE_COMPONENTTYPE_DST_WAVEIN == 7);
// InGetPosition passes these numbers both ways, and WinmmInputs compares them with its own to
// choose between multiplying and dividing by the block size.
static_assert(TIME_MS == 1 && TIME_SAMPLES == 2 && TIME_BYTES == 4);
// The position record keeps the same 12 bytes on both sides; it crosses the seam field by field.
static_assert(sizeof(MMTIME) == 12 && offsetof(MMTIME, u) == 4);

// Changes the type alone, so a device identifier in the handle's place, as the volume calls allow,
// reaches the platform as the same value.
HWAVEOUT AsWaveOut(Handle handle) {
    return static_cast<HWAVEOUT>(handle);
}

HWAVEIN AsWaveIn(Handle handle) {
    return static_cast<HWAVEIN>(handle);
}

// The address stays the caller's. WIM_DATA brings the same address back, and OpenInput finds its
// queue entry by comparing it.
LPWAVEHDR AsHeader(void* header) {
    return static_cast<LPWAVEHDR>(header);
}

// Copies the rates and block size as given and derives none of them, so an inconsistent format is
// left for the platform to judge.
WAVEFORMATEX PlatformFormat(const Format& format) {
    WAVEFORMATEX platformFormat{};
    platformFormat.wFormatTag = format.formatTag;
    platformFormat.nChannels = format.channels;
    platformFormat.nSamplesPerSec = format.samplesPerSec;
    platformFormat.nAvgBytesPerSec = format.avgBytesPerSec;
    platformFormat.nBlockAlign = format.blockAlign;
    platformFormat.wBitsPerSample = format.bitsPerSample;
    // Format has no room for extension bytes, so none are announced after the record.
    platformFormat.cbSize = 0;
    return platformFormat;
}

// `instance` is the DoneSink pointer given to waveOutOpen and `param1` the finished header. The
// sink is read afresh at each finished block, so it must stay at its address while blocks can
// still come back.
void CALLBACK WaveOutProc(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (msg == WOM_DONE) {
        const auto* sink = reinterpret_cast<const DoneSink*>(instance);
        sink->done(sink->context, reinterpret_cast<void*>(param1));
    }
}

// Only WIM_DATA touches the sink: the open and close notices come while the caller is inside
// waveInOpen and waveInClose, where the services post their own.
void CALLBACK WaveInProc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    // For an input opened by WinmmInputs this runs OpenInput::Returned, which locks the input's
    // mutex. That is why addBuffer lets go of the mutex before it calls InAddBuffer.
    if (msg == WIM_DATA) {
        const auto* sink = reinterpret_cast<const DataSink*>(instance);
        sink->data(sink->context, reinterpret_cast<void*>(param1));
    }
}

} // namespace

std::uint32_t OutGetNumDevs() {
    return waveOutGetNumDevs();
}

// `caps` is overwritten even on failure, from a record that began as zeros, so the result has to
// be checked before the fields are used. The values are listed in the member order of OutCaps.
Result OutGetDevCaps(std::uintptr_t deviceId, OutCaps& caps) {
    WAVEOUTCAPSA record{};
    const MMRESULT result = waveOutGetDevCapsA(deviceId, &record, sizeof record);
    caps = {record.wMid,      record.wPid,      record.vDriverVersion, FieldText(record.szPname),
            record.dwFormats, record.wChannels, record.dwSupport};
    return result;
}

// The platform's DWORD is a different type from std::uint32_t, though as wide, so the call needs a
// local of its own. If it fails without writing, `volume` becomes 0.
Result OutGetVolume(Handle device, std::uint32_t& volume) {
    DWORD value = 0;
    const MMRESULT result = waveOutGetVolume(AsWaveOut(device), &value);
    volume = value;
    return result;
}

Result OutSetVolume(Handle device, std::uint32_t volume) {
    return waveOutSetVolume(AsWaveOut(device), volume);
}

Result OutGetErrorText(Result code, char* text, std::uint32_t size) {
    return waveOutGetErrorTextA(code, text, size);
}

Result OutOpen(Handle& handle, std::uint32_t deviceId, const Format& format, DoneSink* sink) {
    const WAVEFORMATEX platformFormat = PlatformFormat(format);
    HWAVEOUT opened = nullptr;
    const MMRESULT result =
        sink == nullptr ? waveOutOpen(&opened, deviceId, &platformFormat, 0, 0, CALLBACK_NULL)
                        : waveOutOpen(&opened, deviceId, &platformFormat,
                                      reinterpret_cast<DWORD_PTR>(&WaveOutProc),
                                      reinterpret_cast<DWORD_PTR>(sink), CALLBACK_FUNCTION);
    // Set whatever the result: a failed open that wrote nothing leaves the caller a null handle.
    handle = opened;
    return result;
}

Result OutClose(Handle handle) {
    return waveOutClose(AsWaveOut(handle));
}

Result OutPrepareHeader(Handle handle, void* header, std::uint32_t size) {
    return waveOutPrepareHeader(AsWaveOut(handle), AsHeader(header), size);
}

Result OutUnprepareHeader(Handle handle, void* header, std::uint32_t size) {
    return waveOutUnprepareHeader(AsWaveOut(handle), AsHeader(header), size);
}

Result OutWrite(Handle handle, void* header, std::uint32_t size) {
    return waveOutWrite(AsWaveOut(handle), AsHeader(header), size);
}

Result OutReset(Handle handle) {
    return waveOutReset(AsWaveOut(handle));
}

std::uint32_t InGetNumDevs() {
    return waveInGetNumDevs();
}

Result InGetDevCaps(std::uintptr_t deviceId, InCaps& caps) {
    WAVEINCAPSA record{};
    const MMRESULT result = waveInGetDevCapsA(deviceId, &record, sizeof record);
    caps = {record.wMid,      record.wPid,     record.vDriverVersion, FieldText(record.szPname),
            record.dwFormats, record.wChannels};
    return result;
}

// The platform keeps the sink's address, not a copy. WinmmInputs holds the sink inside a heap
// record, so moving the owning pointer into its map leaves that address unchanged.
Result InOpen(Handle& handle, std::uint32_t deviceId, const Format& format, DataSink& sink) {
    const WAVEFORMATEX platformFormat = PlatformFormat(format);
    HWAVEIN opened = nullptr;
    const MMRESULT result =
        waveInOpen(&opened, deviceId, &platformFormat, reinterpret_cast<DWORD_PTR>(&WaveInProc),
                   reinterpret_cast<DWORD_PTR>(&sink), CALLBACK_FUNCTION);
    handle = opened;
    return result;
}

// With no handle to fill and no callback, the result is the whole answer; WinmmInputs::open
// returns it before making any record.
Result InQueryFormat(std::uint32_t deviceId, const Format& format) {
    const WAVEFORMATEX platformFormat = PlatformFormat(format);
    return waveInOpen(nullptr, deviceId, &platformFormat, 0, 0, WAVE_FORMAT_QUERY);
}

// Only a success ends the platform's use of the DataSink; after a failure the handle is still open
// and the sink must stay.
Result InClose(Handle handle) {
    return waveInClose(AsWaveIn(handle));
}

// `size` goes on as the caller gave it. Since both sides match HeaderLayout, sizeof(WAVEHDR) in
// the audio layer is the number the platform expects.
Result InPrepareHeader(Handle handle, void* header, std::uint32_t size) {
    return waveInPrepareHeader(AsWaveIn(handle), AsHeader(header), size);
}

Result InUnprepareHeader(Handle handle, void* header, std::uint32_t size) {
    return waveInUnprepareHeader(AsWaveIn(handle), AsHeader(header), size);
}

Result InAddBuffer(Handle handle, void* header, std::uint32_t size) {
    return waveInAddBuffer(AsWaveIn(handle), AsHeader(header), size);
}

Result InStart(Handle handle) {
    return waveInStart(AsWaveIn(handle));
}

Result InStop(Handle handle) {
    return waveInStop(AsWaveIn(handle));
}

// Returned buffers reach WaveInProc, perhaps before this call ends, so the caller must not hold a
// lock that its sink takes.
Result InReset(Handle handle) {
    return waveInReset(AsWaveIn(handle));
}

// `position.type` goes in as the unit wanted and comes out as the unit answered. Asked for
// samples, a platform may answer 17640 in TIME_BYTES; with 4-byte blocks PositionIn turns that
// into 4410 samples.
Result InGetPosition(Handle handle, Position& position) {
    MMTIME time{};
    time.wType = position.type;
    const MMRESULT result = waveInGetPosition(AsWaveIn(handle), &time, sizeof time);
    // Every answer this layer asks for (samples, bytes, milliseconds) is one 32-bit count.
    position = {time.wType, time.u.cb};
    return result;
}

std::uint32_t MixerGetNumDevs() {
    return mixerGetNumDevs();
}

Result MixerGetDevCaps(std::uintptr_t mixerId, MixerCaps& caps) {
    MIXERCAPSA record{};
    const MMRESULT result = mixerGetDevCapsA(mixerId, &record, sizeof record);
    caps = {record.wMid,           record.wPid,
            record.vDriverVersion, FieldText(record.szPname),
            record.fdwSupport,     record.cDestinations};
    return result;
}

// `line` is both the query and the answer. The flags decide which members the platform searches
// by, so all the possible keys are copied in and the flags need no inspection here.
Result MixerGetLineInfo(std::uintptr_t mixerId, LineInfo& line, std::uint32_t flags) {
    // The platform's record is 172 bytes here (a pointer-wide dwUser, byte-packed).
    MIXERLINEA record{};
    // The platform tells the record's size from this member, so it must be set before the call.
    record.cbStruct = sizeof record;
    record.dwDestination = line.destination;
    record.dwSource = line.source;
    record.dwLineID = line.lineId;
    record.dwComponentType = line.componentType;
    record.Target.dwType = line.targetType;
    record.Target.dwDeviceID = line.targetDeviceId;
    record.Target.wMid = line.targetMid;
    record.Target.wPid = line.targetPid;
    record.Target.vDriverVersion = line.targetDriverVersion;
    FillField(record.Target.szPname, line.targetName);
    // The flags also say whether `mixerId` is a device identifier or an open handle; the cast only
    // fits the number to the parameter's type.
    const MMRESULT result = mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixerId), &record, flags);
    // The order is that of LineInfo's members, where fdwLine lands in `line` and dwUser widens to
    // 64 bits. Several neighbours share a type, so a swapped pair would still compile. The whole
    // record is replaced even on failure, so a caller that needs its query again must keep a copy.
    line = {record.dwDestination,
            record.dwSource,
            record.dwLineID,
            record.fdwLine,
            record.dwUser,
            record.dwComponentType,
            record.cChannels,
            record.cConnections,
            record.cControls,
            FieldText(record.szShortName),
            FieldText(record.szName),
            record.Target.dwType,
            record.Target.dwDeviceID,
            record.Target.wMid,
            record.Target.wPid,
            record.Target.vDriverVersion,
            FieldText(record.Target.szPname)};
    return result;
}

} // namespace vantor::winmm
