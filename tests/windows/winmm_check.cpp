// The audio services on WINMM, as the windows use them.
//   vantor_winmm_check play             prints what the platform reports, checks the failures it
//                                       reproduces, and plays three blocks (below)
//   vantor_winmm_check check RECORDING  checks those blocks in a recording of the sink
//                                       (raw 16-bit little-endian stereo at 44100 Hz)
//   vantor_winmm_check record           records the sink's monitor through waveIn*: the buffer
//                                       rules, and a block it plays recorded back
//   vantor_winmm_check loopback         each output's render endpoint, and its monitor: the
//                                       loopback where it records, else the server's monitor
//   vantor_winmm_check loopback-records OUTPUT
//                                       "yes" or "no": whether OUTPUT's loopback records here
// Exit code 0 when every check passed.
#include "capabilities_report.h"
#include "check_list.h"
#include "recording_file.h"
#include "tone.h"
#include "volume_gain.h"
#include "wine_host.h"
#include "winmm_loopback.h"
#include "winmm_recording.h"
#include "winmm_services.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Frames per second of the blocks played and checked here. Each block's tone lasts Rate frames,
// one second, which is Rate * 4 = 176400 bytes of 16-bit stereo.
constexpr int Rate = 44100;
// Long enough for a block of a second on a busy machine.
constexpr auto DoneTimeout = 30s;
// Between the blocks, so that the recording shows each on its own.
constexpr auto PauseBetweenBlocks = 1500ms;
// Silence shorter than this inside a block is inserted by the platform, not a pause.
constexpr int SegmentGapFrames = Rate * 4 / 10;
// The platform cuts a block's last milliseconds unless silence follows it in the same block.
constexpr int TrailingSilenceFrames = Rate / 20;

// One block as the main window makes it.
struct Tone {
    // Frequency and amplitude stay text because SynthesizeTone takes them that way.
    const char* frequency;
    const char* amplitude;
    ChannelChoice channels;
    // VolumeWord turns this into the level set before playing, and the check of the recording
    // derives the expected samples from the same position.
    int sliderPosition;
};

// "Play sound" on the wave mapper, checked by frequency, level and the silent channel.
constexpr Tone MapperBlock{"1000", "16000", ChannelChoice::LeftOnly, 8};
// "Play sound" on device 0 with a tone that does not repeat within the second, checked sample by
// sample; 50 ms of silence follow it in the block.
constexpr Tone DeviceBlock{"997", "30000", ChannelChoice::RightOnly, 12};
// "Start sound" (36000 loops), the slider moved while it plays, then reset.
constexpr Tone LoopBlock{"500", "12000", ChannelChoice::Both, 15};
// Has to give another level than LoopBlock's own position, or the peaks before and after the move
// could not show that the move took effect.
constexpr int LoopSliderPosition = 4;
// Both delays count from the write of the block: about 500 ms sound at the first level and 1000 ms
// at the second, each well above the 200 ms that LoopProbeFrames covers.
constexpr auto LoopSliderMoveAfter = 500ms;
constexpr auto LoopResetAfter = 1500ms;
// With one second per pass this would last ten hours, so the block cannot finish by itself before
// the reset.
constexpr DWORD LoopCount = 36000;
// Parts of the looped block's recording that lie clearly before and after the slider move.
constexpr int LoopProbeFrames = Rate / 5;

using SampleBuffer = std::array<int16_t, 2 * MaxSampleFrames>;

// Samples are interleaved, Left first. The array has room for MaxSampleFrames frames and starts
// zeroed; the callers use its first Rate frames.
SampleBuffer Synthesize(const Tone& tone) {
    SampleBuffer buffer{};
    SynthesizeTone(Rate, tone.frequency, tone.amplitude, tone.channels, buffer);
    return buffer;
}

