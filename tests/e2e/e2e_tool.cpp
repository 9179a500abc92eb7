// Helper of the end-to-end test script: checks captured and recorded sound against the tone
// that the program must have played, lists the output devices as the program sees them, and
// closes a window the way a window manager's close box does.
//
//   vantor_e2e_tool compare-capture FILE [tone options] [--position P] [--recorded yes]
//       (--recorded: FILE is a sink's monitor, recorded with silence before and after the block)
//   vantor_e2e_tool record RAW TIMES < s16le stereo stream
//   vantor_e2e_tool analyze RAW TIMES [tone options] [--tolerance N]
//   vantor_e2e_tool fit RAW TIMES --rate R --channels N [--channel K] [--freq F]
//       (RAW: s16le with N channels, recorded from a sink that may have resampled and remixed
//       the tone; channel K is judged by a sine fit per window)
//   vantor_e2e_tool write-tone FILE [tone options] [--position P] [--seconds S]
//       (the played block, S times over, as s16le stereo: what another player is given)
//   vantor_e2e_tool devices   (identifier, name, ALSA PCM, sound server's sink)
//   vantor_e2e_tool close-window WINDOW_ID
//
// Tone options: --rate R --freq TEXT --amp TEXT --channels both|left|right.

#include "linux_services.h"
#include "sine_track.h"
#include "tone_track.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vantor::e2e::ToneSettings;

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    std::string option(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

Arguments Parse(int argc, char** argv, int first) {
    Arguments args;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) == 0 && i + 1 < argc) {
            args.options[word.substr(2)] = argv[++i];
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

ToneSettings ToneFrom(const Arguments& args) {
    ToneSettings settings;
    settings.sampleRate = std::stoi(args.option("rate", "44100"));
    settings.frequencyText = args.option("freq", "250");
    settings.amplitudeText = args.option("amp", "32000");
    const std::string channels = args.option("channels", "both");
    settings.channels = channels == "left"    ? ChannelChoice::LeftOnly
                        : channels == "right" ? ChannelChoice::RightOnly
                                              : ChannelChoice::Both;
    return settings;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int16_t SampleAt(const std::vector<unsigned char>& bytes, std::size_t sample) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(bytes[2 * sample] | bytes[2 * sample + 1] << 8));
}

// The first stereo frame of 16-bit samples that is not silent.
std::vector<unsigned char>::iterator FirstSounding(std::vector<unsigned char>& bytes) {
    std::size_t first = 0;
    while (first + 4 <= bytes.size() && bytes[first] == 0 && bytes[first + 1] == 0 &&
           bytes[first + 2] == 0 && bytes[first + 3] == 0) {
        first += 4;
    }
    return bytes.begin() + static_cast<std::ptrdiff_t>(first);
}

// Exit 0 when FILE holds exactly the played block, byte for byte.
int CompareCapture(const Arguments& args) {
    if (args.positional.size() != 1) {
        std::cerr << "compare-capture: give the captured file\n";
        return 2;
    }
    std::vector<unsigned char> captured;
    if (!ReadFile(args.positional[0], captured)) {
        std::cerr << "compare-capture: cannot read " << args.positional[0] << "\n";
        return 1;
    }
    const int position = std::stoi(args.option("position", "10"));
    std::vector<unsigned char> expected = vantor::e2e::PlayedBytes(ToneFrom(args), position);
    if (args.option("recorded", "no") == "yes") {
        // A recording holds silence before and after the block: both are aligned at their first
        // sounding frame (the block's first frames may be silent too), and after the block the
        // sink must be silent again.
        captured.erase(captured.begin(), FirstSounding(captured));
        expected.erase(expected.begin(), FirstSounding(expected));
        const auto after = std::min(captured.size(), expected.size());
        const auto sounding =
            std::find_if(captured.begin() + static_cast<std::ptrdiff_t>(after), captured.end(),
                         [](unsigned char byte) { return byte != 0; });
        if (sounding != captured.end()) {
            std::cerr << "compare-capture: sound again at byte " << (sounding - captured.begin())
                      << " after the block\n";
            return 1;
        }
        captured.resize(after);
    }
    const std::size_t common = std::min(captured.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (captured[i] != expected[i]) {
            const std::size_t sample = i / 2;
            std::cerr << "compare-capture: first difference at byte " << i << " (frame "
                      << sample / 2 << (sample % 2 ? " right" : " left") << "): captured "
                      << SampleAt(captured, sample) << ", expected " << SampleAt(expected, sample)
                      << "\n";
            return 1;
        }
    }
    if (captured.size() != expected.size()) {
        std::cerr << "compare-capture: captured " << captured.size() << " bytes, expected "
                  << expected.size() << " (the common part is equal)\n";
        return 1;
    }
    std::cout << "capture equals the played block: " << expected.size() << " bytes at position "
              << position << "\n";
    return 0;
}

