// Scripted audio services for the window and report tests: device tables that a test sets up
// and changes at will, per-query failures, injected open and write failures, and a record of
// every call in the order it was made.
#pragma once

#include "mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

struct SimOutputDevice {
    std::string name{}; // copied into szPname as is, cut at 32 bytes (no zero byte when 32 long)
    DWORD support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    DWORD volume = 0xFFFFFFFF;              // what waveOutGetVolume reports for this device
    MMRESULT capsResult = MMSYSERR_NOERROR; // waveOutGetDevCapsA fails with this (record untouched)
    MMRESULT volumeResult = MMSYSERR_NOERROR; // waveOutGetVolume fails with this (value untouched)
    MMRESULT openResult = MMSYSERR_NOERROR;   // waveOutOpen on this device fails with this
    std::optional<WAVELAYOUT> layout{};       // what waveOutGetLayout tells; none: NOTSUPPORTED
    std::optional<UINT> monitor{}; // the input waveOutGetMonitor names; none: NOTSUPPORTED
};

struct SimInputDevice {
    std::string name{};
    MMRESULT capsResult = MMSYSERR_NOERROR;
    MMRESULT openResult = MMSYSERR_NOERROR; // waveInOpen on this device fails with this
    std::optional<WAVELAYOUT> layout{};     // what waveInGetLayout tells; none: NOTSUPPORTED
};

// A layout for the tables: `rate` and the positions in their order.
WAVELAYOUT SimLayout(DWORD rate, std::initializer_list<SpeakerPosition> positions);

struct SimLine {
    std::string name{}; // szName, cut at 64 bytes
    DWORD componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    DWORD channels = 2;
    DWORD controls = 0;
    MMRESULT result = MMSYSERR_NOERROR; // mixerGetLineInfoA for this line fails with this
    std::vector<SimLine> sources{};     // a destination's connections; cConnections = size
};

struct SimMixer {
    std::string name{};
    std::vector<SimLine> destinations{}; // cDestinations = size
    MMRESULT capsResult = MMSYSERR_NOERROR;
};

// One call as it was made. `text` renders it for comparison in tests:
//   waveOutGetNumDevs()                 waveInGetNumDevs()           mixerGetNumDevs()
//   waveOutGetDevCapsA(2, 52)           waveInGetDevCapsA(0, 48)     mixerGetDevCapsA(0, 48)
//   waveOutGetVolume(1)                 waveOutSetVolume(WAVE_MAPPER, 0xaaaaaaaa)
//   waveOutGetErrorTextA(4, 256)
//   waveOutOpen(WAVE_MAPPER, 44100Hz 2ch 16bit, CALLBACK_WINDOW)   (device: decimal or WAVE_MAPPER;
//        the format line is "<nSamplesPerSec>Hz <nChannels>ch <wBitsPerSample>bit", and when any
//        other member is not what 16-bit stereo PCM at that rate needs, " bad" is appended)
//   waveOutPrepareHeader(h1, 176400 bytes, flags 0xc, loops 36000)
//   waveOutWrite(h1, 176400 bytes, flags 0xe, loops 36000)   (flags as they were on entry)
//   waveOutReset(h1)   waveOutUnprepareHeader(h1)   waveOutClose(h1)
//   waveOutGetBlockFailureA(h1, 256)
//   waveOutGetLayout(1, 40)   waveInGetLayout(WAVE_MAPPER, 40)   waveOutGetMonitor(0)
//   mixerGetLineInfoA(0, dst 1, src 0, DESTINATION)   mixerGetLineInfoA(0, dst 1, src 2, SOURCE)
// A call the services' front refuses for its arguments (audio_services.h) is recorded alike, with
// `refused` set.
// Handles render as h1, h2, ... in the order the opens succeeded; a value that is no open
// handle renders as its number in decimal, or WAVE_MAPPER. Flags and volume words always render
// as "0x" and lower-case hex digits, also when 0 ("flags 0x0", "0x0"). A missing pointer argument
// renders as "no format", "no header" or "no record".
//
// Behaviour, as the ALSA layer behaves (the argument rules that every backend shares are the
// services' front's, audio_services.h; what follows is this backend's):
// - WAVE_MAPPER stands for output 0: it opens (and waveOutGetVolume/SetVolume accept it) when
//   `outputs` is not empty, with output 0's openResult; with no outputs it gives
//   MMSYSERR_BADDEVICEID, like any identifier >= the number of outputs.
// - waveOutOpen checks the identifier, then the device's openResult, then the format (16-bit
//   stereo PCM at any nonzero rate, block 4, 4 x rate bytes per second, cbSize 0; else
//   WAVERR_BADFORMAT). Only CALLBACK_WINDOW gets messages.
// - A write needs a prepared header (WAVERR_UNPREPARED), whole frames (MMSYSERR_INVALPARAM) and
//   a header not already in play (WAVERR_STILLPLAYING); then writeResult decides. On success the
//   bytes are copied, the header gets WHDR_INQUEUE and loses WHDR_DONE, and the block is in play
//   until complete() or waveOutReset (blocks of one handle end oldest first).
// - waveOutUnprepareHeader and waveOutClose give WAVERR_STILLPLAYING while a block is in play.
// - An unknown handle gives MMSYSERR_INVALHANDLE; a closed handle is unknown.
// - MM_WOM_DONE is posted synchronously, from inside complete() or waveOutReset, after the call
//   has been recorded; the target may call back into the services (unprepare, close) at once.
// - mixerGetLineInfoA needs a known query (MMSYSERR_INVALFLAG) and a destination (and, for a
//   source query, a source) that exists (else MMSYSERR_INVALPARAM); it fills the whole record.
// - A failing capability, volume or line query leaves the caller's record or value untouched.
// - waveOutGetLayout, waveInGetLayout and waveOutGetMonitor check the identifier (WAVE_MAPPER:
//   device 0), after the front's pointer and size rule, then tell the table's
//   layout or monitor, or MMSYSERR_NOTSUPPORTED when it has none.
// - waveInOpen takes 16-bit PCM with 1..MAXLAYOUTCHANNELS channels at 8000..192000 Hz (block
//   2 x channels, cbSize 0), as a sound server's source does; its format text is " bad" when
//   the block or the bytes per second do not fit the channels shown.
struct SimCall {
    std::string name{};   // the operation, e.g. "waveOutOpen"
    std::string text;     // as above
    MMRESULT result;      // what the call returned (counts: MMSYSERR_NOERROR)
    bool refused = false; // the services' front answered it; no operation of these ran
};

