/*
 * Sleeps until an ALSA device reports room, and works out how many frames a pause should cover.
 * One wait turns the poll result, the stop check and the PCM state into a single result. The
 * pacing half stores the free space before a wait, and the next reading is compared with it.
 */
#include "alsa_wait.h"

#include "stall_clock.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vantor {

RoomWaiter::RoomWaiter(snd_pcm_t* pcm, const std::vector<pollfd>& pcmFds, WakeDescriptor& stop)
    : pcm_(pcm), stop_(stop), fds_(pcmFds), pcmCount_(static_cast<unsigned>(pcmFds.size())) {
    // Goes last: wait() finds it with back(), and pcmCount_ leaves it out of what ALSA is handed.
    fds_.push_back(pollfd{stop.fd(), POLLIN, 0});
}

WaitResult RoomWaiter::wait(StopCheck stopped) {
    for (auto& fd : fds_) {
        fd.revents = 0;
    }
    const int ready = poll(fds_.data(), fds_.size(), static_cast<int>(kStallTime.count()));
    // Checked before the poll result, so a stop wins over a timeout or failure.
    if (stopped()) {
        return {Wait::Stop};
    }
    if (ready < 0) {
        return errno == EINTR ? WaitResult{Wait::Again} : WaitResult{Wait::Failed, -errno};
    }
    if (ready == 0) {
        return {Wait::Failed, -ETIMEDOUT};
    }
    if (fds_.back().revents != 0) {
        stop_.clear(); // left from a block that has ended
    }
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), pcmCount_, &revents);
    if (err < 0) {
        return {Wait::Failed, err};
    }
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        const WaitResult state = errorState();
        // With nothing to recover from, POLLOUT still decides below.
        if (state.wait != Wait::NoRoom) {
            return state;
        }
    }
    return {(revents & POLLOUT) != 0 ? Wait::Room : Wait::NoRoom};
}

// The PCM's state behind an error event; NoRoom when there is nothing to recover from.
WaitResult RoomWaiter::errorState() const {
    switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_XRUN:
        return {Wait::Recover, -EPIPE};
    case SND_PCM_STATE_SUSPENDED:
        return {Wait::Recover, -ESTRPIPE};
    case SND_PCM_STATE_DISCONNECTED:
        return {Wait::Failed, -ENODEV};
    default:
        return {Wait::NoRoom};
    }
}

void RoomPacing::sawRoom(snd_pcm_sframes_t avail) {
    // 100 frames free before and 580 now give a step of 480; -1 means no wait came between.
    if (availBeforeWait_ >= 0 && avail > availBeforeWait_) {
        roomStep_ = static_cast<snd_pcm_uframes_t>(avail - availBeforeWait_);
    }
    availBeforeWait_ = -1;
}

snd_pcm_uframes_t RoomPacing::beforeWait(snd_pcm_uframes_t wanted, snd_pcm_sframes_t avail) {
    availBeforeWait_ = avail;
    // `avail` must not exceed `wanted`, or the unsigned subtraction wraps.
    return std::max(wanted - static_cast<snd_pcm_uframes_t>(avail), roomStep_);
}

} // namespace vantor
