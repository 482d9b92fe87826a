#include "protocol/line_assembler.h"

#include <cstring>

using line_format::kCr;
using line_format::kLf;

int CLineAssembler::Take(const unsigned char* bytes, int n) {
    // Kept in locals through the loop: every byte stored into the buffer could alias
    // the members, which would otherwise be read back from memory at each byte.
    std::uint32_t gathered = count;
    unsigned char last = previous;
    lineLength = 0;
    int i = 0;
    while (i < n) {
        const unsigned char b = bytes[i++];
        if (gathered >= kLineCapacity) {
            gathered = 0;
        }
        buffer[gathered++] = b;
        if (b == kLf && last == kCr) {
            lineLength = static_cast<int>(gathered);
            gathered = 0;
            last = b;
            break;
        }
        last = b;
    }
    count = gathered;
    previous = last;
    return i;
}

void CLineAssembler::Reset() {
    std::memset(buffer, 0, sizeof buffer);
    count = 0;
    lineLength = 0;
    previous = 0;
}