class SimulatedServices : public AudioServices {
public:
    SimulatedServices();
    ~SimulatedServices() override;
    SimulatedServices(const SimulatedServices&) = delete;
    SimulatedServices& operator=(const SimulatedServices&) = delete;

    // The device tables; change them at any time, the next query sees the change.
    std::vector<SimOutputDevice> outputs;
    std::vector<SimInputDevice> inputs;
    std::vector<SimMixer> mixers;

    // Failure injection for the next waveOutWrite calls (until set back to NOERROR).
    MMRESULT writeResult = MMSYSERR_NOERROR;
    // waveOutReset of a playing handle completes the block at once (posts MM_WOM_DONE), as the
    // real layer does. Set false to hold the completion until complete() is called.
    bool completeOnReset = true;

    // Every call so far, oldest first; clearCalls() forgets them.
    const std::vector<SimCall>& calls() const { return calls_; }
    std::vector<std::string> callTexts() const;
    std::vector<std::string> callNames() const;
    void clearCalls() { calls_.clear(); }

    // The block written on the newest open handle ends: the header gets WHDR_DONE, loses
    // WHDR_INQUEUE, and MM_WOM_DONE is posted to the handle's target with the handle and the
    // header. Returns false (and posts nothing) when no block is in play. (Of several open
    // handles, the newest that has a block in play.)
    bool complete();
    // As complete(), but the block ends early because the device failed: until the handle's
    // next block ends, waveOutGetBlockFailureA gives `reason`. (complete() and reset give "".)
    bool completeWithFailure(const std::string& reason);
    // Blocks written and not yet ended, over all open handles.
    int blocksInPlay() const;
    // The handle value that the n-th successful open returns (1 for h1), for comparisons.
    static HWAVEOUT handleNumbered(int number);
    // Handles that are open now (opened and not yet closed).
    int openHandleCount() const;
    // The bytes of the block written last, copied at the moment of the write.
    const std::vector<BYTE>& lastWrittenBlock() const { return lastBlock_; }
    // The volume word set last through waveOutSetVolume, for any handle.
    DWORD lastVolume() const { return lastVolume_; }
    // The name waveOutSetStreamName gave an open handle last; empty when none did.
    std::string streamName(HWAVEOUT hwo) const;
    // The waveOutSetStreamName calls, kept apart from calls(): the call order that the window
    // tests compare is about the sound, not the name. Rendered as
    //   waveOutSetStreamName(h1, Tone 1000 Hz)   (no name: "no name")
    const std::vector<SimCall>& namings() const { return namings_; }

