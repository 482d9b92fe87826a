#pragma once

#include <cstdint>

#include "protocol/line_format.h"

class CResponseParser;

// Joins the byte chunks the serial link delivers into CR LF ended lines and hands
// each to the parser. One fixed buffer; nothing is allocated.
//
// A line is handed over the moment its LF is fed, before Feed goes on with the next
// byte, and is exactly the bytes gathered since the previous line, CR LF included.
// Only the pair CR LF ends a line, also when the CR and the LF come in different
// chunks. A line that grows past kLineCapacity bytes without ending is abandoned:
// its bytes are dropped and gathering starts again at the buffer's start.
class CLineAssembler {
public:
    static constexpr std::uint32_t kLineCapacity = line_format::kCapacity;

    // The parser must outlive the assembler.
    explicit CLineAssembler(CResponseParser& parser);

    // Takes n bytes in order; n may be 0. bytes may be null only when n is 0.
    void Feed(const unsigned char* bytes, int n);
    // Forgets the line being gathered.
    void Reset();

private:
    unsigned char buffer[kLineCapacity];
    std::uint32_t count = 0;
    unsigned char previous = 0;
    CResponseParser& parser;
};
