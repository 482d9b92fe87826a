// Writes the Windows packages' README.txt: its template, with nimla-cli's usage and
// the CSV's header put in where the lines %USAGE% and %CSV_HEADER% stand, the lines
// ended CR LF for Notepad. The usage comes from the command table, as --help prints
// it, so that the one document a Windows user gets names every command and option.
// The build runs it on the build machine, beside a cross build.
//   make_readme TEMPLATE OUT

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli_request.h"
#include "record/frame_writer.h"

namespace {

void PutLines(const std::string& text, std::string* out) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        *out += line + "\r\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_readme TEMPLATE OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_readme: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "%USAGE%") {
            PutLines(CliUsage(), &text);
        } else if (line == "%CSV_HEADER%") {
            PutLines(CFrameWriter::CsvHeader(), &text);
        } else {
            text += line + "\r\n";
        }
    }
    // Written whole, then moved: a build stopped half-way leaves no half file.
    const std::string temporary = std::string(argv[2]) + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "make_readme: cannot write %s\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
