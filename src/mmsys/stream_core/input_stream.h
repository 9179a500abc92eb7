// One open input as the services see it, whichever backend records it: the buffers the caller
// adds, filled in order by the stream's own thread from a CaptureDevice, each returned with one
// MM_WIM_DATA. Every call that can block inside a device's plugin or a sound server runs on that
// thread; the caller's thread never waits for it beyond a bound.
//
// What a backend may assume: the services have checked the handle, the header and the format;
// the CaptureDevice is made, started, stopped, read and destroyed on the stream's thread alone.
#pragma once

#include "mmsystem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantor {

// A backend's recording device, used on the stream's thread alone.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // Frames from now on are captured; what came before is dropped. 0, or a negative errno-style
    // code with the library's text in `detail`.
    virtual int start(std::string& detail) = 0;
    // Capture stops; what it holds is dropped.
    virtual void stop() = 0;
    // Waits until captured frames are there, `wakeFd` is readable or `timeoutMs` has passed, then
    // copies up to `frames` whole frames into `data`. Returns the frames copied (0 when woken or
    // none came), or a negative errno-style code with the library's text in `detail`.
    virtual long read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
                      std::string& detail) = 0;
};

// Opens the backend's device on the stream's thread: MMSYSERR_NOERROR and the device, or the
// result code with the library's text in `detail`.
using CaptureOpener =
    std::function<MMRESULT(std::unique_ptr<CaptureDevice>& device, std::string& detail)>;

struct InputState;

class InputStream {
public:
    // How long the caller waits for the thread to open the device.
    static constexpr std::chrono::milliseconds kOpenWait{2000};
    // How long closing waits for the thread to let go of the device; a thread still inside a
    // library call then is left to finish on its own, with everything it uses.
    static constexpr std::chrono::milliseconds kCloseWait{250};

    // Starts the thread, opens the device there and waits for it at most kOpenWait; posts
    // MM_WIM_OPEN to `target` (when there is one) once it is open.
    static MMRESULT Open(CaptureOpener opener, const WAVEFORMATEX& format, MessageTarget* target,
                         HWAVEIN handle, std::unique_ptr<InputStream>& stream, std::string& detail);
    // Stops the thread without touching a header or posting; waits at most kCloseWait.
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    MMRESULT prepare(WAVEHDR& header);
    MMRESULT unprepare(WAVEHDR& header);
    MMRESULT addBuffer(WAVEHDR& header);
    MMRESULT start();
    // Returns the buffer being filled if it holds anything; empty buffers stay queued.
    MMRESULT stop();
    // Returns every queued buffer with what it holds; the position starts again from zero.
    MMRESULT reset();
    // Posts MM_WIM_CLOSE: the services close the stream with no buffer queued.
    void postClosed();
    // Buffers are queued.
    bool busy();
    // Frames captured since the open or the last reset.
    std::uint64_t framesRecorded();
    // The bytes of one frame in the format the stream was opened with.
    std::uint32_t frameBytes() const;
    // Why the recording ended by itself, in plain words; empty while none did. A start clears it.
    std::string failure();
    // The library's text for the last failure on this stream.
    std::string lastError();

private:
    explicit InputStream(std::shared_ptr<InputState> state);

    std::shared_ptr<InputState> state_;
    std::thread thread_;
};

} // namespace vantor
