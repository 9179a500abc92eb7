// A sound server of the test environment stopped as if hung (SIGSTOP), in either state its
// socket can be in while it is stopped: still taking connections into its queue (a connection
// is held, unanswered), or with that queue full (a connection is refused at once).
#pragma once

#include <QByteArray>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Stops a server for as long as it lives; resumes it however the test ends.
class StoppedServer {
public:
    explicit StoppedServer(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) {
            ::kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

private:
    pid_t pid_;
    bool stopped_ = false;
};

// Fills a stopped server's queue of connections, holding each until it is released. The server
// then refuses every further connection at once, as it does once a program's own unanswered
// attempts have filled it.
class FullConnectionQueue {
public:
    // `address` is a server address of the form "unix:/path".
    explicit FullConnectionQueue(const QByteArray& address) {
        const QByteArray path = address.startsWith("unix:") ? address.mid(5) : address;
        sockaddr_un socketAddress{};
        if (path.isEmpty() ||
            static_cast<std::size_t>(path.size()) >= sizeof socketAddress.sun_path) {
            return;
        }
        socketAddress.sun_family = AF_UNIX;
        std::memcpy(socketAddress.sun_path, path.constData(),
                    static_cast<std::size_t>(path.size()));
        // The queue holds a few dozen at most (PulseAudio's 5, pipewire-pulse's 32); the bound
        // only keeps a server that never fills from taking every descriptor.
        while (held_.size() < 512) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress),
                          sizeof socketAddress) != 0) {
                full_ = errno == EAGAIN;
                ::close(fd);
                return;
            }
            held_.push_back(fd);
        }
    }
    ~FullConnectionQueue() { release(); }
    FullConnectionQueue(const FullConnectionQueue&) = delete;
    FullConnectionQueue& operator=(const FullConnectionQueue&) = delete;

    // The server refused a connection because its queue was full.
    bool full() const { return full_; }
    void release() {
        for (const int fd : held_) {
            ::close(fd);
        }
        held_.clear();
    }

private:
    std::vector<int> held_;
    bool full_ = false;
};

// The servers of scripts/audio-env that a test stops, as test rows: columns "pidVariable" and
// "addressVariable" (the variables that hold its PID and its address) and "fullQueue".
struct StoppableServer {
    const char* name;
    const char* pidVariable;
    const char* addressVariable;
};
inline constexpr StoppableServer kStoppableServers[] = {
    {"PulseAudio", "VANTOR_PULSE_PID", "VANTOR_PULSEAUDIO_SERVER"},
    {"pipewire-pulse", "VANTOR_PIPEWIRE_PULSE_PID", "VANTOR_PIPEWIRE_PULSE_SERVER"},
};

inline void AddStoppedServerColumns() {
    QTest::addColumn<QByteArray>("pidVariable");
    QTest::addColumn<QByteArray>("addressVariable");
    QTest::addColumn<bool>("fullQueue");
}

inline const char* QueueState(bool full) {
    return full ? "queue full" : "connection held";
}

// A row for `server` in one queue state; its name ends in `suffix`.
inline QTestData& AddStoppedServerRow(const StoppableServer& server, bool fullQueue,
                                      const char* suffix = "") {
    return QTest::addRow("%s, %s%s", server.name, QueueState(fullQueue), suffix)
           << QByteArray(server.pidVariable) << QByteArray(server.addressVariable) << fullQueue;
}

// Each server in both states of its stopped socket.
inline void AddStoppedServerRows() {
    AddStoppedServerColumns();
    for (const bool full : {false, true}) {
        for (const StoppableServer& server : kStoppableServers) {
            AddStoppedServerRow(server, full);
        }
    }
}
