// The seam between WinmmServices and WINMM itself. The platform's headers and ours both name
// DWORD, WAVEHDR, WAVE_MAPPER and the rest, differently, so neither may see the other: this
// header uses neither, and winmm_platform.cpp is the only file that includes <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantor::winmm {

using Result = std::uint32_t;
using Handle = void*; // the platform's own open-device handle

// Called on the platform's thread when a written block is done; it must not call WINMM.
struct DoneSink {
    void (*done)(void* context, void* header);
    void* context;
};

// Called for each recorded buffer that an open input returns, on the platform's thread or inside
// the waveIn call that returned it (a reset may); it must not call WINMM.
struct DataSink {
    void (*data)(void* context, void* header);
    void* context;
};

struct Format {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
};

struct OutCaps {
    std::uint16_t mid, pid;
    std::uint32_t driverVersion;
    std::string name;
    std::uint32_t formats;
    std::uint16_t channels;
    std::uint32_t support;
};

struct InCaps {
    std::uint16_t mid, pid;
    std::uint32_t driverVersion;
    std::string name;
    std::uint32_t formats;
    std::uint16_t channels;
};

struct MixerCaps {
    std::uint16_t mid, pid;
    std::uint32_t driverVersion;
    std::string name;
    std::uint32_t support;
    std::uint32_t destinations;
};

// Every member of a mixer line record; dwUser is pointer-wide on the platform.
struct LineInfo {
    std::uint32_t destination, source, lineId, line;
    std::uint64_t user;
    std::uint32_t componentType, channels, connections, controls;
    std::string shortName, name;
    std::uint32_t targetType, targetDeviceId;
    std::uint16_t targetMid, targetPid;
    std::uint32_t targetDriverVersion;
    std::string targetName;
};

// A position as the platform gives it: `type` is the platform's TIME_* value it answered in.
struct Position {
    std::uint32_t type;
    std::uint32_t value;
};

// The wave header is handed to the platform as it is, since the platform writes its flags (and a
// recorded buffer's dwBytesRecorded) while the block plays or records. Both sides check their
// header against this layout.
struct HeaderLayout {
    char* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    void* lpNext;
    std::uintptr_t reserved;
};

std::uint32_t OutGetNumDevs();
Result OutGetDevCaps(std::uintptr_t deviceId, OutCaps& caps);
// `device` is an open handle or a device identifier in the handle's place.
Result OutGetVolume(Handle device, std::uint32_t& volume);
Result OutSetVolume(Handle device, std::uint32_t volume);
Result OutGetErrorText(Result code, char* text, std::uint32_t size);
// A null `sink` opens without notifications.
Result OutOpen(Handle& handle, std::uint32_t deviceId, const Format& format, DoneSink* sink);
Result OutClose(Handle handle);
Result OutPrepareHeader(Handle handle, void* header, std::uint32_t size);
Result OutUnprepareHeader(Handle handle, void* header, std::uint32_t size);
Result OutWrite(Handle handle, void* header, std::uint32_t size);
Result OutReset(Handle handle);

std::uint32_t InGetNumDevs();
Result InGetDevCaps(std::uintptr_t deviceId, InCaps& caps);
// Every returned buffer goes to `sink`, which must outlive the open handle.
Result InOpen(Handle& handle, std::uint32_t deviceId, const Format& format, DataSink& sink);
// Whether the input takes the format; nothing is opened.
Result InQueryFormat(std::uint32_t deviceId, const Format& format);
Result InClose(Handle handle);
Result InPrepareHeader(Handle handle, void* header, std::uint32_t size);
Result InUnprepareHeader(Handle handle, void* header, std::uint32_t size);
Result InAddBuffer(Handle handle, void* header, std::uint32_t size);
Result InStart(Handle handle);
Result InStop(Handle handle);
Result InReset(Handle handle);
// Asks in `position.type`; the platform may answer in another.
Result InGetPosition(Handle handle, Position& position);

std::uint32_t MixerGetNumDevs();
Result MixerGetDevCaps(std::uintptr_t mixerId, MixerCaps& caps);
Result MixerGetLineInfo(std::uintptr_t mixerId, LineInfo& line, std::uint32_t flags);

} // namespace vantor::winmm
