/*
 * Turns channels and speaker positions into words. Both position lookups go through one linear
 * search of a constant table and differ only in the field they read and in the fallback for a
 * position the table lacks; the channel names come from a switch.
 */
#include "channel_names.h"

namespace vantor::check {
namespace {

// Each speaker position's names: as the desktops show it, and as the listing abbreviates it.
struct SpeakerNames {
    SpeakerPosition position;
    const char* name;
    const char* shortName;
};
constexpr SpeakerNames kSpeakerNames[] = {
    {SpeakerPosition::Mono, "Mono", "MONO"},
    {SpeakerPosition::FrontLeft, "Front Left", "FL"},
    {SpeakerPosition::FrontRight, "Front Right", "FR"},
    {SpeakerPosition::FrontCenter, "Front Center", "FC"},
    {SpeakerPosition::Lfe, "LFE", "LFE"},
    {SpeakerPosition::RearLeft, "Rear Left", "RL"},
    {SpeakerPosition::RearRight, "Rear Right", "RR"},
    {SpeakerPosition::RearCenter, "Rear Center", "RC"},
    {SpeakerPosition::SideLeft, "Side Left", "SL"},
    {SpeakerPosition::SideRight, "Side Right", "SR"},
    {SpeakerPosition::FrontLeftOfCenter, "Front Left of Center", "FLC"},
    {SpeakerPosition::FrontRightOfCenter, "Front Right of Center", "FRC"},
};

// The pointer leads into the constant table, so it stays valid for the whole program; null means
// the position has no entry, and both callers test for it.
const SpeakerNames* NamesOf(SpeakerPosition position) {
    for (const SpeakerNames& names : kSpeakerNames) {
        if (names.position == position) {
            return &names;
        }
    }
    return nullptr;
}

} // namespace

std::string ChannelName(CheckedChannel channel) {
    switch (channel) {
    case CheckedChannel::Left:
        return "left";
    case CheckedChannel::Right:
        return "right";
    case CheckedChannel::Both:
        break;
    }
    // Any value other than Left or Right ends here, so the name is never empty and ChannelTitle
    // can index its first letter.
    return "both";
}

std::string ChannelTitle(CheckedChannel channel) {
    std::string title = ChannelName(channel);
    // Shifts a lower-case ASCII letter to its capital, 'l' to 'L'; a name starting with anything
    // else would come out garbled.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return title;
}

std::string PositionName(SpeakerPosition position) {
    const SpeakerNames* names = NamesOf(position);
    return names != nullptr ? names->name : "Auxiliary";
}

std::string ShortPositionName(SpeakerPosition position) {
    const SpeakerNames* names = NamesOf(position);
    return names != nullptr ? names->shortName : "?";
}

} // namespace vantor::check
