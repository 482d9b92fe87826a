/*
 * Loads a whole file into memory and judges its text. A failed read is passed on with its kind
 * unchanged and only its detail prefixed, so a caller can still tell why it failed.
 */
#include "cli/bridge_files.h"

#include "cli/cli_files.h"

CFailure bridge_files::ReadPassword(const std::string& file, std::string* password) {
    std::string text;
    if (CFailure failure = cli_files::ReadWhole(file, &text); failure.Failed()) {
        failure.detail = "cannot read the password from " + failure.detail;
        return failure;
    }
    // Without a newline, find gives npos and substr takes the whole text; an empty file therefore
    // gives an empty password and success.
    const std::size_t end = text.find('\n');
    *password = text.substr(0, end);
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    return {};
}

CFailure bridge_files::CheckCaFile(const std::string& file) {
    std::string text;
    if (CFailure failure = cli_files::ReadWhole(file, &text); failure.Failed()) {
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
