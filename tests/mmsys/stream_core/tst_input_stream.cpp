// The input stream's front and thread over a scripted capture device: the order of the buffers
// and their messages, stop, reset and restart, a failing or silent device, one stuck in a read,
// and opens that fail or never answer. No sound hardware.
#include "input_stream.h"
#include "process_threads.h"
#include "recording_target.h"
#include "stall_clock.h"
#include "stereo_format.h"

#include <QtTest>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using vantor::CaptureDevice;
using vantor::CaptureOpener;
using vantor::InputStream;

namespace {

using Clock = std::chrono::steady_clock;

// What the test tells the scripted device and what the device tells the test. Shared with the
// device, so it outlives a stream whose thread was left behind.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the test.
    std::uint64_t granted = 0; // frames the device may still give
    std::uint32_t framesPerRead = 700;
    int readError = 0; // once the granted frames are given, reads fail with this
    int startError = 0;
    bool hold = false; // a read blocks, deaf to the wake, until this is cleared
    // Kept by the device.
    std::uint32_t starts = 0;
    std::uint32_t indexInRun = 0;
    bool inRead = false;
    bool destroyed = false;

    void set(const std::function<void(Script&)>& change) {
        std::lock_guard lock(mutex);
        change(*this);
        changed.notify_all();
    }
    bool waitFor(const std::function<bool(Script&)>& condition, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return condition(*this); });
    }
};

// Each frame it gives holds the number of its run (the starts so far) in the top byte and its
// index in that run below, so a frame from another run or out of place shows.
std::uint32_t FrameValue(std::uint32_t run, std::uint32_t index) {
    return (run << 24) | index;
}

class ScriptedCapture final : public CaptureDevice {
public:
    explicit ScriptedCapture(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedCapture() override {
        script_->set([](Script& s) { s.destroyed = true; });
    }

    int start(std::string& detail) override {
        std::lock_guard lock(script_->mutex);
        if (script_->startError != 0) {
            detail = "scripted start failure";
            return script_->startError;
        }
        ++script_->starts;
        script_->indexInRun = 0;
        script_->changed.notify_all();
        return 0;
    }
    void stop() override {}

    long read(char* data, std::uint32_t frames, int wakeFd, int timeoutMs,
              std::string& detail) override {
        Script& s = *script_;
        std::unique_lock lock(s.mutex);
        if (s.hold) {
            s.inRead = true;
            s.changed.notify_all();
            s.changed.wait(lock, [&] { return !s.hold; });
            s.inRead = false;
        } else {
            const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            while (s.granted == 0 && s.readError == 0) {
                lock.unlock();
                pollfd wake{wakeFd, POLLIN, 0};
                const bool woken = poll(&wake, 1, 5) > 0;
                lock.lock();
                if (woken || Clock::now() > deadline) {
                    return 0;
                }
            }
        }
        if (s.granted > 0) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({frames, s.framesPerRead, s.granted}));
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t value = FrameValue(s.starts, s.indexInRun++);
                std::memcpy(data + std::size_t{i} * 4, &value, 4);
            }
            s.granted -= count;
            return count;
        }
        if (s.readError != 0) {
            detail = "scripted read failure";
            return s.readError;
        }
        return 0;
    }

private:
    std::shared_ptr<Script> script_;
};

CaptureOpener OpenerFor(const std::shared_ptr<Script>& script) {
    return [script](std::unique_ptr<CaptureDevice>& device, std::string&) {
        device = std::make_unique<ScriptedCapture>(script);
        return MMSYSERR_NOERROR;
    };
}

const auto kHandle = reinterpret_cast<HWAVEIN>(0x10001);

// Buffers of `frames` frames each, prepared and added to the stream in order.
struct Buffers {
    Buffers(int count, std::uint32_t frames) : data(count), headers(count) {
        for (int i = 0; i < count; ++i) {
            data[i].resize(std::size_t{frames} * 4);
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        }
    }
    bool addTo(InputStream& stream) {
        for (WAVEHDR& header : headers) {
            if (stream.prepare(header) != MMSYSERR_NOERROR ||
                stream.addBuffer(header) != MMSYSERR_NOERROR) {
                return false;
            }
        }
        return true;
    }
    // The frames the buffers hold, in order.
    std::vector<std::uint32_t> frames() const {
        std::vector<std::uint32_t> values;
        for (const WAVEHDR& header : headers) {
            for (DWORD at = 0; at < header.dwBytesRecorded; at += 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, header.lpData + at, 4);
                values.push_back(value);
            }
        }
        return values;
    }
    std::vector<WAVEHDR*> order() {
        std::vector<WAVEHDR*> list;
        for (WAVEHDR& header : headers) {
            list.push_back(&header);
        }
        return list;
    }
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

