// The parts of SimulatedServices that other tests rely on without seeing: the call texts, the
// playback state rules, and complete()/waveOutReset posting MM_WOM_DONE like the real layer.
#include "recording_target.h"
#include "simulated_services.h"
#include "stereo_format.h"

#include <QTest>

#include <cstring>
#include <functional>

using namespace vantor::test;

namespace {

// Turns the recorded texts into a QStringList, because QCOMPARE on two such lists names the first
// index that differs and prints both entries there.
QStringList ToQt(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& t : texts) {
        list << QString::fromStdString(t);
    }
    return list;
}

} // namespace

// Each slot builds its own SimulatedServices, so call records and handle numbers start afresh and
// the slots can run in any order. The slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class TestSimulatedServices : public QObject {
    Q_OBJECT

private slots:
    void playbackCallTexts();
    void queryCallTexts();
    void badFormatIsRefusedAndMarked_data();
    void badFormatIsRefusedAndMarked();
    void openFailures();
    void completePostsDoneForTheWrittenBlock();
    void completeLetsTheTargetReleaseAtOnce();
    void resetCompletesUnlessHeld();
    void stateRulesOfAHeader();
    void failedQueriesLeaveTheRecord();
    void namesFillTheirField();
    void layoutsAndMonitorsComeFromTheTables();
};

// Takes one output through a whole life (open, prepare, write, reset, unprepare, close), then
// opens a second, and compares the full record at the end. The calls that fail on the way belong
// to the record too, so adding or moving a call here means changing the expected list as well.
void TestSimulatedServices::playbackCallTexts() {
    SimulatedServices sim;
    sim.outputs = {{"A"}, {"B"}, {"C"}};
    RecordingTarget target;
    // One second of sound: 44100 frames of 4 bytes are 176400 bytes.
    std::vector<char> data(176400);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = 176400;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 36000;
    const WAVEFORMATEX format = StereoFormat(44100);

    HWAVEOUT h = nullptr;
    char text[256];
    // The volume is set before anything is open, with a device ID in place of a handle; the record
    // then shows the name WAVE_MAPPER and not a handle number.
    QCOMPARE(sim.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), 0xaaaaaaaa), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutOpen(&h, 2, &format, &target, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    QCOMPARE(h, SimulatedServices::handleNumbered(1));
    QCOMPARE(sim.waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), MMSYSERR_NOERROR);
    // The null pointer is refused, yet the call still appears in the expected list as
    // waveOutGetVolume(h1).
    QCOMPARE(sim.waveOutGetVolume(h, nullptr), MMSYSERR_INVALPARAM);
    // The reset ends the block in play and posts its completion. Without it the unprepare and the
    // close below would both be refused with WAVERR_STILLPLAYING.
    QCOMPARE(sim.waveOutReset(h), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutClose(h), MMSYSERR_NOERROR);
    // h still holds the value of the closed handle. It no longer counts as open, so the record
    // shows its raw number where an open handle would read h1.
    QCOMPARE(sim.waveOutReset(h), MMSYSERR_INVALHANDLE);
    QCOMPARE(sim.waveOutGetErrorTextA(MMSYSERR_ALLOCATED, text, sizeof text), MMSYSERR_NOERROR);
    QVERIFY(std::strlen(text) > 0);
    // The header still carries flags from its first use, WHDR_DONE among them. Clearing them makes
    // the second prepare read "flags 0x0", while dwLoops keeps its 36000.
    header.dwFlags = 0;
    QCOMPARE(sim.waveOutOpen(&h, WAVE_MAPPER, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutSetVolume(h, 0), MMSYSERR_NOERROR);

    // The flags grow from 0xc at the prepare, which are the two loop flags, to 0xe at the write,
    // because preparing has added WHDR_PREPARED (0x2). A text therefore shows the header as it was
    // when that call came in.
    const QStringList expected = {
        "waveOutSetVolume(WAVE_MAPPER, 0xaaaaaaaa)",
        "waveOutOpen(2, 44100Hz 2ch 16bit, CALLBACK_WINDOW)",
        "waveOutPrepareHeader(h1, 176400 bytes, flags 0xc, loops 36000)",
        "waveOutWrite(h1, 176400 bytes, flags 0xe, loops 36000)",
        "waveOutGetVolume(h1)",
        "waveOutReset(h1)",
        "waveOutUnprepareHeader(h1)",
        "waveOutClose(h1)",
        QString("waveOutReset(%1)")
            .arg(reinterpret_cast<quintptr>(SimulatedServices::handleNumbered(1))),
        "waveOutGetErrorTextA(4, 256)",
        "waveOutOpen(WAVE_MAPPER, 44100Hz 2ch 16bit, CALLBACK_WINDOW)",
        "waveOutPrepareHeader(h2, 176400 bytes, flags 0x0, loops 36000)",
        "waveOutSetVolume(h2, 0x0)",
    };
    QCOMPARE(ToQt(sim.callTexts()), expected);
    // Index 8, counted from 0, is the reset on the closed handle: a call's result is kept beside
    // its text.
    QCOMPARE(sim.calls()[8].result, MMSYSERR_INVALHANDLE);
    QCOMPARE(sim.callNames().front(), std::string("waveOutSetVolume"));
    // Two volumes were set, 0xaaaaaaaa at the start and 0 at the end; the later one counts.
    QCOMPARE(sim.lastVolume(), DWORD(0));
    // The single post comes from the first reset. The reset on the closed handle posted nothing,
    // and the second output was never written to.
    QCOMPARE(target.posts().size(), size_t(1));
}

