/*
 * Plays the wave and mixer services from device tables that a test fills (outputs, inputs, mixers)
 * and writes down the calls as text. A call finds its table entry or open handle, runs its checks
 * and ends in record(), with stream namings kept in a list of their own. Written blocks and added
 * buffers wait in a queue per handle until the test moves them on with complete(), soundIn() or
 * failInput(), or until a stop or reset does. Ending one changes its header's flags first and
 * posts to the target last. Since the target may call back and close the handle, loops that post
 * look the handle up by value on each round.
 */
#include "simulated_services.h"

#include "error_text.h"
#include "fixed_field.h"
#include "open_arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace vantor::test {

namespace {

// Handle values lie far above any device identifier, so that an identifier passed where a
// handle stands (waveOutGetVolume) is never taken for an open handle.
constexpr std::uintptr_t HandleBase = 0x56A00000u;
// Output and input handles are numbered separately, so equal numbers need different bases: the two
// lie 0x100000 apart, and output 1 and input 1 get different values.
constexpr std::uintptr_t InputHandleBase = 0x56B00000u;

// Prints the bare number without a name for WAVE_MAPPER. Mixer identifiers go through here, as the
// mapper is a notion of the wave devices.
std::string Decimal(std::uintptr_t value) {
    return std::to_string(value);
}

// Lower-case digits without leading zeros, so 0 gives "0x0". A 32-bit value needs at most 11
// characters with its terminator, which fits the array.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Also the fallback of handleText and inputText, so a value that is no open handle shows as a
// plain number or as WAVE_MAPPER.
std::string DeviceText(std::uintptr_t id) {
    return id == WAVE_MAPPER ? std::string("WAVE_MAPPER") : Decimal(id);
}

// The one kind of format doWaveOutOpen accepts. At 44100 Hz it needs nBlockAlign 4 and
// nAvgBytesPerSec 176400. The rate is tested for zero separately because 0 == 4 * 0 would pass the
// byte rate check.
bool IsStereo16(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 2 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 4 && f.nAvgBytesPerSec == 4 * f.nSamplesPerSec && f.cbSize == 0 &&
           f.nSamplesPerSec != 0;
}

// Only the members that the shown text leaves out make a format "bad" in the text.
bool HiddenMembersFit(const WAVEFORMATEX& f) {
    // The frame size is fixed at 4 bytes here, so a consistent 16-bit mono format with nBlockAlign
    // 2 also counts as not fitting.
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nBlockAlign == 4 &&
           f.nAvgBytesPerSec == 4 * f.nSamplesPerSec && f.cbSize == 0;
}

// An input's format takes as many channels as its device has.
bool HiddenInputMembersFit(const WAVEFORMATEX& f) {
    // Two bytes per sample and channel. The product is taken in 64 bits: with nBlockAlign 4 and a
    // rate of 0x40000000 it would wrap to 0 in 32 bits and match an nAvgBytesPerSec of 0.
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nBlockAlign == 2 * f.nChannels &&
           f.nAvgBytesPerSec == std::uint64_t{f.nBlockAlign} * f.nSamplesPerSec && f.cbSize == 0;
}

// A null format gets words of its own because a refused open can arrive without one. `input` picks
// the rule for the hidden members: 44100 Hz, 1 channel, 16 bit with nBlockAlign 2 and 88200 bytes
// per second reads "44100Hz 1ch 16bit" for an input and gains " bad" for an output.
std::string FormatText(const WAVEFORMATEX* f, bool input = false) {
    if (f == nullptr) {
        return "no format";
    }
    std::string text = std::to_string(f->nSamplesPerSec) + "Hz " + std::to_string(f->nChannels) +
                       "ch " + std::to_string(f->wBitsPerSample) + "bit";
    if (!(input ? HiddenInputMembersFit(*f) : HiddenMembersFit(*f))) {
        text += " bad";
    }
    return text;
}

// Compares the whole value, not single bits, so a combination such as CALLBACK_WINDOW with
// WAVE_FORMAT_QUERY is shown in hex, as 0x10001.
std::string OpenFlagsText(DWORD flags) {
    if (flags == CALLBACK_WINDOW) {
        return "CALLBACK_WINDOW";
    }
    if (flags == CALLBACK_NULL) {
        return "CALLBACK_NULL";
    }
    return Hex(flags);
}

// Shows the flags as they are at this moment, so callers build the text before they change the
// header. A prepared block on its way into a write reads, for example, "17640 bytes, flags 0x2,
// loops 0".
std::string HeaderText(const WAVEHDR* h) {
    if (h == nullptr) {
        return "no header";
    }
    return std::to_string(h->dwBufferLength) + " bytes, flags " + Hex(h->dwFlags) + ", loops " +
           std::to_string(h->dwLoops);
}

// The mask takes away bits outside the query kind before the comparison, but an unknown query
// prints all of its flags so that nothing is lost from the text.
std::string LineQueryText(DWORD flags) {
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        return "DESTINATION";
    case MIXER_GETLINEINFOF_SOURCE:
        return "SOURCE";
    default:
        return Hex(flags);
    }
}

} // namespace

// Positions past the given ones stay zero from the initialisation. The list must not be longer
// than the positions array, because the copy has no bound of its own.
WAVELAYOUT SimLayout(DWORD rate, std::initializer_list<SpeakerPosition> positions) {
    WAVELAYOUT layout{};
    layout.nSamplesPerSec = rate;
    layout.nChannels = static_cast<WORD>(positions.size());
    std::copy(positions.begin(), positions.end(), layout.positions);
    return layout;
}

