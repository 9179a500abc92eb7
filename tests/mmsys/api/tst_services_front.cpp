// The front of the audio services answers every bad argument itself, with the result code the
// platform's library gives for it, and no backend operation runs: the simulation behind it
// records the call as refused, once, and the caller's records stay as they were.
#include "recording_target.h"
#include "simulated_services.h"
#include "stereo_format.h"

#include <QTest>

#include <functional>

using namespace vantor::test;

namespace {

// What a case may use: an open output and input, and records of their own to spoil.
struct Scene {
    SimulatedServices sim;
    RecordingTarget target;
    // Both handles stay null until the test has set up its devices and opened them. The cases
    // reach them through the scene when they run, so they see the open handles.
    HWAVEOUT output = nullptr;
    HWAVEIN input = nullptr;
    WAVEFORMATEX format = StereoFormat(44100);
    WAVEHDR header{};
    // Eight characters fill the array with no terminating null, so this is not a C string and has
    // to be compared by length.
    char text[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
};

// Not null, so it gets past a plain null check and has to fail as a handle that was never opened.
// It is const because a reinterpret_cast cannot be part of a constant expression.
const auto kNoHandle = reinterpret_cast<HWAVEOUT>(std::uintptr_t{0x12345678});
const auto kNoInput = reinterpret_cast<HWAVEIN>(std::uintptr_t{0x12345678});
constexpr DWORD kNoSuchFlag = 0x00050000;

// One bad call and the answer it must get. The lambdas capture nothing and take everything from
// the Scene passed in, so one table can serve a fresh scene for each row.
struct Case {
    const char* name;
    std::function<MMRESULT(Scene&)> call;
    MMRESULT expected;
};

// Built on the first call and kept for the whole run. The data function and the test both read
// this same table, which is what makes an index a reliable way to name a case.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"output caps: no record",
         [](Scene& s) { return s.sim.waveOutGetDevCapsA(0, nullptr, 52); }, MMSYSERR_INVALPARAM},
        {"input caps: no record", [](Scene& s) { return s.sim.waveInGetDevCapsA(0, nullptr, 48); },
         MMSYSERR_INVALPARAM},
        {"mixer caps: no record", [](Scene& s) { return s.sim.mixerGetDevCapsA(0, nullptr, 48); },
         MMSYSERR_INVALPARAM},
        {"volume: no place for it",
         [](Scene& s) { return s.sim.waveOutGetVolume(s.output, nullptr); }, MMSYSERR_INVALPARAM},
        {"volume: neither handle nor device",
         [](Scene& s) {
             // A real place for the result leaves the handle as the only fault.
             DWORD volume = 0;
             return s.sim.waveOutGetVolume(kNoHandle, &volume);
         },
         MMSYSERR_INVALHANDLE},
        {"set volume: neither handle nor device",
         [](Scene& s) { return s.sim.waveOutSetVolume(kNoHandle, 0); }, MMSYSERR_INVALHANDLE},
        {"error text: no buffer",
         [](Scene& s) { return s.sim.waveOutGetErrorTextA(MMSYSERR_ALLOCATED, nullptr, 8); },
         MMSYSERR_INVALPARAM},
        {"error text: no room, nothing written",
         [](Scene& s) { return s.sim.waveOutGetErrorTextA(MMSYSERR_ALLOCATED, s.text, 0); },
         MMSYSERR_NOERROR},
        {"open: no place for the handle",
         [](Scene& s) { return s.sim.waveOutOpen(nullptr, 0, &s.format, nullptr, 0, 0); },
         MMSYSERR_INVALPARAM},
        {"open: no format",
         [](Scene& s) {
             HWAVEOUT h = nullptr;
             // The handle goes to a local, so the scene's open output is not at risk and the
             // checks after the call can still use it.
             return s.sim.waveOutOpen(&h, 0, nullptr, &s.target, 0, CALLBACK_WINDOW);
         },
         MMSYSERR_INVALPARAM},
        {"open: unknown flag",
         [](Scene& s) {
             HWAVEOUT h = nullptr;
             return s.sim.waveOutOpen(&h, 0, &s.format, &s.target, 0, kNoSuchFlag);
         },
         MMSYSERR_INVALFLAG},
        {"input open: no place for the handle",
         [](Scene& s) { return s.sim.waveInOpen(nullptr, 0, &s.format, nullptr, 0, 0); },
         MMSYSERR_INVALPARAM},
        {"input open: no format",
         [](Scene& s) {
             HWAVEIN h = nullptr;
             // A query opens nothing, yet it still needs a format to ask about.
             return s.sim.waveInOpen(&h, 0, nullptr, nullptr, 0, WAVE_FORMAT_QUERY);
         },
         MMSYSERR_INVALPARAM},
        {"input open: unknown flag",
         [](Scene& s) {
             // A query may leave out the place for the handle, so the null here is no fault and
             // the flag decides the result. Without the query flag the same null gives
             // MMSYSERR_INVALPARAM, as in the case above with no place for the handle.
             return s.sim.waveInOpen(nullptr, 0, &s.format, nullptr, 0,
                                     WAVE_FORMAT_QUERY | kNoSuchFlag);
         },
         MMSYSERR_INVALFLAG},
        {"close: null handle", [](Scene& s) { return s.sim.waveOutClose(nullptr); },
         MMSYSERR_INVALHANDLE},
        {"reset: no handle of these", [](Scene& s) { return s.sim.waveOutReset(kNoHandle); },
         MMSYSERR_INVALHANDLE},
        {"prepare: null handle",
         [](Scene& s) { return s.sim.waveOutPrepareHeader(nullptr, &s.header, sizeof s.header); },
         MMSYSERR_INVALHANDLE},
        {"prepare: no header",
         [](Scene& s) { return s.sim.waveOutPrepareHeader(s.output, nullptr, sizeof(WAVEHDR)); },
         MMSYSERR_INVALPARAM},
        {"write: header too short",
         [](Scene& s) { return s.sim.waveOutWrite(s.output, &s.header, sizeof s.header - 1); },
         MMSYSERR_INVALPARAM},
        {"unprepare: the handle before the header",
         [](Scene& s) { return s.sim.waveOutUnprepareHeader(kNoHandle, nullptr, 0); },
         MMSYSERR_INVALHANDLE},
        {"block failure: no buffer",
         [](Scene& s) { return s.sim.waveOutGetBlockFailureA(s.output, nullptr, 8); },
         MMSYSERR_INVALPARAM},
        {"block failure: no room",
         [](Scene& s) { return s.sim.waveOutGetBlockFailureA(s.output, s.text, 0); },
         MMSYSERR_INVALPARAM},
        {"stream name: none",
         [](Scene& s) { return s.sim.waveOutSetStreamName(s.output, nullptr); },
         MMSYSERR_INVALPARAM},
        {"stream name: no handle of these",
         [](Scene& s) { return s.sim.waveOutSetStreamName(kNoHandle, "Tone 1000 Hz"); },
         MMSYSERR_INVALHANDLE},
        {"output layout: record too short",
         [](Scene& s) {
             WAVELAYOUT layout{};
             // The record is real and the device exists; only the stated size is wrong, by a
             // single byte, which tests the exact limit.
             return s.sim.waveOutGetLayout(0, &layout, sizeof layout - 1);
         },
         MMSYSERR_INVALPARAM},
        {"input layout: no record",
         [](Scene& s) { return s.sim.waveInGetLayout(0, nullptr, sizeof(WAVELAYOUT)); },
         MMSYSERR_INVALPARAM},
        {"monitor: no place for it", [](Scene& s) { return s.sim.waveOutGetMonitor(0, nullptr); },
         MMSYSERR_INVALPARAM},
        {"input prepare: null handle",
         [](Scene& s) { return s.sim.waveInPrepareHeader(nullptr, &s.header, sizeof s.header); },
         MMSYSERR_INVALHANDLE},
        {"add buffer: no header",
         [](Scene& s) { return s.sim.waveInAddBuffer(s.input, nullptr, sizeof(WAVEHDR)); },
         MMSYSERR_INVALPARAM},
        {"input start: no handle of these", [](Scene& s) { return s.sim.waveInStart(kNoInput); },
         MMSYSERR_INVALHANDLE},
        {"input close: null handle", [](Scene& s) { return s.sim.waveInClose(nullptr); },
         MMSYSERR_INVALHANDLE},
        {"position: record too short",
         [](Scene& s) {
             MMTIME time{};
             return s.sim.waveInGetPosition(s.input, &time, sizeof time - 1);
         },
         MMSYSERR_INVALPARAM},
        {"input failure: no buffer",
         [](Scene& s) { return s.sim.waveInGetFailureA(s.input, nullptr, 8); },
         MMSYSERR_INVALPARAM},
        {"line: record too short",
         [](Scene& s) {
             MIXERLINEA line{};
             // Mixer lines carry their size inside the record, not as an argument, so the
             // shortfall is set here.
             line.cbStruct = sizeof line - 1;
             return s.sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, 0);
         },
         MMSYSERR_INVALPARAM},
        {"line: the record before the flags",
         [](Scene& s) { return s.sim.mixerGetLineInfoA(MixerIdAsObject(0), nullptr, 0xF); },
         MMSYSERR_INVALPARAM},
    };
    return cases;
}

} // namespace