// Makes each query once against a small table and then compares the texts. The numbers after the
// device IDs in the expected texts (52 and 48) are the record sizes passed in, so they change if
// the layout of those structures does.
void TestSimulatedServices::queryCallTexts() {
    SimulatedServices sim;
    sim.outputs = {{"Out"}};
    sim.inputs = {{"In"}};
    sim.mixers = {{"Mix", {SimLine{"Master", 4, 2, 1, MMSYSERR_NOERROR, {SimLine{"PCM"}}}}}};
    WAVEOUTCAPSA woc{};
    WAVEINCAPSA wic{};
    MIXERCAPSA mxc{};
    MIXERLINEA line{};
    DWORD volume = 0;
    sim.waveOutGetNumDevs();
    sim.waveOutGetDevCapsA(0, &woc, sizeof woc);
    sim.waveOutGetVolume(DeviceIdAsHandle(0), &volume);
    sim.waveInGetNumDevs();
    sim.waveInGetDevCapsA(0, &wic, sizeof wic);
    sim.mixerGetNumDevs();
    sim.mixerGetDevCapsA(0, &mxc, sizeof mxc);
    // The size has to be set before the query; the last query below shows that a wrong one is
    // refused.
    line.cbStruct = sizeof line;
    QCOMPARE(sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_DESTINATION),
             MMSYSERR_NOERROR);
    // The count follows the table: "Master" has the one source line "PCM".
    QCOMPARE(line.cConnections, DWORD(1));
    // A source is looked up by destination and source index together. dwDestination is still 0, so
    // this selects the first source of "Master".
    line.dwSource = 0;
    QCOMPARE(sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_SOURCE),
             MMSYSERR_NOERROR);
    QCOMPARE(line.szName, "PCM");
    // A size that is not that of the record fails the query, but the call is recorded all the
    // same, which is why the SOURCE text stands twice in the expected list.
    line.cbStruct = 100;
    QCOMPARE(sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_SOURCE),
             MMSYSERR_INVALPARAM);

    const QStringList expected = {
        "waveOutGetNumDevs()",
        "waveOutGetDevCapsA(0, 52)",
        "waveOutGetVolume(0)",
        "waveInGetNumDevs()",
        "waveInGetDevCapsA(0, 48)",
        "mixerGetNumDevs()",
        "mixerGetDevCapsA(0, 48)",
        "mixerGetLineInfoA(0, dst 0, src 0, DESTINATION)",
        "mixerGetLineInfoA(0, dst 0, src 0, SOURCE)",
        "mixerGetLineInfoA(0, dst 0, src 0, SOURCE)",
    };
    QCOMPARE(ToQt(sim.callTexts()), expected);
}

