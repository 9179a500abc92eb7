// The names the check gives the channels it plays and the speaker positions it hears.
#pragma once

#include "mmsystem.h"

#include <string>

namespace vantor::check {

enum class CheckedChannel { Left, Right, Both };

std::string ChannelName(CheckedChannel channel);  // "left", "right", "both"
std::string ChannelTitle(CheckedChannel channel); // "Left", "Right", "Both": at a line's start

// "Front Left", "LFE", "Mono", ... as the desktops name the speakers; "Auxiliary" for another.
std::string PositionName(SpeakerPosition position);
// "FL", "LFE", "MONO", ... for a listing; "?" for another.
std::string ShortPositionName(SpeakerPosition position);

} // namespace vantor::check
