// The loopback's input rules over a stand-in stream: the frames it gives fill the caller's
// buffers whole frame by whole frame, in order, each returned once; start, stop, reset, close,
// the failure of the endpoint and going away as the services' inputs keep them.
#include "loopback_inputs.h"
#include "recording_target.h"
#include "stereo_format.h"

#include <QtTest>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

using namespace vantor;

namespace {

constexpr DWORD kMixRate = 48000;
// The format the endpoint is said to mix in. Its rate and two channels are what
// takesOnlyTheMixFormat varies against.
const wasapi::MixFormat kMix{kMixRate, 2, 0x3};

// The endpoint's stream as the platform would give it: frames handed to the sink at will.
class Endpoint {
public:
    // Makes the opener hand back a null stream, which the open must turn into an error.
    bool refuse = false;
    bool lastPacketAtEnd = false;
    // Counts calls of the opener, refused ones included, so 0 proves that no stream was even asked
    // for.
    int opened = 0;

    LoopbackInputs::StreamOpener opener() {
        // The lambda keeps a pointer to this endpoint, so the endpoint must stay at its address
        // and outlive the inputs that hold the opener.
        return [this](const std::wstring&, wasapi::FrameSink sink) {
            ++opened;
            std::unique_ptr<wasapi::LoopbackStream> stream;
            if (!refuse) {
                sink_ = sink;
                stream = std::make_unique<Stream>(*this);
            }
            return stream;
        };
    }

    // The sink is set when a stream is made and cleared when that stream is destroyed, so its
    // presence tells whether a stream is alive.
    bool streaming() const { return sink_.has_value(); }

    // `frames` stereo frames, counting up from `first` sample by sample.
    void play(int frames, std::int16_t first = 0) {
        // Two samples to a frame: frame n holds first + 2n and first + 2n + 1. A packet of 7
        // frames uses 14 values, so the next one carries on the count if it starts 14 higher.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
        }
        // Needs a live stream, as the sink is used unchecked. The sink is told the number of
        // frames, not of samples.
        sink_->frames(sink_->context, samples.data(), static_cast<std::size_t>(frames));
    }

    void fail() { sink_->failed(sink_->context); }

private:
    struct Stream final : wasapi::LoopbackStream {
        explicit Stream(Endpoint& endpoint) : endpoint(endpoint) {}
        // A stream may hand over a last packet while it ends.
        ~Stream() override {
            // The packet has to go out before the sink is cleared, since play() hands it over
            // through that sink.
            if (endpoint.lastPacketAtEnd) {
                endpoint.play(10);
            }
            endpoint.sink_.reset();
        }
        Endpoint& endpoint;
    };
    // Belongs to the stream now open; Stream's destructor empties it.
    std::optional<wasapi::FrameSink> sink_;
};

// A header over its own buffer of `bytes`, prepared.
struct Buffer {
    // The header points into this object's own vector, so a copy of a Buffer would still have its
    // header aimed at the original's bytes. Keep it in place while it is queued.
    explicit Buffer(DWORD bytes) : data(bytes, 0) {
        header.lpData = reinterpret_cast<LPSTR>(data.data());
        header.dwBufferLength = bytes;
    }
    std::vector<unsigned char> data;
    WAVEHDR header{};

    // Reads just the part reported as recorded, two bytes to a sample, and leaves out the unfilled
    // rest.
    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> held(header.dwBytesRecorded / 2);
        std::memcpy(held.data(), data.data(), held.size() * 2);
        return held;
    }
};

// The buffers posted back, in order; one that was not posted done and out of the queue shows
// as null.
std::vector<WAVEHDR*> Returned(RecordingTarget& target) {
    std::vector<WAVEHDR*> headers;
    for (const RecordedPost& post : target.posts()) {
        if (post.msg == MM_WIM_DATA) {
            // Judged by the flags as they were when the message was posted, because the header
            // itself may have changed since. A null entry keeps its place in the list, so the
            // comparison with the expected headers fails there.
            const bool done = (post.flagsWhenPosted & (WHDR_DONE | WHDR_INQUEUE)) == WHDR_DONE;
            headers.push_back(done ? post.header : nullptr);
        }
    }
    return headers;
}

} // namespace