// The channel's samples as the sink receives them at the given slider position.
std::vector<int16_t> ExpectedChannel(const Tone& tone, int channel, int sliderPosition) {
    // Playing and checking are separate runs of the program, so the tone is made anew from the
    // same constants. A change to a Tone therefore makes older recordings fail.
    const SampleBuffer buffer = Synthesize(tone);
    const DWORD volume = VolumeWord(sliderPosition);
    const uint16_t level = channel == 0 ? vantor::LeftLevel(volume) : vantor::RightLevel(volume);
    std::vector<int16_t> samples(Rate);
    for (int i = 0; i < Rate; ++i) {
        // Frame i has Left at 2 * i and Right at 2 * i + 1, so channel is 0 or 1. The scaled value
        // has to equal the recorded one exactly, since the checks compare without tolerance.
        samples[i] = vantor::ScaleSample(buffer[2 * i + channel], level);
    }
    return samples;
}

// Widening to int before std::abs keeps -32768 correct: its magnitude, 32768, does not fit in
// int16_t. An empty vector gives 0.
int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(int{s}));
    }
    return peak;
}

// The longest text is "0xffffffff", ten characters and the terminator, so 16 bytes suffice. Zero
// prints as "0", because %#x puts no prefix on it.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(value));
    return text;
}

std::string ResultText(vantor::WinmmServices& services, MMRESULT result) {
    // Zeroed first, so that a call that writes nothing leaves an empty text to print instead of
    // random bytes.
    char text[MAXERRORLENGTH] = {};
    services.waveOutGetErrorTextA(result, text, sizeof text);
    return std::to_string(result) + " \"" + text + "\"";
}

// Collects the notifications, which arrive on the platform's thread.
class DoneReceiver final : public MessageTarget {
public:
    void postMessage(UINT msg, HWAVEOUT handle, WAVEHDR* header) override {
        {
            // The lock ends before notify_all, so the woken thread does not run straight into a
            // mutex that is still held.
            std::lock_guard lock(mutex_);
            messages_.push_back({msg, handle, header});
        }
        arrived_.notify_all();
    }

    bool waitForCount(std::size_t count, Clock::duration timeout) {
        std::unique_lock lock(mutex_);
        // Counts each stored message, whatever its handle or type, so leftovers of an earlier
        // block would end the wait at once; hence the calls of clear(). The predicate also covers
        // a message that arrived before the wait began. The result is false when the timeout
        // passes first.
        return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }

    // Messages for `handle`: MM_WOM_DONE with `header` counted apart from any other.
    std::pair<int, int> countFor(HWAVEOUT handle, const WAVEHDR* header) {
        std::lock_guard lock(mutex_);
        int done = 0;
        int other = 0;
        for (const Message& m : messages_) {
            // The handle is only compared as a value, so counting still works after the device has
            // been closed.
            if (m.handle == handle) {
                (m.msg == MM_WOM_DONE && m.header == header ? done : other) += 1;
            }
        }
        return {done, other};
    }

    // Needed between blocks: waitForCount(1, ...) has to wait for the new block's message, and a
    // later open may return a handle value that was used before.
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    struct Message {
        UINT msg;
        HWAVEOUT handle;
        // Kept for comparison and not dereferenced here: the headers are locals of the functions
        // that play and may be gone by the time the list is read.
        WAVEHDR* header;
    };
    // Guards messages_, which the platform's thread fills while the test thread reads it.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
};

WAVEFORMATEX OutputFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = Rate;
    // The sizes have to agree with each other for PCM: 2 channels * 16 bits / 8 = 4 bytes per
    // frame, and 44100 * 4 = 176400 bytes per second.
    format.nAvgBytesPerSec = Rate * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// Wording for messages only. Whatever is not the mapper is called device 0, which holds because
// PlayOnce is called with just these two.
const char* DeviceName(UINT deviceId) {
    return deviceId == WAVE_MAPPER ? "the wave mapper" : "device 0";
}

