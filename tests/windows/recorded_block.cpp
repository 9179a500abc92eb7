/*
 * Plays a known one-second tone on device 0 while a monitor input records, then compares the
 * recording with what was played. The recorder is started first and stopped last, so that the
 * whole block falls inside the recording. Samples are gathered from the logged notices, split into
 * channels, and Left must be silent. Right is then compared sample by sample when the recording
 * rate equals the playing rate; otherwise each stretch of sound is fitted with a sine, and its
 * amplitude, its residual and the total length are checked. Results go to the shared Checks.
 */
#include "recorded_block.h"

#include "notice_log.h"
#include "recording_support.h"
#include "tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace vantor::check {
namespace {

constexpr DWORD PlayRate = 44100;
// The block: a tone that does not repeat within the second, on Right only, at the full level,
// then 50 ms of silence so that the platform plays all of it.
constexpr const char* BlockFrequency = "997";
constexpr const char* BlockAmplitude = "30000";
constexpr DWORD TrailingSilenceFrames = PlayRate / 20;
// With half a second in each, eight buffers hold four seconds: the second of tone plus the waits
// before and after it. The same number is the count of MM_WIM_DATA notices expected after the
// reset.
constexpr std::size_t RecordBuffers = 8;
// Where the sound server resamples: below this a sample is silence, and no sample of the tone
// lies farther than this share of its amplitude from the sine.
constexpr int ResampledSilence = 300;
// For an amplitude of 30000 this allows 30 sample steps.
constexpr double ResampledTolerance = 0.001;

// Builds the interleaved stereo block: 88200 samples of tone, then zeros up to 2 * (44100 + 2205)
// = 92610. PlayBlock and CheckExact each call it, so the expected samples come from the same
// synthesis as the played ones.
std::vector<int16_t> PlayedBlock() {
    std::array<int16_t, 2 * MaxSampleFrames> tone{};
    SynthesizeTone(PlayRate, BlockFrequency, BlockAmplitude, ChannelChoice::RightOnly, tone);
    std::vector<int16_t> block(2 * (PlayRate + TrailingSilenceFrames), 0);
    std::copy_n(tone.begin(), 2 * PlayRate, block.begin());
    return block;
}

// Plays the block on device 0 at the full level and waits for its MM_WOM_DONE.
bool PlayBlock(WinmmServices& services, Checks& checks) {
    // The device posts to this log and reads from the block below, so both are declared ahead of
    // the open and outlive the close.
    NoticeLog log;
    std::vector<int16_t> block = PlayedBlock();
    services.waveOutSetVolume(DeviceIdAsHandle(WAVE_MAPPER), 0xFFFFFFFF);
    const WAVEFORMATEX format = StereoFormat(PlayRate);
    HWAVEOUT output = nullptr;
    const MMRESULT open = services.waveOutOpen(&output, 0, &format, &log, 0, CALLBACK_WINDOW);
    if (open != MMSYSERR_NOERROR) {
        checks.check(false, "waveOutOpen on device 0: " + Text(services, open));
        return false;
    }
    WAVEHDR header{};
    // The header points into block without copying it; block must not be resized or destroyed
    // until the header is unprepared.
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = static_cast<DWORD>(block.size() * sizeof(int16_t));
    services.waveOutPrepareHeader(output, &header, sizeof header);
    const MMRESULT write = services.waveOutWrite(output, &header, sizeof header);
    const bool done =
        write == MMSYSERR_NOERROR && log.waitFor(output, MM_WOM_DONE, 1, NoticeTimeout);
    if (!done) {
        // The reset makes the device give the block back. Its notice is awaited before
        // unpreparing, because header and samples live in this function's frame.
        services.waveOutReset(output);
        log.waitFor(output, MM_WOM_DONE, 1, NoticeTimeout);
    }
    services.waveOutUnprepareHeader(output, &header, sizeof header);
    services.waveOutClose(output);
    checks.check(done, "the block played on device 0 while the monitor records");
    return done;
}

// What the buffers hold, in the order they came back.
std::vector<int16_t> Recorded(const std::vector<Notice>& notices) {
    std::vector<int16_t> samples;
    for (const Notice& notice : notices) {
        if (notice.msg == MM_WIM_DATA) {
            // The byte count is the one logged when the notice was posted, while the samples are
            // read through the header now. The buffers must therefore still exist when this runs.
            // A buffer that came back empty adds nothing.
            const std::size_t count = notice.bytesRecorded / sizeof(int16_t);
            const std::size_t at = samples.size();
            samples.resize(at + count);
            std::memcpy(samples.data() + at, notice.header->lpData, count * sizeof(int16_t));
        }
    }
    return samples;
}

// Takes every second sample of interleaved stereo: 0 picks Left, 1 picks Right. From L0 R0 L1 R1,
// channel 1 gives R0 R1.
std::vector<int16_t> Channel(const std::vector<int16_t>& samples, int channel) {
    std::vector<int16_t> one;
    for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size(); i += 2) {
        one.push_back(samples[i]);
    }
    return one;
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) {
        // Widened to int first, so that -32768 gives 32768, which int16_t cannot hold.
        peak = std::max(peak, std::abs(int{s}));
    }
    return peak;
}

