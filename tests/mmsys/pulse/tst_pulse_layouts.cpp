// What the services say of a sound server's devices, on PulseAudio and on pipewire-pulse, with
// null sinks of the test's own: each sink's monitor is the input the server names for it, also
// of two sinks whose names are cut alike; each sink's and monitor's rate and speakers are what
// pactl says; and a recording of a monitor in its own layout holds each channel's samples in
// the source's own order, sample for sample, while a block plays on the sink.
#include "linux_services.h"
#include "pulse_sinks.h"
#include "recording_target.h"
#include "server_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vantor::LinuxServices;

namespace {

// Drives the waveIn and waveOut calls of LinuxServices against real sound servers and compares the
// answers with an independent witness: pactl for layouts, pacat for samples. Each test points
// itself at one server, loads null sinks there, waits until LinuxServices lists them, and only
// then asks about them by device number. Server listings and WAVELAYOUT records are both turned
// into the same text, so a failed comparison prints rate and speakers side by side. The recording
// test plays a generated pattern into a sink and searches the monitor's recording for it.
const QString kSurround51 = "front-left,front-right,front-center,lfe,rear-left,rear-right";
// Built from kSurround51, which must therefore be defined above it: six names plus two give the
// eight that the 8-channel rows ask for.
const QString kSurround71 = kSurround51 + ",side-left,side-right";

// A device as `pactl --format=json list sinks|sources` tells it.
struct PactlDevice {
    QString monitorSource; // a sink's
    // Stays 0 when the sample specification could not be read, so a failed parse cannot equal a
    // real rate.
    DWORD rate = 0;
    // One entry per channel, in the order of the samples within a frame.
    std::vector<SpeakerPosition> positions;
};

// Names outside the table become Unknown instead of failing, so the channel keeps its place and
// the count of positions stays right.
SpeakerPosition PositionNamed(const QString& name) {
    static const std::map<QString, SpeakerPosition> positions{
        {"mono", SpeakerPosition::Mono},
        {"front-left", SpeakerPosition::FrontLeft},
        {"front-right", SpeakerPosition::FrontRight},
        {"front-center", SpeakerPosition::FrontCenter},
        {"lfe", SpeakerPosition::Lfe},
        {"rear-left", SpeakerPosition::RearLeft},
        {"rear-right", SpeakerPosition::RearRight},
        {"rear-center", SpeakerPosition::RearCenter},
        {"side-left", SpeakerPosition::SideLeft},
        {"side-right", SpeakerPosition::SideRight},
        {"front-left-of-center", SpeakerPosition::FrontLeftOfCenter},
        {"front-right-of-center", SpeakerPosition::FrontRightOfCenter},
    };
    const auto found = positions.find(name);
    return found == positions.end() ? SpeakerPosition::Unknown : found->second;
}

// Finds one device by its exact name in pactl's listing; `kind` is the plural word pactl takes,
// "sinks" or "sources". The result is empty both when pactl fails and when the device is not
// listed yet, so callers can poll on it. Output that is not a JSON array reads as an empty list
// and ends the same way.
std::optional<PactlDevice> PactlSays(const QByteArray& address, const QString& kind,
                                     const QString& name) {
    const auto listing = Pactl(address, {"--format=json", "list", kind});
    if (!listing) {
        return std::nullopt;
    }
    for (const QJsonValue& value : QJsonDocument::fromJson(*listing).array()) {
        const QJsonObject device = value.toObject();
        if (device["name"].toString() != name) {
            continue;
        }
        PactlDevice said;
        said.monitorSource = device["monitor_source"].toString();
        // The specification reads like "s16le 6ch 48000Hz"; the leading space and the anchor at
        // the end pick 48000 and not the channel count.
        const QRegularExpressionMatch rate =
            QRegularExpression(" (\\d+)Hz$").match(device["sample_specification"].toString());
        said.rate = rate.hasMatch() ? rate.captured(1).toUInt() : 0;
        // Splitting an empty string still yields one empty part, so a device without a channel map
        // gets a single Unknown position, not an empty list.
        for (const QString& position : device["channel_map"].toString().split(',')) {
            said.positions.push_back(PositionNamed(position));
        }
        return said;
    }
    return std::nullopt;
}

// Writes each position as its enum number after the rate. Order counts: the same speakers in
// another order give another text. `positions` must hold at least `count` entries.
QString LayoutText(DWORD rate, const SpeakerPosition* positions, std::size_t count) {
    QString text = QString::number(rate) + " Hz:";
    for (std::size_t i = 0; i < count; ++i) {
        text += " " + QString::number(static_cast<int>(positions[i]));
    }
    return text;
}

// Only the first nChannels positions are read; whatever the record holds beyond them takes no part
// in a comparison.
QString LayoutText(const WAVELAYOUT& layout) {
    return LayoutText(layout.nSamplesPerSec, layout.positions, layout.nChannels);
}

QString LayoutText(const PactlDevice& device) {
    return LayoutText(device.rate, device.positions.data(), device.positions.size());
}

// A null sink that does not rewind (its monitor carries a stream's samples unchanged).
bool AddSink(NullSinks& sinks, const QString& name, const QString& description, unsigned rate,
             unsigned channels, const QString& map) {
    // The description sits in single quotes inside double quotes so that its spaces survive the
    // server's parsing of module arguments; a description with quotes of its own would break that.
    QStringList arguments{"module-null-sink",
                          "sink_name=" + name,
                          "norewinds=1",
                          "rate=" + QString::number(rate),
                          "channels=" + QString::number(channels),
                          "sink_properties=\"device.description='" + description + "'\""};
    // Without a map the server picks its default one for the channel count, which is what the
    // stereo and mono layout rows want.
    if (!map.isEmpty()) {
        arguments << "channel_map=" + map;
    }
    return sinks.addModule(name, arguments);
}

// Derives the dependent fields so that they agree: 48000 Hz and 6 channels give a block of 12
// bytes and 576000 bytes per second. Nothing is checked here, which lets the format test build
// rates and channel counts that must be refused.
WAVEFORMATEX Pcm16(DWORD rate, WORD channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(2 * channels);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// Frames whose every sample differs from its neighbours' and its channel's others: a channel
// that lands in another's place, or a frame out of its place, shows.
std::vector<std::int16_t> ChannelPattern(std::uint32_t frames, unsigned channels) {
    std::vector<std::int16_t> samples(std::size_t{frames} * channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            // Channel c starts 4099 * c further on and climbs by 31 + 6 * c a frame, wrapping at
            // 60000. Frame 0 holds -30000 in channel 0 and -25901 in channel 1; frame 1 of channel
            // 0 holds -29969.
            const int value = static_cast<int>((f * (31 + 6 * c) + 4099 * c) % 60000) - 30000;
            // Setting the lowest bit makes every sample odd (-30000 becomes -29999), so no sample
            // of the block is 0 and none can be taken for silence.
            samples[std::size_t{f} * channels + c] = static_cast<std::int16_t>(value | 1);
        }
    }
    return samples;
}

// The recording is silence, then `block` frame for frame in every channel, then silence; else
// where not.
QString BlockAfterSilence(const std::vector<std::int16_t>& recorded,
                          const std::vector<std::int16_t>& block, unsigned channels) {
    // Both counts are whole frames, so `channels` must not be 0, and samples of an incomplete last
    // frame are left out.
    const std::size_t frames = recorded.size() / channels;
    const std::size_t blockFrames = block.size() / channels;
    std::optional<std::size_t> first;
    for (std::size_t at = 0; at + blockFrames <= frames && !first; ++at) {
        // Sixteen frames are enough to locate the start, and the block must be at least that long.
        // The search goes by whole frames, so a block shifted by a channel is not found, and it
        // stops where the rest of the block would no longer fit.
        if (std::equal(block.begin(), block.begin() + 16 * channels,
                       recorded.begin() + static_cast<std::ptrdiff_t>(at * channels))) {
            first = at;
        }
    }
    if (!first) {
        return QString("the block's start is not among the %1 frames recorded").arg(frames);
    }
    for (std::size_t i = 0; i < frames * channels; ++i) {
        const std::size_t f = i / channels;
        const bool inBlock = f >= *first && f < *first + blockFrames;
        // Maps a recorded sample back to the block: with the start at frame 100 and 6 channels,
        // sample 607 is frame 101, channel 1, and is compared with block[7]. Outside the block the
        // expected sample is exactly 0.
        const std::int16_t played = inBlock ? block[i - *first * channels] : 0;
        if (recorded[i] != played) {
            return QString("frame %1 channel %2 (the block starts at %3): recorded %4, played %5")
                .arg(f)
                .arg(i % channels)
                .arg(*first)
                .arg(recorded[i])
                .arg(played);
        }
    }
    // An empty text means that the whole recording matched.
    return {};
}

// Rows for the tests that vary by server alone; each row runs the test function once, which reads
// it with QFETCH.
void AddServers() {
    QTest::addColumn<QString>("server");
    QTest::newRow("PulseAudio") << "pulseaudio";
    QTest::newRow("pipewire-pulse") << "pipewire-pulse";
}

} // namespace

