// Recording through LinuxServices against real ALSA: the vantor_in_file input records the infile
// the test writes (tests/alsa/vantor-test.conf), and the inputs of tests/alsa/vantor-faults.conf
// are busy, fail, overrun or are suspended on purpose.
#include "infile_fixture.h"
#include "linux_services.h"
#include "process_threads.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <alsa/asoundlib.h>

#include <QDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>

using namespace std::chrono_literals;
using vantor::LinuxServices;

// Lets the rows of formatQueryOpensNothing_data carry a WAVEFORMATEX through addColumn and QFETCH.
// The macro specializes a Qt template, so it has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(WAVEFORMATEX)

namespace {

// Counts the entries of /proc/self/fd. QDir::System is needed because descriptors such as sockets
// and pipes are not plain files and would be left out without it. A descriptor that the listing
// itself holds is in the count every time, so compare two results with each other and do not read
// one as an exact number.
qsizetype OpenDescriptors() {
    return QDir("/proc/self/fd")
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
        .size();
}

// Adds the devices of tests/alsa/vantor-faults.conf for as long as it lives.
class FaultDevices {
public:
    // The members take the old values before the body changes the environment. Create this before
    // the LinuxServices of a test, as the tests here do, so that the fault devices are in the
    // configuration by the time the inputs are looked up.
    FaultDevices()
        : configPath_(qgetenv("ALSA_CONFIG_PATH")), pluginPath_(qgetenv("VANTOR_ALSA_PLUGIN")) {
        // ALSA reads this variable as a list of files separated by colons, so the fault devices
        // are added to the configuration of the test run and do not replace it.
        qputenv("ALSA_CONFIG_PATH", configPath_ + ":" + VANTOR_FAULTS_CONF);
        // A plugin path that is already set wins. An empty pluginPath_ also tells the destructor
        // that the variable was set here and has to go again.
        if (pluginPath_.isEmpty()) {
            qputenv("VANTOR_ALSA_PLUGIN", VANTOR_FAULT_PLUGIN);
        }
    }
    ~FaultDevices() {
        // Puts the saved path back as it was. initTestCase stops the run when the variable is
        // unset or empty, so there is a real value to return to.
        qputenv("ALSA_CONFIG_PATH", configPath_);
        if (pluginPath_.isEmpty()) {
            qunsetenv("VANTOR_ALSA_PLUGIN");
        }
    }
    // A copy would restore the environment a second time, perhaps while the first object still
    // needs the fault devices.
    FaultDevices(const FaultDevices&) = delete;
    FaultDevices& operator=(const FaultDevices&) = delete;

private:
    QByteArray configPath_;
    QByteArray pluginPath_;
};

// How often the paced fault device was suspended and resumed (vantorfault_counts()).
std::pair<unsigned long, unsigned long> SuspendsAndResumes() {
    // RTLD_NOLOAD yields a handle only if the plugin is already in the process, so asking for the
    // counts does not load it. Before a fault device has brought it in, the answer is {0, 0}.
    void* plugin = dlopen(VANTOR_FAULT_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (plugin == nullptr) {
        return {0, 0};
    }
    // The plugin's function fills this array through a bare pointer, so the size has to match what
    // it writes. Elements 2 and 3 are the suspends and the resumes. They stay zero if the symbol
    // is not found.
    unsigned long values[4] = {};
    using Read = void (*)(unsigned long*);
    if (auto read = reinterpret_cast<Read>(dlsym(plugin, "vantorfault_counts"))) {
        read(values);
    }
    // Gives back the reference that the dlopen above took. The plugin stays loaded for whoever
    // else holds it.
    dlclose(plugin);
    return {values[2], values[3]};
}

// Buffers of `frames` frames each, with the headers that the input fills.
struct Buffers {
    // A frame is 4 bytes, two 16-bit samples, so 1000 frames make a buffer of 4000 bytes. The
    // headers start zeroed and point into `data`. Neither vector may be resized while an input
    // holds the headers, and a copied Buffers would have headers that point into the original.
    Buffers(int count, std::uint32_t frames) : data(count), headers(count) {
        for (int i = 0; i < count; ++i) {
            data[i].resize(std::size_t{frames} * 4);
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        }
    }
    // What the buffers hold, in order.
    QByteArray recorded() const {
        QByteArray bytes;
        // Takes dwBytesRecorded and not dwBufferLength, so a partly filled buffer adds just its
        // recorded part and an untouched one adds nothing.
        for (const WAVEHDR& header : headers) {
            bytes.append(header.lpData, header.dwBytesRecorded);
        }
        return bytes;
    }
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

// Answers 0 both for a position of zero and for a query that was refused. A loop that waits for
// the position to pass some value therefore goes on waiting in either case, until its timeout.
std::uint64_t FramesRecorded(LinuxServices& services, HWAVEIN hwi) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    return services.waveInGetPosition(hwi, &time, sizeof time) == MMSYSERR_NOERROR ? time.u.sample
                                                                                   : 0;
}

QByteArray FailureOf(LinuxServices& services, HWAVEIN hwi) {
    // The text is filled beforehand so that a call which reports success but writes nothing gives
    // "unset". The tests take an empty text to mean that there was no failure, and the two must
    // not look alike.
    char text[MAXERRORLENGTH] = "unset";
    if (services.waveInGetFailureA(hwi, text, sizeof text) != MMSYSERR_NOERROR) {
        return "no answer";
    }
    return text;
}

double ProcessCpuSeconds() {
    timespec now{};
    // This clock adds up the processor time of all threads in the process, so the recording thread
    // is counted although the test thread is the one that asks.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The posts of one input after its MM_WIM_OPEN: MM_WIM_DATA for these headers, in this order,
// each done and out of the queue when it was posted.
void CheckReturnedInOrder(const std::vector<RecordedPost>& posts, HWAVEIN hwi,
                          const std::vector<WAVEHDR*>& headers) {
    // The count is exact: for two headers there must be three posts, the open and two data posts.
    // A buffer posted twice fails here, and so does a close that has already been posted. The
    // checks in this helper return from the helper and not from the test that called it, which
    // carries on after a failure.
    QCOMPARE(posts.size(), headers.size() + 1);
    QCOMPARE(posts[0].msg, UINT(MM_WIM_OPEN));
    QCOMPARE(posts[0].header, static_cast<WAVEHDR*>(nullptr));
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const RecordedPost& post = posts[i + 1];
        QCOMPARE(post.msg, UINT(MM_WIM_DATA));
        // RecordedPost keeps its handle as an HWAVEOUT, so the input's handle is cast to that type
        // for the comparison.
        QCOMPARE(post.handle, reinterpret_cast<HWAVEOUT>(hwi));
        QCOMPARE(post.header, headers[i]);
        // The flags are the ones noted at the time of the post, since the header itself may have
        // changed by now. The mask includes WHDR_INQUEUE and the expected value does not, so a
        // header posted while it was still marked as queued fails.
        QCOMPARE(post.flagsWhenPosted & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
                 WHDR_DONE | WHDR_PREPARED);
    }
}

// One frame of the paced fault device: the count on its clock.
std::uint32_t StampAt(const QByteArray& bytes, qsizetype frame) {
    // The first sample holds the low 16 bits of the count and the second the high 16 bits: halves
    // of 1 and 2 give 1 + 2 * 65536 = 131073. The memcpy avoids reading the bytes through a
    // pointer that may not be aligned.
    std::uint16_t halves[2];
    std::memcpy(halves, bytes.constData() + frame * 4, sizeof halves);
    return halves[0] | (std::uint32_t{halves[1]} << 16);
}

} // namespace

// Each test makes its own LinuxServices and RecordingTarget, so no handle or post is carried from
// one to the next. What they do share is the infile on disk and the environment. The slots ending
// in _data supply the rows for the slot of the same name without that ending.
class TestAlsaCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void recordsTheInfileFromItsFirstFrame_data();
    void recordsTheInfileFromItsFirstFrame();
    void stopReturnsThePartlyFilledBuffer();
    void resetReturnsEveryBufferAndLetsTheInputClose();
    void infileEndRecordsSilenceWithoutSpinning();