// Mostly prints for the reader of the log. The one thing checked is that an output exists, since
// the later steps open device 0 and the mapper.
void PrintDevicesAndReport(vantor::WinmmServices& services, Checks& checks) {
    const UINT outputs = services.waveOutGetNumDevs();
    std::printf("waveOut devices: %u\n", outputs);
    for (UINT id = 0; id < outputs; ++id) {
        WAVEOUTCAPSA caps{};
        const MMRESULT result = services.waveOutGetDevCapsA(id, &caps, sizeof caps);
        // The precision limits the print to MAXPNAMELEN characters even if the name fills its
        // array without a terminator. After a failed query the zeroed caps print as an empty name.
        std::printf("  %u: \"%.*s\" dwSupport %s (result %u)\n", id, int(MAXPNAMELEN), caps.szPname,
                    Hex(caps.dwSupport).c_str(), result);
    }
    const UINT inputs = services.waveInGetNumDevs();
    std::printf("waveIn devices: %u\n", inputs);
    for (UINT id = 0; id < inputs; ++id) {
        WAVEINCAPSA caps{};
        services.waveInGetDevCapsA(id, &caps, sizeof caps);
        std::printf("  %u: \"%.*s\"\n", id, int(MAXPNAMELEN), caps.szPname);
    }
    std::printf("mixer devices: %u\n", services.mixerGetNumDevs());
    checks.check(outputs >= 1, "at least one waveOut device");

    std::printf("---- capabilities report ----\n");
    for (const std::string& line : BuildCapabilitiesReport(services)) {
        std::printf("%s\n", line.c_str());
    }
    std::printf("---- end of report ----\n");
    // The mapper's level is the one the report shows for each device when the platform
    // refuses the volume on an identifier.
    DWORD volume = 0;
    // The result is printed and not checked, because a refusal here is an answer the report has to
    // cope with.
    const MMRESULT result = services.waveOutGetVolume(DeviceIdAsHandle(WAVE_MAPPER), &volume);
    std::printf("volume on the wave mapper: %s (result %u)%s\n", Hex(volume).c_str(), result,
                services.keepsVolumeItself()
                    ? "; the platform refuses the volume on an identifier, the audio layer "
                      "keeps it"
                    : "");
}

void CheckBadDeviceId(vantor::WinmmServices& services, DoneReceiver& receiver, Checks& checks) {
    // Identifiers run from 0, so the count itself is the first one that does not exist: with two
    // outputs, 0 and 1 are valid and 2 is refused.
    const UINT bad = services.waveOutGetNumDevs();
    const WAVEFORMATEX format = OutputFormat();
    HWAVEOUT handle = nullptr;
    const MMRESULT open =
        services.waveOutOpen(&handle, bad, &format, &receiver, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_BADDEVICEID,
                 "waveOutOpen on identifier " + std::to_string(bad) +
                     " (one past the last): " + ResultText(services, open));
    WAVEOUTCAPSA caps{};
    const MMRESULT query = services.waveOutGetDevCapsA(bad, &caps, sizeof caps);
    checks.check(query == MMSYSERR_BADDEVICEID,
                 "waveOutGetDevCapsA on that identifier: " + ResultText(services, query));
    // The volume call takes a handle, so the identifier is passed in the handle's place. The
    // level, full on both channels, does not matter for a call that has to be refused.
    const MMRESULT volume = services.waveOutSetVolume(DeviceIdAsHandle(bad), 0xFFFFFFFF);
    checks.check(volume == MMSYSERR_BADDEVICEID,
                 "waveOutSetVolume on that identifier: " + ResultText(services, volume));
    char text[MAXERRORLENGTH] = {};
    // Asks about the result that the open really gave, so the text printed belongs to this
    // platform's answer.
    const MMRESULT fetched = services.waveOutGetErrorTextA(open, text, sizeof text);
    checks.check(fetched == MMSYSERR_NOERROR && text[0] != '\0',
                 std::string("waveOutGetErrorTextA gives a text for it: \"") + text + "\"");
}