// The text ends in "bad" where the rate, channels and bits shown would still look like a good
// format. The mono and 8 bit rows lack it, since their numbers already give the fault away.
void TestSimulatedServices::badFormatIsRefusedAndMarked_data() {
    QTest::addColumn<int>("member");
    QTest::addColumn<QString>("text");
    // member: which member of a good 22050 Hz format is spoiled
    QTest::newRow("tag") << 0 << "22050Hz 2ch 16bit bad";
    QTest::newRow("mono") << 1 << "22050Hz 1ch 16bit";
    QTest::newRow("8 bit") << 2 << "22050Hz 2ch 8bit";
    QTest::newRow("block align") << 3 << "22050Hz 2ch 16bit bad";
    QTest::newRow("bytes per second") << 4 << "22050Hz 2ch 16bit bad";
    QTest::newRow("cbSize") << 5 << "22050Hz 2ch 16bit bad";
}

void TestSimulatedServices::badFormatIsRefusedAndMarked() {
    QFETCH(int, member);
    QFETCH(QString, text);
    // The good format has a block align of 4 and 22050 * 4 = 88200 bytes per second; each case
    // spoils one member and leaves the others, so the members may also contradict each other.
    WAVEFORMATEX format = StereoFormat(22050);
    switch (member) {
    case 0:
        format.wFormatTag = 3;
        break;
    case 1:
        format.nChannels = 1;
        break;
    case 2:
        format.wBitsPerSample = 8;
        break;
    case 3:
        format.nBlockAlign = 2;
        break;
    case 4:
        format.nAvgBytesPerSec = 22050;
        break;
    default:
        format.cbSize = 2;
        break;
    }
    SimulatedServices sim;
    sim.outputs = {{"A"}};
    HWAVEOUT h = nullptr;
    // Output 0 exists and would open, so the refusal can come only from the format.
    QCOMPARE(sim.waveOutOpen(&h, 0, &format, nullptr, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    QCOMPARE(QString::fromStdString(sim.callTexts().at(0)),
             "waveOutOpen(0, " + text + ", CALLBACK_NULL)");
    QCOMPARE(sim.openHandleCount(), 0);
}

// Walks through the ways an open fails, then shows with a successful one that the failures left no
// handle behind.
void TestSimulatedServices::openFailures() {
    SimulatedServices sim;
    const WAVEFORMATEX format = StereoFormat(44100);
    HWAVEOUT h = nullptr;
    // The output table is still empty, so even the mapper has no device to go to.
    QCOMPARE(sim.waveOutOpen(&h, WAVE_MAPPER, &format, nullptr, 0, CALLBACK_WINDOW),
             MMSYSERR_BADDEVICEID);
    sim.outputs = {{"A"}, {"B"}};
    // Two outputs have the IDs 0 and 1, so 2 is the first ID out of range.
    QCOMPARE(sim.waveOutOpen(&h, 2, &format, nullptr, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    sim.outputs[0].openResult = MMSYSERR_ALLOCATED;
    // The mapper goes to output 0 and reports that output's failure; it does not move on to "B",
    // which the next call opens without trouble.
    QCOMPARE(sim.waveOutOpen(&h, WAVE_MAPPER, &format, nullptr, 0, CALLBACK_WINDOW),
             MMSYSERR_ALLOCATED);
    QCOMPARE(sim.waveOutOpen(&h, 1, &format, nullptr, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    QCOMPARE(sim.openHandleCount(), 1);
    // Handles count successful opens only.
    QCOMPARE(QString::fromStdString(sim.callTexts().back()),
             QString("waveOutOpen(1, 44100Hz 2ch 16bit, CALLBACK_WINDOW)"));
    // Three opens failed before this one, and it still gets number 1.
    QCOMPARE(h, SimulatedServices::handleNumbered(1));
}

// Follows one block from write to completion, checking the header's flags and the posts at each
// step.
void TestSimulatedServices::completePostsDoneForTheWrittenBlock() {
    SimulatedServices sim;
    sim.outputs = {{"A"}};
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    WAVEHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    HWAVEOUT h = nullptr;

    // With nothing in play complete() returns false, both before any open and, below, with an
    // output open but no block written.
    QVERIFY(!sim.complete());
    QCOMPARE(sim.waveOutOpen(&h, 0, &format, &target, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    QVERIFY(!sim.complete());
    sim.waveOutPrepareHeader(h, &header, sizeof header);
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), MMSYSERR_NOERROR);
    data[0] = 99; // the copy was taken at the write
    QCOMPARE(sim.lastWrittenBlock(), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The write adds WHDR_INQUEUE to the prepared flag. It posts nothing by itself; the block
    // stays in play until the test ends it.
    QCOMPARE(header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    QCOMPARE(sim.blocksInPlay(), 1);
    QVERIFY(target.posts().empty());

    QVERIFY(sim.complete());
    // Completion replaces WHDR_INQUEUE with WHDR_DONE and keeps WHDR_PREPARED, so the header could
    // be written again without a new prepare.
    QCOMPARE(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    QCOMPARE(target.posts().size(), size_t(1));
    QCOMPARE(target.posts()[0].msg, MM_WOM_DONE);
    QCOMPARE(target.posts()[0].handle, h);
    QCOMPARE(target.posts()[0].header, &header);
    // The block has ended once and cannot end again: a second complete() returns false and adds no
    // post.
    QVERIFY(!sim.complete());
    QCOMPARE(target.posts().size(), size_t(1));
}

// The target unprepares the header and closes the output from inside the post, while waveOutReset
// is still running. That works only if the block is taken out of play before the post; otherwise
// both calls would return WAVERR_STILLPLAYING. After the post the handle may be gone, so the reset
// must not count on it.
void TestSimulatedServices::completeLetsTheTargetReleaseAtOnce() {
    SimulatedServices sim;
    sim.outputs = {{"A"}};
    RecordingTarget target;
    target.onPost = [&sim](HWAVEOUT handle, WAVEHDR* header) {
        // A failing QCOMPARE returns from this lambda only, not from the test, though the failure
        // is still recorded.
        QCOMPARE(sim.waveOutUnprepareHeader(handle, header, sizeof *header), MMSYSERR_NOERROR);
        QCOMPARE(sim.waveOutClose(handle), MMSYSERR_NOERROR);
    };
    const WAVEFORMATEX format = StereoFormat(44100);
    char data[4] = {};
    WAVEHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    HWAVEOUT h = nullptr;
    sim.waveOutOpen(&h, 0, &format, &target, 0, CALLBACK_WINDOW);
    sim.waveOutPrepareHeader(h, &header, sizeof header);
    sim.waveOutWrite(h, &header, sizeof header);
    // Empties the record so that the comparison below starts at the reset; the handle keeps its
    // number 1.
    sim.clearCalls();

    QCOMPARE(sim.waveOutReset(h), MMSYSERR_NOERROR);
    // The reset stands before the two calls made during it, so a call is recorded when it begins
    // and not when it returns.
    QCOMPARE(ToQt(sim.callTexts()),
             (QStringList{"waveOutReset(h1)", "waveOutUnprepareHeader(h1)", "waveOutClose(h1)"}));
    QCOMPARE(sim.openHandleCount(), 0);
    QCOMPARE(target.posts().size(), size_t(1));
    // WHDR_PREPARED is gone, which shows that the unprepare inside the post took effect.
    QCOMPARE(header.dwFlags, WHDR_DONE);
}

void TestSimulatedServices::resetCompletesUnlessHeld() {
    SimulatedServices sim;
    sim.outputs = {{"A"}};
    // With this off, a reset succeeds but leaves the block in play, so a test can choose the
    // moment of completion itself.
    sim.completeOnReset = false;
    RecordingTarget target;
    const WAVEFORMATEX format = StereoFormat(44100);
    char data[4] = {};
    WAVEHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    HWAVEOUT h = nullptr;
    sim.waveOutOpen(&h, 0, &format, &target, 0, CALLBACK_WINDOW);
    sim.waveOutPrepareHeader(h, &header, sizeof header);
    sim.waveOutWrite(h, &header, sizeof header);

    QCOMPARE(sim.waveOutReset(h), MMSYSERR_NOERROR);
    QVERIFY(target.posts().empty());
    // The held block still counts as in play after the reset and blocks the close until complete()
    // ends it.
    QCOMPARE(sim.waveOutClose(h), WAVERR_STILLPLAYING);
    QVERIFY(sim.complete());
    QCOMPARE(target.posts().size(), size_t(1));

    sim.completeOnReset = true;
    // No new prepare is needed, because the completion left the header prepared.
    sim.waveOutWrite(h, &header, sizeof header);
    QCOMPARE(sim.waveOutReset(h), MMSYSERR_NOERROR);
    QCOMPARE(target.posts().size(), size_t(2));
    QCOMPARE(sim.waveOutReset(h), MMSYSERR_NOERROR); // nothing in play: nothing posted
    QCOMPARE(target.posts().size(), size_t(2));
    QCOMPARE(sim.waveOutClose(h), MMSYSERR_NOERROR);
}

// Takes one header through its states in order, trying in each the calls that state forbids. The
// order matters: every refusal must leave the header fit for the next step.
void TestSimulatedServices::stateRulesOfAHeader() {
    SimulatedServices sim;
    sim.outputs = {{"A"}};
    const WAVEFORMATEX format = StereoFormat(44100);
    char data[8] = {};
    WAVEHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    HWAVEOUT h = nullptr;
    sim.waveOutOpen(&h, 0, &format, nullptr, 0, CALLBACK_WINDOW);

    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), WAVERR_UNPREPARED);
    // A device ID in place of a handle works for the volume calls, but preparing needs an open
    // handle.
    QCOMPARE(sim.waveOutPrepareHeader(DeviceIdAsHandle(0), &header, sizeof header),
             MMSYSERR_INVALHANDLE);
    QCOMPARE(sim.waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    // 6 bytes are one and a half frames of 4 bytes, so the write is refused; the 8 set afterwards
    // are two whole frames.
    header.dwBufferLength = 6;
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), MMSYSERR_INVALPARAM);
    header.dwBufferLength = 8;
    sim.writeResult = MMSYSERR_NODRIVER;
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), MMSYSERR_NODRIVER);
    // A write that fails leaves the header prepared and not queued, so the same header can simply
    // be written again.
    QCOMPARE(header.dwFlags, WHDR_PREPARED);
    QCOMPARE(sim.blocksInPlay(), 0);
    sim.writeResult = MMSYSERR_NOERROR;
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), MMSYSERR_NOERROR);
    // While the block is in play its header can be neither written again nor unprepared, and its
    // output cannot be closed.
    QCOMPARE(sim.waveOutWrite(h, &header, sizeof header), WAVERR_STILLPLAYING);
    QCOMPARE(sim.waveOutUnprepareHeader(h, &header, sizeof header), WAVERR_STILLPLAYING);
    QCOMPARE(sim.waveOutClose(h), WAVERR_STILLPLAYING);
    QVERIFY(sim.complete()); // no target: the block still ends
    QCOMPARE(sim.waveOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(header.dwFlags, WHDR_DONE);
    QCOMPARE(sim.waveOutClose(h), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveOutClose(h), MMSYSERR_INVALHANDLE);
}

// Makes each query fail through the result set in its table and checks that the caller's record
// keeps every byte.
void TestSimulatedServices::failedQueriesLeaveTheRecord() {
    SimulatedServices sim;
    // The last two members are separate results: the first is returned by the capabilities query,
    // the second by the volume query. Different codes show that each query takes its own.
    sim.outputs = {{"Out", WAVECAPS_VOLUME, 0x12345678, MMSYSERR_NODRIVER, MMSYSERR_NOMEM}};
    sim.inputs = {{"In", MMSYSERR_NODRIVER}};
    sim.mixers = {{"Mix", {SimLine{"Master", 4, 2, 1, MMSYSERR_ERROR, {}}}, MMSYSERR_NOMEM}};
    WAVEOUTCAPSA woc;
    // The fill is neither zero nor plausible data, so a record that was merely cleared before the
    // failure would show as well.
    std::memset(&woc, 0xA5, sizeof woc);
    WAVEINCAPSA wic;
    std::memset(&wic, 0xA5, sizeof wic);
    MIXERCAPSA mxc;
    std::memset(&mxc, 0xA5, sizeof mxc);
    MIXERLINEA line;
    std::memset(&line, 0xA5, sizeof line);
    // These members are input to the query and must be valid, or it would fail before reaching the
    // table's result. The record is thus no longer all 0xA5 and is compared with a copy instead.
    line.cbStruct = sizeof line;
    line.dwDestination = 0;
    line.dwSource = 0;
    const MIXERLINEA lineBefore = line;
    DWORD volume = 7;

    QCOMPARE(sim.waveOutGetDevCapsA(0, &woc, sizeof woc), MMSYSERR_NODRIVER);
    QCOMPARE(sim.waveOutGetVolume(DeviceIdAsHandle(0), &volume), MMSYSERR_NOMEM);
    QCOMPARE(sim.waveInGetDevCapsA(0, &wic, sizeof wic), MMSYSERR_NODRIVER);
    QCOMPARE(sim.mixerGetDevCapsA(0, &mxc, sizeof mxc), MMSYSERR_NOMEM);
    QCOMPARE(sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_DESTINATION),
             MMSYSERR_ERROR);
    // ID 1 is one past the only output. This failure must leave woc alone too, as the checks below
    // come after it.
    QCOMPARE(sim.waveOutGetDevCapsA(1, &woc, sizeof woc), MMSYSERR_BADDEVICEID);

    const auto untouched = [](const void* record, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(record);
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0xA5) {
                return false;
            }
        }
        return true;
    };
    QVERIFY(untouched(&woc, sizeof woc));
    QVERIFY(untouched(&wic, sizeof wic));
    QVERIFY(untouched(&mxc, sizeof mxc));
    QVERIFY(std::memcmp(&line, &lineBefore, sizeof line) == 0);
    QCOMPARE(volume, DWORD(7));
}