std::vector<std::uint32_t> RunFrames(std::uint32_t run, std::uint32_t count) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < count; ++i) {
        values.push_back(FrameValue(run, i));
    }
    return values;
}

// The MM_WIM_DATA posts from `from` on: exactly these headers, in this order, each done.
void CheckDataPosts(const std::vector<RecordedPost>& posts, std::size_t from,
                    const std::vector<WAVEHDR*>& headers) {
    QCOMPARE(posts.size(), from + headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const RecordedPost& post = posts[from + i];
        QCOMPARE(post.msg, UINT(MM_WIM_DATA));
        QCOMPARE(post.handle, reinterpret_cast<HWAVEOUT>(kHandle));
        QCOMPARE(post.header, headers[i]);
        QCOMPARE(post.flagsWhenPosted & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
}

} // namespace

class TestInputStream : public QObject {
    Q_OBJECT

private slots:
    void fillsBuffersInOrderAcrossReads_data();
    void fillsBuffersInOrderAcrossReads();
    void stopResetAndRestartKeepRunsApart();
    void failingDeviceReturnsEveryBuffer_data();
    void failingDeviceReturnsEveryBuffer();
    void silentDeviceTripsTheStall();
    void deviceStuckInReadDoesNotHoldTheClose();
    void failedOpenLeavesNothing_data();
    void failedOpenLeavesNothing();
    void openThatNeverAnswersIsGivenUp();
};

void TestInputStream::fillsBuffersInOrderAcrossReads_data() {
    QTest::addColumn<quint32>("framesPerRead");
    QTest::addColumn<int>("buffers");
    QTest::addColumn<quint32>("bufferFrames");
    QTest::newRow("reads straddle buffers") << 700u << 4 << 1000u;
    QTest::newRow("a read fills several buffers") << 882u << 12 << 100u;
    QTest::newRow("a frame at a time") << 1u << 3 << 7u;
}

void TestInputStream::fillsBuffersInOrderAcrossReads() {
    QFETCH(quint32, framesPerRead);
    QFETCH(int, buffers);
    QFETCH(quint32, bufferFrames);
    auto script = std::make_shared<Script>();
    script->framesPerRead = framesPerRead;
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    QCOMPARE(
        InputStream::Open(OpenerFor(script), StereoFormat(44100), &target, kHandle, stream, detail),
        MMSYSERR_NOERROR);
    QVERIFY(stream);
    QCOMPARE(target.posts().size(), std::size_t(1));
    QCOMPARE(target.posts()[0].msg, UINT(MM_WIM_OPEN));

    Buffers queued(buffers, bufferFrames);
    QVERIFY(queued.addTo(*stream));
    const std::uint32_t total = bufferFrames * static_cast<std::uint32_t>(buffers);
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    script->set([&](Script& s) { s.granted = total; });
    QVERIFY2(target.waitFor(1 + queued.headers.size(), 10s), "every buffer comes back");
    CheckDataPosts(target.posts(), 1, queued.order());
    QVERIFY(queued.frames() == RunFrames(1, total));
    QCOMPARE(stream->framesRecorded(), std::uint64_t(total));
    QVERIFY(!stream->busy());
    QCOMPARE(stream->failure(), std::string());
}

// A stop returns the buffer being filled; a start begins a new run whose buffers hold only its
// own frames, even when the thread was inside a read of the old run as the start came; a reset
// returns what is left and the position starts again.
void TestInputStream::stopResetAndRestartKeepRunsApart() {
    auto script = std::make_shared<Script>();
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    QCOMPARE(
        InputStream::Open(OpenerFor(script), StereoFormat(44100), &target, kHandle, stream, detail),
        MMSYSERR_NOERROR);
    Buffers first(2, 1000);
    QVERIFY(first.addTo(*stream));
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    script->set([](Script& s) { s.granted = 1500; });
    QTRY_COMPARE(stream->framesRecorded(), std::uint64_t(1500));
    QCOMPARE(stream->stop(), MMSYSERR_NOERROR);
    CheckDataPosts(target.posts(), 1, first.order());
    QCOMPARE(first.headers[1].dwBytesRecorded, DWORD(500 * 4));
    QVERIFY(first.frames() == RunFrames(1, 1500));

    // The thread is held inside a read of run 2 while the input stops and starts again.
    Buffers second(2, 1000);
    QVERIFY(second.addTo(*stream));
    script->set([](Script& s) { s.hold = true; });
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    QVERIFY(script->waitFor([](Script& s) { return s.inRead; }, 5s));
    QCOMPARE(stream->stop(), MMSYSERR_NOERROR); // nothing recorded: the buffers stay queued
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    script->set([](Script& s) {
        s.granted = 300; // run 2's, given after the new start
        s.hold = false;
    });
    QVERIFY(script->waitFor([](Script& s) { return s.starts == 3; }, 5s));
    script->set([](Script& s) { s.granted += 1000; });
    QVERIFY(target.waitFor(4, 10s));
    CheckDataPosts(target.posts(), 3, {&second.headers[0]});
    std::vector<std::uint32_t> run3 = RunFrames(3, 1000);
    QVERIFY2(second.frames() == run3, "only the new run's frames, from its first");

    QCOMPARE(stream->reset(), MMSYSERR_NOERROR);
    CheckDataPosts(target.posts(), 3, second.order());
    QCOMPARE(second.headers[1].dwBytesRecorded, DWORD(0));
    QCOMPARE(stream->framesRecorded(), std::uint64_t(0));
    QVERIFY(!stream->busy());
}

void TestInputStream::failingDeviceReturnsEveryBuffer_data() {
    QTest::addColumn<bool>("startFails");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("framesBefore");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("why");
    QTest::newRow("read fails midway")
        << false << -EIO << 1500u << "The audio device or its sound server reported an error."
        << "scripted read failure";
    QTest::newRow("device gone midway")
        << false << -ENODEV << 1500u << "The audio device went away or its sound server stopped."
        << "scripted read failure";
    QTest::newRow("start fails") << true << -EIO << 0u
                                 << "The audio device or its sound server reported an error."
                                 << "scripted start failure";
}

void TestInputStream::failingDeviceReturnsEveryBuffer() {
    QFETCH(bool, startFails);
    QFETCH(int, error);
    QFETCH(quint32, framesBefore);
    QFETCH(QString, failure);
    QFETCH(QString, why);
    auto script = std::make_shared<Script>();
    script->granted = framesBefore;
    (startFails ? script->startError : script->readError) = error;
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    QCOMPARE(
        InputStream::Open(OpenerFor(script), StereoFormat(44100), &target, kHandle, stream, detail),
        MMSYSERR_NOERROR);
    Buffers queued(3, 1000);
    QVERIFY(queued.addTo(*stream));
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(4, 10s), "every buffer comes back");
    CheckDataPosts(target.posts(), 1, queued.order());
    QVERIFY(queued.frames() == RunFrames(startFails ? 0 : 1, framesBefore));
    QCOMPARE(QString::fromStdString(stream->failure()), failure);
    QCOMPARE(QString::fromStdString(stream->lastError()), why);
    QVERIFY(!stream->busy());
    // The reason stays through the stop and reset that collect the buffers.
    QCOMPARE(stream->stop(), MMSYSERR_NOERROR);
    QCOMPARE(stream->reset(), MMSYSERR_NOERROR);
    QCOMPARE(QString::fromStdString(stream->failure()), failure);
}

