// The audio services on Linux: one device list of the sound server's devices (through libpulse)
// followed by ALSA's, mixer snapshots from ALSA, each open handle routed to its stream (a sink
// stream or an ALSA stream, each with a thread of its own), and the program's own output level
// applied as frames are written.
#pragma once

#include "alsa_endpoints.h"
#include "alsa_mixers.h"
#include "mmsystem.h"
#include "pulse_endpoints.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

class InputStream;
class OutputStream;

class LinuxServices final : public AudioServices {
public:
    LinuxServices();
    ~LinuxServices() override;
    LinuxServices(const LinuxServices&) = delete;
    LinuxServices& operator=(const LinuxServices&) = delete;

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

public:
    // Reads the outputs on a thread of its own, so that the read overlaps the program's start;
    // the first output count within a second takes it instead of reading again.
    void prefetchOutputs();

    // The PCM name behind an output device identifier in the latest snapshot; empty if none.
    std::string outputPcmName(UINT deviceId);
    // The sound server's sink behind an output device identifier; empty for an ALSA device.
    std::string outputServerDevice(UINT deviceId);
    // The sound server's source behind an input device identifier; empty for an ALSA device.
    std::string inputServerDevice(UINT deviceId);
    // ALSA's text for the last failure: of an open, or of the playback on `hwo`.
    std::string lastAlsaError(HWAVEOUT hwo = nullptr);
    // Frames handed to ALSA on an open device so far (0 for an unknown handle).
    std::uint64_t framesWritten(HWAVEOUT hwo);
    // The library's text for the last failure: of an input's open, or of the recording on `hwi`.
    std::string lastInputError(HWAVEIN hwi = nullptr);

private:
    struct OutputRead {
        PulseInventory server;
        std::vector<Endpoint> pcms;
        std::chrono::steady_clock::time_point at;
    };
    void takeOutputs(PulseInventory server, std::vector<Endpoint> pcms,
                     std::chrono::steady_clock::time_point at);
    OutputStream* findStream(HWAVEOUT hwo);
    InputStream* findInput(HWAVEIN hwi);
    template <class Stream>
    MMRESULT openStream(typename Stream::Settings settings, const WAVEFORMATEX& format,
                        MessageTarget* target, HWAVEOUT& hwo);
    MMRESULT openPcm(const std::string& pcmName, const WAVEFORMATEX& format, MessageTarget* target,
                     HWAVEOUT& hwo);
    MMRESULT openSink(const std::string& sinkName, const WAVEFORMATEX& format,
                      MessageTarget* target, HWAVEOUT& hwo);
    const PulseInventory& readServer();
    void keepServer(PulseInventory now, std::chrono::steady_clock::time_point at);
    const PulseInventory& serverForInputs();
    const std::vector<Endpoint>& outputs();
    const std::vector<Endpoint>& inputs();
    const std::vector<MixerSnapshot>& mixers();
    void keepServerMixers();
    // The sound server's device behind an identifier of the latest list (WAVE_MAPPER: the
    // server's default); null for an ALSA device. MMSYSERR_BADDEVICEID in `error` for an
    // identifier out of the list.
    const PulseDevice* serverOutput(UINT_PTR deviceId, MMRESULT& error);
    const PulseDevice* serverInput(UINT_PTR deviceId, MMRESULT& error);

    std::future<OutputRead> prefetch_; // an output read started before the first count
    std::vector<Endpoint> outputs_;
    std::vector<Endpoint> inputs_;
    std::vector<PulseDevice> outputServerDevices_; // the server's sinks that outputs_ lists
    std::vector<PulseDevice> inputServerDevices_;  // the server's sources that inputs_ lists
    std::string defaultSource_;                    // the server's, when inputs_ was read
    std::vector<MixerSnapshot> mixers_;
    std::map<std::string, MixerSnapshot> serverMixers_; // the servers' mixers as last read
    PulseInventory server_;                             // the sound server's devices as last read
    std::chrono::steady_clock::time_point serverReadAt_{};
    bool inputsMayShareRead_ = false;    // the last read has not yet served an input count
    std::string defaultSinkDescription_; // the wave mapper's device while a server answers
    bool haveOutputs_ = false;
    bool haveInputs_ = false;
    bool haveMixers_ = false;

    // Shared with the playback threads, which may outlive the services when a device hangs.
    std::shared_ptr<std::atomic<DWORD>> volume_ = std::make_shared<std::atomic<DWORD>>(0xFFFFFFFF);
    // Every open output, an ALSA PCM's or a sound server's sink's, by its handle.
    std::map<std::uintptr_t, std::unique_ptr<OutputStream>> streams_;
    // Every open input, an ALSA PCM's or a sound server's source's, by its handle.
    std::map<std::uintptr_t, std::unique_ptr<InputStream>> inputStreams_;
    std::uintptr_t nextHandle_;
    std::string lastOpenError_;
    std::string lastInputOpenError_;
};

} // namespace vantor
