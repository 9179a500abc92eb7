// What the vantor_in_file input of tests/alsa/vantor-test.conf records: its infile, which a test
// writes before it opens the input, and the device identifier under which the input is listed.
#pragma once

#include "mmsystem.h"
#include "test_blocks.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

inline constexpr const char* kInfileInputName = "Vantor Test Input From File";

inline QString InfilePath() {
    return QString::fromLocal8Bit(qgetenv("VANTOR_CAPTURE_DIR")) + "/vantor_in_file.in.raw";
}

// Writes `frames` frames of the pattern block as the infile and returns its bytes (empty when
// the file could not be written).
inline QByteArray WriteInfile(std::uint32_t frames) {
    const std::vector<std::int16_t> block = PatternBlock(frames);
    const QByteArray bytes(reinterpret_cast<const char*>(block.data()),
                           static_cast<qsizetype>(block.size() * sizeof(std::int16_t)));
    QFile file(InfilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return {};
    }
    return bytes;
}

inline constexpr UINT kNoInput = 0xFFFFFFFEu;

// The identifier of the input whose capability record carries `product`, as the device report
// finds it.
inline UINT InputIdOf(AudioServices& services, const char* product) {
    const UINT count = services.waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (services.waveInGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            std::strcmp(caps.szPname, product) == 0) {
            return id;
        }
    }
    return kNoInput;
}