void CheckUnpreparedWrite(vantor::WinmmServices& services, DoneReceiver& receiver, Checks& checks) {
    SampleBuffer buffer = Synthesize(MapperBlock);
    const WAVEFORMATEX format = OutputFormat();
    HWAVEOUT handle = nullptr;
    const MMRESULT open = services.waveOutOpen(&handle, 0, &format, &receiver, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_NOERROR, "open device 0 for an unprepared write");
    if (open != MMSYSERR_NOERROR) {
        return;
    }
    // Zeroed, so dwFlags lacks WHDR_PREPARED, which is what the write below has to be refused for.
    // The buffer and its length are valid, leaving no other reason for a refusal.
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    header.dwBufferLength = Rate * 4;
    const MMRESULT write = services.waveOutWrite(handle, &header, sizeof header);
    checks.check(write == WAVERR_UNPREPARED,
                 "waveOutWrite of an unprepared header: " + ResultText(services, write));
    // The refused block was not queued, so the close has to succeed without a reset before it.
    const MMRESULT close = services.waveOutClose(handle);
    checks.check(close == MMSYSERR_NOERROR, "close after it: " + ResultText(services, close));
    // After the close the platform sends nothing more for the handle.
    checks.check(receiver.countFor(handle, &header).first == 0,
                 "no MM_WOM_DONE for the refused block");
}

void CheckCloseWhilePlaying(vantor::WinmmServices& services, DoneReceiver& receiver, Checks& checks,
                            const std::string& wine) {
    // The skip is only printed: it is recorded neither as passed nor as failed, and so leaves the
    // exit code alone.
    if (!wine.empty()) {
        std::printf("SKIP: waveOutClose while a block plays: Wine %s closes the device with "
                    "result 0 and loses the block instead of refusing with "
                    "WAVERR_STILLPLAYING\n",
                    wine.c_str());
        return;
    }
    SampleBuffer buffer = Synthesize(MapperBlock);
    const WAVEFORMATEX format = OutputFormat();
    HWAVEOUT handle = nullptr;
    if (services.waveOutOpen(&handle, 0, &format, &receiver, 0, CALLBACK_WINDOW) != 0) {
        checks.check(false, "open device 0 for a close while playing");
        return;
    }
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    header.dwBufferLength = Rate * 4;
    services.waveOutPrepareHeader(handle, &header, sizeof header);
    services.waveOutWrite(handle, &header, sizeof header);
    // Follows the write directly, while the block of one second has barely begun.
    const MMRESULT close = services.waveOutClose(handle);
    checks.check(close == WAVERR_STILLPLAYING,
                 "waveOutClose while a block plays: " + ResultText(services, close));
    // A close that succeeded has ended the handle, so the reset and the second close below must
    // not use it. The check above has already failed in that case.
    if (close == MMSYSERR_NOERROR) {
        return;
    }
    // Order matters: the reset hands the block back, the wait sees its message, and only then can
    // the header be unprepared and the device closed. The header and the buffer are locals, so the
    // device must be finished with them before the function returns.
    services.waveOutReset(handle);
    receiver.waitForCount(1, DoneTimeout);
    services.waveOutUnprepareHeader(handle, &header, sizeof header);
    checks.check(services.waveOutClose(handle) == MMSYSERR_NOERROR, "close after the reset");
    // Otherwise PlayOnce's wait would be satisfied by this block's message before its own block
    // had ended.
    receiver.clear();
}

