// Whether a sound server listens on its socket, told without talking to it: a server that has
// stopped answering still listens, one that is gone does not.
#pragma once

#include <string>

namespace vantor {

// A server listens on the unix socket at `path`. The connect does not block: a listening
// socket takes it, or reports its queue of connections full (a stopped server's, once earlier
// connections have filled it), at once; a socket file left behind by a server that is gone
// refuses it. A connection taken by a stopped server stays in its queue until it runs again.
bool SocketListening(const std::string& path);

// The PulseAudio-protocol server libpulse would reach (PulseAudio, or PipeWire's
// pipewire-pulse): PULSE_SERVER, else the user's runtime directory, else the system-wide
// daemon's. A server on the network counts as listening: it cannot be told without a wait.
bool PulseServerListening();

// PipeWire's own socket: PIPEWIRE_REMOTE, or the stock pipewire-0 in the runtime directory.
bool PipeWireListening();

} // namespace vantor
