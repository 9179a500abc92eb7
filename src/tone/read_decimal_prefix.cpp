/*
 * Parses a number out of typed text in one forward pass that cannot fail: it stops at the first
 * byte that does not fit.
 */
#include "tone.h"

namespace {

bool IsBlank(unsigned char byte) {
    return byte == ' ' || (byte >= 9 && byte <= 13);
}

} // namespace

int32_t ReadDecimalPrefix(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && IsBlank(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    uint32_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
    // Negated while still unsigned, so "-2147483648" comes out exact and no signed overflow can
    // occur.
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
