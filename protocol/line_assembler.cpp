#include "protocol/line_assembler.h"

#include <cstring>

#include "protocol/response_parser.h"

namespace {
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
}  // namespace

CLineAssembler::CLineAssembler(CResponseParser& lineParser) : parser(lineParser) {
    Reset();
}

void CLineAssembler::Feed(const unsigned char* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned char b = bytes[i];
        if (count >= kLineCapacity) {
            count = 0;
        }
        buffer[count++] = b;
        if (b == kLf && previous == kCr) {
            parser.ParseLine(buffer, static_cast<int>(count));
            count = 0;
        }
        previous = b;
    }
}

void CLineAssembler::Reset() {
    std::memset(buffer, 0, sizeof buffer);
    count = 0;
    previous = 0;
}
