/*
 * Takes a WINMM input through its life: finding it, format queries, opening, queueing buffers,
 * stop, reset, close, and destruction in mid-recording. Record finds the monitor and hands its
 * index to the checks in turn. The checks wait on a NoticeLog by a running count, then compare its
 * order and contents with the Buffers they queued. CheckInOrder and CheckStopAndReset share one
 * open input, one log and seven buffers, and the second depends on the state the first leaves:
 * still recording, with four buffers returned.
 */
#include "winmm_recording.h"

#include "check_list.h"
#include "notice_log.h"
#include "recorded_block.h"
#include "recording_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::check {
namespace {

// Samples per second for each channel, so PlayRate / 10 is 4410, or 100 ms, both as a buffer
// length and as a distance in the position.
constexpr DWORD PlayRate = 44100;

// The MM_WIM_DATA notices among `notices`, as indices into `buffers`, in the order they came.
std::vector<std::size_t> ReturnOrder(const std::vector<Notice>& notices, const Buffers& buffers) {
    // A buffer that came back twice appears twice, so comparing the result with an exact list
    // finds repeats and gaps as well as a wrong order.
    std::vector<std::size_t> order;
    for (const Notice& notice : notices) {
        if (notice.msg == MM_WIM_DATA) {
            order.push_back(buffers.indexOf(notice.header));
        }
    }
    return order;
}

std::string Listed(const std::vector<std::size_t>& indices) {
    std::string text;
    for (std::size_t i : indices) {
        text += (text.empty() ? "" : " ") + std::to_string(i);
    }
    return "(" + text + ")";
}

// Each returned as posted: done, no longer queued, holding what it says.
bool ReturnedDone(const std::vector<Notice>& notices) {
    // The message is tested first because only a data notice has a WAVEHDR to look into. The
    // length is read from that header, so the buffers must still exist. With no data notices this
    // is true, so callers check the order as well.
    return std::all_of(notices.begin(), notices.end(), [](const Notice& n) {
        return n.msg != MM_WIM_DATA ||
               ((n.flags & WHDR_DONE) != 0 && (n.flags & WHDR_INQUEUE) == 0 &&
                n.bytesRecorded <= n.header->dwBufferLength);
    });
}

// ---- the sink's monitor among the inputs ----

std::optional<UINT> FindMonitor(WinmmServices& services, Checks& checks) {
    const UINT inputs = services.waveInGetNumDevs();
    std::optional<UINT> monitor;
    for (UINT id = 0; id < inputs; ++id) {
        WAVEINCAPSA caps{};
        const MMRESULT result = services.waveInGetDevCapsA(id, &caps, sizeof caps);
        const std::string name(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
        std::printf("waveIn %u: \"%s\" (result %u)\n", id, name.c_str(), result);
        // The first match is kept, but the loop runs on so that the printout lists every input.
        if (!monitor && name.find("Monitor") != std::string::npos) {
            monitor = id;
        }
    }
    checks.check(monitor.has_value(), "the null sink's monitor is among the " +
                                          std::to_string(inputs) + " inputs" +
                                          (monitor ? " as " + std::to_string(*monitor) : ""));
    return monitor;
}

// ---- WAVE_FORMAT_QUERY ----

struct FormatQuery {
    const char* what;
    bool pastTheLast;
    WAVEFORMATEX format;
    MMRESULT expected;
};

void CheckFormatQueries(WinmmServices& services, UINT monitor, Checks& checks) {
    WAVEFORMATEX unknownTag = StereoFormat(PlayRate);
    unknownTag.wFormatTag = 0x7777;
    const FormatQuery queries[] = {
        {"16-bit stereo at 44100 Hz", false, StereoFormat(44100), MMSYSERR_NOERROR},
        {"16-bit stereo at 22050 Hz", false, StereoFormat(22050), MMSYSERR_NOERROR},
        {"a format tag no one knows", false, unknownTag, WAVERR_BADFORMAT},
        {"one past the last input", true, StereoFormat(44100), MMSYSERR_BADDEVICEID},
    };
    NoticeLog log;
    for (const FormatQuery& query : queries) {
        const UINT device = query.pastTheLast ? services.waveInGetNumDevs() : monitor;
        // A marker that is not null, so that a query which writes even a null handle is noticed.
        HWAVEIN untouched = reinterpret_cast<HWAVEIN>(std::uintptr_t{0x5a5a});
        HWAVEIN handle = untouched;
        const MMRESULT result = services.waveInOpen(&handle, device, &query.format, &log, 0,
                                                    CALLBACK_WINDOW | WAVE_FORMAT_QUERY);
        checks.check(result == query.expected && handle == untouched,
                     std::string("WAVE_FORMAT_QUERY of ") + query.what + ": " +
                         Text(services, result) + ", no handle given");
    }
    // Nothing was opened, so nothing is posted; a query is answered within its call.
    checks.check(log.size() == 0, "no notice for a query");
}

// ---- the buffer rules ----

// Four buffers of 100 ms come back full, in the order they were added, one MM_WIM_DATA each; the
// position counts what they hold.
void CheckInOrder(WinmmServices& services, NoticeLog& log, HWAVEIN input, Buffers& buffers,
                  Checks& checks) {
    checks.check(PrepareAndAdd(services, input, buffers, 0, 4) == MMSYSERR_NOERROR,
                 "four buffers of 100 ms added");
    const MMRESULT start = services.waveInStart(input);
    checks.check(start == MMSYSERR_NOERROR, "waveInStart: " + Text(services, start));
    // The count is a running total for this input, not a number of new notices; CheckStopAndReset
    // goes on from it with 5 and then 7.
    checks.check(log.waitFor(input, MM_WIM_DATA, 4, NoticeTimeout), "four MM_WIM_DATA came");
    checks.check(FailureText(services, input).empty(), "no failure while it records");
    const std::vector<Notice> notices = log.noticesFor(input);
    const std::vector<std::size_t> order = ReturnOrder(notices, buffers);
    checks.check(order == std::vector<std::size_t>{0, 1, 2, 3},
                 "returned in the order added, one MM_WIM_DATA each " + Listed(order));
    const bool full = std::all_of(notices.begin(), notices.end(), [](const Notice& n) {
        return n.msg != MM_WIM_DATA || n.bytesRecorded == n.header->dwBufferLength;
    });
    checks.check(ReturnedDone(notices) && full,
                 "each WHDR_DONE and full (dwBytesRecorded = dwBufferLength) when its "
                 "MM_WIM_DATA came");

    UINT samplesType = 0;
    UINT bytesType = 0;
    UINT msType = 0;
    const DWORD samples = Position(services, input, TIME_SAMPLES, &samplesType).value_or(0);
    const DWORD bytes = Position(services, input, TIME_BYTES, &bytesType).value_or(0);
    const DWORD asked = Position(services, input, TIME_MS, &msType).value_or(0);
    // A 16-bit stereo frame takes 4 bytes: 4410 frames make 17640 bytes, so four buffers hold
    // 70560 and the sample position must be at least 17640. The input is still running, so a later
    // reading may only be larger: after 18000 samples, the byte position must be at least 72000.
    const DWORD held = 4 * buffers[0].dwBufferLength;
    checks.check(samplesType == TIME_SAMPLES && bytesType == TIME_BYTES && samples >= held / 4 &&
                     bytes >= 4 * samples,
                 "position " + std::to_string(samples) + " samples, then " + std::to_string(bytes) +
                     " bytes, past the " + std::to_string(held) + " bytes returned");
    // The type written back says how to read the value: milliseconds were asked for but bytes come
    // back, so it can be compared with `bytes`.
    checks.check(msType == TIME_BYTES && asked >= bytes,
                 "TIME_MS answered in TIME_BYTES: " + std::to_string(asked));
}

// A stop returns the buffer in progress with what it holds; the buffers behind it stay queued,
// so the close is refused, until a reset returns them in order.
void CheckStopAndReset(WinmmServices& services, NoticeLog& log, HWAVEIN input, Buffers& buffers,
                       Checks& checks) {
    checks.check(PrepareAndAdd(services, input, buffers, 4, 7) == MMSYSERR_NOERROR,
                 "three buffers of a second added while it records");
    const DWORD added = Position(services, input, TIME_SAMPLES).value_or(0);
    // 8820 samples into a buffer of 44100 leave some 800 ms before it would fill by itself, which
    // keeps it partial when the stop comes.
    checks.check(WaitForPosition(services, input, added + PlayRate / 5),
                 "the first of them fills for 200 ms");
    const MMRESULT stop = services.waveInStop(input);
    checks.check(stop == MMSYSERR_NOERROR, "waveInStop: " + Text(services, stop));
    const bool stopReturned = log.waitFor(input, MM_WIM_DATA, 5, NoticeTimeout);
    checks.check(stopReturned, "MM_WIM_DATA after the stop");
    // Without the fifth notice, the last entry would not be the stop's and the checks below would
    // mislead. The reset asks for the queued buffers back, so that the caller can go on to
    // unprepare and close.
    if (!stopReturned) {
        services.waveInReset(input);
        return;
    }
    const std::vector<Notice> stopped = log.noticesFor(input);
    const Notice& last = stopped.back();
    checks.check(last.msg == MM_WIM_DATA && last.header == &buffers[4] && last.bytesRecorded > 0 &&
                     last.bytesRecorded < buffers[4].dwBufferLength,
                 "the stop returns the buffer in progress with " +
                     std::to_string(last.bytesRecorded) + " bytes");
    // These three calls must be refused without changing anything: buffer 5 remains queued once
    // and the handle stays open, which the restart and the final order below rely on.
    const MMRESULT unprepare = services.waveInUnprepareHeader(input, &buffers[5], sizeof(WAVEHDR));
    checks.check(unprepare == WAVERR_STILLPLAYING,
                 "unprepare of a queued buffer: " + Text(services, unprepare));
    const MMRESULT again = services.waveInAddBuffer(input, &buffers[5], sizeof(WAVEHDR));
    checks.check(again == WAVERR_STILLPLAYING,
                 "waveInAddBuffer of a queued buffer: " + Text(services, again));
    const MMRESULT close = services.waveInClose(input);
    checks.check(close == WAVERR_STILLPLAYING,
                 "waveInClose with two buffers queued: " + Text(services, close));

    // Read while stopped, so the 200 ms are measured from a position that stands still. When the
    // reset comes, buffer 5 then holds part of its second and buffer 6 nothing.
    const DWORD stoppedAt = Position(services, input, TIME_SAMPLES).value_or(0);
    checks.check(services.waveInStart(input) == MMSYSERR_NOERROR &&
                     WaitForPosition(services, input, stoppedAt + PlayRate / 5),
                 "started again, the next buffer fills for 200 ms");
    const MMRESULT reset = services.waveInReset(input);
    checks.check(reset == MMSYSERR_NOERROR, "waveInReset: " + Text(services, reset));
    const bool resetReturned = log.waitFor(input, MM_WIM_DATA, 7, NoticeTimeout);
    checks.check(resetReturned, "MM_WIM_DATA after the reset");
    if (!resetReturned) {
        return;
    }
    const std::vector<Notice> notices = log.noticesFor(input);
    const std::vector<std::size_t> order = ReturnOrder(notices, buffers);
    const Notice& partial = notices[notices.size() - 2];
    const Notice& empty = notices.back();
    checks.check(order == std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6},
                 "the reset returns the other two in order " + Listed(order));
    checks.check(partial.bytesRecorded > 0 && empty.bytesRecorded == 0,
                 "the one in progress with " + std::to_string(partial.bytesRecorded) +
                     " bytes, the last with " + std::to_string(empty.bytesRecorded));
    checks.check(ReturnedDone(notices), "each WHDR_DONE when its MM_WIM_DATA came");
    UINT type = 0;
    // A failed reading counts as 1 here, since 0 is the value expected and would pass.
    const DWORD position = Position(services, input, TIME_BYTES, &type).value_or(1);
    checks.check(type == TIME_BYTES && position == 0,
                 "position after the reset: " + std::to_string(position) + " bytes");
    checks.check(FailureText(services, input).empty(), "no failure after the reset");
}

void CheckBufferRules(WinmmServices& services, UINT monitor, Checks& checks) {
    NoticeLog log;
    const WAVEFORMATEX format = StereoFormat(PlayRate);
    HWAVEIN input = nullptr;
    const MMRESULT open = services.waveInOpen(&input, monitor, &format, &log, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_NOERROR, "waveInOpen on the monitor: " + Text(services, open));
    if (open != MMSYSERR_NOERROR) {
        return;
    }
    const DWORD tenth = PlayRate / 10;
    // Indices 0 to 3 hold 100 ms each for CheckInOrder, 4 to 6 a second each for
    // CheckStopAndReset; both functions address them by these numbers.
    Buffers buffers({tenth, tenth, tenth, tenth, PlayRate, PlayRate, PlayRate});
    // A copy, taken before any header is prepared, so that the refused call cannot touch the flags
    // of buffer 0, which is queued next.
    WAVEHDR unprepared = buffers[0];
    const MMRESULT refused = services.waveInAddBuffer(input, &unprepared, sizeof unprepared);
    checks.check(refused == WAVERR_UNPREPARED,
                 "waveInAddBuffer of an unprepared buffer: " + Text(services, refused));

    CheckInOrder(services, log, input, buffers, checks);
    CheckStopAndReset(services, log, input, buffers, checks);

    const MMRESULT unprepare = UnprepareAll(services, input, buffers);
    const MMRESULT close = services.waveInClose(input);
    checks.check(unprepare == MMSYSERR_NOERROR && close == MMSYSERR_NOERROR,
                 "unprepare and close once all came back: " + Text(services, close));
    checks.check(log.waitFor(input, MM_WIM_CLOSE, 1, NoticeTimeout), "MM_WIM_CLOSE came");
    const std::vector<Notice> notices = log.noticesFor(input);
    std::vector<UINT> messages;
    for (const Notice& notice : notices) {
        messages.push_back(notice.msg);
    }
    // The whole sequence is compared, 1 + 7 + 1 = 9 notices, so an extra one, or data after the
    // close, fails too.
    std::vector<UINT> expected{MM_WIM_OPEN};
    expected.insert(expected.end(), 7, MM_WIM_DATA);
    expected.push_back(MM_WIM_CLOSE);
    checks.check(messages == expected, "MM_WIM_OPEN, one MM_WIM_DATA for each of the 7 buffers, "
                                       "MM_WIM_CLOSE: " +
                                           std::to_string(messages.size()) + " notices");
}

// The program may end while it records: the services reset and close the input as they go,
// within a bound, and post nothing for the buffers they return then.
void CheckGoingAwayWhileRecording(UINT monitor, Checks& checks) {
    // Locals are destroyed in reverse order, so the log and the buffers, declared before the
    // services that are given their addresses, outlive them.
    NoticeLog log;
    // Ten seconds each, so that no buffer fills in the short recording and no ordinary MM_WIM_DATA
    // disturbs the notice count.
    Buffers buffers({10 * PlayRate, 10 * PlayRate});
    auto services = std::make_unique<WinmmServices>();
    const WAVEFORMATEX format = StereoFormat(PlayRate);
    HWAVEIN input = nullptr;
    const bool recording =
        services->waveInOpen(&input, monitor, &format, &log, 0, CALLBACK_WINDOW) ==
            MMSYSERR_NOERROR &&
        PrepareAndAdd(*services, input, buffers, 0, buffers.size()) == MMSYSERR_NOERROR &&
        services->waveInStart(input) == MMSYSERR_NOERROR &&
        WaitForPosition(*services, input, PlayRate / 10);
    checks.check(recording, "recording into two buffers of ten seconds");
    const std::size_t before = log.size();
    const auto started = std::chrono::steady_clock::now();
    // This destroys the services through the unique_ptr; it is not waveInReset. `input` must not
    // be used after it.
    services.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Five seconds is less than the time the first buffer still needs, so a teardown that waits
    // for it to fill is caught.
    checks.check(took < std::chrono::seconds(5), "the services go away while it records in " +
                                                     std::to_string(took.count()) + " ms");
    checks.check(log.size() == before, "and post nothing as they go");
}

} // namespace

int Record() {
    Checks checks;
    WinmmServices services;
    const std::optional<UINT> monitor = FindMonitor(services, checks);
    // A missing monitor has already failed a check in FindMonitor, so the exit code reports it
    // although the rest is skipped.
    if (monitor) {
        CheckFormatQueries(services, *monitor, checks);
        CheckBufferRules(services, *monitor, checks);
        CheckRecordedBlock(services, *monitor, 44100, checks);
        CheckRecordedBlock(services, *monitor, 22050, checks);
        CheckGoingAwayWhileRecording(*monitor, checks);
    }
    return checks.exitCode();
}

} // namespace vantor::check