int64_t NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Copies standard input to RAW and notes, for every chunk, the byte count so far and the
// wall-clock time at which it arrived.
int Record(const Arguments& args) {
    if (args.positional.size() != 2) {
        std::cerr << "record: give the raw file and the times file\n";
        return 2;
    }
    FILE* raw = std::fopen(args.positional[0].c_str(), "wb");
    FILE* times = std::fopen(args.positional[1].c_str(), "w");
    if (raw == nullptr || times == nullptr) {
        std::cerr << "record: cannot create the output files\n";
        return 1;
    }
    std::vector<char> buffer(4096);
    long long total = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        const int64_t arrived = NowNanoseconds();
        std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), raw);
        std::fflush(raw); // the script waits for the first data in the file
        total += got;
        std::fprintf(times, "%lld %lld\n", total, static_cast<long long>(arrived));
    }
    std::fclose(raw);
    std::fclose(times);
    return 0;
}

// Prints one line per event of the recorded tone, with the frame's wall-clock time.
int Analyze(const Arguments& args) {
    if (args.positional.size() != 2) {
        std::cerr << "analyze: give the raw file and the times file\n";
        return 2;
    }
    std::vector<unsigned char> bytes;
    if (!ReadFile(args.positional[0], bytes)) {
        std::cerr << "analyze: cannot read " << args.positional[0] << "\n";
        return 1;
    }
    std::vector<int16_t> recording(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < recording.size(); ++i) {
        recording[i] = SampleAt(bytes, i);
    }
    std::ifstream timesIn(args.positional[1]);
    std::vector<std::pair<int64_t, int64_t>> arrivals;
    long long byteCount = 0;
    long long nanoseconds = 0;
    while (timesIn >> byteCount >> nanoseconds) {
        arrivals.emplace_back(byteCount / 4, nanoseconds);
    }
    const ToneSettings settings = ToneFrom(args);
    vantor::e2e::TrackOptions options;
    options.tolerance = std::stoi(args.option("tolerance", "0"));
    const vantor::e2e::Timeline timeline(arrivals, settings.sampleRate);
    if (!timeline.valid()) {
        std::cerr << "analyze: no arrival times in " << args.positional[1] << "\n";
        return 1;
    }
    vantor::e2e::TrackResult result = TrackTone(recording, settings, options);
    ExplainRecorderGaps(result, timeline.gaps(), settings.sampleRate);
    std::printf("recording frames=%zu tone_frames=%lld unmatched=%lld\n", recording.size() / 2,
                static_cast<long long>(result.toneFrames),
                static_cast<long long>(result.unmatchedFrames));
    for (const vantor::e2e::RecorderGap& gap : timeline.gaps()) {
        std::printf("gap frame=%lld time=%.6f lost=%lld\n", static_cast<long long>(gap.frame),
                    timeline.secondsAt(gap.frame), static_cast<long long>(gap.lostFrames));
    }
    for (const vantor::e2e::ToneEvent& event : result.events) {
        std::printf("%s frame=%lld time=%.6f position=%d from=%d phase=%d loops=%lld lost=%lld\n",
                    std::string(vantor::e2e::KindName(event.kind)).c_str(),
                    static_cast<long long>(event.frame), timeline.secondsAt(event.frame),
                    event.position, event.fromPosition, event.phase,
                    static_cast<long long>(event.loopBoundaries),
                    static_cast<long long>(event.lostFrames));
    }
    return 0;
}

// Reads (frames received so far, arrival time) pairs of `frameBytes` bytes per frame.
std::vector<std::pair<int64_t, int64_t>> ReadArrivals(const std::string& path, int frameBytes) {
    std::ifstream in(path);
    std::vector<std::pair<int64_t, int64_t>> arrivals;
    long long byteCount = 0;
    long long nanoseconds = 0;
    while (in >> byteCount >> nanoseconds) {
        arrivals.emplace_back(byteCount / frameBytes, nanoseconds);
    }
    return arrivals;
}

