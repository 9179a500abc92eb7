/*
 * Reads the mixers of sound cards and sound servers into plain snapshots without letting one that
 * hangs hold up the caller for longer than a shared deadline. ReadMixers starts a MixerRead for
 * each control device, cards first; each detaches a thread that runs ReadMixer and publishes the
 * result in a State shared with the caller. The results are then collected with take() in the
 * order the reads were started. Whatever misses the deadline is reported as not answered, while
 * its thread keeps the State alive until it finishes.
 */
#include "alsa_mixers.h"

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vantor {
namespace {

// Asks about each channel position in turn, SND_MIXER_SCHN_LAST included, since the library is
// asked per position rather than for a total.
unsigned CountChannels(snd_mixer_elem_t* elem, bool capture) {
    unsigned count = 0;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        const int has = capture ? snd_mixer_selem_has_capture_channel(elem, channel)
                                : snd_mixer_selem_has_playback_channel(elem, channel);
        if (has > 0) {
            ++count;
        }
    }
    return count;
}

// Reads one direction of an element. ReadMixer calls this twice per element, so one with controls
// in both directions becomes a source of both destinations; an empty result means it has no volume
// or switch in this direction.
std::optional<MixerElement> ReadElement(snd_mixer_elem_t* elem, bool capture) {
    const bool volume = capture ? snd_mixer_selem_has_capture_volume(elem) > 0
                                : snd_mixer_selem_has_playback_volume(elem) > 0;
    const bool toggle = capture ? snd_mixer_selem_has_capture_switch(elem) > 0
                                : snd_mixer_selem_has_playback_switch(elem) > 0;
    if (!volume && !toggle) {
        return std::nullopt;
    }
    MixerElement element;
    element.name = snd_mixer_selem_get_name(elem);
    const unsigned index = snd_mixer_selem_get_index(elem);
    // Elements may share a name and differ only by index: a second "Mic" with index 1 becomes "Mic
    // 1", while index 0 keeps the bare name.
    if (index != 0) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about the
        // temporary of `" " + std::to_string(index)`.
        element.name += ' ';
        element.name += std::to_string(index);
    }
    element.channels = CountChannels(elem, capture);
    element.controls = (volume ? 1u : 0u) + (toggle ? 1u : 0u);
    return element;
}

struct MixerHandle {
    snd_mixer_t* mixer = nullptr;
    ~MixerHandle() {
        if (mixer != nullptr) {
            snd_mixer_close(mixer);
        }
    }
};

// Empty when the mixer cannot be opened, attached or loaded; the handle closes it on every return
// path. A mixer that loads but has no usable elements still yields a snapshot, with no
// destinations.
std::optional<MixerSnapshot> ReadMixer(const std::string& ctlName, std::string productName) {
    MixerHandle handle;
    if (snd_mixer_open(&handle.mixer, 0) < 0) {
        return std::nullopt;
    }
    // The order matters: attaching names the device, registering makes its controls appear as
    // simple elements, and only loading fills the list walked below.
    if (snd_mixer_attach(handle.mixer, ctlName.c_str()) < 0 ||
        snd_mixer_selem_register(handle.mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(handle.mixer) < 0) {
        return std::nullopt;
    }
    MixerDestination playback{false, {}};
    MixerDestination capture{true, {}};
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(handle.mixer); elem != nullptr;
         elem = snd_mixer_elem_next(elem)) {
        if (!snd_mixer_selem_is_active(elem)) {
            continue;
        }
        if (auto element = ReadElement(elem, false)) {
            playback.sources.push_back(std::move(*element));
        }
        if (auto element = ReadElement(elem, true)) {
            capture.sources.push_back(std::move(*element));
        }
    }
    MixerSnapshot snapshot{ctlName, std::move(productName), {}};
    if (!playback.sources.empty()) {
        snapshot.destinations.push_back(std::move(playback));
    }
    if (!capture.sources.empty()) {
        snapshot.destinations.push_back(std::move(capture));
    }
    return snapshot;
}

