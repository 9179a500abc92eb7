// The rules of a header's flags that every Linux stream keeps alike, output and input: a header
// is prepared and unprepared only while no stream holds it, and queued only once prepared and
// not already queued. Each stream applies them under its own lock.
#pragma once

#include "mmsystem.h"

namespace vantor {

// Marks the header prepared; WAVERR_STILLPLAYING while it is queued.
MMRESULT PrepareHeader(WAVEHDR& header);
// Takes the prepared mark off; WAVERR_STILLPLAYING while it is queued.
MMRESULT UnprepareHeader(WAVEHDR& header);
// Whether the header may be queued, as far as its flags tell: WAVERR_UNPREPARED before it is
// prepared, WAVERR_STILLPLAYING while it is queued (or `busy`: the stream holds a block already).
MMRESULT CheckQueueable(const WAVEHDR& header, bool busy = false);
// Marks a header queued: not done, in the queue.
void MarkQueued(WAVEHDR& header);
// Marks a header returned: done, out of the queue.
void MarkDone(WAVEHDR& header);

} // namespace vantor
