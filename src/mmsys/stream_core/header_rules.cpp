/*
 * Tests and changes only a header's flag bits; a refused call leaves them as they were.
 */
#include "header_rules.h"

namespace vantor {

MMRESULT PrepareHeader(WAVEHDR& header) {
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(WAVEHDR& header) {
    if ((header.dwFlags & WHDR_INQUEUE) != 0) {
        return WAVERR_STILLPLAYING;
    }
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CheckQueueable(const WAVEHDR& header, bool busy) {
    // Tested first, so an unprepared header gets WAVERR_UNPREPARED even when the stream is busy.
    if ((header.dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    if ((header.dwFlags & WHDR_INQUEUE) != 0 || busy) {
        return WAVERR_STILLPLAYING;
    }
    return MMSYSERR_NOERROR;
}

void MarkQueued(WAVEHDR& header) {
    header.dwFlags = (header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
}

// WHDR_PREPARED survives, so a returned header can be queued again without a new prepare.
void MarkDone(WAVEHDR& header) {
    header.dwFlags = (header.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

} // namespace vantor