class TestLoopbackInputs : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the inputs go first, while the endpoint their
    // stream refers to and the target they post to still exist.
    Endpoint endpoint_;
    std::unique_ptr<RecordingTarget> target_;
    std::optional<LoopbackInputs> inputs_;
    HWAVEIN input_ = nullptr;

    // Leaves the input open but not started: the stream already runs, and packets played now reach
    // the inputs without being recorded.
    void openInput() {
        inputs_.emplace(endpoint_.opener());
        const WAVEFORMATEX format = StereoFormat(kMixRate);
        QCOMPARE(inputs_->open(&input_, L"endpoint", kMix, format, target_.get(), CALLBACK_WINDOW),
                 MMSYSERR_NOERROR);
        QVERIFY(inputs_->isOpen(input_));
        QVERIFY(endpoint_.streaming());
    }

    // Prepares the header first, since addBuffer turns down an unprepared one, as bufferRules
    // shows.
    void add(Buffer& buffer) {
        QCOMPARE(inputs_->prepareHeader(input_, buffer.header, sizeof buffer.header),
                 MMSYSERR_NOERROR);
        QCOMPARE(inputs_->addBuffer(input_, buffer.header, sizeof buffer.header), MMSYSERR_NOERROR);
    }

    DWORD position(UINT type) {
        MMTIME time{};
        time.wType = type;
        inputs_->getPosition(input_, time);
        // The byte and sample counts share one place in MMTIME's union and are both DWORDs, so
        // reading cb serves TIME_BYTES and TIME_SAMPLES alike.
        return time.u.cb;
    }