// Qt Test pairs the first two slots by the _data suffix: the table becomes rows, and the test runs
// once for each. The last slot is the counterpart, showing that the front does not simply refuse
// everything.
class TestServicesFront : public QObject {
    Q_OBJECT

private slots:
    void badArgumentsNeverReachTheBackend_data();
    void badArgumentsNeverReachTheBackend();
    void goodArgumentsReachTheBackend();
};

// A row carries only the position in Cases(), since an int needs no metatype registration while a
// struct holding a std::function would.
void TestServicesFront::badArgumentsNeverReachTheBackend_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        QTest::newRow(Cases()[i].name) << static_cast<int>(i);
    }
}

void TestServicesFront::badArgumentsNeverReachTheBackend() {
    QFETCH(int, index);
    const Case& c = Cases()[static_cast<std::size_t>(index)];
    Scene s;
    // Devices come before the opens, which need device 0. With one of each kind, the cases that
    // pass ID 0 name a real device and fail on another argument.
    s.sim.outputs = {{"Out"}};
    s.sim.inputs = {{"In"}};
    s.sim.mixers = {{"Mix", {SimLine{"Master"}}}};
    QCOMPARE(s.sim.waveOutOpen(&s.output, 0, &s.format, &s.target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QCOMPARE(s.sim.waveInOpen(&s.input, 0, &s.format, &s.target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    // Forgets the two opens above, so the count below covers the case's call alone.
    s.sim.clearCalls();

    // Stream namings are kept in a list apart from the other calls; its length now marks where the
    // case's own entries start.
    const std::size_t namedBefore = s.sim.namings().size();
    QCOMPARE(c.call(s), c.expected);
    std::vector<SimCall> made = s.sim.calls();
    // A refused naming adds one entry from here and other calls add one from calls(), so the sum
    // must be one for either kind.
    made.insert(made.end(), s.sim.namings().begin() + static_cast<std::ptrdiff_t>(namedBefore),
                s.sim.namings().end());
    // Must come before made[0] is read: a failed QCOMPARE leaves the function, so an empty list is
    // never indexed.
    QCOMPARE(made.size(), std::size_t(1));
    // Refused means answered by the front, not failed: the error text case with no room expects
    // MMSYSERR_NOERROR and must still be marked so.
    QVERIFY(made[0].refused);
    QCOMPARE(made[0].result, c.expected);
    // The scene's header starts zeroed, so a prepare that went through would show as
    // WHDR_PREPARED.
    QCOMPARE(s.header.dwFlags, DWORD(0));
    // Both sides state their length because the text has no terminator. Even a lone null written
    // into the zero-size buffer would show.
    QCOMPARE(QByteArray(s.text, sizeof s.text), QByteArray("untouchd", 8));
    // Still the one output opened above: a refused open added none and a refused close took none
    // away.
    QCOMPARE(s.sim.openHandleCount(), 1);
    QCOMPARE(s.sim.openInputCount(), 1);
    QCOMPARE(s.sim.streamName(s.output), std::string());
}

// The same operations with their arguments put right go through to the backend.
void TestServicesFront::goodArgumentsReachTheBackend() {
    SimulatedServices sim;
    sim.outputs = {{"Out"}};
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT h = nullptr;
    DWORD volume = 0;
    // A null target is accepted along with CALLBACK_WINDOW.
    QCOMPARE(sim.waveOutOpen(&h, 0, &format, nullptr, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // The volume call also takes a device ID in place of a handle.
    QCOMPARE(sim.waveOutGetVolume(DeviceIdAsHandle(0), &volume), MMSYSERR_NOERROR);
    // With one output, ID 1 is out of range. That is an error but not a refusal, so the loop below
    // must not find it marked as one.
    QCOMPARE(sim.waveOutGetVolume(DeviceIdAsHandle(1), &volume), MMSYSERR_BADDEVICEID);
    QCOMPARE(sim.waveOutSetStreamName(h, "Tone 1000 Hz"), MMSYSERR_NOERROR);
    QCOMPARE(sim.streamName(h), std::string("Tone 1000 Hz"));
    for (const SimCall& call : sim.calls()) {
        QVERIFY2(!call.refused, call.text.c_str());
    }
    QCOMPARE(sim.namings().size(), std::size_t(1));
    // The record writes the handle as h1, not as an address, so the text can be compared whole.
    QCOMPARE(sim.namings()[0].text, std::string("waveOutSetStreamName(h1, Tone 1000 Hz)"));
}

// No application object is created, so nothing here may rely on an event loop.
QTEST_APPLESS_MAIN(TestServicesFront)
#include "tst_services_front.moc"
