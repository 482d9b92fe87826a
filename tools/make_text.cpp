// Writes a text of the packages from its template, with what the command table and
// the readings table say put in where %NAME% stands: the Debian package's bash
// completion (cli/nimla-cli.bash-completion.in) and the Windows packages' README.txt
// (packaging/README.txt.in, its lines ended CR LF for Notepad). So a new command or
// option reaches them without a second list to keep. The build runs it on the build
// machine, beside a cross build.
//   make_text [--crlf] TEMPLATE OUT
//
//   USAGE       nimla-cli's --help, as it prints it
//   CSV_HEADER  the header of log's CSV
//   COMMANDS, PAGE_OPTIONS, FILE_OPTIONS, VALUE_OPTIONS, CHOICES, CASES
//               the completion's parts (see CliCompletionParts)
// A value goes in without its last line end: a name alone on its line stays one line.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cli/cli_request.h"
#include "record/frame_writer.h"

namespace {

std::string WithoutLastLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The template with every %NAME% replaced, NAME being capitals and _ (so that
// %ProgramData% stays as it is); false, with *unknown, for one there is no value for.
bool Fill(const std::string& in, const std::map<std::string, std::string>& names, std::string* out,
          std::string* unknown) {
    for (std::size_t at = 0; at < in.size(); ++at) {
        std::size_t end = at + 1;
        while (in[at] == '%' && end < in.size() &&
               ((in[end] >= 'A' && in[end] <= 'Z') || in[end] == '_')) {
            ++end;
        }
        if (in[at] != '%' || end == at + 1 || end >= in.size() || in[end] != '%') {
            *out += in[at];
            continue;
        }
        const std::string name = in.substr(at + 1, end - at - 1);
        const auto found = names.find(name);
        if (found == names.end()) {
            *unknown = name;
            return false;
        }
        *out += WithoutLastLineEnd(found->second);
        at = end;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool crlf = argc == 4 && std::string(argv[1]) == "--crlf";
    if (argc != (crlf ? 4 : 3)) {
        std::fprintf(stderr, "usage: make_text [--crlf] TEMPLATE OUT\n");
        return 2;
    }
    const std::string templatePath = argv[crlf ? 2 : 1];
    const std::string outPath = argv[crlf ? 3 : 2];
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_text: cannot read %s\n", templatePath.c_str());
        return 1;
    }
    std::stringstream read;
    read << in.rdbuf();
    std::map<std::string, std::string> names = CliCompletionParts();
    names["USAGE"] = CliUsage();
    names["CSV_HEADER"] = CFrameWriter::CsvHeader();
    std::string text;
    std::string unknown;
    if (!Fill(read.str(), names, &text, &unknown)) {
        std::fprintf(stderr, "make_text: %s: nothing to put in for %%%s%%\n", templatePath.c_str(),
                     unknown.c_str());
        return 1;
    }
    if (crlf) {
        std::string ended;
        for (const char c : text) {
            if (c == '\n' && (ended.empty() || ended.back() != '\r')) {
                ended += '\r';
            }
            ended += c;
        }
        text = ended;
    }
    // Written whole, then moved: a build stopped half-way leaves no half file.
    const std::string temporary = outPath + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || std::rename(temporary.c_str(), outPath.c_str()) != 0) {
        std::fprintf(stderr, "make_text: cannot write %s\n", outPath.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