// A name longer than its field is cut to the field's size with no terminating zero, so the full
// fields are compared with memcmp and not as strings.
void TestSimulatedServices::namesFillTheirField() {
    SimulatedServices sim;
    const std::string name40(40, 'N');
    const std::string line70(70, 'L');
    sim.outputs = {{name40}};
    sim.mixers = {{name40, {SimLine{line70}}}};
    WAVEOUTCAPSA woc{};
    QCOMPARE(sim.waveOutGetDevCapsA(0, &woc, sizeof woc), MMSYSERR_NOERROR);
    QVERIFY(std::memcmp(woc.szPname, name40.data(), MAXPNAMELEN) == 0); // no zero byte in it
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    QCOMPARE(sim.mixerGetLineInfoA(MixerIdAsObject(0), &line, MIXER_GETLINEINFOF_DESTINATION),
             MMSYSERR_NOERROR);
    QVERIFY(std::memcmp(line.szName, line70.data(), MIXER_LONG_NAME_CHARS) == 0);
    sim.outputs[0].name = "ab";
    // woc still holds the long name from the first query, so the zeros found after "ab" must have
    // been written by this one.
    QCOMPARE(sim.waveOutGetDevCapsA(0, &woc, sizeof woc), MMSYSERR_NOERROR);
    QCOMPARE(woc.szPname, "ab");
    QVERIFY(std::all_of(woc.szPname + 2, woc.szPname + MAXPNAMELEN, [](char c) { return c == 0; }));
}