// The calls of "Play sound": volume on the mapper, open, prepare, write, one MM_WOM_DONE,
// unprepare, close.
void PlayOnce(vantor::WinmmServices& services, DoneReceiver& receiver, Checks& checks,
              const Tone& tone, UINT deviceId, int trailingSilenceFrames) {
    // Filled with zeros, so what lies behind the copied second is the trailing silence. For
    // DeviceBlock that is 2 * (44100 + 2205) = 92610 samples, for MapperBlock 88200.
    std::vector<int16_t> block(2 * (Rate + trailingSilenceFrames), 0);
    const SampleBuffer buffer = Synthesize(tone);
    std::copy_n(buffer.begin(), 2 * Rate, block.begin());
    const std::string on = std::string(" on ") + DeviceName(deviceId);

    // Set on the mapper even when the block goes to device 0, so the recording of DeviceBlock also
    // shows that this level reaches that device.
    const MMRESULT volume =
        services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(tone.sliderPosition));
    checks.check(volume == MMSYSERR_NOERROR,
                 "waveOutSetVolume on the wave mapper: " + ResultText(services, volume));
    const WAVEFORMATEX format = OutputFormat();
    HWAVEOUT handle = nullptr;
    const MMRESULT open =
        services.waveOutOpen(&handle, deviceId, &format, &receiver, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_NOERROR, "waveOutOpen" + on + ": " + ResultText(services, open));
    if (open != MMSYSERR_NOERROR) {
        return;
    }
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    // In bytes and with the silence included: 92610 samples make 185220 bytes.
    header.dwBufferLength = static_cast<DWORD>(block.size() * sizeof(int16_t));
    const MMRESULT prepare = services.waveOutPrepareHeader(handle, &header, sizeof header);
    const MMRESULT write = services.waveOutWrite(handle, &header, sizeof header);
    checks.check(prepare == MMSYSERR_NOERROR && write == MMSYSERR_NOERROR,
                 "prepare and write" + on + ": " + ResultText(services, write));
    const auto started = Clock::now();
    // The time measured is only reported; the sole limit on it is DoneTimeout. The message and the
    // WHDR_DONE flag are both required, as the flag is what marks the header itself as finished.
    const bool done = receiver.waitForCount(1, DoneTimeout);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    checks.check(done && (header.dwFlags & WHDR_DONE) != 0,
                 "MM_WOM_DONE" + on + " after " + std::to_string(took.count()) + " ms");
    const MMRESULT unprepare = services.waveOutUnprepareHeader(handle, &header, sizeof header);
    // Starts as "x" so that the empty text checked below must have been written by the call. It is
    // asked before the close, while the handle is still open.
    char failure[MAXERRORLENGTH] = "x";
    const MMRESULT failureQuery = services.waveOutGetBlockFailureA(handle, failure, sizeof failure);
    checks.check(failureQuery == MMSYSERR_NOERROR && failure[0] == '\0',
                 "the block" + on + " is not reported cut short");
    const MMRESULT close = services.waveOutClose(handle);
    checks.check(unprepare == MMSYSERR_NOERROR && close == MMSYSERR_NOERROR,
                 "unprepare and close" + on + ": " + ResultText(services, close));
    // Counted after the close, so that a second MM_WOM_DONE, or a different message for this
    // handle, that came in up to then fails the check.
    const auto [doneCount, other] = receiver.countFor(handle, &header);
    checks.check(doneCount == 1 && other == 0,
                 "exactly one MM_WOM_DONE" + on + " (" + std::to_string(doneCount) + ")");
    receiver.clear();
}

// The calls of "Start sound" and "Stop sound": a looped block, the slider moved while it
// plays, then a reset.
void PlayLoopAndReset(vantor::WinmmServices& services, DoneReceiver& receiver, Checks& checks) {
    const SampleBuffer buffer = Synthesize(LoopBlock);
    services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(LoopBlock.sliderPosition));
    const WAVEFORMATEX format = OutputFormat();
    HWAVEOUT handle = nullptr;
    const MMRESULT open =
        services.waveOutOpen(&handle, WAVE_MAPPER, &format, &receiver, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_NOERROR, "waveOutOpen for the looped block");
    if (open != MMSYSERR_NOERROR) {
        return;
    }
    WAVEHDR header{};
    // The header's pointer is not const, though playing only reads the samples.
    header.lpData = const_cast<LPSTR>(reinterpret_cast<const char*>(buffer.data()));
    header.dwBufferLength = Rate * 4;
    // Both flags on one header make this block the whole loop: its end leads back to its own
    // start.
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = LoopCount;
    services.waveOutPrepareHeader(handle, &header, sizeof header);
    const MMRESULT write = services.waveOutWrite(handle, &header, sizeof header);
    checks.check(write == MMSYSERR_NOERROR,
                 "write of the block looped 36000 times: " + ResultText(services, write));
    // Nothing is playing after a failed write, so there is no message to wait for; the header and
    // the device are released directly.
    if (write != MMSYSERR_NOERROR) {
        services.waveOutUnprepareHeader(handle, &header, sizeof header);
        services.waveOutClose(handle);
        return;
    }
    std::this_thread::sleep_for(LoopSliderMoveAfter);
    // Goes to the mapper and not to the open handle, so this also tests that a level set there
    // reaches a block already playing.
    const MMRESULT volume =
        services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), VolumeWord(LoopSliderPosition));
    checks.check(volume == MMSYSERR_NOERROR,
                 "slider moved while it plays: " + ResultText(services, volume));
    // The remaining 1000 ms, which makes the reset come about 1500 ms after the write.
    std::this_thread::sleep_for(LoopResetAfter - LoopSliderMoveAfter);
    checks.check(receiver.countFor(handle, &header).first == 0, "no MM_WOM_DONE while it loops");

    const auto resetStart = Clock::now();
    const MMRESULT reset = services.waveOutReset(handle);
    const auto resetTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resetStart);
    // Generous: "promptly" means well before the rest of the block could have played.
    checks.check(reset == MMSYSERR_NOERROR && resetTook < 5s,
                 "waveOutReset returns in " + std::to_string(resetTook.count()) + " ms");
    // The reset ends the loop and returns the block as done. Unpreparing has to wait for that, as
    // a header still in the queue is refused.
    checks.check(receiver.waitForCount(1, DoneTimeout), "MM_WOM_DONE after the reset");
    const MMRESULT unprepare = services.waveOutUnprepareHeader(handle, &header, sizeof header);
    const MMRESULT close = services.waveOutClose(handle);
    checks.check(unprepare == MMSYSERR_NOERROR && close == MMSYSERR_NOERROR,
                 "unprepare and close after the reset: " + ResultText(services, close));
    const auto [doneCount, other] = receiver.countFor(handle, &header);
    checks.check(doneCount == 1 && other == 0,
                 "exactly one MM_WOM_DONE for the reset loop (" + std::to_string(doneCount) + ")");
}