// Owned by handles_ from the open until the close or the destructor. The headers in inPlay belong
// to the caller and have to stay in place until their block has ended.
struct SimulatedServices::OpenHandle {
    int number = 0;
    UINT deviceId = 0; // the table entry it was opened on (0 for WAVE_MAPPER)
    // Null unless the output was opened with CALLBACK_WINDOW; blocks then end by their flags
    // alone, with no post.
    MessageTarget* target = nullptr;
    std::deque<WAVEHDR*> inPlay; // written blocks, oldest first
    std::string blockFailure;    // why the last ended block ended early; empty if it did not
    std::string streamName;      // as waveOutSetStreamName gave it last

    // Derived from the number and not from the object's address, so handle values depend only on
    // the order of opens, and a closed handle's value is not given to the next open.
    HWAVEOUT handle() const {
        return reinterpret_cast<HWAVEOUT>(HandleBase + static_cast<std::uintptr_t>(number));
    }
};

// The input counterpart, owned by inputHandles_. Its queue borrows the caller's headers until
// returnOldest hands them back.
struct SimulatedServices::OpenInput {
    int number = 0;
    // The divisor for a position in samples, so it must not be zero. doWaveInOpen replaces the
    // default with the format's nBlockAlign.
    DWORD frameBytes = 4;
    MessageTarget* target = nullptr;
    std::deque<WAVEHDR*> queue; // added buffers, oldest first
    // soundIn and failInput pass over an input while this is false; stop, reset and a failure
    // clear it.
    bool started = false;
    // Counts across buffers and goes on over a stop and a new start; a reset sets it back to zero.
    std::uint64_t bytesRecorded = 0;
    // Set by failInput and kept through a reset, until the next start clears it.
    std::string failure;

    HWAVEIN handle() const {
        return reinterpret_cast<HWAVEIN>(InputHandleBase + static_cast<std::uintptr_t>(number));
    }
    // Marks the oldest buffer done and posts it; nothing of `this` is touched after the post.
    void returnOldest() {
        // The queue must not be empty here, which callers check first. The header leaves the queue
        // and loses WHDR_INQUEUE before the post, so the target can unprepare it or add it again
        // while it handles the message.
        WAVEHDR* header = queue.front();
        queue.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (target != nullptr) {
            target->postInputMessage(MM_WIM_DATA, handle(), header);
        }
    }
};

SimulatedServices::SimulatedServices() = default;

// Frees what a test left open. Headers still queued are neither marked nor posted, since they are
// the caller's and may be gone by now.
SimulatedServices::~SimulatedServices() {
    for (OpenHandle* h : handles_) {
        delete h;
    }
    for (OpenInput* h : inputHandles_) {
        delete h;
    }
}

// In the order in which the calls were recorded. Stream namings are absent, as they go to
// namings_.
std::vector<std::string> SimulatedServices::callTexts() const {
    std::vector<std::string> texts;
    texts.reserve(calls_.size());
    for (const SimCall& c : calls_) {
        texts.push_back(c.text);
    }
    return texts;
}

// Runs parallel to callTexts: the same index in both lists means the same call.
std::vector<std::string> SimulatedServices::callNames() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const SimCall& c : calls_) {
        names.push_back(c.name);
    }
    return names;
}

// Counts outputs only; open inputs are kept in inputHandles_.
int SimulatedServices::openHandleCount() const {
    return static_cast<int>(handles_.size());
}

// Pure arithmetic that has to agree with OpenHandle::handle(). It looks nothing up, so it also
// gives the value of a handle that is closed or not yet open.
HWAVEOUT SimulatedServices::handleNumbered(int number) {
    return reinterpret_cast<HWAVEOUT>(HandleBase + static_cast<std::uintptr_t>(number));
}

// Compares values and never follows `h`, so a closed handle or a device identifier simply gives
// nullptr. The methods that serve a call on a handle use the result without a check and therefore
// need an open handle.
SimulatedServices::OpenHandle* SimulatedServices::find(HWAVEOUT h) const {
    for (OpenHandle* open : handles_) {
        if (open->handle() == h) {
            return open;
        }
    }
    return nullptr;
}

// An open handle numbered 1 reads "h1"; once closed, the same value reads 1453326337. Callers that
// close the handle or post to its target therefore take the text first.
std::string SimulatedServices::handleText(HWAVEOUT h) const {
    if (const OpenHandle* open = find(h)) {
        // Not `"h" + std::to_string(...)`: GCC 12 at -O3 warns falsely (-Wrestrict) about it.
        return std::string("h").append(std::to_string(open->number));
    }
    return DeviceText(reinterpret_cast<std::uintptr_t>(h));
}

// Hands the result back so that a method can record and return in one statement. Each way out of a
// method should pass here once, or the call would be missing from the record or appear twice.
MMRESULT SimulatedServices::record(const char* name, std::string arguments, MMRESULT result) {
    calls_.push_back(SimCall{name, std::string(name) + "(" + arguments + ")", result});
    return result;
}

// Ends one block in the order of writing and returns false when none is in play. An empty
// `failure` means that the block ended normally.
bool SimulatedServices::finishOldestBlock(OpenHandle* open, const std::string& failure) {
    if (open->inPlay.empty()) {
        return false;
    }
    // Stored before the post, so a target that asks for the block failure while handling
    // MM_WOM_DONE gets this block's reason. An empty reason also wipes the one left by an earlier
    // block.
    open->blockFailure = failure;
    WAVEHDR* header = open->inPlay.front();
    open->inPlay.pop_front();
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    // The target may call straight back into these services (even close the handle), so
    // nothing of `open` is touched after this.
    if (MessageTarget* target = open->target) {
        target->postMessage(MM_WOM_DONE, open->handle(), header);
    }
    return true;
}