    void formatQueryOpensNothing_data();
    void formatQueryOpensNothing();
    void refusedOpenLeavesNothingBehind_data();
    void refusedOpenLeavesNothingBehind();
    void failureMidRecordingReturnsTheBuffers_data();
    void failureMidRecordingReturnsTheBuffers();
    void overrunAndSuspendLoseFramesWithoutMakingAnyUp_data();
    void overrunAndSuspendLoseFramesWithoutMakingAnyUp();
};

void TestAlsaCapture::initTestCase() {
    // A failure in initTestCase makes Qt Test skip the test functions, so a missing setup is told
    // once and not as a string of puzzling device errors.
    for (const char* name : {"ALSA_CONFIG_PATH", "VANTOR_CAPTURE_DIR"}) {
        if (qgetenv(name).isEmpty()) {
            QFAIL(qPrintable(QString("%1 is not set: run the tests under `source "
                                     "scripts/audio-env`")
                                 .arg(name)));
        }
    }
}

void TestAlsaCapture::recordsTheInfileFromItsFirstFrame_data() {
    QTest::addColumn<DWORD>("rate");
    QTest::addColumn<quint32>("bufferFrames");
    QTest::addColumn<int>("buffers");
    // Reads of 882 frames straddle these buffers.
    QTest::newRow("22050 Hz") << DWORD(22050) << 1000u << 6;
    QTest::newRow("44100 Hz") << DWORD(44100) << 1000u << 6;
    // A buffer of 5003 frames takes five whole reads, 4410 frames, and 593 frames of the sixth.
    // The other 289 frames of that read have to open the next buffer, or the comparison with the
    // infile breaks there.
    QTest::newRow("44100 Hz, buffers of several reads") << DWORD(44100) << 5003u << 4;
}