// A device that gives nothing: the recording ends once the stall time has passed, not before.
void TestInputStream::silentDeviceTripsTheStall() {
    auto script = std::make_shared<Script>();
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    QCOMPARE(
        InputStream::Open(OpenerFor(script), StereoFormat(44100), &target, kHandle, stream, detail),
        MMSYSERR_NOERROR);
    Buffers queued(2, 1000);
    QVERIFY(queued.addTo(*stream));
    const auto start = Clock::now();
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    QVERIFY2(target.waitFor(3, 20s), "the buffers come back");
    QVERIFY(Clock::now() - start >= vantor::kStallTime);
    CheckDataPosts(target.posts(), 1, queued.order());
    QCOMPARE(queued.headers[0].dwBytesRecorded, DWORD(0));
    QCOMPARE(stream->failure(), std::string("The audio device stopped giving sound."));
}

// The thread is inside a read that ignores the wake-up: closing the input still returns within
// its bound, touches no queued header, and the thread ends with the device once the read does.
void TestInputStream::deviceStuckInReadDoesNotHoldTheClose() {
    const qsizetype threads = NonQtThreadCount();
    auto script = std::make_shared<Script>();
    script->hold = true;
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    QCOMPARE(
        InputStream::Open(OpenerFor(script), StereoFormat(44100), &target, kHandle, stream, detail),
        MMSYSERR_NOERROR);
    Buffers queued(1, 1000);
    QVERIFY(queued.addTo(*stream));
    QCOMPARE(stream->start(), MMSYSERR_NOERROR);
    QVERIFY(script->waitFor([](Script& s) { return s.inRead; }, 5s));
    const auto start = Clock::now();
    stream.reset();
    const auto held = Clock::now() - start;
    QVERIFY2(
        held < 2s,
        qPrintable(QString("closing took %1 ms")
                       .arg(std::chrono::duration_cast<std::chrono::milliseconds>(held).count())));
    QCOMPARE(queued.headers[0].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);

    script->set([](Script& s) {
        s.granted = 1000;
        s.hold = false;
    });
    QVERIFY(script->waitFor([](Script& s) { return s.destroyed; }, 5s));
    QTRY_COMPARE_WITH_TIMEOUT(NonQtThreadCount(), threads, 5000);
    QCOMPARE(queued.headers[0].dwBytesRecorded, DWORD(0));
    QCOMPARE(target.posts().size(), std::size_t(1)); // MM_WIM_OPEN alone
}

