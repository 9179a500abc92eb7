/*
 * Maps a negative errno-style code to one of four fixed sentences, grouping the codes that mean a
 * lost device or server.
 */
#include "plain_failure.h"

#include <cerrno>

namespace vantor {

std::string PlainFailure(int error) {
    // The sign is flipped to match the errno constants: -EPIPE selects EPIPE, while 0 or a
    // positive code falls to the default.
    switch (-error) {
    case ENODEV:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNREFUSED:
    case ESHUTDOWN:
    case EBADFD:
    case EHOSTDOWN:
    case EPIPE:
        return "The audio device went away or its sound server stopped.";
    case ETIMEDOUT:
        return "The audio device stopped taking sound.";
    case ESTRPIPE:
        return "The audio device was suspended and could not be resumed.";
    default:
        return "The audio device or its sound server reported an error.";
    }
}

} // namespace vantor
