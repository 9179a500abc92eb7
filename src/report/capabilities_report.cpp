/*
 * Builds the device report as a list of text lines by asking the audio services about outputs,
 * inputs and mixers in turn. The helpers append to one report passed by reference, so the order of
 * the calls is the order of the lines. Mixers are walked three levels deep: a mixer's destination
 * count drives the destination queries, and each destination's connection count drives the source
 * queries. Capability and line queries start from a cleared record, so one that writes nothing
 * leaves zero counts and the loops below it do not run.
 */
#include "capabilities_report.h"

#include "fixed_field.h"
#include "volume_gain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using vantor::FieldText;

namespace {

constexpr std::size_t LineCapacity = 256;
// Fits two 16-bit levels: "L:0xffff R:0xffff" is 17 characters, 18 with the terminator.
constexpr std::size_t VolumeTextCapacity = 20;
constexpr std::size_t TagCapacity = 64;

constexpr const char* IntroLine1 =
    "The following information reveals how Windows' audio API views the audio capabilities of "
    "your computer. Such information may be useful for debugging purposes.";
constexpr const char* IntroLine2 =
    "For a detailed explanation of what this stuff means, see the Windows Multimedia API "
    "documentation for functions waveInGetDevCaps(), mixerGetDevCaps(), mixerGetLineInfo() "
    "etc., or Google-search for them on MSDN.";

// Counts print as signed 32-bit numbers: all bits set reads as -1.
int AsSigned(DWORD count) {
    return static_cast<int>(count);
}

// Takes a line composed in its fixed buffer. The formats cannot fill the buffer, since names are
// bounded by their fields, but a longer result would be cut, never overrun.
std::string TakeLine(const char (&line)[LineCapacity], int written) {
    // A negative result means that formatting failed; the caller then adds an empty line.
    if (written < 0) {
        return {};
    }
    // snprintf returns the length the full text would have had, not what was stored. A result of
    // 300 is therefore cut to 255, the characters that fit before the terminator.
    return std::string(line,
                       std::min<std::size_t>(static_cast<std::size_t>(written), LineCapacity - 1));
}

std::string VolumeLine(DWORD value, bool leftRight) {
    const unsigned left = vantor::LeftLevel(value);
    const unsigned right = vantor::RightLevel(value);
    char numbers[VolumeTextCapacity];
    if (leftRight) {
        // The # flag adds 0x to nonzero values only, so a level of 65535 prints as 0xffff and a
        // muted one as plain 0.
        std::snprintf(numbers, sizeof numbers, "L:%#x R:%#x", left, right);
    } else {
        std::snprintf(numbers, sizeof numbers, "%#x", left);
    }
    char line[LineCapacity];
    // The line is passed by reference and snprintf runs as an argument, so the buffer is filled
    // before TakeLine reads it. The other line builders rely on the same order.
    return TakeLine(line, std::snprintf(line, sizeof line, " - Present volume: %s", numbers));
}

std::string MixerLine(const std::string& name, DWORD destinations) {
    char line[LineCapacity];
    return TakeLine(line, std::snprintf(line, sizeof line, "%s  (%i 'destinations')", name.c_str(),
                                        AsSigned(destinations)));
}

// An empty tag leaves only its spacing: the name "Line" with 2 connections and 3 controls gives "
// Line  :  (2 'connections')  3 Controls".
std::string DestinationLine(const std::string& name, const char* tag, DWORD connections,
                            DWORD controls) {
    char line[LineCapacity];
    return TakeLine(line,
                    std::snprintf(line, sizeof line, " %s  %s:  (%i 'connections')  %i Controls",
                                  name.c_str(), tag, AsSigned(connections), AsSigned(controls)));
}

std::string SourceLine(const std::string& name, DWORD channels) {
    char line[LineCapacity];
    return TakeLine(line, std::snprintf(line, sizeof line, "  i/p %s  [%i channels]", name.c_str(),
                                        AsSigned(channels)));
}

void AddOutputDevice(AudioServices& services, UINT id, CapabilitiesReport& report) {
    WAVEOUTCAPSA caps{};
    services.waveOutGetDevCapsA(id, &caps, sizeof caps);
    report.push_back(FieldText(caps.szPname));

    const bool volume = (caps.dwSupport & WAVECAPS_VOLUME) != 0;
    const bool leftRight = (caps.dwSupport & WAVECAPS_LRVOLUME) != 0;
    if (volume) {
        report.push_back(leftRight ? " - Supports volume control (L/R independent)"
                                   : " - Supports volume control");

        // Starts at zero so that the volume line has a defined value even if the call writes
        // nothing.
        DWORD value = 0;
        // The device identifier goes in place of a handle, so the device need not be opened to
        // read its volume.
        services.waveOutGetVolume(DeviceIdAsHandle(id), &value);
        report.push_back(VolumeLine(value, leftRight));
    }
    report.push_back((caps.dwSupport & WAVECAPS_SAMPLEACCURATE) != 0
                         ? " - Claims sample-accurate position information"
                         : " - /!\\ Does NOT claim sample-accurate position information");
    report.push_back("");
}

void AddInputDevice(AudioServices& services, UINT id, CapabilitiesReport& report) {
    WAVEINCAPSA caps{};
    services.waveInGetDevCapsA(id, &caps, sizeof caps);
    report.push_back(FieldText(caps.szPname));
}

// Tag of a destination's component type; empty for types the report does not name.
void SetDestinationTag(DWORD componentType, char (&tag)[TagCapacity]) {
    // Clearing the buffer gives the other component types their empty tag, since neither branch
    // below writes for them.
    std::memset(tag, 0, sizeof tag);
    if (componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
        std::snprintf(tag, sizeof tag, "%s", "*DST_WAVEIN*");
    } else if (componentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) {
        std::snprintf(tag, sizeof tag, "%s", "*DST_SPEAKERS*");
    }
}

MIXERLINEA ClearedLineRecord(DWORD destination, DWORD source) {
    MIXERLINEA line{};
    // The mixer API requires the record's size to be set before the call.
    line.cbStruct = sizeof line;
    line.dwDestination = destination;
    line.dwSource = source;
    return line;
}

void AddSource(AudioServices& services, UINT mixerId, DWORD destination, DWORD source,
               CapabilitiesReport& report) {
    MIXERLINEA line = ClearedLineRecord(destination, source);
    // The source flag selects the line by both indexes; the source index counts within its
    // destination, not across the mixer.
    services.mixerGetLineInfoA(MixerIdAsObject(mixerId), &line,
                               MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE);
    report.push_back(SourceLine(FieldText(line.szName), line.cChannels));
}

void AddDestination(AudioServices& services, UINT mixerId, DWORD destination,
                    CapabilitiesReport& report) {
    // A record of its own, so that the connection count stays as this query left it while
    // the sources are queried.
    MIXERLINEA line = ClearedLineRecord(destination, 0);
    // The destination flag selects by the destination index alone, so the zero source index plays
    // no part.
    services.mixerGetLineInfoA(MixerIdAsObject(mixerId), &line,
                               MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION);
    char tag[TagCapacity];
    SetDestinationTag(line.dwComponentType, tag);
    report.push_back(
        DestinationLine(FieldText(line.szName), tag, line.cConnections, line.cControls));
    // Sources follow directly under their destination's line, before the next destination is
    // queried.
    for (DWORD source = 0; source < line.cConnections; ++source) {
        AddSource(services, mixerId, destination, source, report);
    }
}

void AddMixer(AudioServices& services, UINT mixerId, CapabilitiesReport& report) {
    MIXERCAPSA caps{};
    services.mixerGetDevCapsA(mixerId, &caps, sizeof caps);
    report.push_back(MixerLine(FieldText(caps.szPname), caps.cDestinations));
    for (DWORD destination = 0; destination < caps.cDestinations; ++destination) {
        AddDestination(services, mixerId, destination, report);
    }
    report.push_back("");
}

} // namespace

CapabilitiesReport BuildCapabilitiesReport(AudioServices& services) {
    CapabilitiesReport report;
    report.push_back(IntroLine1);
    report.push_back(IntroLine2);

    // The device count is read once per section, and identifiers run from 0 to one below it. With
    // no devices the section is just its heading.
    const UINT outputs = services.waveOutGetNumDevs();
    report.push_back("");
    report.push_back("*** waveOut devices ***");
    for (UINT id = 0; id < outputs; ++id) {
        AddOutputDevice(services, id, report);
    }

    const UINT inputs = services.waveInGetNumDevs();
    // Each output already ends with an empty line, so two stand before this heading when there are
    // outputs. Inputs add none of their own.
    report.push_back("");
    report.push_back("*** waveIn devices ***");
    for (UINT id = 0; id < inputs; ++id) {
        AddInputDevice(services, id, report);
    }

    const UINT mixers = services.mixerGetNumDevs();
    report.push_back("");
    report.push_back("*** 'Mixer' devices ***");
    for (UINT id = 0; id < mixers; ++id) {
        AddMixer(services, id, report);
    }
    return report;
}
