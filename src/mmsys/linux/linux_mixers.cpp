// The mixers of the Linux services: one per sound card, then the sound servers' own, from ALSA's
// control devices; a server's mixer that gives no answer is shown as it was last read.
#include "linux_services.h"

#include "alsa_library.h"
#include "device_name.h"
#include "fixed_field.h"

#include <algorithm>

namespace vantor {
namespace {

// Describes a destination; a source query starts from this record and overwrites what differs. The
// index must already be in range.
MIXERLINEA LineRecord(const MixerSnapshot& mixer, DWORD destinationIndex) {
    const MixerDestination& destination = mixer.destinations[destinationIndex];
    MIXERLINEA line{};
    line.cbStruct = sizeof(MIXERLINEA);
    line.dwDestination = destinationIndex;
    line.dwLineID = destinationIndex;
    line.fdwLine = MIXERLINE_LINEF_ACTIVE;
    line.dwComponentType = destination.capture ? MIXERLINE_COMPONENTTYPE_DST_WAVEIN
                                               : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    line.cConnections = static_cast<DWORD>(destination.sources.size());
    // Channels are those of the widest source, controls the sum: sources with 2 and 1 channels and
    // 3 and 2 controls give 2 and 5. Without sources both stay 0.
    for (const MixerElement& source : destination.sources) {
        line.cChannels = std::max<DWORD>(line.cChannels, source.channels);
        line.cControls += source.controls;
    }
    const char* name = destination.capture ? "Capture" : "Playback";
    CopyName(line.szShortName, name);
    CopyName(line.szName, name);
    CopyName(line.Target.szPname, mixer.productName);
    return line;
}

} // namespace

UINT LinuxServices::doMixerGetNumDevs() {
    // Reads the list anew on each call. Mixer ids are positions in it, so an id may mean another
    // mixer afterwards.
    mixers_ = ReadMixers(ListPcmEndpoints(Direction::Output));
    keepServerMixers();
    haveMixers_ = true;
    return static_cast<UINT>(mixers_.size());
}

// A sound server's mixer that gives no answer, whether it holds the connection or refuses it,
// is shown as it was last read, like the server's devices; one never read shows its name alone.
void LinuxServices::keepServerMixers() {
    // Built apart because the loop still looks up the previous snapshots in serverMixers_.
    std::map<std::string, MixerSnapshot> kept;
    for (MixerSnapshot& mixer : mixers_) {
        if (!mixer.server) {
            continue;
        }
        if (!mixer.answered) {
            const auto last = serverMixers_.find(mixer.ctlName);
            if (last != serverMixers_.end()) {
                mixer = last->second;
            }
        }
        // Tested again after the replacement: only answered snapshots are stored, so a restored
        // one passes and is kept for the next silent read too.
        if (mixer.answered) {
            kept.emplace(mixer.ctlName, mixer);
        }
    }
    serverMixers_ = std::move(kept); // a server that is gone is forgotten
}

MMRESULT LinuxServices::doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) {
    if (uMxId >= mixers().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    const MixerSnapshot& mixer = mixers_[uMxId];
    MIXERCAPSA caps{};
    caps.vDriverVersion = AlsaDriverVersion();
    CopyName(caps.szPname, mixer.productName);
    caps.cDestinations = static_cast<DWORD>(mixer.destinations.size());
    // A short size gets only the front of the record: 8 bytes hold wMid, wPid and vDriverVersion.
    CopyRecord(&mxcaps, caps, cbmxcaps);
    // The record is filled even when MMSYSERR_NODRIVER is returned, so the caller still has the
    // name.
    return mixer.answered ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT LinuxServices::doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) {
    const auto query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    if (query != MIXER_GETLINEINFOF_DESTINATION && query != MIXER_GETLINEINFOF_SOURCE) {
        return MMSYSERR_NOTSUPPORTED;
    }
    // MIXER_OBJECTF_MIXER is 0, so any bit above the low four is refused.
    if ((fdwInfo & ~MIXER_GETLINEINFOF_QUERYMASK) != MIXER_OBJECTF_MIXER) {
        return MMSYSERR_INVALFLAG;
    }
    // The handle's value is the mixer id itself, as MixerIdAsObject makes it.
    const auto id = reinterpret_cast<std::uintptr_t>(hmxobj);
    if (id >= mixers().size()) {
        return MMSYSERR_BADDEVICEID;
    }
    const MixerSnapshot& mixer = mixers_[id];
    const DWORD destinationIndex = mxl.dwDestination;
    if (destinationIndex >= mixer.destinations.size()) {
        return MMSYSERR_INVALPARAM;
    }
    MIXERLINEA line = LineRecord(mixer, destinationIndex);
    if (query == MIXER_GETLINEINFOF_SOURCE) {
        const DWORD sourceIndex = mxl.dwSource;
        const auto& sources = mixer.destinations[destinationIndex].sources;
        if (sourceIndex >= sources.size()) {
            return MMSYSERR_INVALPARAM;
        }
        const MixerElement& source = sources[sourceIndex];
        line.dwSource = sourceIndex;
        // Source 2 of destination 1 gets 0x30001. The + 1 keeps source 0 (0x10001) apart from the
        // destination's own id, 1.
        line.dwLineID = ((sourceIndex + 1) << 16) | destinationIndex;
        line.fdwLine = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
        line.cChannels = source.channels;
        line.cConnections = 0;
        line.cControls = source.controls;
        CopyName(line.szShortName, source.name);
        CopyName(line.szName, source.name);
    }
    // Carried over because the assignment below replaces the caller's whole record; on the error
    // paths above, that record stays untouched.
    line.dwUser = mxl.dwUser;
    mxl = line;
    return MMSYSERR_NOERROR;
}

} // namespace vantor