// The tables' layouts and monitors, told as they are; a device that has none says it is not
// supported; the arguments first, then the identifier; every call recorded.
void TestSimulatedServices::layoutsAndMonitorsComeFromTheTables() {
    SimulatedServices sim;
    const WAVELAYOUT surround =
        SimLayout(48000, {SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight,
                          SpeakerPosition::FrontCenter, SpeakerPosition::Lfe,
                          SpeakerPosition::RearLeft, SpeakerPosition::RearRight});
    // monitor is an index into the inputs: 1 is "Monitor of 5.1". "Card" sets neither a layout nor
    // a monitor.
    sim.outputs = {{.name = "5.1", .layout = surround, .monitor = 1}, {.name = "Card"}};
    sim.inputs = {{.name = "Microphone"}, {.name = "Monitor of 5.1", .layout = surround}};
    WAVELAYOUT layout{};
    // The mapper answers with the layout of output 0.
    QCOMPARE(sim.waveOutGetLayout(WAVE_MAPPER, &layout, sizeof layout), MMSYSERR_NOERROR);
    QCOMPARE(std::memcmp(&layout, &surround, sizeof layout), 0);
    // Cleared so that the next comparison cannot pass on what the previous query left.
    layout = {};
    QCOMPARE(sim.waveInGetLayout(1, &layout, sizeof layout), MMSYSERR_NOERROR);
    QCOMPARE(std::memcmp(&layout, &surround, sizeof layout), 0);
    UINT monitor = 7;
    QCOMPARE(sim.waveOutGetMonitor(0, &monitor), MMSYSERR_NOERROR);
    QCOMPARE(monitor, 1u);
    // 7 is no index in the tables, so it shows that the refused query left the variable alone.
    monitor = 7;
    QCOMPARE(sim.waveOutGetMonitor(1, &monitor), MMSYSERR_NOTSUPPORTED);
    QCOMPARE(monitor, 7u);
    QCOMPARE(sim.waveOutGetLayout(1, &layout, sizeof layout), MMSYSERR_NOTSUPPORTED);
    QCOMPARE(sim.waveInGetLayout(0, &layout, sizeof layout), MMSYSERR_NOTSUPPORTED);
    // The ID 5 is wrong as well, so MMSYSERR_INVALPARAM rather than MMSYSERR_BADDEVICEID tells
    // which check comes first.
    QCOMPARE(sim.waveOutGetLayout(5, &layout, sizeof layout - 1), MMSYSERR_INVALPARAM);
    QCOMPARE(sim.waveInGetLayout(5, nullptr, sizeof layout), MMSYSERR_INVALPARAM);
    QCOMPARE(sim.waveOutGetMonitor(5, nullptr), MMSYSERR_INVALPARAM);
    QCOMPARE(sim.waveOutGetLayout(2, &layout, sizeof layout), MMSYSERR_BADDEVICEID);
    QCOMPARE(sim.waveInGetLayout(2, &layout, sizeof layout), MMSYSERR_BADDEVICEID);
    QCOMPARE(sim.waveOutGetMonitor(2, &monitor), MMSYSERR_BADDEVICEID);

    // An input opens in its device's own layout.
    WAVEFORMATEX six = StereoFormat(48000);
    // Block align and byte rate must follow the channel count: 6 channels of 2 bytes make 12 bytes
    // a frame, and 48000 * 12 = 576000 bytes a second.
    six.nChannels = 6;
    six.nBlockAlign = 12;
    six.nAvgBytesPerSec = 48000 * 12;
    HWAVEIN hwi = nullptr;
    QCOMPARE(sim.waveInOpen(&hwi, 1, &six, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    QCOMPARE(sim.waveInClose(hwi), MMSYSERR_NOERROR);

    // Input handles are written with an i where outputs have an h, so the first input opened is
    // i1.
    const QStringList expected = {
        "waveOutGetLayout(WAVE_MAPPER, 40)",
        "waveInGetLayout(1, 40)",
        "waveOutGetMonitor(0)",
        "waveOutGetMonitor(1)",
        "waveOutGetLayout(1, 40)",
        "waveInGetLayout(0, 40)",
        "waveOutGetLayout(5, 39)",
        "waveInGetLayout(5, 40)",
        "waveOutGetMonitor(5)",
        "waveOutGetLayout(2, 40)",
        "waveInGetLayout(2, 40)",
        "waveOutGetMonitor(2)",
        "waveInOpen(1, 48000Hz 6ch 16bit, CALLBACK_NULL)",
        "waveInClose(i1)",
    };
    QCOMPARE(ToQt(sim.callTexts()), expected);
}

// This main creates no application object. The tests can do without an event loop because the
// posts are read directly from the target right after the call that caused them.
QTEST_APPLESS_MAIN(TestSimulatedServices)
#include "tst_simulated_services.moc"
