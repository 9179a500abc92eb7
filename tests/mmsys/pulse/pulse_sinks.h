// Null sinks of the tests' own on one of the test environment's sound servers, loaded with
// pactl and unloaded when the test ends, and the variable that points libpulse at that server.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <optional>

// The servers of scripts/audio-env, by the name a test row gives them (desk-pulseaudio and
// desk-pipewire-pulse are the servers as desktops ship them).
inline QByteArray PulseServerAddress(const QString& server) {
    if (server == "desk-pulseaudio") {
        return qgetenv("VANTOR_DESK_PULSE_SERVER");
    }
    if (server == "desk-pipewire-pulse") {
        return qgetenv("VANTOR_DESK_PIPEWIRE_PULSE_SERVER");
    }
    return qgetenv(server == "pipewire-pulse" ? "VANTOR_PIPEWIRE_PULSE_SERVER"
                                              : "VANTOR_PULSEAUDIO_SERVER");
}

// The PID of a server of scripts/audio-env that a test may stop.
inline qint64 PulseServerPid(const QString& server) {
    return qEnvironmentVariableIntValue(server == "pipewire-pulse" ? "VANTOR_PIPEWIRE_PULSE_PID"
                                                                   : "VANTOR_PULSE_PID");
}

// Runs pactl on the server; its standard output, or nothing when it failed.
inline std::optional<QByteArray> Pactl(const QByteArray& address, const QStringList& arguments) {
    QProcess pactl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", QString::fromLocal8Bit(address));
    environment.insert("LC_ALL", "C");
    pactl.setProcessEnvironment(environment);
    pactl.start("pactl", arguments);
    if (!pactl.waitForFinished(30000) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0) {
        return std::nullopt;
    }
    return pactl.readAllStandardOutput();
}

// Points libpulse (and the `pulse` PCM) at one server for as long as it lives.
class PulseServerScope {
public:
    explicit PulseServerScope(const QByteArray& address) : saved_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", address);
    }
    ~PulseServerScope() { qputenv("PULSE_SERVER", saved_); }
    PulseServerScope(const PulseServerScope&) = delete;
    PulseServerScope& operator=(const PulseServerScope&) = delete;

private:
    QByteArray saved_;
};

// Null sinks (and sources over them, and other modules) loaded on a server, unloaded in reverse
// order (and the default sink put back) at the end.
class NullSinks {
public:
    explicit NullSinks(QByteArray address) : address_(std::move(address)) {}
    ~NullSinks() {
        Pactl(address_, {"set-default-sink", qEnvironmentVariable("VANTOR_PULSE_SINK")});
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            Pactl(address_, {"unload-module", it->second});
        }
    }
    NullSinks(const NullSinks&) = delete;
    NullSinks& operator=(const NullSinks&) = delete;

    // Both servers take a description with blanks in this quoting. Like the environment's own
    // sink, these do not rewind: the monitor of a PulseAudio sink that rewinds when a stream
    // starts does not carry the stream's samples unchanged.
    bool add(const QString& name, const QString& description, unsigned rate = 44100) {
        return load(name, {"module-null-sink", "sink_name=" + name, "norewinds=1",
                           "rate=" + QString::number(rate), "channels=2",
                           "sink_properties=\"device.description='" + description + "'\""});
    }
    // A sink as a sound card's is, with the module's default options: a latency that adjusts to
    // its streams (two seconds while idle) and rewinds.
    bool addWithDefaults(const QString& name, const QString& description, unsigned rate,
                         unsigned channels) {
        return load(name, {"module-null-sink", "sink_name=" + name, "rate=" + QString::number(rate),
                           "channels=" + QString::number(channels),
                           "sink_properties=\"device.description='" + description + "'\""});
    }
    // A source of its own (not a monitor) that gives what `master` gives; both servers have it.
    bool addRemapSource(const QString& name, const QString& master) {
        return load(name, {"module-remap-source", "source_name=" + name, "master=" + master});
    }
    // Any other module, by the name given to remove it.
    bool addModule(const QString& name, const QStringList& arguments) {
        return load(name, arguments);
    }
    bool remove(const QString& name) {
        for (qsizetype i = 0; i < modules_.size(); ++i) {
            if (modules_[i].first == name) {
                return Pactl(address_, {"unload-module", modules_.takeAt(i).second}).has_value();
            }
        }
        return false;
    }
    const QByteArray& address() const { return address_; }

private:
    bool load(const QString& name, QStringList arguments) {
        arguments.prepend("load-module");
        const auto module = Pactl(address_, arguments);
        if (!module) {
            return false;
        }
        modules_.push_back({name, QString::fromLatin1(module->trimmed())});
        return true;
    }

    QByteArray address_;
    QList<std::pair<QString, QString>> modules_; // sink or source name, module index
};

// PipeWire runs a graph at one of its allowed rates, and the exact rig allows 44100 Hz alone: a
// sink loaded at another rate is then fed and monitored through resamplers, and its monitor no
// longer gives the samples played. While this lives, `rate` is allowed too, so that the graph of
// a sink at that rate runs at the sink's own rate, as a device's would.
class AllowedGraphRate {
public:
    explicit AllowedGraphRate(unsigned rate) {
        const std::optional<QString> settings = Metadata({"clock.allowed-rates"});
        const QRegularExpressionMatch current =
            QRegularExpression("value:'(\\[[^']*\\])'").match(settings.value_or(QString()));
        if (!current.hasMatch()) {
            return;
        }
        saved_ = current.captured(1);
        if (saved_.contains(QRegularExpression(QString("\\b%1\\b").arg(rate)))) {
            allowed_ = true;
            return;
        }
        QString allowed = saved_;
        allowed.insert(allowed.lastIndexOf(']'), QString::number(rate) + " ");
        changed_ = Metadata({"clock.allowed-rates", allowed}).has_value();
        allowed_ = changed_;
    }
    ~AllowedGraphRate() {
        if (changed_) {
            Metadata({"clock.allowed-rates", saved_});
        }
    }
    AllowedGraphRate(const AllowedGraphRate&) = delete;
    AllowedGraphRate& operator=(const AllowedGraphRate&) = delete;
    bool allowed() const { return allowed_; }

private:
    // Reads or writes a setting of the PipeWire instance of the environment.
    static std::optional<QString> Metadata(const QStringList& keyAndValue) {
        QProcess tool;
        tool.start("pw-metadata", QStringList{"-n", "settings", "0"} + keyAndValue);
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QString saved_;
    bool allowed_ = false;
    bool changed_ = false;
};
