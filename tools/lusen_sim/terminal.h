#pragma once

#include <string>

// The module's end of a new pseudo-terminal; the program opens the other end, whose
// path Path gives. Owns both descriptors: it keeps its own hold on the program's end
// too, so that its raw settings last and reads here do not fail while no program has
// the port open. Closed on destruction.
class CTerminal {
public:
    CTerminal() = default;
    ~CTerminal() { Close(); }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    // Makes the terminal, raw, at 9600 8N1 (oddLine: 19200 7E2). False with *error.
    bool Open(bool oddLine, std::string* error);
    // Closes both ends: the program then reads a hangup.
    void Close();
    bool IsOpen() const { return master >= 0; }
    const std::string& Path() const { return path; }
    // The module's descriptor: non-blocking, for poll, read and write.
    int Descriptor() const { return master; }
    // "speed 9600 bits 8 parity none stop 1\n": what the program set on the line.
    std::string LineSettings() const;

private:
    int master = -1;
    int slave = -1;
    std::string path;
};