// Qt Test runs the slots in order and pairs each test with the _data slot of the same name. Within
// a test the order of the locals matters: they are destroyed in reverse, so LinuxServices goes
// before the null sinks it lists, and those before the scope of their server.
class TestPulseLayouts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layoutsAndMonitorsAreTheServers_data();
    void layoutsAndMonitorsAreTheServers();
    void alikeNamesHaveTheirOwnMonitors_data() { AddServers(); }
    void alikeNamesHaveTheirOwnMonitors();
    void monitorRecordsEachChannelInPlace_data();
    void monitorRecordsEachChannelInPlace();
    void formatsAnInputTakes_data() { AddServers(); }
    void formatsAnInputTakes();
};

void TestPulseLayouts::initTestCase() {
    // A skip in initTestCase skips every test of the class, so none of them checks for the servers
    // again.
    if (qEnvironmentVariableIsEmpty("VANTOR_PIPEWIRE_PULSE_SERVER")) {
        QSKIP("needs both sound servers of scripts/audio-env");
    }
}

void TestPulseLayouts::layoutsAndMonitorsAreTheServers_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<QString>("map");
    for (const QString server : {"pulseaudio", "pipewire-pulse"}) {
        const QByteArray name = server.toLatin1();
        QTest::addRow("%s, stereo 44100 Hz", name.data()) << server << 44100u << 2u << QString();
        QTest::addRow("%s, 5.1 48000 Hz", name.data()) << server << 48000u << 6u << kSurround51;
        QTest::addRow("%s, 7.1 48000 Hz", name.data()) << server << 48000u << 8u << kSurround71;
        QTest::addRow("%s, mono 44100 Hz", name.data()) << server << 44100u << 1u << QString();
    }
}