// Sample for sample: the platform's silence in the recording is passed over, and an expected 0
// may be hidden in it.
void CheckExact(const std::vector<int16_t>& right, Checks& checks) {
    // Both sides start at their first sample that is not 0, which drops the silence recorded
    // before the block. For example, expected 0 5 9 against recorded 0 0 5 0 9 starts at e = 1 and
    // r = 2, matches 5, counts one inserted 0, then matches 9.
    const std::vector<int16_t> expected = Channel(PlayedBlock(), 1);
    const auto first = std::find_if(right.begin(), right.end(), [](int16_t s) { return s != 0; });
    std::size_t r = static_cast<std::size_t>(first - right.begin());
    const std::size_t onset = r;
    std::size_t e = static_cast<std::size_t>(
        std::find_if(expected.begin(), expected.end(), [](int16_t s) { return s != 0; }) -
        expected.begin());
    std::size_t inserted = 0;
    // Ends at e == PlayRate, so the block's trailing silence is not compared. Equality is tested
    // first: a 0 that belongs to the tone is matched and not counted as inserted.
    while (e < PlayRate && r < right.size()) {
        if (right[r] == expected[e]) {
            ++e;
            ++r;
        } else if (right[r] == 0) {
            ++r;
            ++inserted;
        } else if (expected[e] == 0) {
            ++e;
        } else {
            // Two different samples, neither of them 0, cannot be explained by silence. Stopping
            // here leaves e below PlayRate, which fails the check and reports how far the match
            // went.
            break;
        }
    }
    checks.check(e == PlayRate,
                 "recorded at 44100 Hz: " + std::to_string(e) +
                     " of 44100 frames equal the block sample for sample, from frame " +
                     std::to_string(onset) + " of the recording, " + std::to_string(inserted) +
                     " frames of silence inserted");
}

std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The sound server resamples with a filter: each stretch of sound is the tone's sine at the
// new rate, within a few steps of it, and the stretches together last the block's second.
struct SineFit {
    double amplitude = 0;
    double worstResidual = 0;
};

// The least-squares sine of `frequency` through `samples`, and how far the farthest sample lies
// from it.
SineFit FitSine(const int16_t* samples, std::size_t count, double frequency, DWORD rate) {
    const double step = 2 * std::numbers::pi * frequency / rate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double s = std::sin(step * double(k));
        const double c = std::cos(step * double(k));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += samples[k] * s;
        yc += samples[k] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    SineFit fit{std::hypot(a, b), 0};
    for (std::size_t k = 0; k < count; ++k) {
        const double model = a * std::sin(step * double(k)) + b * std::cos(step * double(k));
        fit.worstResidual = std::max(fit.worstResidual, std::abs(samples[k] - model));
    }
    return fit;
}

// Stretches of sound as [first, end) frames, split where the platform inserted silence.
std::vector<std::pair<std::size_t, std::size_t>> SoundStretches(const std::vector<int16_t>& right,
                                                                DWORD rate) {
    // Ten milliseconds, 480 frames at 48000 Hz. The tone itself dips under the threshold at each
    // zero crossing, but for far less time than this, so a crossing does not split a stretch.
    const std::size_t gap = rate / 100;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (std::abs(int{right[i]}) <= ResampledSilence) {
            continue;
        }
        // second is one past the last loud frame, so the difference is the number of quiet frames
        // between. With the last loud frame at 99 and i at 101 it is 1, and the stretch grows to
        // 102; the quiet frame then counts as sound.
        if (!stretches.empty() && i - stretches.back().second < gap) {
            stretches.back().second = i + 1;
        } else {
            stretches.push_back({i, i + 1});
        }
    }
    return stretches;
}

