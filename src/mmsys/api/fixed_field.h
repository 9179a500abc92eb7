// The fixed-size 8-bit text fields of the audio records and the callers' text buffers. Free of
// the audio headers, so that the file built against the platform's own can use it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vantor {

// A field of `size` bytes as text: up to its first zero byte, never past the field.
inline std::string FieldText(const char* field, std::size_t size) {
    const void* zero = std::memchr(field, 0, size);
    return std::string(field, zero != nullptr ? static_cast<const char*>(zero) - field : size);
}
template <std::size_t N> std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}
template <std::size_t N> std::string FieldText(const std::array<char, N>& field) {
    return FieldText(field.data(), N);
}

// A device's name cut to fit a field of `fieldSize` bytes with its terminating zero, never inside
// a UTF-8 character.
inline std::string FitName(const std::string& name, std::size_t fieldSize) {
    if (fieldSize == 0) {
        return {};
    }
    if (name.size() < fieldSize) {
        return name;
    }
    // Cut before the character that does not fit whole: back over its continuation bytes
    // (10xxxxxx, at most three) to the byte that starts it. A name that is no UTF-8 is cut plainly.
    const std::size_t limit = fieldSize - 1;
    auto continues = [&](std::size_t at) {
        return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    std::size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && continues(cut)) {
        --cut;
    }
    if (continues(cut)) {
        cut = limit;
    }
    return name.substr(0, cut);
}

// Zero-padded; a text as long as the field fills every byte and leaves no terminator, as the
// platform's records can be.
template <std::size_t N> void FillField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Zero-padded and cut to keep a terminator.
template <std::size_t N> void SetTerminatedField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Copies `text` into a caller's buffer of `size` bytes (size > 0), cut to fit and terminated.
inline void CopyTerminated(char* buffer, std::size_t size, std::string_view text) {
    const std::size_t length = std::min(text.size(), size - 1);
    if (length > 0) { // an empty text may come without any data to copy
        std::memcpy(buffer, text.data(), length);
    }
    buffer[length] = '\0';
}

// Fills at most `size` bytes of the caller's record, as the platform does with a short record.
template <typename Record> void CopyRecord(void* out, const Record& record, std::size_t size) {
    std::memcpy(out, &record, std::min(size, sizeof record));
}

} // namespace vantor