// A sink's and its monitor's rate and speakers are what the server says, and the sink's monitor
// is the input of the server's own monitor source.
void TestPulseLayouts::layoutsAndMonitorsAreTheServers() {
    QFETCH(QString, server);
    QFETCH(unsigned, rate);
    QFETCH(unsigned, channels);
    QFETCH(QString, map);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    QVERIFY(AddSink(sinks, "vantor_layout", "Vantor Layout", rate, channels, map));
    std::optional<PactlDevice> sink;
    std::optional<PactlDevice> monitor;
    // Loading a module and seeing its sink in a listing are separate steps, so this polls; the
    // assignment keeps the listing that ended the wait.
    QTRY_VERIFY_WITH_TIMEOUT((sink = PactlSays(address, "sinks", "vantor_layout")).has_value(),
                             20000);
    QVERIFY(!sink->monitorSource.isEmpty());
    // The monitor is looked up by the name the server gives for it, not by one put together from
    // the sink's name.
    QVERIFY((monitor = PactlSays(address, "sources", sink->monitorSource)).has_value());
    // Guards the comparison below: a channel map that was missing would have left one Unknown
    // position, which the stereo and surround rows catch here.
    QCOMPARE(sink->positions.size(), std::size_t{channels});

    LinuxServices services;
    UINT output = kNoDevice;
    UINT input = kNoDevice;
    // Each try looks both numbers up again, the input only once the output is found.
    QTRY_VERIFY_WITH_TIMEOUT(
        (output = OutputOfSink(services, "vantor_layout")) != kNoDevice &&
            (input = InputOfSource(services, sink->monitorSource.toStdString())) != kNoDevice,
        20000);
    WAVELAYOUT layout{};
    QCOMPARE(services.waveOutGetLayout(output, &layout, sizeof layout), MMSYSERR_NOERROR);
    QCOMPARE(LayoutText(layout), LayoutText(*sink));
    // Cleared so that a call which reports success but writes nothing cannot pass on the output's
    // values.
    layout = WAVELAYOUT{};
    QCOMPARE(services.waveInGetLayout(input, &layout, sizeof layout), MMSYSERR_NOERROR);
    QCOMPARE(LayoutText(layout), LayoutText(*monitor));
    UINT told = kNoDevice;
    QCOMPARE(services.waveOutGetMonitor(output, &told), MMSYSERR_NOERROR);
    QCOMPARE(told, input);

    // The arguments, checked before the device.
    QCOMPARE(services.waveOutGetLayout(output, nullptr, sizeof layout), MMSYSERR_INVALPARAM);
    // One byte short of the record: the size is checked even though the pointer and the device are
    // good.
    QCOMPARE(services.waveOutGetLayout(output, &layout, sizeof layout - 1), MMSYSERR_INVALPARAM);
    QCOMPARE(services.waveInGetLayout(input, nullptr, sizeof layout), MMSYSERR_INVALPARAM);
    QCOMPARE(services.waveOutGetMonitor(output, nullptr), MMSYSERR_INVALPARAM);
    // Device numbers run from 0, so the count itself is the first number that is no device: with
    // three outputs, 3.
    const UINT outputs = services.waveOutGetNumDevs();
    const UINT inputs = services.waveInGetNumDevs();
    QCOMPARE(services.waveOutGetLayout(outputs, &layout, sizeof layout), MMSYSERR_BADDEVICEID);
    QCOMPARE(services.waveInGetLayout(inputs, &layout, sizeof layout), MMSYSERR_BADDEVICEID);
    QCOMPARE(services.waveOutGetMonitor(outputs, &told), MMSYSERR_BADDEVICEID);
    // ALSA's devices, listed after the server's, say neither.
    for (UINT id = 0; id < outputs; ++id) {
        // An empty server name marks a device that does not come from the sound server.
        if (services.outputServerDevice(id).empty()) {
            QCOMPARE(services.waveOutGetLayout(id, &layout, sizeof layout), MMSYSERR_NOTSUPPORTED);
            QCOMPARE(services.waveOutGetMonitor(id, &told), MMSYSERR_NOTSUPPORTED);
        }
    }
}

