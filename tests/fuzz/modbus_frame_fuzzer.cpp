// Feeds the gateway's framing a client's byte stream, as it splits and reads one: each
// whole frame is read, checked (read-only or not, as the first byte says) and, when it
// is a write the map takes, its writes are taken apart. What comes out must be what
// the map holds: an output of the table with a value it takes, and never an answer to
// a function of 0x80 or more, which is an exception's code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modbus/modbus_request.h"
#include "protocol/module_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool readOnly = (data[0] & 1) != 0;
    std::size_t at = 1;
    while (at < size) {
        std::size_t frame = 0;
        const CModbusRequest::EFrame found = CModbusRequest::Find(data + at, size - at, &frame);
        if (found != CModbusRequest::EFrame::Whole) {
            break;  // a partial frame waits for more; a malformed one ends the client
        }
        if (frame < 8 || frame > size - at) {
            std::abort();
        }
        CModbusRequest request;
        if (request.Read(data + at, frame)) {
            if (request.function >= 0x80) {
                std::abort();
            }
            const CModbusRequest::CVerdict verdict = request.Check(readOnly);
            const int exception = verdict.exception;
            if (verdict.why == nullptr) {
                std::abort();
            }
            if (exception == 0) {
                if (readOnly && request.IsWrite()) {
                    std::abort();
                }
                for (int i = 0; i < request.WriteCount(); ++i) {
                    const CModuleOutput* output = nullptr;
                    int value = -1;
                    request.WriteAt(i, &output, &value);
                    if (output == nullptr || value < output->low || value > output->high) {
                        std::abort();
                    }
                }
            }
        } else {
            break;  // a length that lies: the client is let go
        }
        at += frame;
    }
    return 0;
}
