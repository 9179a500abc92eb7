/*
 * Tells whether a local sound server is there by trying to connect to its Unix socket and closing
 * the connection at once, with no data sent. The PulseAudio and PipeWire checks build candidate
 * paths from environment variables and pass them to SocketListening.
 */
#include "server_sockets.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantor {
namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The servers named by PULSE_SERVER, separated by blanks, in the forms libpulse takes.
bool NamedPulseServerListening(const std::string& list) {
    std::size_t start = 0;
    while ((start = list.find_first_not_of(" \t", start)) != std::string::npos) {
        // The last entry has no blank after it: npos is cut down to the list's size.
        const std::size_t end = std::min(list.find_first_of(" \t", start), list.size());
        std::string entry = list.substr(start, end - start);
        start = end;
        if (entry.front() == '{') { // "{machine id}server": a server of that machine only
            const std::size_t close = entry.find('}');
            // "{id}unix:/tmp/p" becomes "unix:/tmp/p" here and "/tmp/p" below; the machine id is
            // not compared.
            entry = close == std::string::npos ? std::string() : entry.substr(close + 1);
        }
        if (entry.rfind("unix:", 0) == 0) {
            entry = entry.substr(5);
        } else if (entry.empty() || entry.front() != '/') {
            // What is not a socket path, such as a host name or an entry left empty by the braces,
            // cannot be probed here and counts as listening.
            return true;
        }
        if (SocketListening(entry)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool SocketListening(const std::string& path) {
    sockaddr_un address{};
    // A path as long as sun_path is refused too, since the zeroed address must keep a terminating
    // null after it.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The socket does not block, so EAGAIN, a full queue of waiting connections, still proves a
    // listener. The result is taken before close can change errno.
    const bool listening =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listening;
}

bool PulseServerListening() {
    const std::string named = EnvironmentValue("PULSE_SERVER");
    // A named list is final: if none of its servers answers, the default sockets are not tried.
    if (!named.empty()) {
        return NamedPulseServerListening(named);
    }
    std::string runtime = EnvironmentValue("PULSE_RUNTIME_PATH");
    if (runtime.empty()) {
        const std::string xdg = EnvironmentValue("XDG_RUNTIME_DIR");
        runtime = xdg.empty() ? std::string() : xdg + "/pulse";
    }
    return (!runtime.empty() && SocketListening(runtime + "/native")) ||
           SocketListening("/run/pulse/native");
}

bool PipeWireListening() {
    std::string runtime;
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        runtime = EnvironmentValue(variable);
        if (!runtime.empty()) {
            break;
        }
    }
    auto listening = [&](const std::string& remote) {
        if (remote.front() == '/') {
            return SocketListening(remote);
        }
        return !runtime.empty() && SocketListening(runtime + "/" + remote);
    };
    const std::string remote = EnvironmentValue("PIPEWIRE_REMOTE");
    // Unlike the PulseAudio check, a named remote that does not answer falls back to the default
    // name. The empty test also guards front() in the lambda.
    return (!remote.empty() && listening(remote)) || listening("pipewire-0");
}

} // namespace vantor