void TestAlsaCapture::recordsTheInfileFromItsFirstFrame() {
    QFETCH(DWORD, rate);
    QFETCH(quint32, bufferFrames);
    QFETCH(int, buffers);
    // Longer than any row records: the largest takes 4 * 5003 = 20012 frames. The end of the
    // infile, with its silence, is not reached within the buffers.
    const QByteArray infile = WriteInfile(30000);
    QVERIFY(!infile.isEmpty());
    LinuxServices services;
    const UINT id = InputIdOf(services, kInfileInputName);
    QVERIFY2(id != kNoInput, "the input is listed");
    const WAVEFORMATEX format = StereoFormat(rate);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    QCOMPARE(target.count(MM_WIM_OPEN), 1);

    Buffers queued(buffers, bufferFrames);
    std::vector<WAVEHDR*> order;
    for (WAVEHDR& header : queued.headers) {
        // A header is prepared first and queued second. The order of queuing is kept in `order`,
        // because that is the order in which the buffers must come back.
        QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        order.push_back(&header);
    }
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    // One more than the buffers, for the MM_WIM_OPEN that was posted at the open: six buffers make
    // seven posts.
    QVERIFY2(target.waitFor(order.size() + 1, 10s), "every buffer comes back");
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    // Checked after the reset on purpose. The buffers were all back before it, so the exact count
    // also shows that the reset posted none of them again.
    CheckReturnedInOrder(target.posts(), hwi, order);
    for (const WAVEHDR& header : queued.headers) {
        QCOMPARE(header.dwBytesRecorded, header.dwBufferLength);
    }
    const QByteArray recorded = queued.recorded();
    // For six buffers of 1000 frames this compares 24000 bytes. A frame lost, doubled or swapped
    // where one buffer ends and the next begins shifts the rest and shows up here.
    QVERIFY2(recorded == infile.left(recorded.size()), "the infile, from its first frame");
    QCOMPARE(FailureOf(services, hwi), QByteArray());

    for (WAVEHDR& header : queued.headers) {
        QCOMPARE(services.waveInUnprepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    }
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
    QCOMPARE(target.posts().back().msg, UINT(MM_WIM_CLOSE));
    QCOMPARE(target.count(MM_WIM_CLOSE), 1);
}

// The buffer being filled comes back with what it holds, at the position the input reports;
// the empty one behind it stays queued until a reset.
void TestAlsaCapture::stopReturnsThePartlyFilledBuffer() {
    constexpr DWORD kRate = 22050;
    constexpr std::uint32_t kLongFrames = 20 * kRate; // never filled before the stop
    const QByteArray infile = WriteInfile(kLongFrames);
    QVERIFY(!infile.isEmpty());
    LinuxServices services;
    const WAVEFORMATEX format = StereoFormat(kRate);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, InputIdOf(services, kInfileInputName), &format, &target, 0,
                                 CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    Buffers queued(1, kLongFrames);
    Buffers empty(1, 1000);
    WAVEHDR& filling = queued.headers[0];
    WAVEHDR& waiting = empty.headers[0];
    // The long buffer is queued first, so it is the one being filled at the stop. The short one
    // waits behind it and must not receive a frame.
    for (WAVEHDR* header : {&filling, &waiting}) {
        QCOMPARE(services.waveInPrepareHeader(hwi, header, sizeof *header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, header, sizeof *header), MMSYSERR_NOERROR);
    }
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    // Waits until more than 4410 frames, a fifth of a second at this rate, are in. The buffer
    // holds 441000 frames, so the stop finds it partly filled.
    QTRY_VERIFY_WITH_TIMEOUT(FramesRecorded(services, hwi) > 4410, 10000);
    QCOMPARE(services.waveInStop(hwi), MMSYSERR_NOERROR);

    CheckReturnedInOrder(target.posts(), hwi, {&filling});
    QVERIFY(filling.dwBytesRecorded > 0 && filling.dwBytesRecorded < filling.dwBufferLength);
    // The stop may cut the recording between any two frames but not inside one, so the byte count
    // is a multiple of 4.
    QCOMPARE(filling.dwBytesRecorded % 4, DWORD(0));
    QVERIFY2(queued.recorded() == infile.left(filling.dwBytesRecorded),
             "the infile, from its first frame");
    // The stop must leave the waiting buffer in the queue and not mark it done.
    QCOMPARE(waiting.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
    QCOMPARE(waiting.dwBytesRecorded, DWORD(0));

    // Stopped, the position stands at what the buffer took, in frames and in bytes; a time
    // format the input does not keep is answered in bytes.
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    QCOMPARE(services.waveInGetPosition(hwi, &time, sizeof time), MMSYSERR_NOERROR);
    QCOMPARE(time.wType, TIME_SAMPLES);
    QCOMPARE(time.u.sample * 4, filling.dwBytesRecorded);
    time.wType = TIME_BYTES;
    QCOMPARE(services.waveInGetPosition(hwi, &time, sizeof time), MMSYSERR_NOERROR);
    QCOMPARE(time.u.cb, filling.dwBytesRecorded);
    // Milliseconds are asked for here. The call still succeeds, but it changes wType to
    // TIME_BYTES, so a caller has to look at wType again before it picks a field of the union.
    time.wType = TIME_MS;
    QCOMPARE(services.waveInGetPosition(hwi, &time, sizeof time), MMSYSERR_NOERROR);
    QCOMPARE(time.wType, TIME_BYTES);
    QCOMPARE(time.u.cb, filling.dwBytesRecorded);
    QCOMPARE(services.waveInGetPosition(hwi, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    QCOMPARE(FailureOf(services, hwi), QByteArray());

    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    // The list grows by just the waiting buffer: three posts in all, with the first two as they
    // were after the stop.
    CheckReturnedInOrder(target.posts(), hwi, {&filling, &waiting});
    QCOMPARE(waiting.dwBytesRecorded, DWORD(0));
    // A stop keeps the position, as checked above, while a reset takes it back to zero.
    QCOMPARE(FramesRecorded(services, hwi), std::uint64_t(0));
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

// Every queued buffer comes back at a reset, the one being filled with what it holds; until
// then the input refuses to close.
void TestAlsaCapture::resetReturnsEveryBufferAndLetsTheInputClose() {
    constexpr DWORD kRate = 44100;
    QVERIFY(!WriteInfile(kRate).isEmpty());
    // Taken before the input is opened, so that the comparison at the end shows whether a thread
    // of the input outlives its close.
    const qsizetype threads = NonQtThreadCount();
    LinuxServices services;
    const WAVEFORMATEX format = StereoFormat(kRate);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, InputIdOf(services, kInfileInputName), &format, &target, 0,
                                 CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    // Each buffer has room for 20 seconds, 882000 frames, so none fills up by itself during the
    // test. What comes back comes back through the reset.
    Buffers queued(3, 20 * kRate);
    std::vector<WAVEHDR*> order;
    for (WAVEHDR& header : queued.headers) {
        QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        order.push_back(&header);
    }
    // Queued buffers alone are enough to refuse the close, even before recording has started. The
    // same is asked again below while it runs.
    QCOMPARE(services.waveInClose(hwi), WAVERR_STILLPLAYING);
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(FramesRecorded(services, hwi) > 0, 10000);
    QCOMPARE(services.waveInClose(hwi), WAVERR_STILLPLAYING);
    // A header that is still queued may not be unprepared, since the input can still write to its
    // buffer. The refusal must leave it in the queue: the reset below still returns it in its
    // place.
    QCOMPARE(services.waveInUnprepareHeader(hwi, order[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    CheckReturnedInOrder(target.posts(), hwi, order);
    QVERIFY(order[0]->dwBytesRecorded > 0);
    QCOMPARE(order[1]->dwBytesRecorded, DWORD(0));
    QCOMPARE(order[2]->dwBytesRecorded, DWORD(0));
    QCOMPARE(FramesRecorded(services, hwi), std::uint64_t(0));
    // Leaves time for a late post from the recording thread to arrive. Without the pause the count
    // could be taken too early to see it.
    std::this_thread::sleep_for(100ms);
    QCOMPARE(target.posts().size(), order.size() + 1); // nothing after the reset

    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
    const auto posts = target.posts();
    QCOMPARE(posts.size(), order.size() + 2);
    QCOMPARE(posts.back().msg, UINT(MM_WIM_CLOSE));
    QCOMPARE(posts.back().handle, reinterpret_cast<HWAVEOUT>(hwi));
    // The first close ended the handle, so a second one is answered as an invalid handle and not
    // as another success.
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_INVALHANDLE);
    // Polled and not compared once, because the thread count may take a moment to settle after the
    // close.
    QTRY_COMPARE_WITH_TIMEOUT(NonQtThreadCount(), threads, 5000);
}

// The infile PCM is not paced and, past the infile's end, counts frames without writing them.
// The input records silence there, goes on recording, and is held to its rate: the thread
// sleeps between reads instead of reading as fast as the PCM gives.
void TestAlsaCapture::infileEndRecordsSilenceWithoutSpinning() {
    constexpr DWORD kRate = 44100;
    constexpr std::uint32_t kInfileFrames = 4410;
    const QByteArray infile = WriteInfile(kInfileFrames);
    QVERIFY(!infile.isEmpty());
    LinuxServices services;
    const WAVEFORMATEX format = StereoFormat(kRate);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, InputIdOf(services, kInfileInputName), &format, &target, 0,
                                 CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    // Twice the infile: the first 4410 frames, 17640 bytes, must be the infile and the next 17640
    // bytes zeros.
    Buffers queued(1, 2 * kInfileFrames);
    WAVEHDR& header = queued.headers[0];
    QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
    // Both clocks are read before the start, so the elapsed time covers the whole recording and
    // the limits below are not too tight.
    const auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = ProcessCpuSeconds();
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QVERIFY(target.waitFor(2, 10s));
    const QByteArray recorded = queued.recorded();
    QCOMPARE(recorded.size(), infile.size() * 2);
    QVERIFY2(recorded.left(infile.size()) == infile, "the infile, from its first frame");
    QVERIFY2(recorded.mid(infile.size()) == QByteArray(infile.size(), '\0'),
             "silence past its end");

    // Recording on, with no buffer to fill, for about a second.
    std::this_thread::sleep_for(1s);
    // The position is read before the elapsed time is worked out. In the other order, frames that
    // arrived between the two would count against time that was not measured.
    const std::uint64_t frames = FramesRecorded(services, hwi);
    const double cpu = ProcessCpuSeconds() - cpuAtStart;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qInfo("%llu frames and %.3f s of processor time in %.2f s", (unsigned long long)frames, cpu,
          seconds);
    // The rate and a hundredth more, with the device's 200 ms buffer and one read of 882 frames
    // ahead of it at most.
    QVERIFY2(frames <= kRate * seconds * 1.01 + kRate / 5 + 882,
             qPrintable(QString::number(frames)));
    // A thread reading as fast as the PCM gives takes a whole processor.
    QVERIFY2(cpu < 0.1 * seconds, qPrintable(QString::number(cpu)));
    QCOMPARE(FailureOf(services, hwi), QByteArray());
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

void TestAlsaCapture::formatQueryOpensNothing_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<WAVEFORMATEX>("format");
    QTest::addColumn<MMRESULT>("result");
    // The fields that depend on each other are changed together: one channel of 2 bytes makes a
    // frame of 2 bytes and 44100 * 2 = 88200 bytes a second. The format is consistent in itself,
    // so it is refused for being mono and not for sums that do not add up. The 8-bit one below is
    // built the same way.
    WAVEFORMATEX mono = StereoFormat(44100);
    mono.nChannels = 1;
    mono.nBlockAlign = 2;
    mono.nAvgBytesPerSec = 88200;
    WAVEFORMATEX eightBit = StereoFormat(44100);
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 2;
    eightBit.nAvgBytesPerSec = 88200;
    QTest::newRow("16-bit stereo at 22050")
        << kInfileInputName << StereoFormat(22050) << MMSYSERR_NOERROR;
    // Were it opened, it would answer MMSYSERR_ALLOCATED.
    QTest::newRow("a busy device is not asked")
        << "Vantor Busy Input" << StereoFormat(44100) << MMSYSERR_NOERROR;
    QTest::newRow("mono") << kInfileInputName << mono << WAVERR_BADFORMAT;
    QTest::newRow("8-bit") << kInfileInputName << eightBit << WAVERR_BADFORMAT;
    QTest::newRow("no such device") << QString() << StereoFormat(44100) << MMSYSERR_BADDEVICEID;
}

void TestAlsaCapture::formatQueryOpensNothing() {
    QFETCH(QString, input);
    QFETCH(WAVEFORMATEX, format);
    QFETCH(MMRESULT, result);
    // With the infile gone, a real open of this input answers MMSYSERR_BADDEVICEID, as the "no
    // infile" row further down expects. A query that succeeds here therefore did not open it. The
    // second half lets the check pass when there was no file to remove.
    QVERIFY(QFile::remove(InfilePath()) || !QFile::exists(InfilePath())); // nothing to open
    FaultDevices faults;
    LinuxServices services;
    // A row without a name stands for a device that does not exist. Ids run from 0, so the number
    // of inputs is the first id past the last one.
    const UINT id = input.isEmpty() ? services.waveInGetNumDevs()
                                    : InputIdOf(services, input.toLatin1().constData());
    QVERIFY(id != kNoInput);
    // Counted after the inputs were looked up, so whatever that lookup keeps open is already in
    // the number and just the queries are measured.
    const qsizetype descriptors = OpenDescriptors();
    const qsizetype threads = NonQtThreadCount();
    RecordingTarget target;
    // An arbitrary value that is only compared and not used as a handle. A query must leave the
    // caller's variable as it was, and starting from null would hide a query that writes null.
    const auto untouched = reinterpret_cast<HWAVEIN>(0x1234);
    HWAVEIN hwi = untouched;
    QCOMPARE(
        services.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW | WAVE_FORMAT_QUERY),
        result);
    // A query needs neither a place for the handle nor a target, and the answer has to be the same
    // without them.
    QCOMPARE(services.waveInOpen(nullptr, id, &format, nullptr, 0, WAVE_FORMAT_QUERY), result);
    QCOMPARE(hwi, untouched);
    QCOMPARE(target.posts().size(), std::size_t(0));
    QCOMPARE(OpenDescriptors(), descriptors);
    QCOMPARE(NonQtThreadCount(), threads);
}

void TestAlsaCapture::refusedOpenLeavesNothingBehind_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<DWORD>("rate");
    QTest::addColumn<MMRESULT>("result");
    QTest::addColumn<QByteArray>("why"); // part of ALSA's reason, kept by the layer
    // The expected text is taken from snd_strerror and not written out, so it matches the wording
    // of the ALSA library in use. ALSA's error codes are negative, hence the minus sign.
    QTest::newRow("busy") << "Vantor Busy Input" << DWORD(44100) << MMSYSERR_ALLOCATED
                          << QByteArray(snd_strerror(-EBUSY));
    // The file PCM cannot open its infile.
    QTest::newRow("no infile") << kInfileInputName << DWORD(44100) << MMSYSERR_BADDEVICEID
                               << QByteArray(snd_strerror(-ENOENT));
    QTest::newRow("a rate the device refuses")
        << "Vantor Failing Input" << DWORD(4000) << WAVERR_BADFORMAT
        << QByteArray("setting 16-bit stereo at the sample rate");
    // The step that failed is part of the expected reason, which tells this refusal from another
    // one that ends in EIO.
    QTest::newRow("nothing to wait on")
        << "Vantor Input Without Poll" << DWORD(44100) << MMSYSERR_ERROR
        << QByteArray("reading the poll descriptors: ") + snd_strerror(-EIO);
    QTest::newRow("no such device")
        << QString() << DWORD(44100) << MMSYSERR_BADDEVICEID << QByteArray();
}

void TestAlsaCapture::refusedOpenLeavesNothingBehind() {
    QFETCH(QString, input);
    QFETCH(DWORD, rate);
    QFETCH(MMRESULT, result);
    QFETCH(QByteArray, why);
    QVERIFY(QFile::remove(InfilePath()) || !QFile::exists(InfilePath()));
    FaultDevices faults;
    LinuxServices services;
    const UINT id = input.isEmpty() ? services.waveInGetNumDevs()
                                    : InputIdOf(services, input.toLatin1().constData());
    QVERIFY2(id != kNoInput, "the fault configuration is read");
    const qsizetype descriptors = OpenDescriptors();
    const qsizetype threads = NonQtThreadCount();
    const WAVEFORMATEX format = StereoFormat(rate);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW), result);
    QCOMPARE(hwi, HWAVEIN(nullptr));
    QVERIFY2(QByteArray::fromStdString(services.lastInputError()).contains(why),
             services.lastInputError().c_str());
    // Not even an MM_WIM_OPEN may be posted for an open that was refused.
    QCOMPARE(target.posts().size(), std::size_t(0));
    QCOMPARE(OpenDescriptors(), descriptors);
    QTRY_COMPARE_WITH_TIMEOUT(NonQtThreadCount(), threads, 5000);

    // Another input still opens after the refusal.
    QVERIFY(!WriteInfile(1000).isEmpty());
    QCOMPARE(services.waveInOpen(&hwi, InputIdOf(services, kInfileInputName), &format, &target, 0,
                                 CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

void TestAlsaCapture::failureMidRecordingReturnsTheBuffers_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("failure");
    QTest::newRow("refuses reads") << "Vantor Failing Input" << EIO
                                   << QByteArray("The audio device or its sound server reported "
                                                 "an error.");
    QTest::newRow("unplugged") << "Vantor Unplugged Input" << ENODEV
                               << QByteArray("The audio device went away or its sound server "
                                             "stopped.");
}

// The device gives 22050 frames of silence and then fails: the two full buffers come back as
// they fill, the third with what it holds, all in order; the failure is told in plain words.
void TestAlsaCapture::failureMidRecordingReturnsTheBuffers() {
    QFETCH(QString, input);
    QFETCH(int, error);
    QFETCH(QByteArray, failure);
    FaultDevices faults;
    LinuxServices services;
    const UINT id = InputIdOf(services, input.toLatin1().constData());
    QVERIFY2(id != kNoInput, "the fault configuration is read");
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffers queued(3, 10000);
    std::vector<WAVEHDR*> order;
    for (WAVEHDR& header : queued.headers) {
        // The device gives zeros, so the buffers start as something else. Otherwise bytes counted
        // as recorded but not written could pass for the device's silence.
        std::fill(header.lpData, header.lpData + header.dwBufferLength, char(0x55));
        QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        order.push_back(&header);
    }
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(order.size() + 1, 10s), "every buffer comes back");
    CheckReturnedInOrder(target.posts(), hwi, order);
    QCOMPARE(order[0]->dwBytesRecorded, DWORD(40000));
    QCOMPARE(order[1]->dwBytesRecorded, DWORD(40000));
    // 22050 frames less two buffers of 10000 leave 2050 frames, 8200 bytes, in the third.
    QCOMPARE(order[2]->dwBytesRecorded, DWORD(2050 * 4));
    QVERIFY2(queued.recorded() == QByteArray(22050 * 4, '\0'), "the device's silence");
    QTRY_COMPARE(FailureOf(services, hwi), failure);
    // The input keeps two accounts of a failure: the plain words checked above and this technical
    // reason, which names the step and carries ALSA's own text.
    const QByteArray why = QByteArray::fromStdString(services.lastInputError(hwi));
    QVERIFY2(why.startsWith("reading from the device") && why.contains(snd_strerror(-error)),
             why.constData());

    // Still failing: a new start returns the next buffer at once with nothing in it.
    Buffers next(1, 1000);
    QCOMPARE(services.waveInPrepareHeader(hwi, next.headers.data(), sizeof(WAVEHDR)),
             MMSYSERR_NOERROR);
    QCOMPARE(services.waveInAddBuffer(hwi, next.headers.data(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    // Five posts by now: the open, the three buffers and this one.
    QVERIFY(target.waitFor(order.size() + 2, 10s));
    QCOMPARE(target.posts().back().header, next.headers.data());
    QCOMPARE(next.headers[0].dwBytesRecorded, DWORD(0));
    QTRY_COMPARE(FailureOf(services, hwi), failure);
    // The reason stays through the reset that collects the buffers.
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    // A caller that resets first and asks for the reason afterwards still gets it.
    QCOMPARE(FailureOf(services, hwi), failure);
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

void TestAlsaCapture::overrunAndSuspendLoseFramesWithoutMakingAnyUp_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("suspends");
    QTest::newRow("overruns after half a second") << "Vantor Overrunning Input" << false;
    QTest::newRow("suspended after half a second") << "Vantor Suspending Input" << true;
}

// A device paced by its clock, each frame holding its count on that clock: after the overrun
// (or the suspend) the recording goes on with the frames the device gives from then on. The
// frames that did not fit are missing and nothing stands in for them.
void TestAlsaCapture::overrunAndSuspendLoseFramesWithoutMakingAnyUp() {
    QFETCH(QString, input);
    QFETCH(bool, suspends);
    FaultDevices faults;
    LinuxServices services;
    const UINT id = InputIdOf(services, input.toLatin1().constData());
    QVERIFY2(id != kNoInput, "the fault configuration is read");
    const WAVEFORMATEX format = StereoFormat(44100);
    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    QCOMPARE(services.waveInOpen(&hwi, id, &format, &target, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    Buffers queued(10, 4410); // one second
    std::vector<WAVEHDR*> order;
    for (WAVEHDR& header : queued.headers) {
        QCOMPARE(services.waveInPrepareHeader(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, &header, sizeof header), MMSYSERR_NOERROR);
        order.push_back(&header);
    }
    // Taken after the open and before the start. The counts may include suspends from earlier in
    // the process, so the differences are what is checked below.
    const auto before = SuspendsAndResumes();
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(order.size() + 1, 10s), "every buffer comes back");
    const auto after = SuspendsAndResumes();
    CheckReturnedInOrder(target.posts(), hwi, order);
    QCOMPARE(FailureOf(services, hwi), QByteArray());

    const QByteArray recorded = queued.recorded();
    // All ten buffers are full although frames were lost: the recording runs on past the gap until
    // it has its 44100 frames.
    QCOMPARE(recorded.size(), qsizetype(44100 * 4));
    int gaps = 0;
    for (qsizetype frame = 1; frame < 44100; ++frame) {
        const std::uint32_t previous = StampAt(recorded, frame - 1);
        const std::uint32_t stamp = StampAt(recorded, frame);
        // The counts must keep rising. With 500, 501, 700 the step to 700 is a gap and is allowed,
        // while 501 followed by 501, or by a zero frame, means that a frame was repeated or put
        // in.
        if (stamp <= previous) {
            QFAIL(qPrintable(QString("frame %1 holds %2 after %3: made up")
                                 .arg(frame)
                                 .arg(stamp)
                                 .arg(previous)));
        }
        gaps += stamp != previous + 1 ? 1 : 0;
    }
    if (suspends) {
        // The suspend must have happened, and just once, or the row would have tested an ordinary
        // recording. Lost frames are not demanded here, unlike after an overrun.
        QCOMPARE(after.first - before.first, 1ul);
        QCOMPARE(after.second - before.second, 1ul);
    } else {
        QVERIFY2(gaps >= 1, "the frames the overrun lost are missing");
    }
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
}

QTEST_GUILESS_MAIN(TestAlsaCapture)
#include "tst_alsa_capture.moc"