    // Recording. Inputs open as outputs do (WAVE_MAPPER is input 0; WAVE_FORMAT_QUERY opens
    // nothing) and render as i1, i2, ...; calls render as
    //   waveInOpen(0, 44100Hz 2ch 16bit, CALLBACK_WINDOW)   waveInAddBuffer(i1, 4096 bytes)
    //   waveInStart(i1)  waveInStop(i1)  waveInReset(i1)  waveInClose(i1) ...
    // Sound comes in only when a test hands it over: the bytes fill the started input's queued
    // buffers in order, and each full buffer is posted (MM_WIM_DATA) at once. Returns the bytes
    // taken (bytes with no buffer to take them are lost, as on the platform); of several open
    // inputs, the newest started one.
    std::size_t soundIn(const std::vector<BYTE>& bytes);
    // The recording fails: every queued buffer goes back, and waveInGetFailureA gives `reason`.
    bool failInput(const std::string& reason);
    static HWAVEIN inputNumbered(int number);
    int openInputCount() const { return static_cast<int>(inputHandles_.size()); }

protected:
    // The backend operations, behind the front (audio_services.h says what it has checked).
    bool isOpen(HWAVEOUT hwo) override;
    bool isOpen(HWAVEIN hwi) override;
    UINT doWaveOutGetNumDevs() override;
    MMRESULT doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc, UINT cbwoc) override;
    MMRESULT doWaveOutGetVolume(HWAVEOUT hwo, DWORD& volume) override;
    MMRESULT doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) override;
    MMRESULT doWaveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) override;
    MMRESULT doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) override;
    MMRESULT doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                           MessageTarget* dwCallback, DWORD fdwOpen) override;
    MMRESULT doWaveOutClose(HWAVEOUT hwo) override;
    MMRESULT doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveOutReset(HWAVEOUT hwo) override;
    MMRESULT doWaveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveOutSetStreamName(HWAVEOUT hwo, const char* pszName) override;
    MMRESULT doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) override;
    MMRESULT doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) override;

    UINT doWaveInGetNumDevs() override;
    MMRESULT doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) override;
    MMRESULT doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                          MessageTarget* dwCallback, DWORD fdwOpen) override;
    MMRESULT doWaveInClose(HWAVEIN hwi) override;
    MMRESULT doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT cbwh) override;
    MMRESULT doWaveInStart(HWAVEIN hwi) override;
    MMRESULT doWaveInStop(HWAVEIN hwi) override;
    MMRESULT doWaveInReset(HWAVEIN hwi) override;
    MMRESULT doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) override;
    MMRESULT doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) override;
    MMRESULT doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) override;

    UINT doMixerGetNumDevs() override;
    MMRESULT doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) override;
    MMRESULT doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) override;
    void refused(const RefusedCall& call) override;

private:
    struct OpenInput;
    OpenInput* findInput(HWAVEIN h) const;
    std::string inputText(HWAVEIN h) const;
    std::string inputHeaderText(HWAVEIN hwi, const WAVEHDR* pwh) const;
    MMRESULT onInputHeader(const char* name, HWAVEIN hwi, WAVEHDR* pwh);
    static std::string lineQueryText(std::uintptr_t mixerId, const MIXERLINEA* pmxl, DWORD flags);

    struct OpenHandle;
    OpenHandle* find(HWAVEOUT h) const;
    std::string handleText(HWAVEOUT h) const;
    const SimOutputDevice* volumeDevice(UINT deviceId, MMRESULT& error) const;
    MMRESULT getVolume(const std::string& args, UINT deviceId, DWORD& volume);
    MMRESULT setVolume(const std::string& args, UINT deviceId, DWORD volume);
    MMRESULT record(const char* name, std::string arguments, MMRESULT result);
    template <class Device>
    MMRESULT layoutOf(const char* name, const std::vector<Device>& devices, UINT_PTR id,
                      WAVELAYOUT& wl);
    bool finishOldestBlock(OpenHandle* open, const std::string& failure = {});

    std::vector<OpenHandle*> handles_;     // owned, oldest open first
    std::vector<OpenInput*> inputHandles_; // owned, oldest open first
    int nextInputNumber_ = 1;
    std::vector<SimCall> calls_;
    std::vector<SimCall> namings_;
    std::vector<BYTE> lastBlock_;
    DWORD lastVolume_ = 0;
    int nextHandleNumber_ = 1;
};

} // namespace vantor::test