// Returns the exit code of the checks. The order of the three blocks is part of the contract with
// Check(), which tells them apart by their position in the recording. The refusals are tested
// first, so the tones follow each other undisturbed.
int Play() {
    Checks checks;
    const std::string wine = vantor::WineVersion();
    std::printf("platform: %s\n", wine.empty() ? "Windows" : ("Wine " + wine).c_str());
    vantor::WinmmServices services;
    DoneReceiver receiver;

    PrintDevicesAndReport(services, checks);
    CheckBadDeviceId(services, receiver, checks);
    CheckUnpreparedWrite(services, receiver, checks);
    CheckCloseWhilePlaying(services, receiver, checks, wine);

    // A pause precedes each block. Its 1.5 s are well above the 0.4 s of silence at which
    // FindSegments splits, so neighbouring blocks do not merge.
    std::this_thread::sleep_for(PauseBetweenBlocks);
    PlayOnce(services, receiver, checks, MapperBlock, WAVE_MAPPER, 0);
    std::this_thread::sleep_for(PauseBetweenBlocks);
    PlayOnce(services, receiver, checks, DeviceBlock, 0, TrailingSilenceFrames);
    std::this_thread::sleep_for(PauseBetweenBlocks);
    PlayLoopAndReset(services, receiver, checks);

    // Where the layer keeps the level, the report reads the slider's last level on every device.
    if (services.keepsVolumeItself()) {
        DWORD volume = 0;
        // Reads device 0 although the level was set on the mapper, which shows that the one level
        // serves both.
        services.waveOutGetVolume(DeviceIdAsHandle(0), &volume);
        checks.check(volume == VolumeWord(LoopSliderPosition),
                     "volume on device 0 after the slider moved: " + Hex(volume));
    }
    return checks.exitCode();
}

// A stretch of the recording with sound, gaps shorter than SegmentGapFrames included.
struct Segment {
    // Equally long, one entry per frame. The first and the last frame each have sound on at least
    // one channel.
    std::vector<int16_t> left, right;
};

