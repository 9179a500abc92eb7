// Recording through the audio services on WINMM: the sink's monitor found among the inputs by
// its name, the formats it takes, the buffer rules, and a block played into the sink recorded
// back from its monitor.
#pragma once

namespace vantor::check {

// Runs the recording checks; 0 when every one passed.
int Record();

} // namespace vantor::check
