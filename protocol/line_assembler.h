#pragma once

#include <cstdint>

#include "protocol/line_format.h"

// Joins the byte chunks the serial link delivers into CR LF ended lines. One fixed
// buffer; nothing is allocated; it calls nothing.
//
// Take gathers bytes up to and including the first line end and stops there, so that
// its caller handles each line before the next byte is taken. A line is exactly the
// bytes gathered since the previous line, CR LF included. Only the pair CR LF ends a
// line, also when the CR and the LF come in different chunks. A line that grows past
// kLineCapacity bytes without ending is abandoned: its bytes are dropped and
// gathering starts again at the buffer's start.
class CLineAssembler {
public:
    static constexpr std::uint32_t kLineCapacity = line_format::kCapacity;

    CLineAssembler() { Reset(); }

    // Takes bytes[0 .. n) in order up to and including the first line end among them;
    // returns how many it took (n when no line ended there). n may be 0; bytes may be
    // null only then. When a line ended, LineLength() is its length and Line() holds it
    // until the next Take or Reset; otherwise LineLength() is 0.
    int Take(const unsigned char* bytes, int n);
    const unsigned char* Line() const { return buffer; }
    int LineLength() const { return lineLength; }
    // Forgets the line being gathered.
    void Reset();

private:
    unsigned char buffer[kLineCapacity];
    std::uint32_t count = 0;
    int lineLength = 0;
    unsigned char previous = 0;
};
