#include "tone_track.h"

#include "volume_gain.h"

#include <algorithm>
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

Timeline::Timeline(const std::vector<std::pair<int64_t, int64_t>>& arrivals, int32_t sampleRate)
    : sampleRate_(sampleRate) {
    double origin = std::numeric_limits<double>::infinity();
    for (const auto& [frames, nanoseconds] : arrivals) {
        const double candidate = static_cast<double>(nanoseconds) / 1e9 -
                                 static_cast<double>(frames) / static_cast<double>(sampleRate);
        origin = std::min(origin, candidate);
    }
    valid_ = !arrivals.empty();
    originSeconds_ = valid_ ? origin : 0.0;
}

double Timeline::secondsAt(int64_t frame) const {
    return originSeconds_ + static_cast<double>(frame) / static_cast<double>(sampleRate_);
}

} // namespace vantor::e2e