// Ends a single block per call, without a reason; false means that nothing was in play.
bool SimulatedServices::complete() {
    return completeWithFailure({});
}

// Searches from the newest handle to the oldest and ends one block. With two blocks on h1 and one
// on h2, the first call ends the block of h2 and the next two those of h1, oldest first.
bool SimulatedServices::completeWithFailure(const std::string& reason) {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
        if (!(*it)->inPlay.empty()) {
            // Has to leave the loop at once: the target may have closed a handle during the post,
            // which would invalidate the iterator.
            return finishOldestBlock(*it, reason);
        }
    }
    return false;
}

// Summed over all open outputs. Blocks that have ended are no longer in a queue and do not count.
int SimulatedServices::blocksInPlay() const {
    int count = 0;
    for (const OpenHandle* open : handles_) {
        count += static_cast<int>(open->inPlay.size());
    }
    return count;
}

// The table entry behind an open handle or a device identifier (WAVE_MAPPER: output 0).
const SimOutputDevice* SimulatedServices::volumeDevice(UINT deviceId, MMRESULT& error) const {
    // With an empty table even WAVE_MAPPER fails, as 0 is not below a size of 0. `error` is
    // written only on failure, so callers start it at MMSYSERR_NOERROR.
    const UINT id = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (id >= outputs.size()) {
        error = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    return &outputs[id];
}

bool SimulatedServices::isOpen(HWAVEOUT hwo) {
    return find(hwo) != nullptr;
}

bool SimulatedServices::isOpen(HWAVEIN hwi) {
    return findInput(hwi) != nullptr;
}

UINT SimulatedServices::doWaveOutGetNumDevs() {
    record("waveOutGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(outputs.size());
}

MMRESULT SimulatedServices::doWaveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA& woc,
                                                 UINT cbwoc) {
    const std::string args = DeviceText(uDeviceID) + ", " + std::to_string(cbwoc);
    if (uDeviceID >= outputs.size()) {
        return record("waveOutGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimOutputDevice& device = outputs[uDeviceID];
    if (device.capsResult != MMSYSERR_NOERROR) {
        return record("waveOutGetDevCapsA", args, device.capsResult);
    }
    WAVEOUTCAPSA caps{};
    caps.wMid = 1;
    // One above the identifier, so device 0 reports product 1 and entries can be told apart even
    // when their names are equal.
    caps.wPid = static_cast<WORD>(uDeviceID + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, device.name);
    caps.wChannels = 2;
    caps.dwSupport = device.support;
    CopyRecord(&woc, caps, cbwoc);
    return record("waveOutGetDevCapsA", args, MMSYSERR_NOERROR);
}

// A handle has no volume of its own: it reads the one of the device it was opened on, so two
// handles on one output agree.
MMRESULT SimulatedServices::doWaveOutGetVolume(HWAVEOUT hwo, DWORD& volume) {
    return getVolume(handleText(hwo), find(hwo)->deviceId, volume);
}

// Recorded under the same operation name as the query by handle; only the argument differs, for
// example "0" in place of "h1".
MMRESULT SimulatedServices::doWaveOutGetDeviceVolume(UINT uDeviceID, DWORD& volume) {
    return getVolume(DeviceText(uDeviceID), uDeviceID, volume);
}

// Shared by both queries. `volume` is written only on success, so the caller's value survives an
// error.
MMRESULT SimulatedServices::getVolume(const std::string& args, UINT deviceId, DWORD& volume) {
    MMRESULT error = MMSYSERR_NOERROR;
    const SimOutputDevice* device = volumeDevice(deviceId, error);
    if (device == nullptr) {
        return record("waveOutGetVolume", args, error);
    }
    if (device->volumeResult != MMSYSERR_NOERROR) {
        return record("waveOutGetVolume", args, device->volumeResult);
    }
    volume = device->volume;
    return record("waveOutGetVolume", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::doWaveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
    return setVolume(handleText(hwo) + ", " + Hex(dwVolume), find(hwo)->deviceId, dwVolume);
}

MMRESULT SimulatedServices::doWaveOutSetDeviceVolume(UINT uDeviceID, DWORD dwVolume) {
    return setVolume(DeviceText(uDeviceID) + ", " + Hex(dwVolume), uDeviceID, dwVolume);
}

// Checks only that the device exists; the volumeResult of the table applies to queries alone.
MMRESULT SimulatedServices::setVolume(const std::string& args, UINT deviceId, DWORD volume) {
    MMRESULT error = MMSYSERR_NOERROR;
    if (volumeDevice(deviceId, error) == nullptr) {
        return record("waveOutSetVolume", args, error);
    }
    // Kept apart from the table: a later query still answers with the volume the test put into the
    // device entry.
    lastVolume_ = volume;
    return record("waveOutSetVolume", args, MMSYSERR_NOERROR);
}

// The text is copied while the arguments are evaluated, so the recorded result is the one
// CopyErrorText returned.
MMRESULT SimulatedServices::doWaveOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return record("waveOutGetErrorTextA", std::to_string(mmrError) + ", " + std::to_string(cchText),
                  CopyErrorText(mmrError, pszText, cchText));
}

// Tests the device, then the failure set for it, then the format; the first that applies decides
// the result. On failure `hwo` is not written. Unlike doWaveInOpen it posts no message about the
// open.
MMRESULT SimulatedServices::doWaveOutOpen(HWAVEOUT& hwo, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                          MessageTarget* dwCallback, DWORD fdwOpen) {
    const std::string args =
        DeviceText(uDeviceID) + ", " + FormatText(&wfx) + ", " + OpenFlagsText(fdwOpen);
    const UINT id = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (id >= outputs.size()) {
        return record("waveOutOpen", args, MMSYSERR_BADDEVICEID);
    }
    if (outputs[id].openResult != MMSYSERR_NOERROR) {
        return record("waveOutOpen", args, outputs[id].openResult);
    }
    if (!IsStereo16(wfx)) {
        return record("waveOutOpen", args, WAVERR_BADFORMAT);
    }
    auto* open = new OpenHandle;
    // Numbers are drawn only by successful opens, so a failed attempt between two good ones leaves
    // no gap in h-numbers.
    open->number = nextHandleNumber_++;
    open->deviceId = id;
    // Needs the flags to equal CALLBACK_WINDOW exactly. With other flags the callback is dropped
    // and ended blocks are not posted.
    open->target = fdwOpen == CALLBACK_WINDOW ? dwCallback : nullptr;
    handles_.push_back(open);
    hwo = open->handle();
    return record("waveOutOpen", args, MMSYSERR_NOERROR);
}

// Refused while a block is in play, so a caller has to reset, or the test complete the blocks,
// beforehand. The text is taken first because the entry it comes from is deleted below.
MMRESULT SimulatedServices::doWaveOutClose(HWAVEOUT hwo) {
    const std::string args = handleText(hwo);
    OpenHandle* open = find(hwo);
    if (!open->inPlay.empty()) {
        return record("waveOutClose", args, WAVERR_STILLPLAYING);
    }
    handles_.erase(std::find(handles_.begin(), handles_.end(), open));
    delete open;
    return record("waveOutClose", args, MMSYSERR_NOERROR);
}

// Preparing a prepared header again succeeds and changes nothing. The recorded flags are those
// from before the call.
MMRESULT SimulatedServices::doWaveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    const std::string args = handleText(hwo) + ", " + HeaderText(&wh);
    if ((wh.dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutPrepareHeader", args, WAVERR_STILLPLAYING);
    }
    wh.dwFlags |= WHDR_PREPARED;
    return record("waveOutPrepareHeader", args, MMSYSERR_NOERROR);
}

// Succeeds for a header that was never prepared; only one still in a queue is refused. The text
// names the handle alone.
MMRESULT SimulatedServices::doWaveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    const std::string args = handleText(hwo);
    if ((wh.dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutUnprepareHeader", args, WAVERR_STILLPLAYING);
    }
    wh.dwFlags &= ~WHDR_PREPARED;
    return record("waveOutUnprepareHeader", args, MMSYSERR_NOERROR);
}

// Checks size and data first, then the flags, then the failure set by the test. Blocks consist of
// 4-byte frames, so 6 bytes give MMSYSERR_INVALPARAM, while 0 bytes with no data pass and are
// queued like others.
MMRESULT SimulatedServices::doWaveOutWrite(HWAVEOUT hwo, WAVEHDR& wh, UINT /*cbwh*/) {
    const std::string args = handleText(hwo) + ", " + HeaderText(&wh);
    OpenHandle* open = find(hwo);
    if (wh.dwBufferLength % 4 != 0 || (wh.lpData == nullptr && wh.dwBufferLength != 0)) {
        return record("waveOutWrite", args, MMSYSERR_INVALPARAM);
    }
    if ((wh.dwFlags & WHDR_PREPARED) == 0) {
        return record("waveOutWrite", args, WAVERR_UNPREPARED);
    }
    if ((wh.dwFlags & WHDR_INQUEUE) != 0) {
        return record("waveOutWrite", args, WAVERR_STILLPLAYING);
    }
    // Comes after the header checks, so a faulty header reports its own error even while a write
    // failure is set. The header and lastBlock_ stay as they were.
    if (writeResult != MMSYSERR_NOERROR) {
        return record("waveOutWrite", args, writeResult);
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(wh.lpData);
    // Copied at the write, so a test sees what was written even if the caller refills its buffer
    // later. Each accepted write replaces the block before it.
    lastBlock_.assign(bytes, bytes + wh.dwBufferLength);
    // WHDR_DONE from an earlier round must go, or a caller that watches the flag would take the
    // block as ended at once.
    wh.dwFlags = (wh.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    open->inPlay.push_back(&wh);
    return record("waveOutWrite", args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::doWaveOutReset(HWAVEOUT hwo) {
    const std::string args = handleText(hwo);
    OpenHandle* open = find(hwo);
    // Recorded first: what the target does on MM_WOM_DONE comes after the reset in the record.
    record("waveOutReset", args, MMSYSERR_NOERROR);
    // When this is off, the blocks stay in play after the reset, and a close fails with
    // WAVERR_STILLPLAYING until the test has completed them.
    if (completeOnReset) {
        // The target may close the handle while handling a completion; look it up afresh.
        const HWAVEOUT handle = open->handle();
        // A block that the target writes while it handles a completion is ended by the same loop,
        // which stops once the queue is empty or the handle closed.
        while (OpenHandle* still = find(handle)) {
            if (!finishOldestBlock(still)) {
                break;
            }
        }
    }
    return MMSYSERR_NOERROR;
}

// Tells about the block that ended last, not about those still in play. Reading the reason does
// not clear it.
MMRESULT SimulatedServices::doWaveOutGetBlockFailureA(HWAVEOUT hwo, LPSTR pszText, UINT cchText) {
    const std::string args = handleText(hwo) + ", " + std::to_string(cchText);
    CopyTerminated(pszText, cchText, find(hwo)->blockFailure);
    return record("waveOutGetBlockFailureA", args, MMSYSERR_NOERROR);
}

// The naming goes to namings_ instead of calls_, so the texts and names of the calls stay the same
// whether or not a stream is named. `pszName` must not be null.
MMRESULT SimulatedServices::doWaveOutSetStreamName(HWAVEOUT hwo, const char* pszName) {
    find(hwo)->streamName = pszName;
    const std::string text = "waveOutSetStreamName(" + handleText(hwo) + ", " + pszName + ")";
    namings_.push_back(SimCall{"waveOutSetStreamName", text, MMSYSERR_NOERROR});
    return MMSYSERR_NOERROR;
}

// Accepts a handle that is not open and gives an empty string for it.
std::string SimulatedServices::streamName(HWAVEOUT hwo) const {
    const OpenHandle* open = find(hwo);
    return open == nullptr ? std::string() : open->streamName;
}

// A layout query of either direction: the table's layout of device `id` (WAVE_MAPPER: 0).
template <class Device>
MMRESULT SimulatedServices::layoutOf(const char* name, const std::vector<Device>& devices,
                                     UINT_PTR id, WAVELAYOUT& wl) {
    // An identifier outside the table and a device without a layout are different answers:
    // MMSYSERR_BADDEVICEID and MMSYSERR_NOTSUPPORTED. `wl` is written only when there is a layout.
    const std::string args = DeviceText(id) + ", " + std::to_string(sizeof wl);
    const UINT_PTR index = id == WAVE_MAPPER ? 0 : id;
    if (index >= devices.size()) {
        return record(name, args, MMSYSERR_BADDEVICEID);
    }
    if (!devices[index].layout) {
        return record(name, args, MMSYSERR_NOTSUPPORTED);
    }
    wl = *devices[index].layout;
    return record(name, args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::doWaveOutGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) {
    return layoutOf("waveOutGetLayout", outputs, uDeviceID, wl);
}

MMRESULT SimulatedServices::doWaveInGetLayout(UINT_PTR uDeviceID, WAVELAYOUT& wl) {
    return layoutOf("waveInGetLayout", inputs, uDeviceID, wl);
}

// Answers with the input identifier in the output's entry: a monitor of 2 on output 1 gives 2.
// Whether the inputs table has such an entry is not checked.
MMRESULT SimulatedServices::doWaveOutGetMonitor(UINT_PTR uDeviceID, UINT& uInputID) {
    const std::string args = DeviceText(uDeviceID);
    const UINT_PTR index = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (index >= outputs.size()) {
        return record("waveOutGetMonitor", args, MMSYSERR_BADDEVICEID);
    }
    if (!outputs[index].monitor) {
        return record("waveOutGetMonitor", args, MMSYSERR_NOTSUPPORTED);
    }
    uInputID = *outputs[index].monitor;
    return record("waveOutGetMonitor", args, MMSYSERR_NOERROR);
}

UINT SimulatedServices::doWaveInGetNumDevs() {
    record("waveInGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(inputs.size());
}

// As for outputs, WAVE_MAPPER is out of range here, though doWaveInOpen and the layout query take
// it as input 0.
MMRESULT SimulatedServices::doWaveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA& wic, UINT cbwic) {
    const std::string args = DeviceText(uDeviceID) + ", " + std::to_string(cbwic);
    if (uDeviceID >= inputs.size()) {
        return record("waveInGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimInputDevice& device = inputs[uDeviceID];
    if (device.capsResult != MMSYSERR_NOERROR) {
        return record("waveInGetDevCapsA", args, device.capsResult);
    }
    WAVEINCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = static_cast<WORD>(uDeviceID + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, device.name);
    caps.wChannels = 2;
    CopyRecord(&wic, caps, cbwic);
    return record("waveInGetDevCapsA", args, MMSYSERR_NOERROR);
}

// Has to agree with OpenInput::handle(), and works for inputs that are not open too.
HWAVEIN SimulatedServices::inputNumbered(int number) {
    return reinterpret_cast<HWAVEIN>(InputHandleBase + static_cast<std::uintptr_t>(number));
}

// Searches the inputs alone, by value. Calls on an input use the result unchecked and so need an
// open handle.
SimulatedServices::OpenInput* SimulatedServices::findInput(HWAVEIN h) const {
    for (OpenInput* open : inputHandles_) {
        if (open->handle() == h) {
            return open;
        }
    }
    return nullptr;
}

// The prefix "i" keeps input 1 apart from output 1, which reads "h1".
std::string SimulatedServices::inputText(HWAVEIN h) const {
    if (const OpenInput* open = findInput(h)) {
        return std::string("i").append(std::to_string(open->number));
    }
    return DeviceText(reinterpret_cast<std::uintptr_t>(h));
}

// A query returns before `phwi` is used, so it needs no place for a handle; a real open does.
MMRESULT SimulatedServices::doWaveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX& wfx,
                                         MessageTarget* dwCallback, DWORD fdwOpen) {
    const std::string args =
        DeviceText(uDeviceID) + ", " + FormatText(&wfx, true) + ", " + OpenFlagsText(fdwOpen);
    // A query passes through the same checks as an open but creates no entry, draws no number and
    // posts nothing.
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    const UINT id = uDeviceID == WAVE_MAPPER ? 0 : uDeviceID;
    if (id >= inputs.size()) {
        return record("waveInOpen", args, MMSYSERR_BADDEVICEID);
    }
    if (inputs[id].openResult != MMSYSERR_NOERROR) {
        return record("waveInOpen", args, inputs[id].openResult);
    }
    if (!IsRecordableFormat(wfx) || wfx.cbSize != 0) {
        return record("waveInOpen", args, WAVERR_BADFORMAT);
    }
    if (query) {
        return record("waveInOpen", args, MMSYSERR_NOERROR);
    }
    auto* open = new OpenInput;
    open->number = nextInputNumber_++;
    open->frameBytes = wfx.nBlockAlign;
    // Tests the bit, not the whole value, so the target is kept when other flags are combined with
    // CALLBACK_WINDOW.
    open->target = (fdwOpen & CALLBACK_WINDOW) != 0 ? dwCallback : nullptr;
    inputHandles_.push_back(open);
    *phwi = open->handle();
    // The handle is stored and the call recorded before the post, so the target can use the input
    // at once and its own calls follow the open in the record.
    record("waveInOpen", args, MMSYSERR_NOERROR);
    if (open->target != nullptr) {
        open->target->postInputMessage(MM_WIM_OPEN, open->handle(), nullptr);
    }
    return MMSYSERR_NOERROR;
}

// Buffers still queued block the close; a reset hands them back first.
MMRESULT SimulatedServices::doWaveInClose(HWAVEIN hwi) {
    const std::string args = inputText(hwi);
    OpenInput* open = findInput(hwi);
    if (!open->queue.empty()) {
        return record("waveInClose", args, WAVERR_STILLPLAYING);
    }
    // Copied out because the entry is deleted before the message goes out. By then the handle is
    // closed and serves the target only as a value.
    MessageTarget* target = open->target;
    inputHandles_.erase(std::find(inputHandles_.begin(), inputHandles_.end(), open));
    delete open;
    record("waveInClose", args, MMSYSERR_NOERROR);
    if (target != nullptr) {
        target->postInputMessage(MM_WIM_CLOSE, hwi, nullptr);
    }
    return MMSYSERR_NOERROR;
}

// Gives the length without flags or loops, unlike the text for output headers. A refused call may
// come without a header.
std::string SimulatedServices::inputHeaderText(HWAVEIN hwi, const WAVEHDR* pwh) const {
    return inputText(hwi) + ", " +
           (pwh == nullptr ? std::string("no header")
                           : std::to_string(pwh->dwBufferLength) + " bytes");
}

// Serves prepare, unprepare and add, which share the refusal of a queued header. `name` both
// selects the operation and is recorded; a name other than the first two is treated as an add.
MMRESULT SimulatedServices::onInputHeader(const char* name, HWAVEIN hwi, WAVEHDR* pwh) {
    const std::string args = inputHeaderText(hwi, pwh);
    OpenInput* open = findInput(hwi);
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        return record(name, args, WAVERR_STILLPLAYING);
    }
    // Turned into a string so that the comparisons go by content and not by pointer.
    const std::string operation = name;
    if (operation == "waveInPrepareHeader") {
        pwh->dwFlags |= WHDR_PREPARED;
    } else if (operation == "waveInUnprepareHeader") {
        pwh->dwFlags &= ~WHDR_PREPARED;
    } else {
        if ((pwh->dwFlags & WHDR_PREPARED) == 0) {
            return record(name, args, WAVERR_UNPREPARED);
        }
        if (pwh->lpData == nullptr || pwh->dwBufferLength < 4) {
            return record(name, args, MMSYSERR_INVALPARAM);
        }
        // Rounds the caller's own length down to a multiple of 4, so 10 becomes 8. The recorded
        // text was built before and still says 10 bytes.
        pwh->dwBufferLength -= pwh->dwBufferLength % 4;
        // soundIn uses this as its fill position, so a buffer that is added again starts from its
        // beginning.
        pwh->dwBytesRecorded = 0;
        pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        open->queue.push_back(pwh);
    }
    return record(name, args, MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::doWaveInPrepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return onInputHeader("waveInPrepareHeader", hwi, &wh);
}

MMRESULT SimulatedServices::doWaveInUnprepareHeader(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return onInputHeader("waveInUnprepareHeader", hwi, &wh);
}

MMRESULT SimulatedServices::doWaveInAddBuffer(HWAVEIN hwi, WAVEHDR& wh, UINT /*cbwh*/) {
    return onInputHeader("waveInAddBuffer", hwi, &wh);
}

// Works with no buffers queued; soundIn then takes nothing until one is added. The byte count
// continues from before, and only a reset restarts it.
MMRESULT SimulatedServices::doWaveInStart(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    open->started = true;
    open->failure.clear();
    return record("waveInStart", inputText(hwi), MMSYSERR_NOERROR);
}

MMRESULT SimulatedServices::doWaveInStop(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    open->started = false;
    record("waveInStop", inputText(hwi), MMSYSERR_NOERROR);
    // Only a partly filled buffer goes back; empty ones stay queued for the next start. An 8-byte
    // buffer holding 4 bytes returns with dwBytesRecorded 4. Full ones have already been returned
    // by soundIn.
    if (!open->queue.empty() && open->queue.front()->dwBytesRecorded > 0) {
        open->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

// Returns all queued buffers, including empty ones with dwBytesRecorded 0. One that the target
// adds again meanwhile comes back too, so the loop ends when the queue stays empty or the input is
// closed.
MMRESULT SimulatedServices::doWaveInReset(HWAVEIN hwi) {
    OpenInput* open = findInput(hwi);
    open->started = false;
    open->bytesRecorded = 0;
    record("waveInReset", inputText(hwi), MMSYSERR_NOERROR);
    // The target may call back (unprepare, close); look the handle up afresh each time.
    while (OpenInput* still = findInput(hwi)) {
        if (still->queue.empty()) {
            break;
        }
        still->returnOldest();
    }
    return MMSYSERR_NOERROR;
}

// Kinds other than samples are answered in bytes, and wType is changed to tell the caller so.
// After 17640 bytes with 4-byte frames, samples give 4410. The 64-bit count is cut to a DWORD and
// so wraps.
MMRESULT SimulatedServices::doWaveInGetPosition(HWAVEIN hwi, MMTIME& mmt) {
    const OpenInput* open = findInput(hwi);
    if (mmt.wType == TIME_SAMPLES) {
        mmt.u.sample = static_cast<DWORD>(open->bytesRecorded / open->frameBytes);
    } else {
        mmt.wType = TIME_BYTES;
        mmt.u.cb = static_cast<DWORD>(open->bytesRecorded);
    }
    return record("waveInGetPosition", inputText(hwi), MMSYSERR_NOERROR);
}

// The reason can be read repeatedly, and after a reset as well, until the next start.
MMRESULT SimulatedServices::doWaveInGetFailureA(HWAVEIN hwi, LPSTR pszText, UINT cchText) {
    const std::string args = inputText(hwi) + ", " + std::to_string(cchText);
    CopyTerminated(pszText, cchText, findInput(hwi)->failure);
    return record("waveInGetFailureA", args, MMSYSERR_NOERROR);
}

// Feeds the newest started input and returns how many bytes found room; the rest is not kept. Ten
// bytes offered to two queued 4-byte buffers fill and return both and give 8.
std::size_t SimulatedServices::soundIn(const std::vector<BYTE>& bytes) {
    for (auto it = inputHandles_.rbegin(); it != inputHandles_.rend(); ++it) {
        if (!(*it)->started) {
            continue;
        }
        const HWAVEIN handle = (*it)->handle();
        std::size_t taken = 0;
        while (taken < bytes.size()) {
            // Looked up on each round because returning a full buffer posts to the target, which
            // may stop or close the input or add another buffer.
            OpenInput* open = findInput(handle);
            if (open == nullptr || !open->started || open->queue.empty()) {
                break;
            }
            WAVEHDR& header = *open->queue.front();
            const std::size_t count = std::min<std::size_t>(
                header.dwBufferLength - header.dwBytesRecorded, bytes.size() - taken);
            std::memcpy(header.lpData + header.dwBytesRecorded, bytes.data() + taken, count);
            header.dwBytesRecorded += static_cast<DWORD>(count);
            // Counted before the buffer goes back, so a target that asks for the position while
            // handling the message gets a figure that includes this buffer.
            open->bytesRecorded += count;
            taken += count;
            if (header.dwBytesRecorded == header.dwBufferLength) {
                open->returnOldest();
            }
        }
        return taken;
    }
    return 0;
}

// Ends the newest started input with a reason; false means that none was started. Its handle stays
// open, and its buffers come back with whatever they hold. State and reason are set before the
// first post, so the target already sees them.
bool SimulatedServices::failInput(const std::string& reason) {
    for (auto it = inputHandles_.rbegin(); it != inputHandles_.rend(); ++it) {
        if (!(*it)->started) {
            continue;
        }
        const HWAVEIN handle = (*it)->handle();
        (*it)->started = false;
        (*it)->failure = reason;
        while (OpenInput* open = findInput(handle)) {
            if (open->queue.empty()) {
                break;
            }
            open->returnOldest();
        }
        return true;
    }
    return false;
}

UINT SimulatedServices::doMixerGetNumDevs() {
    record("mixerGetNumDevs", "", MMSYSERR_NOERROR);
    return static_cast<UINT>(mixers.size());
}

// The mixer counterpart of the wave capability queries, with the same order of checks.
MMRESULT SimulatedServices::doMixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA& mxcaps, UINT cbmxcaps) {
    const std::string args = Decimal(uMxId) + ", " + std::to_string(cbmxcaps);
    if (uMxId >= mixers.size()) {
        return record("mixerGetDevCapsA", args, MMSYSERR_BADDEVICEID);
    }
    const SimMixer& mixer = mixers[uMxId];
    if (mixer.capsResult != MMSYSERR_NOERROR) {
        return record("mixerGetDevCapsA", args, mixer.capsResult);
    }
    MIXERCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = static_cast<WORD>(uMxId + 1);
    caps.vDriverVersion = 0x0100;
    FillField(caps.szPname, mixer.name);
    // Sets the range for line queries: a dwDestination at or above this count is refused.
    caps.cDestinations = static_cast<DWORD>(mixer.destinations.size());
    CopyRecord(&mxcaps, caps, cbmxcaps);
    return record("mixerGetDevCapsA", args, MMSYSERR_NOERROR);
}

// Reads the record as the caller filled it, so it must run before the answer overwrites it.
std::string SimulatedServices::lineQueryText(std::uintptr_t mixerId, const MIXERLINEA* pmxl,
                                             DWORD fdwInfo) {
    std::string args = Decimal(mixerId) + ", ";
    if (pmxl != nullptr) {
        args += "dst " + std::to_string(pmxl->dwDestination) + ", src " +
                std::to_string(pmxl->dwSource) + ", ";
    } else {
        args += "no record, ";
    }
    return args + LineQueryText(fdwInfo);
}

// Takes the mixer object as an identifier into the table, not as an open handle. `mxl` is input
// and output: its indices choose the line, and a failure leaves it unchanged.
MMRESULT SimulatedServices::doMixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA& mxl, DWORD fdwInfo) {
    const auto mixerId = reinterpret_cast<std::uintptr_t>(hmxobj);
    const std::string args = lineQueryText(mixerId, &mxl, fdwInfo);
    MIXERLINEA* pmxl = &mxl;
    const DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    if (query != MIXER_GETLINEINFOF_DESTINATION && query != MIXER_GETLINEINFOF_SOURCE) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALFLAG);
    }
    if (mixerId >= mixers.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_BADDEVICEID);
    }
    const SimMixer& mixer = mixers[mixerId];
    if (pmxl->dwDestination >= mixer.destinations.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALPARAM);
    }
    const SimLine& destination = mixer.destinations[pmxl->dwDestination];
    const bool isSource = query == MIXER_GETLINEINFOF_SOURCE;
    // Checked for source queries only. A destination query ignores dwSource and returns it as 0.
    if (isSource && pmxl->dwSource >= destination.sources.size()) {
        return record("mixerGetLineInfoA", args, MMSYSERR_INVALPARAM);
    }
    const SimLine& line = isSource ? destination.sources[pmxl->dwSource] : destination;
    if (line.result != MMSYSERR_NOERROR) {
        return record("mixerGetLineInfoA", args, line.result);
    }
    const DWORD dst = pmxl->dwDestination;
    const DWORD src = isSource ? pmxl->dwSource : 0;
    MIXERLINEA out{};
    // Carried over from the caller because the whole record is overwritten at the end.
    out.cbStruct = pmxl->cbStruct;
    out.dwDestination = dst;
    out.dwSource = src;
    // The source sits in the upper 16 bits plus one, so source 0 does not share the identifier of
    // its destination: destination 1 gives 1, and its source 0 gives 0x10001.
    out.dwLineID = isSource ? ((src + 1) << 16) | dst : dst;
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    out.cConnections = isSource ? 0 : static_cast<DWORD>(line.sources.size());
    out.cControls = line.controls;
    FillField(out.szShortName, line.name);
    FillField(out.szName, line.name);
    out.Target.dwDeviceID = static_cast<DWORD>(mixerId);
    FillField(out.Target.szPname, mixer.name);
    std::memcpy(pmxl, &out, sizeof out);
    return record("mixerGetLineInfoA", args, MMSYSERR_NOERROR);
}

// A call the front refused is recorded as the call was made, in the text its operation has.
void SimulatedServices::refused(const RefusedCall& call) {
    // The meaning of call.target, call.record and call.flags depends on the operation: a device,
    // handle or mixer, a header, name or line record, open flags or a volume. The casts here do
    // not follow the pointers; each branch uses the view that fits its operation.
    const std::string name = call.operation;
    const auto output = reinterpret_cast<HWAVEOUT>(call.target);
    const auto input = reinterpret_cast<HWAVEIN>(call.target);
    const auto* header = static_cast<const WAVEHDR*>(call.record);
    const std::string size = std::to_string(call.size);
    std::string args;
    if (name == "waveOutGetDevCapsA" || name == "waveInGetDevCapsA" || name == "waveOutGetLayout" ||
        name == "waveInGetLayout") {
        args = DeviceText(call.target) + ", " + size;
    } else if (name == "mixerGetDevCapsA" || name == "waveOutGetErrorTextA") {
        args = Decimal(call.target) + ", " + size;
    } else if (name == "waveOutGetMonitor") {
        args = DeviceText(call.target);
    } else if (name == "waveOutOpen" || name == "waveInOpen") {
        args = DeviceText(call.target) + ", " + FormatText(call.format, name == "waveInOpen") +
               ", " + OpenFlagsText(call.flags);
    } else if (name == "waveOutSetVolume") {
        args = handleText(output) + ", " + Hex(call.flags);
    } else if (name == "waveOutPrepareHeader" || name == "waveOutWrite") {
        args = handleText(output) + ", " + HeaderText(header);
    } else if (name == "waveOutGetBlockFailureA") {
        args = handleText(output) + ", " + size;
    } else if (name == "waveOutSetStreamName") {
        args = handleText(output) + ", " +
               (call.record == nullptr ? "no name" : static_cast<const char*>(call.record));
    } else if (name.rfind("waveOut", 0) == 0) {
        // Takes the remaining output calls, whose text is the handle alone. An output operation
        // with more arguments needs its branch above this one, or the prefix catches it first.
        args = handleText(output);
    } else if (name == "waveInPrepareHeader" || name == "waveInUnprepareHeader" ||
               name == "waveInAddBuffer") {
        args = inputHeaderText(input, header);
    } else if (name == "waveInGetFailureA") {
        args = inputText(input) + ", " + size;
    } else if (name == "mixerGetLineInfoA") {
        args = lineQueryText(call.target, static_cast<const MIXERLINEA*>(call.record), call.flags);
    } else {
        // What remains are input calls with only a handle, such as waveInStart.
        args = inputText(input);
    }
    record(call.operation, args, call.result);
    calls_.back().refused = true;
    // Moves the entry to where doWaveOutSetStreamName keeps its own. It is marked as refused
    // beforehand, so the mark goes along.
    if (name == "waveOutSetStreamName") {
        namings_.push_back(calls_.back());
        calls_.pop_back();
    }
}

} // namespace vantor::test