// Two sinks whose descriptions begin alike well past the 31 bytes of a record's name are listed
// alike, yet each has its own monitor; the wave mapper's is the default sink's.
void TestPulseLayouts::alikeNamesHaveTheirOwnMonitors() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    NullSinks sinks(address);
    // The shared beginning is 48 characters long, so the words that differ lie wholly beyond the
    // cut.
    const QString family = "Family 17h (Models 10h-1fh) HD Audio Controller ";
    QVERIFY(AddSink(sinks, "vantor_analog", family + "Analog Stereo", 44100, 2, {}));
    QVERIFY(AddSink(sinks, "vantor_digital", family + "Digital Stereo", 44100, 2, {}));
    LinuxServices services;
    UINT analog = kNoDevice;
    UINT digital = kNoDevice;
    UINT analogMonitor = kNoDevice;
    UINT digitalMonitor = kNoDevice;
    // All four numbers must be found within one try; a lookup that fails ends that try and the
    // next begins again from the first.
    QTRY_VERIFY_WITH_TIMEOUT(
        (analog = OutputOfSink(services, "vantor_analog")) != kNoDevice &&
            (digital = OutputOfSink(services, "vantor_digital")) != kNoDevice &&
            (analogMonitor = InputOfSource(services, "vantor_analog.monitor")) != kNoDevice &&
            (digitalMonitor = InputOfSource(services, "vantor_digital.monitor")) != kNoDevice,
        20000);
    WAVEOUTCAPSA first{};
    WAVEOUTCAPSA second{};
    QCOMPARE(services.waveOutGetDevCapsA(analog, &first, sizeof first), MMSYSERR_NOERROR);
    QCOMPARE(services.waveOutGetDevCapsA(digital, &second, sizeof second), MMSYSERR_NOERROR);
    QCOMPARE(QByteArray(first.szPname), QByteArray(second.szPname)); // names alone cannot tell
    UINT told = kNoDevice;
    QCOMPARE(services.waveOutGetMonitor(analog, &told), MMSYSERR_NOERROR);
    QCOMPARE(told, analogMonitor);
    QCOMPARE(services.waveOutGetMonitor(digital, &told), MMSYSERR_NOERROR);
    QCOMPARE(told, digitalMonitor);

    QVERIFY(Pactl(address, {"set-default-sink", "vantor_digital"}));
    // The new default shows as output 0. The count is tested first so that device 0 is asked for
    // only when there is one.
    QTRY_VERIFY_WITH_TIMEOUT(services.waveOutGetNumDevs() > 0 &&
                                 services.outputServerDevice(0) == "vantor_digital",
                             20000);
    QCOMPARE(services.waveOutGetMonitor(WAVE_MAPPER, &told), MMSYSERR_NOERROR);
    // Compared by source name, not with digitalMonitor: that number was found before the default
    // changed, and the listing may have been reordered since.
    QCOMPARE(services.inputServerDevice(told), std::string("vantor_digital.monitor"));
}

