#include "cli/bridge_files.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace {

// The whole file, or why not. A folder opens on POSIX but reads nothing.
CFailure ReadAll(const std::string& file, std::string* text) {
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return CFailure::FromErrno(errno != 0 ? errno : ENOENT, file + ": ");
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return CFailure::FromErrno(errno != 0 ? errno : EIO, file + ": ");
    }
    return {};
}

}  // namespace

CFailure bridge_files::ReadPassword(const std::string& file, std::string* password) {
    std::string text;
    if (CFailure failure = ReadAll(file, &text); failure.Failed()) {
        failure.detail = "cannot read the password from " + failure.detail;
        return failure;
    }
    const std::size_t end = text.find('\n');
    *password = text.substr(0, end);
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    return {};
}

CFailure bridge_files::CheckCaFile(const std::string& file) {
    std::string text;
    if (CFailure failure = ReadAll(file, &text); failure.Failed()) {
        failure.detail = "cannot use the CA file " + failure.detail;
        return failure;
    }
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return {CFailure::EKind::Refused,
                "the CA file " + file +
                    " holds no certificate (PEM, -----BEGIN CERTIFICATE-----): give --cafile "
                    "the CA certificate that signed the broker's"};
    }
    return {};
}
