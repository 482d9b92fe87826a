#include "protocol/line_assembler.h"

#include <cstring>

#include "protocol/response_parser.h"

using line_format::kCr;
using line_format::kLf;

CLineAssembler::CLineAssembler(CResponseParser& lineParser) : parser(lineParser) {
    Reset();
}

void CLineAssembler::Feed(const unsigned char* bytes, int n) {
    // Kept in locals through the loop: every byte stored into the buffer could alias
    // the members, which would otherwise be read back from memory at each byte.
    std::uint32_t gathered = count;
    unsigned char last = previous;
    for (int i = 0; i < n; ++i) {
        const unsigned char b = bytes[i];
        if (gathered >= kLineCapacity) {
            gathered = 0;
        }
        buffer[gathered++] = b;
        if (b == kLf && last == kCr) {
            parser.ParseLine(buffer, static_cast<int>(gathered));
            gathered = 0;
        }
        last = b;
    }
    count = gathered;
    previous = last;
}

void CLineAssembler::Reset() {
    std::memset(buffer, 0, sizeof buffer);
    count = 0;
    previous = 0;
}