// ALSA allocates the name and the caller must free it, hence the copy. A card whose name cannot be
// read is called by its number, as in "Card 0".
std::string CardProductName(int card) {
    char* name = nullptr;
    if (snd_card_get_name(card, &name) < 0 || name == nullptr) {
        return "Card " + std::to_string(card);
    }
    std::string product(name);
    std::free(name);
    return product;
}

// One mixer read on a thread of its own. The reader may outlive the caller's wait: it owns
// what it reads into and closes the mixer when the plugin's call comes back.
class MixerRead {
public:
    MixerRead(std::string ctlName, std::string productName, bool server)
        : state_(std::make_shared<State>()), ctlName_(std::move(ctlName)),
          productName_(std::move(productName)), server_(server) {
        try {
            // The thread captures copies and the shared State, never `this`: the MixerRead may be
            // moved as the vector grows, or destroyed, while the read is still running.
            std::thread([state = state_, ctl = ctlName_, product = productName_] {
                auto snapshot = ReadMixer(ctl, product);
                // Locked only after the read is over, so take() can time out while the plugin call
                // is still blocked.
                std::lock_guard lock(state->mutex);
                state->snapshot = std::move(snapshot);
                state->done = true;
                state->changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // Needs no lock, as no thread shares the State here. Done without a snapshot is also
            // how a failed read looks to take().
            state_->done = true; // no thread to read it: left out, like a mixer that fails
        }
    }

    // The mixer as read by `deadline`; one whose reader is still inside the plugin, or a
    // server's that could not be opened, is marked as not answered; a card's that could not be
    // opened is nothing.
    std::optional<MixerSnapshot> take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        // The predicate is checked even when the deadline has already passed, so a read that
        // finished while earlier ones were awaited still counts.
        const bool done = state_->changed.wait_until(lock, deadline, [&] { return state_->done; });
        if (done && state_->snapshot) {
            state_->snapshot->server = server_;
            // Moves the snapshot out, so take() is meant to be called once per read.
            return std::move(state_->snapshot);
        }
        if (done && !server_) {
            return std::nullopt;
        }
        // Reached by any read still running at the deadline, a card's included, and by a server's
        // that finished without a snapshot. Built from this object's own names, because the thread
        // may still be using its copies.
        MixerSnapshot silent{ctlName_, productName_, {}};
        silent.server = server_;
        silent.answered = false;
        return silent;
    }

private:
    // The mutex guards `done` and `snapshot` once the thread runs; the last of the reader and the
    // MixerRead to let go frees them.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::optional<MixerSnapshot> snapshot;
    };
    std::shared_ptr<State> state_;
    std::string ctlName_;
    std::string productName_;
    bool server_;
};

// Finds the endpoint whose PCM has the same name as the control device and borrows its product
// name; without a match the control name itself serves.
std::string ServerProductName(const std::string& ctlName, const std::vector<Endpoint>& outputs) {
    std::string product = ctlName;
    for (const Endpoint& e : outputs) {
        if (e.pcmName == ctlName) {
            product = e.productName;
        }
    }
    return product;
}

} // namespace

std::vector<MixerSnapshot> ReadMixers(const std::vector<Endpoint>& outputs,
                                      std::chrono::milliseconds wait) {
    // Every read starts before any is waited for: servers that do not answer cost one wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<MixerRead> reads;
    // Starting at -1 asks for the first card; snd_card_next sets -1 again after the last one,
    // which ends the loop.
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        reads.emplace_back("hw:" + std::to_string(card), CardProductName(card), false);
    }
    for (const std::string& ctlName : ListServerControlNames(outputs)) {
        reads.emplace_back(ctlName, ServerProductName(ctlName, outputs), true);
    }
    std::vector<MixerSnapshot> mixers;
    // One deadline serves all: with a wait of 1500 ms, three silent servers use up 1500 ms
    // together, not 4500.
    for (MixerRead& read : reads) {
        if (auto mixer = read.take(deadline)) {
            mixers.push_back(std::move(*mixer));
        }
    }
    return mixers;
}

} // namespace vantor
