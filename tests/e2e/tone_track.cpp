#include "tone_track.h"

#include "volume_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <unordered_map>

namespace vantor::e2e {

std::vector<int16_t> SynthesizedBlock(const ToneSettings& settings) {
    std::vector<int16_t> buffer(2 * MaxSampleFrames, 0);
    SynthesizeTone(settings.sampleRate, settings.frequencyText, settings.amplitudeText,
                   settings.channels, std::span<int16_t, 2 * MaxSampleFrames>(buffer));
    buffer.resize(2 * static_cast<std::size_t>(settings.sampleRate));
    return buffer;
}

namespace {

std::vector<int16_t> Scaled(const std::vector<int16_t>& block, int position) {
    const uint32_t volume = VolumeWord(position);
    std::vector<int16_t> out(block.size());
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        out[i] = ScaleSample(block[i], LeftLevel(volume));
        out[i + 1] = ScaleSample(block[i + 1], RightLevel(volume));
    }
    return out;
}

} // namespace

std::vector<int16_t> PlayedBlock(const ToneSettings& settings, int position) {
    return Scaled(SynthesizedBlock(settings), position);
}

std::vector<unsigned char> PlayedBytes(const ToneSettings& settings, int position) {
    const std::vector<int16_t> block = PlayedBlock(settings, position);
    std::vector<unsigned char> bytes;
    bytes.reserve(block.size() * 2);
    for (int16_t sample : block) {
        const auto value = static_cast<uint16_t>(sample);
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    return bytes;
}

std::string_view KindName(ToneEvent::Kind kind) {
    switch (kind) {
    case ToneEvent::Kind::Onset:
        return "onset";
    case ToneEvent::Kind::LevelChange:
        return "level";
    case ToneEvent::Kind::Break:
        return "break";
    case ToneEvent::Kind::Resync:
        return "resync";
    case ToneEvent::Kind::End:
        return "end";
    case ToneEvent::Kind::Dropout:
        return "dropout";
    }
    return "?";
}

namespace {

constexpr int kMinPosition = 1;
constexpr int kMaxPosition = 15;

uint32_t FrameKey(int16_t left, int16_t right) {
    return static_cast<uint32_t>(static_cast<uint16_t>(left)) << 16 | static_cast<uint16_t>(right);
}

// The played block at every audible slider position, with an index from a frame's value to the
// block frames that have it, so that a lost tone is found again in one look-up per frame.
class PlayedBlocks {
public:
    PlayedBlocks(const ToneSettings& settings, int tolerance)
        : frames_(settings.sampleRate), tolerance_(tolerance) {
        const std::vector<int16_t> block = SynthesizedBlock(settings);
        for (int p = kMinPosition; p <= kMaxPosition; ++p) {
            blocks_[p] = Scaled(block, p);
            for (int32_t phase = 0; phase < frames_; ++phase) {
                index_[p][FrameKey(blocks_[p][2 * phase], blocks_[p][2 * phase + 1])].push_back(
                    phase);
            }
        }
    }

    int32_t frames() const { return frames_; }

    bool matches(const int16_t* frame, int32_t phase, int position) const {
        const std::vector<int16_t>& block = blocks_[position];
        return std::abs(frame[0] - block[2 * phase]) <= tolerance_ &&
               std::abs(frame[1] - block[2 * phase + 1]) <= tolerance_;
    }

    // Whether `count` frames from `frame` continue the tone at `position` from `phase`.
    bool continues(const int16_t* frame, int64_t count, int32_t phase, int position) const {
        for (int64_t j = 0; j < count; ++j) {
            if (!matches(frame + 2 * j, static_cast<int32_t>((phase + j) % frames_), position)) {
                return false;
            }
        }
        return true;
    }

    // Block phases whose value at `position` equals `frame` within the tolerance.
    template <typename Visit>
    bool findPhases(const int16_t* frame, int position, Visit visit) const {
        for (int dl = -tolerance_; dl <= tolerance_; ++dl) {
            for (int dr = -tolerance_; dr <= tolerance_; ++dr) {
                const int left = frame[0] + dl;
                const int right = frame[1] + dr;
                if (left < std::numeric_limits<int16_t>::min() ||
                    left > std::numeric_limits<int16_t>::max() ||
                    right < std::numeric_limits<int16_t>::min() ||
                    right > std::numeric_limits<int16_t>::max()) {
                    continue;
                }
                const auto found = index_[position].find(
                    FrameKey(static_cast<int16_t>(left), static_cast<int16_t>(right)));
                if (found == index_[position].end()) {
                    continue;
                }
                for (int32_t phase : found->second) {
                    if (visit(phase)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

private:
    int32_t frames_;
    int tolerance_;
    std::vector<int16_t> blocks_[kMaxPosition + 1];
    std::unordered_map<uint32_t, std::vector<int32_t>> index_[kMaxPosition + 1];
};

class Tracker {
public:
    Tracker(const std::vector<int16_t>& recording, const ToneSettings& settings,
            const TrackOptions& options)
        : data_(recording.data()), frameCount_(static_cast<int64_t>(recording.size() / 2)),
          options_(options), blocks_(settings, options.tolerance) {}

    TrackResult run() {
        int64_t k = 0;
        while (k < frameCount_) {
            switch (state_) {
            case State::Silent:
                k = inSilence(k);
                break;
            case State::Tone:
                k = inTone(k);
                break;
            case State::Lost:
                k = whileLost(k);
                break;
            }
        }
        return std::move(result_);
    }

private:
    enum class State { Silent, Tone, Lost };

    const int16_t* frame(int64_t k) const { return data_ + 2 * k; }

    bool silent(int64_t k) const {
        return std::abs(frame(k)[0]) <= options_.tolerance &&
               std::abs(frame(k)[1]) <= options_.tolerance;
    }

    // Whether the silence that starts at k lasts long enough to end a tone (or the recording).
    bool silenceRunsFrom(int64_t k) const {
        const int64_t last = std::min(frameCount_, k + options_.silenceFrames);
        for (int64_t j = k; j < last; ++j) {
            if (!silent(j)) {
                return false;
            }
        }
        return true;
    }

    int64_t confirmable(int64_t k) const {
        return std::min(options_.confirmFrames, frameCount_ - k);
    }

    // How many frames from k continue the tone at `position` from `phase`, up to `limit`.
    int64_t continuation(int64_t k, int32_t phase, int position, int64_t limit) const {
        int64_t j = 0;
        while (j < limit &&
               blocks_.matches(frame(k + j), static_cast<int32_t>((phase + j) % blocks_.frames()),
                               position)) {
            ++j;
        }
        return j;
    }

    // Finds the tone again at frame k. A tone's block repeats itself almost exactly after a few
    // periods, so several phases may fit the first frames; the one that goes on fitting longest
    // wins, and on a tie phase `preferred` (what a fresh start shows after its silent first
    // frame) or else the earliest.
    bool acquire(int64_t k, int32_t preferred) {
        const int64_t count = confirmable(k);
        const int64_t limit = std::min<int64_t>(blocks_.frames(), frameCount_ - k);
        int64_t bestLength = -1;
        int32_t bestPhase = 0;
        int bestPosition = 0;
        auto consider = [&](int32_t phase, int position) {
            if (!blocks_.continues(frame(k), count, phase, position)) {
                return;
            }
            const int64_t length = continuation(k, phase, position, limit);
            const bool better =
                length > bestLength ||
                (length == bestLength && phase == preferred && bestPhase != preferred);
            if (better) {
                bestLength = length;
                bestPhase = phase;
                bestPosition = position;
            }
        };
        for (int p = kMinPosition; p <= kMaxPosition; ++p) {
            consider(preferred, p);
            blocks_.findPhases(frame(k), p, [&](int32_t phase) {
                consider(phase, p);
                return false;
            });
        }
        if (bestLength < 0) {
            return false;
        }
        enterTone(bestPhase, bestPosition);
        return true;
    }

    void enterTone(int32_t phase, int position) {
        state_ = State::Tone;
        phase_ = phase;
        position_ = position;
        loopBoundaries_ = 0;
    }

    void emit(ToneEvent event) { result_.events.push_back(event); }

    int64_t inSilence(int64_t k) {
        if (silent(k)) {
            return k + 1;
        }
        if (acquire(k, 1)) {
            emit({ToneEvent::Kind::Onset, k, position_, 0, phase_, 0});
            return k;
        }
        emit({ToneEvent::Kind::Break, k, 0, 0, 0, 0});
        state_ = State::Lost;
        return k;
    }

    int64_t inTone(int64_t k) {
        if (blocks_.matches(frame(k), phase_, position_)) {
            ++result_.toneFrames;
            if (++phase_ == blocks_.frames()) {
                phase_ = 0;
                ++loopBoundaries_;
            }
            return k + 1;
        }
        const int64_t count = confirmable(k);
        for (int p = kMinPosition; p <= kMaxPosition; ++p) {
            if (p != position_ && blocks_.continues(frame(k), count, phase_, p)) {
                emit({ToneEvent::Kind::LevelChange, k, p, position_, phase_, 0});
                position_ = p;
                return k;
            }
        }
        if (silenceRunsFrom(k)) {
            emit({ToneEvent::Kind::End, k, position_, 0, phase_, loopBoundaries_});
            state_ = State::Silent;
            return k;
        }
        emit({ToneEvent::Kind::Break, k, position_, 0, phase_, loopBoundaries_});
        state_ = State::Lost;
        return k;
    }

    int64_t whileLost(int64_t k) {
        if (silent(k)) {
            if (silenceRunsFrom(k)) {
                emit({ToneEvent::Kind::End, k, 0, 0, 0, 0});
                state_ = State::Silent;
            }
            return k + 1;
        }
        if (acquire(k, 1)) {
            emit({ToneEvent::Kind::Resync, k, position_, 0, phase_, 0});
            return k;
        }
        ++result_.unmatchedFrames;
        return k + 1;
    }

    const int16_t* data_;
    int64_t frameCount_;
    TrackOptions options_;
    PlayedBlocks blocks_;
    TrackResult result_;
    State state_ = State::Silent;
    int32_t phase_ = 0;
    int position_ = 0;
    int64_t loopBoundaries_ = 0;
};

} // namespace

TrackResult TrackTone(const std::vector<int16_t>& recording, const ToneSettings& settings,
                      const TrackOptions& options) {
    return Tracker(recording, settings, options).run();
}

namespace {

// A step of the arrival origin smaller than this is scheduling noise (10 ms at 44100 Hz).
constexpr int64_t kGapFrames = 441;
// How far a recorder gap may lie from the event it explains: a chunk or two of the recorder.
constexpr int64_t kGapReach = 2048;

struct Arrival {
    int64_t frames;
    double lateness; // arrival time less the play time of frame `frames` from origin 0
};

// The earliest lateness among arrivals [from, to).
double Earliest(const std::vector<Arrival>& arrivals, std::size_t from, std::size_t to) {
    double earliest = std::numeric_limits<double>::infinity();
    for (std::size_t i = from; i < to; ++i) {
        earliest = std::min(earliest, arrivals[i].lateness);
    }
    return earliest;
}

// How much later the arrivals from i on come than those before it, each side over `window`
// frames; a lasting step is a gap, a single late chunk is not (the earliest on each side wins).
double StepAt(const std::vector<Arrival>& arrivals, std::size_t i, int64_t window) {
    std::size_t from = i;
    while (from > 0 && arrivals[from - 1].frames >= arrivals[i].frames - window) {
        --from;
    }
    std::size_t to = i;
    while (to < arrivals.size() && arrivals[to].frames <= arrivals[i].frames + window) {
        ++to;
    }
    return Earliest(arrivals, i, to) - Earliest(arrivals, from, i);
}

// Indices of the first arrival after each gap. Every arrival within a window after a gap shows
// the whole step, so the gap starts at the first of them that shows nearly the largest.
std::vector<std::size_t> GapStarts(const std::vector<Arrival>& arrivals, int32_t sampleRate) {
    const int64_t window = sampleRate / 2;
    const double threshold = static_cast<double>(kGapFrames) / sampleRate;
    std::vector<std::size_t> starts;
    std::size_t i = 1;
    while (i < arrivals.size()) {
        if (StepAt(arrivals, i, window) < threshold) {
            ++i;
            continue;
        }
        std::vector<double> steps;
        for (std::size_t j = i;
             j < arrivals.size() && arrivals[j].frames <= arrivals[i].frames + window; ++j) {
            steps.push_back(StepAt(arrivals, j, window));
        }
        const double largest = *std::max_element(steps.begin(), steps.end());
        std::size_t first = 0;
        while (steps[first] < largest - threshold) {
            ++first;
        }
        starts.push_back(i + first);
        i += steps.size();
    }
    return starts;
}

} // namespace

Timeline::Timeline(const std::vector<std::pair<int64_t, int64_t>>& arrivals, int32_t sampleRate)
    : sampleRate_(sampleRate) {
    std::vector<Arrival> points;
    points.reserve(arrivals.size());
    for (const auto& [frames, nanoseconds] : arrivals) {
        points.push_back({frames, static_cast<double>(nanoseconds) / 1e9 -
                                      static_cast<double>(frames) / sampleRate});
    }
    if (points.empty()) {
        return;
    }
    std::vector<std::size_t> bounds = GapStarts(points, sampleRate);
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(points.size());
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const int64_t afterFrame = s == 0 ? -1 : points[bounds[s] - 1].frames;
        segments_.push_back({afterFrame, Earliest(points, bounds[s], bounds[s + 1])});
        if (s > 0) {
            const double step = segments_[s].originSeconds - segments_[s - 1].originSeconds;
            gaps_.push_back({afterFrame, std::llround(step * sampleRate)});
        }
    }
}

double Timeline::secondsAt(int64_t frame) const {
    double origin = segments_.empty() ? 0.0 : segments_.front().originSeconds;
    for (const Segment& segment : segments_) {
        if (frame > segment.afterFrame) {
            origin = segment.originSeconds;
        }
    }
    return origin + static_cast<double>(frame) / static_cast<double>(sampleRate_);
}

namespace {

bool GapExplains(const std::vector<RecorderGap>& gaps, int64_t from, int64_t to, int64_t lost) {
    return std::any_of(gaps.begin(), gaps.end(), [&](const RecorderGap& gap) {
        return gap.frame >= from - kGapReach && gap.frame <= to + kGapReach &&
               std::abs(gap.lostFrames - lost) <= kGapFrames;
    });
}

// The frames of the tone that the recording lacks between `first` and `next`, if the pair is a
// skip (break and resync on one frame) or a hole (end and onset that goes on at the phase the
// silence has reached); else -1.
int64_t LostBetween(const ToneEvent& first, const ToneEvent& next, int32_t blockFrames) {
    if (next.position != first.position) {
        return -1;
    }
    if (first.kind == ToneEvent::Kind::Break && next.kind == ToneEvent::Kind::Resync &&
        next.frame == first.frame) {
        return ((next.phase - first.phase) % blockFrames + blockFrames) % blockFrames;
    }
    const int64_t silence = next.frame - first.frame;
    if (first.kind == ToneEvent::Kind::End && next.kind == ToneEvent::Kind::Onset &&
        next.phase == (first.phase + silence) % blockFrames) {
        return silence;
    }
    return -1;
}

} // namespace

void ExplainRecorderGaps(TrackResult& result, const std::vector<RecorderGap>& gaps,
                         int32_t blockFrames) {
    std::vector<ToneEvent> events;
    int64_t carriedLoops = 0; // block wrap-arounds before a dropout, owed to the tone's end
    const std::vector<ToneEvent>& found = result.events;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ToneEvent event = found[i];
        if (i + 1 < found.size()) {
            const ToneEvent& next = found[i + 1];
            const int64_t lost = LostBetween(event, next, blockFrames);
            if (lost > 0 && GapExplains(gaps, event.frame, next.frame, lost)) {
                carriedLoops += event.loopBoundaries + (next.phase < event.phase ? 1 : 0);
                events.push_back({ToneEvent::Kind::Dropout, event.frame, event.position, 0,
                                  event.phase, 0, lost});
                ++i;
                continue;
            }
        }
        if (event.kind == ToneEvent::Kind::End || event.kind == ToneEvent::Kind::Break) {
            event.loopBoundaries += carriedLoops;
            carriedLoops = 0;
        }
        events.push_back(event);
    }
    result.events = std::move(events);
}

} // namespace vantor::e2e