private slots:
    void init() {
        // Assigned in place, so the flags and the count start afresh for each test. No stream may
        // be alive here, as its destructor would reach into the endpoint; cleanup() has ended the
        // last one.
        endpoint_ = Endpoint{};
        target_ = std::make_unique<RecordingTarget>();
        inputs_.reset();
        input_ = nullptr;
    }

    void cleanup() { inputs_.reset(); }

    // Only 16-bit PCM in the endpoint's own rate and channels; a query opens no stream.
    void takesOnlyTheMixFormat_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<uint>("expected");
        QTest::newRow("the mix's") << 1 << 2 << 48000 << 16 << uint(MMSYSERR_NOERROR);
        QTest::newRow("another rate") << 1 << 2 << 44100 << 16 << uint(WAVERR_BADFORMAT);
        QTest::newRow("mono") << 1 << 1 << 48000 << 16 << uint(WAVERR_BADFORMAT);
        QTest::newRow("8-bit") << 1 << 2 << 48000 << 8 << uint(WAVERR_BADFORMAT);
        QTest::newRow("float") << 3 << 2 << 48000 << 32 << uint(WAVERR_BADFORMAT);
    }
    void takesOnlyTheMixFormat() {
        QFETCH(int, tag);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(uint, expected);
        // Keeps the derived fields consistent with the row, so that a refusal comes from the value
        // the row changes: 2 channels of 16 bits give 4 bytes a frame and 192000 a second.
        const auto align = static_cast<WORD>(channels * bits / 8);
        const WAVEFORMATEX format{static_cast<WORD>(tag),
                                  static_cast<WORD>(channels),
                                  static_cast<DWORD>(rate),
                                  static_cast<DWORD>(rate) * align,
                                  align,
                                  static_cast<WORD>(bits),
                                  0};
        // A query needs neither a handle nor a target, and the count of opened streams stays 0
        // even for the format that is accepted.
        LoopbackInputs inputs(endpoint_.opener());
        QCOMPARE(inputs.open(nullptr, L"endpoint", kMix, format, nullptr, WAVE_FORMAT_QUERY),
                 MMRESULT(expected));
        QCOMPARE(endpoint_.opened, 0);
    }

    void refusedStreamOpensNothing() {
        endpoint_.refuse = true;
        LoopbackInputs inputs(endpoint_.opener());
        HWAVEIN input = nullptr;
        const WAVEFORMATEX format = StereoFormat(kMixRate);
        // A null stream must leave the handle untouched and post nothing, not even the open
        // message.
        QCOMPARE(inputs.open(&input, L"endpoint", kMix, format, target_.get(), CALLBACK_WINDOW),
                 MMSYSERR_NOTENABLED);
        QCOMPARE(input, HWAVEIN(nullptr));
        QCOMPARE(target_->posts().size(), std::size_t{0});
    }

    // Packets of 7 frames into buffers of 10 frames and of 10.5: whole frames, in order.
    void fillsBuffersInOrder() {
        openInput();
        // At 4 bytes a frame, 42 bytes hold 10 whole frames and 2 spare bytes, which stay unused:
        // the second buffer also reports 40.
        Buffer first(40), second(42), third(40);
        add(first);
        add(second);
        add(third);
        endpoint_.play(3); // before the start: not recorded
        QCOMPARE(inputs_->start(input_), MMSYSERR_NOERROR);
        for (int packet = 0; packet < 4; ++packet) {
            // Packets split across buffers: the second gives 3 frames to the first buffer and 4 to
            // the next, the third gives 6 and then 1. After 28 frames the last buffer holds 8 of
            // its 10.
            endpoint_.play(7, static_cast<std::int16_t>(packet * 14));
        }
        QCOMPARE(Returned(*target_), (std::vector<WAVEHDR*>{&first.header, &second.header}));
        QCOMPARE(first.header.dwBytesRecorded, DWORD{40});
        QCOMPARE(second.header.dwBytesRecorded, DWORD{40});
        // The 3 frames played before the start do not count: 4 packets of 7 make 28 frames, or 112
        // bytes.
        QCOMPARE(position(TIME_SAMPLES), DWORD{28});
        QCOMPARE(position(TIME_BYTES), DWORD{112});

        // The stop hands back the partly filled third buffer with its 8 frames.
        QCOMPARE(inputs_->stop(input_), MMSYSERR_NOERROR);
        endpoint_.play(7, 1000); // after the stop: not recorded
        QCOMPARE(Returned(*target_),
                 (std::vector<WAVEHDR*>{&first.header, &second.header, &third.header}));
        std::vector<std::int16_t> recorded = first.samples();
        for (const Buffer* buffer : {&second, &third}) {
            const std::vector<std::int16_t> held = buffer->samples();
            recorded.insert(recorded.end(), held.begin(), held.end());
        }
        // 28 frames of 2 samples. Since the packets count upwards without a gap, a lost, repeated
        // or swapped sample shows as a value that differs from its index.
        QCOMPARE(recorded.size(), std::size_t{56});
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            QCOMPARE(recorded[i], static_cast<std::int16_t>(i));
        }
    }

    void bufferRules() {
        openInput();
        Buffer buffer(40);
        QCOMPARE(inputs_->addBuffer(input_, buffer.header, sizeof buffer.header),
                 WAVERR_UNPREPARED);
        add(buffer);
        QCOMPARE(inputs_->addBuffer(input_, buffer.header, sizeof buffer.header),
                 WAVERR_STILLPLAYING);
        QCOMPARE(inputs_->unprepareHeader(input_, buffer.header, sizeof buffer.header),
                 WAVERR_STILLPLAYING);
        // An input that still holds a buffer refuses to close and stays open; the reset gives the
        // buffer back, and only then can it be unprepared.
        QCOMPARE(inputs_->close(input_), WAVERR_STILLPLAYING);
        QCOMPARE(inputs_->reset(input_), MMSYSERR_NOERROR);
        QCOMPARE(inputs_->unprepareHeader(input_, buffer.header, sizeof buffer.header),
                 MMSYSERR_NOERROR);
    }

    // A reset returns every queued buffer in order and counts from 0 again; the close then
    // ends the stream and says so.
    void resetReturnsEveryBuffer() {
        openInput();
        Buffer first(40), second(40);
        add(first);
        add(second);
        inputs_->start(input_);
        endpoint_.play(3);
        QCOMPARE(inputs_->reset(input_), MMSYSERR_NOERROR);
        QCOMPARE(Returned(*target_), (std::vector<WAVEHDR*>{&first.header, &second.header}));
        // The 3 frames played make 12 bytes in the first buffer; the second comes back empty, yet
        // still marked done.
        QCOMPARE(first.header.dwBytesRecorded, DWORD{12});
        QCOMPARE(second.header.dwBytesRecorded, DWORD{0});
        QCOMPARE(position(TIME_SAMPLES), DWORD{0});
        QCOMPARE(inputs_->close(input_), MMSYSERR_NOERROR);
        QVERIFY(!inputs_->isOpen(input_));
        QVERIFY(!endpoint_.streaming());
        const std::vector<RecordedPost> posts = target_->posts();
        QCOMPARE(posts.front().msg, UINT(MM_WIM_OPEN));
        QCOMPARE(posts.back().msg, UINT(MM_WIM_CLOSE));
    }

    // The endpoint went away: every buffer comes back and the failure is told until the next
    // start.
    void failureReturnsTheBuffers() {
        openInput();
        Buffer first(40), second(40);
        add(first);
        add(second);
        inputs_->start(input_);
        endpoint_.play(3);
        endpoint_.fail();
        QCOMPARE(Returned(*target_), (std::vector<WAVEHDR*>{&first.header, &second.header}));
        std::array<char, 128> text{};
        inputs_->getFailure(input_, text.data(), static_cast<UINT>(text.size()));
        QVERIFY(std::strlen(text.data()) > 0);
        // The array still holds the earlier message, so after the new start getFailure has to
        // write an empty string over it, not merely leave it alone.
        inputs_->start(input_);
        inputs_->getFailure(input_, text.data(), static_cast<UINT>(text.size()));
        QCOMPARE(text.data(), "");
    }

    void goingAwayPostsNothing() {
        // The last packet of 10 frames is exactly the 40 bytes of the queued buffer, so it would
        // complete the buffer and post it if the inputs still took frames while being destroyed.
        endpoint_.lastPacketAtEnd = true;
        openInput();
        Buffer buffer(40);
        add(buffer);
        inputs_->start(input_);
        // Taken after the open has posted its own message, so the comparison covers just what the
        // destruction adds.
        const std::size_t before = target_->posts().size();
        inputs_.reset();
        QVERIFY(!endpoint_.streaming());
        QCOMPARE(target_->posts().size(), before);
    }
};

QTEST_GUILESS_MAIN(TestLoopbackInputs)
#include "tst_loopback_inputs.moc"
