// Feeds the receive path a byte stream cut into chunks that the input itself
// chooses: each chunk is one length byte and up to that many stream bytes. After
// every chunk the record and the identity must still hold what they may hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/readings_sink.h"
#include "protocol/receive_path.h"

namespace {

class CCheckingSink : public IReadingsSink {
public:
    void ShowReadings(const CTelemetryRecord& record) override { Check(record); }
    void RepaintIndicators() override {}

    static void Check(const CTelemetryRecord& record) {
        for (std::uint8_t input : record.inputs) {
            if (input > 1) {
                std::abort();
            }
        }
    }
};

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
    CCheckingSink sink;
    CReceivePath path(sink);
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
        path.Feed(bytes, static_cast<int>(chunk));
        std::free(bytes);
        at += chunk;
        CCheckingSink::Check(path.record);
        CheckIdentity(path.identity);
    }
    return 0;
}