// Walks the interleaved frames once, skipping silence and then collecting a stretch of sound. A
// recording that is empty or silent gives no segments.
std::vector<Segment> FindSegments(const std::vector<int16_t>& frames) {
    std::vector<Segment> segments;
    const std::size_t count = frames.size() / 2;
    std::size_t i = 0;
    while (i < count) {
        // A frame is silent only when both channels are 0, so a tone on one channel counts as
        // sound.
        while (i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
            ++i;
        }
        if (i == count) {
            break;
        }
        const std::size_t start = i;
        std::size_t lastSound = i;
        // Runs on until SegmentGapFrames = 17640 frames have passed since the last sound. With
        // sound in frames 0 to 44099 it stops at 44099 + 17640 = 61739, and the search for the
        // next segment goes on from there. A shorter gap is bridged, because later sound moves
        // lastSound forward.
        for (; i < count && i - lastSound < SegmentGapFrames; ++i) {
            if (frames[2 * i] != 0 || frames[2 * i + 1] != 0) {
                lastSound = i;
            }
        }
        Segment segment;
        // Ends at lastSound, so silence inside the stretch is kept and silence after it is not.
        // The silence appended to DeviceBlock therefore does not appear in its segment.
        for (std::size_t f = start; f <= lastSound; ++f) {
            segment.left.push_back(frames[2 * f]);
            segment.right.push_back(frames[2 * f + 1]);
        }
        std::printf("sound at %.3f s for %.3f s\n", double(start) / Rate,
                    double(segment.left.size()) / Rate);
        segments.push_back(std::move(segment));
    }
    return segments;
}

bool AllZero(const std::vector<int16_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

// The tone with the platform's inserted silence left out.
std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& samples) {
    std::vector<int16_t> sound;
    // Zeros that belong to the tone go too, so the result can be shorter than the tone even when
    // nothing was lost.
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(sound),
                 [](int16_t s) { return s != 0; });
    return sound;
}

void CheckMapperBlock(const Segment& segment, Checks& checks) {
    checks.check(AllZero(segment.right), "the wave mapper's block: Right exactly 0");
    // Counting only non-zero frames keeps inserted silence out of both the frequency and the
    // length. The length has to lie above 44100 * 98 / 100 = 43218 and may not exceed 44100.
    const std::vector<int16_t> sound = WithoutSilence(segment.left);
    int rising = 0;
    for (std::size_t i = 1; i < sound.size(); ++i) {
        // One per period. With the zeros removed, a rise through 0 still counts: -5, 0, 7 has
        // become -5, 7.
        rising += sound[i - 1] < 0 && sound[i] > 0 ? 1 : 0;
    }
    // 1000 rises in 44000 frames give 1000 / 0.9977 = 1002.3 Hz, inside the limits. Without sound
    // the division is 0 / 0, and the resulting NaN fails both comparisons.
    const double seconds = double(sound.size()) / Rate;
    const double frequency = rising / seconds;
    checks.check(frequency > 990 && frequency < 1010,
                 "the wave mapper's block: " + std::to_string(frequency) + " Hz on Left");
    // Dropped data would be missing here; the platform may cut the last milliseconds.
    checks.check(sound.size() > Rate * 98 / 100 && sound.size() <= Rate,
                 "the wave mapper's block: " + std::to_string(sound.size()) +
                     " of 44100 frames of sound arrived");
    // Compared for equality: the peak shows the volume applied, and a level that is only close
    // fails.
    const int expected = Peak(ExpectedChannel(MapperBlock, 0, MapperBlock.sliderPosition));
    checks.check(Peak(segment.left) == expected,
                 "the wave mapper's block: peak " + std::to_string(Peak(segment.left)) +
                     ", the tone's at volume " + Hex(VolumeWord(MapperBlock.sliderPosition)) +
                     " is " + std::to_string(expected));
}

