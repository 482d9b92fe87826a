#pragma once

#include <span>

#include "cli/cli_request.h"

class CConsole;
class CPortTarget;

namespace CLI {
class App;
}

// One row of nimla-cli's command table: everything the program knows of a command.
// A new command is a new row (cli_command.cpp) and the function that runs it.
struct CCliCommand {
    CCliRequest::ECommand id;
    const char* name;
    const char* operands;  // its operands and options, for the usage text
    const char* summary;   // what it does, for the usage text
    // Declares its operands and options on its subcommand, with their checks, each
    // filling the request.
    void (*declare)(CLI::App& command, CCliRequest& request);
    // Whether it works a module: then it is handed the port to work, --port's or the
    // window's.
    bool needsPort;
    // Whether --port may be given more than once.
    bool manyPorts;
    // What must hold between its options once all are read; null when nothing. An
    // Invalid failure saying what is wrong.
    CFailure (*agree)(const CCliRequest& request);
    // Runs it; returns the exit status.
    int (*run)(const CCliRequest& request, const CPortTarget& port, CConsole& console);
    // What the shell completes its operands with: words ("on off"), or files of a
    // kind ("*.csv"); null for nothing.
    const char* operandCompletion = nullptr;

    static std::span<const CCliCommand> All();
    // The row of id; null for Help and Version, which are no commands.
    static const CCliCommand* Find(CCliRequest::ECommand id);
};
