// Feeds the gateway's framing a client's byte stream, as it splits and reads one, as
// MBAP (Modbus TCP) or RTU frames as the first byte says (bit 0: read-only, bit 1: RTU,
// bit 2: the line quiet after the bytes). Each whole frame is read, checked and, when it
// is a write the map takes, its writes are taken apart. What comes out must be what the
// map holds: an output of the table with a value it takes, and never an answer to a
// function of 0x80 or more, which is an exception's code. An RTU frame turned into MBAP
// and back is the frame it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modbus/modbus_request.h"
#include "modbus/rtu_frame.h"
#include "protocol/module_output.h"

namespace {

// False when the gateway lets the client go (a length that lies).
bool Checked(const std::uint8_t* frame, std::size_t size, bool readOnly) {
    CModbusRequest request;
    if (!request.Read(frame, size)) {
        return false;
    }
    if (request.function >= 0x80) {
        std::abort();
    }
    const CModbusRequest::CVerdict verdict = request.Check(readOnly);
    if (verdict.why == nullptr) {
        std::abort();
    }
    if (verdict.exception == 0) {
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
    return true;
}

void Mbap(const std::uint8_t* data, std::size_t size, bool readOnly) {
    std::size_t at = 0;
    while (at < size) {
        std::size_t frame = 0;
        if (CModbusRequest::Find(data + at, size - at, &frame) != CModbusRequest::EFrame::Whole) {
            return;  // a partial frame waits for more; a malformed one ends the client
        }
        if (frame < 8 || frame > size - at) {
            std::abort();
        }
        if (!Checked(data + at, frame, readOnly)) {
            return;
        }
        at += frame;
    }
}

void Rtu(const std::uint8_t* data, std::size_t size, bool readOnly, bool quiet) {
    std::size_t at = 0;
    while (at < size) {
        std::size_t frame = 0;
        const CRtuFrame::EFrame found = CRtuFrame::Find(data + at, size - at, quiet, &frame);
        if (found == CRtuFrame::EFrame::Partial) {
            return;
        }
        if (frame == 0 || frame > size - at) {
            std::abort();
        }
        if (found == CRtuFrame::EFrame::Bad) {
            return;  // the rest is dropped with it
        }
        if (frame < 4 || frame > CRtuFrame::kMost) {
            std::abort();
        }
        std::uint8_t mbap[CRtuFrame::kMost + CRtuFrame::kMbapLonger];
        CRtuFrame::ToMbap(data + at, frame, mbap);
        std::uint8_t back[CRtuFrame::kMost];
        if (CRtuFrame::FromMbap(mbap, frame + CRtuFrame::kMbapLonger, back) != frame ||
            std::memcmp(back, data + at, frame) != 0) {
            std::abort();
        }
        // What the gateway does not understand on RTU gets no answer: it goes on.
        Checked(mbap, frame + CRtuFrame::kMbapLonger, readOnly);
        at += frame;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool readOnly = (data[0] & 1) != 0;
    if ((data[0] & 2) != 0) {
        Rtu(data + 1, size - 1, readOnly, (data[0] & 4) != 0);
    } else {
        Mbap(data + 1, size - 1, readOnly);
    }
    return 0;
}