void CheckDeviceBlock(const Segment& segment, Checks& checks) {
    checks.check(AllZero(segment.left), "device 0's block: Left exactly 0");
    // Sample by sample; silence in the recording is the platform's and is passed over, and an
    // expected 0 may be hidden in it.
    const std::vector<int16_t> expected =
        ExpectedChannel(DeviceBlock, 1, DeviceBlock.sliderPosition);
    std::size_t e = 0;
    std::size_t r = 0;
    const std::vector<int16_t>& recorded = segment.right;
    // Two cursors, e in the tone and r in the recording. Equality is tried first, so a recorded 0
    // pairs with an expected 0 before it is taken for inserted silence. Expected 3, 0, 7 against
    // recorded 3, 0, 0, 7: two matches, one 0 passed over, then 7 matches. Against recorded 3, 7
    // the expected 0 is passed over instead.
    while (e < expected.size() && r < recorded.size()) {
        if (recorded[r] == expected[e]) {
            ++e;
            ++r;
        } else if (recorded[r] == 0) {
            ++r;
        } else if (expected[e] == 0) {
            ++e;
        } else {
            // Two different non-zero samples cannot be explained by silence. Stopping here leaves
            // e short of the end, which fails the check, and the message tells how far the match
            // went. A recording that ends early fails the same way.
            break;
        }
    }
    checks.check(e == expected.size(), "device 0's block: " + std::to_string(e) +
                                           " of 44100 frames match the tone at volume " +
                                           Hex(VolumeWord(DeviceBlock.sliderPosition)) +
                                           " exactly");
}

// The caller has to ensure that from + count does not exceed the size; nothing is checked here.
std::vector<int16_t> Slice(const std::vector<int16_t>& samples, std::size_t from,
                           std::size_t count) {
    return {samples.begin() + from, samples.begin() + from + count};
}

void CheckLoopBlock(const Segment& segment, Checks& checks) {
    checks.check(segment.left == segment.right, "the looped block: Left and Right alike");
    const std::size_t length = segment.left.size();
    // At least 3 * 8820 = 26460 frames, 0.6 s. This keeps the two probes apart and the subtraction
    // below from wrapping around, as length is unsigned.
    if (length < 3 * LoopProbeFrames) {
        checks.check(false, "the looped block: too short to check its level");
        return;
    }
    // The probes are the first and the last 200 ms, away from the move at about 0.5 s of 1.5 s. At
    // 500 Hz the tone repeats every 441 frames, and a probe holds 20 such stretches, so its peak
    // equals that of the whole second.
    const int before = Peak(Slice(segment.left, 0, LoopProbeFrames));
    const int after = Peak(Slice(segment.left, length - LoopProbeFrames, LoopProbeFrames));
    const int expectedBefore = Peak(ExpectedChannel(LoopBlock, 0, LoopBlock.sliderPosition));
    const int expectedAfter = Peak(ExpectedChannel(LoopBlock, 0, LoopSliderPosition));
    checks.check(before == expectedBefore && after == expectedAfter,
                 "the looped block: peak " + std::to_string(before) + " then " +
                     std::to_string(after) + " after the slider moved (expected " +
                     std::to_string(expectedBefore) + " then " + std::to_string(expectedAfter) +
                     ")");
}

int Check(const char* path) {
    Checks checks;
    const std::vector<int16_t> frames = ReadRecording(path);
    std::printf("recording: %.3f s\n", double(frames.size() / 2) / Rate);
    const std::vector<Segment> segments = FindSegments(frames);
    // With another count the segments cannot be assigned to their blocks, so the checks of the
    // single blocks are left out and the run fails on this one.
    checks.check(segments.size() == 3,
                 "three blocks in the recording (" + std::to_string(segments.size()) + ")");
    if (segments.size() == 3) {
        CheckMapperBlock(segments[0], checks);
        CheckDeviceBlock(segments[1], checks);
        CheckLoopBlock(segments[2], checks);
    }
    return checks.exitCode();
}

} // namespace

int main(int argc, char* argv[]) {
    // A missing mode becomes an empty string, which matches none of the modes below and so ends in
    // the usage text.
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode asks for its exact number of arguments, so a missing or surplus one also leads to
    // the usage text and exit code 2.
    if (mode == "play" && argc == 2) {
        return Play();
    }
    if (mode == "check" && argc == 3) {
        return Check(argv[2]);
    }
    if (mode == "record" && argc == 2) {
        return vantor::check::Record();
    }
    if (mode == "loopback" && argc == 2) {
        return vantor::check::Loopback();
    }
    if (mode == "loopback-records" && argc == 3) {
        return vantor::check::LoopbackRecords(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: %s play | check RECORDING | record | loopback | loopback-records OUTPUT\n",
                 argv[0]);
    return 2;
}