void TestPulseLayouts::monitorRecordsEachChannelInPlace_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<QString>("map");
    for (const QString server : {"pulseaudio", "pipewire-pulse"}) {
        const QByteArray name = server.toLatin1();
        QTest::addRow("%s, 5.1 48000 Hz", name.data()) << server << 48000u << 6u << kSurround51;
        // Not the server's usual order for six channels: a recording in that order would get
        // the rear channels where the centre and the LFE are.
        QTest::addRow("%s, 5.1 rear first, 48000 Hz", name.data())
            << server << 48000u << 6u
            << "front-left,front-right,rear-left,rear-right,front-center,lfe";
        // The map is spelled out even for mono because the test also hands it to pacat as
        // --channel-map.
        QTest::addRow("%s, mono 44100 Hz", name.data()) << server << 44100u << 1u << "mono";
    }
}

// The monitor recorded in its own layout while pacat plays a block in the sink's layout: every
// channel's samples come back in the source's order, sample for sample, after silence.
void TestPulseLayouts::monitorRecordsEachChannelInPlace() {
    QFETCH(QString, server);
    QFETCH(unsigned, rate);
    QFETCH(unsigned, channels);
    QFETCH(QString, map);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    // Held in an optional because only the pipewire-pulse rows need it, and declared before the
    // sinks so that it outlasts them. Samples can match one for one only if nothing on the way
    // resamples them.
    std::optional<AllowedGraphRate> graphRate;
    if (server == "pipewire-pulse") {
        graphRate.emplace(rate);
        QVERIFY(graphRate->allowed());
    }
    NullSinks sinks(address);
    QVERIFY(AddSink(sinks, "vantor_surround", "Vantor Surround", rate, channels, map));
    LinuxServices services;
    UINT input = kNoDevice;
    UINT output = kNoDevice;
    QTRY_VERIFY_WITH_TIMEOUT((output = OutputOfSink(services, "vantor_surround")) != kNoDevice,
                             20000);
    // The input comes from the call under test, so a wrong monitor would show as a recording
    // without the block.
    QCOMPARE(services.waveOutGetMonitor(output, &input), MMSYSERR_NOERROR);
    WAVELAYOUT layout{};
    QCOMPARE(services.waveInGetLayout(input, &layout, sizeof layout), MMSYSERR_NOERROR);
    QCOMPARE(layout.nChannels, WORD(channels));
    QCOMPARE(layout.nSamplesPerSec, DWORD(rate));

    RecordingTarget target;
    HWAVEIN hwi = nullptr;
    // Taken from the layout the monitor reported, so that the recording asks for no change of rate
    // or channels.
    const WAVEFORMATEX format = Pcm16(layout.nSamplesPerSec, layout.nChannels);
    QCOMPARE(services.waveInOpen(&hwi, input, &format, &target, 0, CALLBACK_WINDOW),
             MMSYSERR_NOERROR);
    constexpr int kBuffers = 12;
    // A quarter of a second each, so twelve buffers hold three seconds: at 48000 Hz and 6
    // channels, 12000 frames or 144000 bytes a buffer. The half-second block must fit in what
    // remains after the opening silence and pacat's start.
    const std::uint32_t bufferFrames = rate / 4;
    // Deques, because adding at the end leaves earlier elements where they are: the open device
    // keeps using the headers, and each header points into its buffer.
    std::deque<std::vector<std::int16_t>> memory;
    std::deque<WAVEHDR> headers;
    for (int i = 0; i < kBuffers; ++i) {
        // Filled with a value that is not silence, so a part reported as recorded but never
        // written shows up as a mismatch.
        memory.emplace_back(std::size_t{bufferFrames} * channels, std::int16_t{0x5555});
        headers.push_back(WAVEHDR{});
        headers.back().lpData = reinterpret_cast<char*>(memory.back().data());
        headers.back().dwBufferLength = bufferFrames * format.nBlockAlign;
        QCOMPARE(services.waveInPrepareHeader(hwi, &headers.back(), sizeof(WAVEHDR)),
                 MMSYSERR_NOERROR);
        QCOMPARE(services.waveInAddBuffer(hwi, &headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    QCOMPARE(services.waveInStart(hwi), MMSYSERR_NOERROR);
    QVERIFY(target.waitFor(2, 20s)); // the open, and silence before the block plays

    const std::vector<std::int16_t> block = ChannelPattern(rate / 2, channels);
    QTemporaryFile raw;
    QVERIFY(raw.open());
    raw.write(reinterpret_cast<const char*>(block.data()),
              static_cast<qint64>(block.size() * sizeof(std::int16_t)));
    // Closing flushes the block to disk before pacat reads it; the file itself stays until `raw`
    // is destroyed.
    raw.close();
    QProcess pacat;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child process alone, so that pacat plays on the server this row tests.
    environment.insert("PULSE_SERVER", QString::fromLocal8Bit(address));
    pacat.setProcessEnvironment(environment);
    // Format, rate, channels and map equal the sink's, and volume 65536 is libpulse's 100 percent,
    // so the samples reach the sink unscaled and in their own order.
    pacat.start("pacat",
                {"--playback", "--raw", "--format=s16le", "--rate=" + QString::number(rate),
                 "--channels=" + QString::number(channels), "--channel-map=" + map,
                 "--volume=65536", "--device=vantor_surround", raw.fileName()});
    QVERIFY(pacat.waitForFinished(30000));
    QCOMPARE(pacat.exitCode(), 0);
    // One post for the open and one for each buffer. Waiting for all of them means that the reset
    // has no queued buffer left to hand back.
    QVERIFY(target.waitFor(1 + kBuffers, 20s));
    QCOMPARE(services.waveInReset(hwi), MMSYSERR_NOERROR);
    std::vector<std::int16_t> recorded;
    // Posts are walked in order of arrival, which puts the buffers end to end in time. Only the
    // bytes reported as recorded count, two to a sample.
    for (const RecordedPost& post : target.posts()) {
        if (post.msg == MM_WIM_DATA) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(post.header->lpData);
            recorded.insert(recorded.end(), samples,
                            samples + post.header->dwBytesRecorded / sizeof(std::int16_t));
        }
    }
    // Headers are unprepared while the device is still open, since the call needs its handle.
    for (WAVEHDR& header : headers) {
        services.waveInUnprepareHeader(hwi, &header, sizeof header);
    }
    QCOMPARE(services.waveInClose(hwi), MMSYSERR_NOERROR);
    const QString mismatch = BlockAfterSilence(recorded, block, channels);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// A server's input takes 16-bit PCM of 1 to 32 channels at 8000 to 192000 Hz, with a block and
// a byte rate that fit; nothing else.
void TestPulseLayouts::formatsAnInputTakes() {
    QFETCH(QString, server);
    const QByteArray address = PulseServerAddress(server);
    const PulseServerScope scope(address);
    LinuxServices services;
    UINT input = kNoDevice;
    // Uses the sink the environment names, so no null sink is loaded here.
    QTRY_VERIFY_WITH_TIMEOUT(
        (input = InputOfSource(services, qEnvironmentVariable("VANTOR_PULSE_SINK").toStdString() +
                                             ".monitor")) != kNoDevice,
        20000);
    // With WAVE_FORMAT_QUERY the call only answers whether the format would do, so it needs
    // neither a handle nor a target. The format is passed by value, and each query gets its own
    // copy.
    const auto query = [&](WAVEFORMATEX format) {
        return services.waveInOpen(nullptr, input, &format, nullptr, 0, WAVE_FORMAT_QUERY);
    };
    // Both ends of each range are here: 8000 and 192000 Hz, 1 and 32 channels.
    for (const auto& [rate, channels] :
         std::vector<std::pair<DWORD, WORD>>{{8000, 1}, {48000, 6}, {192000, 8}, {44100, 32}}) {
        QCOMPARE(query(Pcm16(rate, channels)), MMSYSERR_NOERROR);
    }
    // One step beyond each end, with the other value kept in range, so that each refusal has a
    // single cause.
    for (const auto& [rate, channels] :
         std::vector<std::pair<DWORD, WORD>>{{7999, 2}, {192001, 2}, {48000, 0}, {48000, 33}}) {
        QCOMPARE(query(Pcm16(rate, channels)), WAVERR_BADFORMAT);
    }
    WAVEFORMATEX format = Pcm16(48000, 6);
    // Six 16-bit channels need 12 bytes a frame; 4 would be stereo's.
    format.nBlockAlign = 4;
    QCOMPARE(query(format), WAVERR_BADFORMAT);
    format = Pcm16(48000, 6);
    // Here the block is right and only the byte rate is off: 192000 where 48000 * 12 = 576000 is
    // due.
    format.nAvgBytesPerSec = 48000 * 4;
    QCOMPARE(query(format), WAVERR_BADFORMAT);
    format = Pcm16(48000, 2);
    // Only the sample size changes; the block of 4 bytes and the byte rate still describe 16-bit
    // stereo.
    format.wBitsPerSample = 8;
    QCOMPARE(query(format), WAVERR_BADFORMAT);
}

// Runs on a QCoreApplication: the polling waits get an event loop, and no display is needed.
QTEST_GUILESS_MAIN(TestPulseLayouts)
#include "tst_pulse_layouts.moc"