void CheckResampled(const std::vector<int16_t>& right, DWORD rate, Checks& checks) {
    const std::string at = " at " + std::to_string(rate) + " Hz";
    const double frequency = std::stod(BlockFrequency);
    const double amplitude = std::stod(BlockAmplitude);
    const std::size_t edge = rate / 200; // the filter's ringing at each end of a stretch
    std::size_t soundFrames = 0;
    double lowest = amplitude;
    double highest = 0;
    double worst = 0;
    for (const auto& [first, end] : SoundStretches(right, rate)) {
        soundFrames += end - first;
        // A short stretch still counts towards the length but is not fitted. At 48000 Hz edge is
        // 240, so a fit needs more than 960 frames and uses more than 480 after both ends are
        // trimmed.
        if (end - first > 4 * edge) {
            const SineFit fit =
                FitSine(&right[first + edge], end - first - 2 * edge, frequency, rate);
            lowest = std::min(lowest, fit.amplitude);
            highest = std::max(highest, fit.amplitude);
            worst = std::max(worst, fit.worstResidual);
        }
    }
    // At 48000 Hz this accepts 47520 to 48480 frames, since the quiet edges of stretches and the
    // filter's ringing shift the count slightly.
    checks.check(soundFrames + rate / 100 >= rate && soundFrames <= rate + rate / 100,
                 "recorded" + at + ": " + std::to_string(soundFrames) + " frames of sound, " +
                     std::to_string(rate) + " within 10 ms");
    // In numbers: amplitudes from 29700 to 30300, and no fitted sample more than 30 from its sine.
    checks.check(lowest >= amplitude * 0.99 && highest <= amplitude * 1.01 &&
                     worst <= amplitude * ResampledTolerance,
                 "recorded" + at + ": a " + BlockFrequency + " Hz sine of amplitude " +
                     Fixed(lowest) + " to " + Fixed(highest) + " (within 1% of " + BlockAmplitude +
                     "), no sample farther from it than " + Fixed(worst));
}

} // namespace

void CheckRecordedBlock(WinmmServices& services, UINT monitor, DWORD rate, Checks& checks) {
    const std::string at = " at " + std::to_string(rate) + " Hz";
    NoticeLog log;
    const WAVEFORMATEX format = StereoFormat(rate);
    HWAVEIN input = nullptr;
    const MMRESULT open = services.waveInOpen(&input, monitor, &format, &log, 0, CALLBACK_WINDOW);
    checks.check(open == MMSYSERR_NOERROR,
                 "waveInOpen on the monitor" + at + ": " + Text(services, open));
    if (open != MMSYSERR_NOERROR) {
        return;
    }
    Buffers buffers(std::vector<DWORD>(RecordBuffers, rate / 2));
    const MMRESULT added = PrepareAndAdd(services, input, buffers, 0, buffers.size());
    const MMRESULT start = services.waveInStart(input);
    // Waits for a tenth of a second to be recorded, so that the input is known to be running
    // before the block starts.
    checks.check(added == MMSYSERR_NOERROR && start == MMSYSERR_NOERROR &&
                     WaitForPosition(services, input, rate / 10),
                 "four seconds of buffers added, recording" + at);
    if (PlayBlock(services, checks)) {
        // MM_WOM_DONE tells that the output is finished, not that the monitor has delivered the
        // last of the sound. Recording goes on for another 3/10 of the rate, 14400 frames at 48000
        // Hz, before the reset ends it.
        const DWORD playedAt = Position(services, input, TIME_SAMPLES).value_or(0);
        checks.check(WaitForPosition(services, input, playedAt + rate * 3 / 10),
                     "300 ms more recorded after the block's MM_WOM_DONE");
    }
    services.waveInReset(input);
    // Counts the buffers filled during the recording as well as those the reset hands back, so all
    // eight must have been posted.
    checks.check(log.waitFor(input, MM_WIM_DATA, RecordBuffers, NoticeTimeout),
                 "every buffer back after the reset");
    // Copies the samples out while the buffers are still prepared and allocated.
    const std::vector<int16_t> samples = Recorded(log.noticesFor(input));
    UnprepareAll(services, input, buffers);
    checks.check(services.waveInClose(input) == MMSYSERR_NOERROR, "closed" + at);

    std::printf("recorded%s: %.3f s\n", at.c_str(), double(samples.size() / 2) / rate);
    const std::vector<int16_t> left = Channel(samples, 0);
    checks.check(Peak(left) == 0,
                 "recorded" + at + ": Left exactly 0 (peak " + std::to_string(Peak(left)) + ")");
    // With equal rates nothing is resampled and the samples can be compared for equality; at
    // another rate the values differ and just the shape of the tone can be checked.
    if (rate == PlayRate) {
        CheckExact(Channel(samples, 1), checks);
    } else {
        CheckResampled(Channel(samples, 1), rate, checks);
    }
}

} // namespace vantor::check