// Prints the tones in one channel of a recording, each with its levels and faults, and the
// recorder's own gaps, with the frames' wall-clock times.
int Fit(const Arguments& args) {
    if (args.positional.size() != 2) {
        std::cerr << "fit: give the raw file and the times file\n";
        return 2;
    }
    const int channels = std::stoi(args.option("channels", "2"));
    const int channel = std::stoi(args.option("channel", "0"));
    vantor::e2e::SineTrackOptions options;
    options.rate = std::stoi(args.option("rate", "44100"));
    options.frequency = std::stod(args.option("freq", "250"));
    if (channels < 1 || channel < 0 || channel >= channels || options.rate <= 0) {
        std::cerr << "fit: bad --channels, --channel or --rate\n";
        return 2;
    }
    std::vector<unsigned char> bytes;
    if (!ReadFile(args.positional[0], bytes)) {
        std::cerr << "fit: cannot read " << args.positional[0] << "\n";
        return 1;
    }
    const std::size_t frames = bytes.size() / (2 * static_cast<std::size_t>(channels));
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = SampleAt(bytes, i * static_cast<std::size_t>(channels) +
                                         static_cast<std::size_t>(channel));
    }
    const vantor::e2e::Timeline timeline(ReadArrivals(args.positional[1], 2 * channels),
                                         options.rate);
    if (!timeline.valid()) {
        std::cerr << "fit: no arrival times in " << args.positional[1] << "\n";
        return 1;
    }
    const std::vector<vantor::e2e::SineTone> tones = TrackSine(samples, options);
    std::printf("fit rate=%d channels=%d channel=%d frames=%zu tones=%zu\n", options.rate, channels,
                channel, frames, tones.size());
    for (const vantor::e2e::RecorderGap& gap : timeline.gaps()) {
        std::printf("gap frame=%lld time=%.6f lost=%lld\n", static_cast<long long>(gap.frame),
                    timeline.secondsAt(gap.frame), static_cast<long long>(gap.lostFrames));
    }
    int number = 0;
    for (const vantor::e2e::SineTone& tone : tones) {
        ++number;
        const auto at = [&](int64_t frame) { return timeline.secondsAt(frame); };
        std::printf("onset tone=%d frame=%lld time=%.6f\n", number,
                    static_cast<long long>(tone.onsetFrame), at(tone.onsetFrame));
        for (const vantor::e2e::SineLevel& level : tone.levels) {
            std::printf("level tone=%d frame=%lld time=%.6f amplitude=%.0f\n", number,
                        static_cast<long long>(level.frame), at(level.frame), level.amplitude);
        }
        for (const vantor::e2e::SineFault& fault : tone.faults) {
            std::printf("%s tone=%d frame=%lld time=%.6f value=%.3f\n", SineFaultName(fault.kind),
                        number, static_cast<long long>(fault.frame), at(fault.frame), fault.value);
        }
        std::printf("end tone=%d frame=%lld time=%.6f duration=%.6f\n", number,
                    static_cast<long long>(tone.endFrame), at(tone.endFrame),
                    static_cast<double>(tone.endFrame - tone.onsetFrame) / options.rate);
    }
    return 0;
}

// Writes the played block at a slider position, repeated, as s16le stereo.
int WriteTone(const Arguments& args) {
    if (args.positional.size() != 1) {
        std::cerr << "write-tone: give the output file\n";
        return 2;
    }
    const std::vector<unsigned char> block =
        vantor::e2e::PlayedBytes(ToneFrom(args), std::stoi(args.option("position", "10")));
    std::ofstream out(args.positional[0], std::ios::binary);
    const int seconds = std::stoi(args.option("seconds", "1"));
    for (int i = 0; i < seconds && out; ++i) {
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size()));
    }
    if (!out) {
        std::cerr << "write-tone: cannot write " << args.positional[0] << "\n";
        return 1;
    }
    return 0;
}

// The output devices in identifier order, as the program's selector lists them.
int Devices() {
    vantor::LinuxServices services;
    const UINT count = services.waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPSA caps{};
        services.waveOutGetDevCapsA(id, &caps, sizeof caps);
        std::printf("%u\t%.*s\t%s\t%s\n", id, static_cast<int>(sizeof caps.szPname), caps.szPname,
                    services.outputPcmName(id).c_str(), services.outputServerDevice(id).c_str());
    }
    return 0;
}

// Asks the window to close through WM_DELETE_WINDOW, which is what a window manager sends
// when the user clicks the close box.
int CloseWindow(const Arguments& args) {
    if (args.positional.size() != 1) {
        std::cerr << "close-window: give the window id\n";
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::cerr << "close-window: cannot open the display\n";
        return 1;
    }
    const Window window = std::strtoul(args.positional[0].c_str(), nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (sent == 0) {
        std::cerr << "close-window: the message could not be sent\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vantor_e2e_tool compare-capture|record|analyze|fit|write-tone|devices|"
                     "close-window"
                     " ...\n";
        return 2;
    }
    const std::string command = argv[1];
    const Arguments args = Parse(argc, argv, 2);
    try {
        if (command == "compare-capture") {
            return CompareCapture(args);
        }
        if (command == "record") {
            return Record(args);
        }
        if (command == "analyze") {
            return Analyze(args);
        }
        if (command == "fit") {
            return Fit(args);
        }
        if (command == "write-tone") {
            return WriteTone(args);
        }
        if (command == "devices") {
            return Devices();
        }
        if (command == "close-window") {
            return CloseWindow(args);
        }
    } catch (const std::exception& error) {
        std::cerr << command << ": " << error.what() << "\n";
        return 1;
    }
    std::cerr << "unknown command " << command << "\n";
    return 2;
}
