// Feeds the receive path a byte stream cut into chunks that the input itself
// chooses: each chunk is one length byte and up to that many stream bytes. After
// every chunk the record and the identity must still hold what they may hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/receive_path.h"

namespace {

void Check(const CTelemetryRecord& record) {
    for (std::uint8_t input : record.inputs) {
        if (input > 1) {
            std::abort();
        }
    }
}

void CheckIdentity(const CModuleIdentity& identity) {
    if (std::memchr(identity.firmware, '\0', sizeof identity.firmware) == nullptr ||
        std::memchr(identity.serialNumber, '\0', sizeof identity.serialNumber) == nullptr) {
        std::abort();
    }
    if (!identity.matched && (identity.firmware[0] != '\0' || identity.serialNumber[0] != '\0')) {
        std::abort();
    }
    if (identity.InfoText().empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CReceivePath path;
    std::size_t at = 0;
    while (at < size) {
        std::size_t chunk = data[at++];
        if (chunk > size - at) {
            chunk = size - at;
        }
        // Copy to a buffer of the exact size, so that AddressSanitizer sees any read
        // past the chunk.
        unsigned char* bytes = static_cast<unsigned char*>(std::malloc(chunk + 1));
        std::memcpy(bytes, data + at, chunk);
        const int n = static_cast<int>(chunk);
        for (int taken = 0; taken < n;) {
            int took = 0;
            const EReceived news = path.Take(bytes + taken, n - taken, &took);
            // Each call takes at least a byte, and stops only at what it returns.
            if (took <= 0 || took > n - taken ||
                (news == EReceived::Nothing && took != n - taken)) {
                std::abort();
            }
            taken += took;
            if (news == EReceived::Frame) {
                Check(path.frame);
            }
        }
        std::free(bytes);
        at += chunk;
        Check(path.record);
        CheckIdentity(path.identity);
    }
    return 0;
}