void TestInputStream::failedOpenLeavesNothing_data() {
    QTest::addColumn<MMRESULT>("result");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("detail");
    QTest::newRow("busy") << MMSYSERR_ALLOCATED << false << "opening: busy";
    QTest::newRow("format refused") << WAVERR_BADFORMAT << false << "setting the rate: refused";
    QTest::newRow("the opener throws") << MMSYSERR_NOMEM << true << "opening the input failed";
}

void TestInputStream::failedOpenLeavesNothing() {
    QFETCH(MMRESULT, result);
    QFETCH(bool, throws);
    QFETCH(QString, detail);
    const qsizetype threads = NonQtThreadCount();
    CaptureOpener opener = [&](std::unique_ptr<CaptureDevice>&, std::string& text) -> MMRESULT {
        if (throws) {
            throw std::runtime_error("no");
        }
        text = detail.toStdString();
        return result;
    };
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string text;
    QCOMPARE(InputStream::Open(opener, StereoFormat(44100), &target, kHandle, stream, text),
             result);
    QVERIFY(!stream);
    QCOMPARE(QString::fromStdString(text), detail);
    QCOMPARE(target.posts().size(), std::size_t(0));
    QCOMPARE(NonQtThreadCount(), threads);
}

// An open that does not return (a sound server that stopped answering) holds the caller for
// kOpenWait at most; the device it opens later is closed by the thread left behind.
void TestInputStream::openThatNeverAnswersIsGivenUp() {
    const qsizetype threads = NonQtThreadCount();
    auto script = std::make_shared<Script>();
    auto gate = std::make_shared<Script>(); // `hold` closes the opener's gate
    gate->hold = true;
    CaptureOpener opener = [script, gate](std::unique_ptr<CaptureDevice>& device, std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return !gate->hold; });
        device = std::make_unique<ScriptedCapture>(script);
        return MMSYSERR_NOERROR;
    };
    RecordingTarget target;
    std::unique_ptr<InputStream> stream;
    std::string detail;
    const auto start = Clock::now();
    QCOMPARE(InputStream::Open(opener, StereoFormat(44100), &target, kHandle, stream, detail),
             MMSYSERR_NODRIVER);
    QVERIFY(Clock::now() - start < InputStream::kOpenWait + 2s);
    QVERIFY(!stream);
    QCOMPARE(detail, std::string("no answer within 2000 ms"));

    gate->set([](Script& s) { s.hold = false; });
    QVERIFY(script->waitFor([](Script& s) { return s.destroyed; }, 5s));
    QTRY_COMPARE_WITH_TIMEOUT(NonQtThreadCount(), threads, 5000);
    QCOMPARE(target.posts().size(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestInputStream)
#include "tst_input_stream.moc"
