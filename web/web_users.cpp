/*
 * Turns the text of a users file into users and back, and hashes and checks their passwords. Parse
 * fills two lists: the users, and the file's lines, each either kept text or an index into the
 * users. Text walks the lines to write the file in its old order, so Set and Remove must keep both
 * lists in step. Hash writes the form that ParseHash reads, and Check goes through Find and
 * Matches to decide a login.
 */
#include "web/web_users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

std::string Base64(const unsigned char* bytes, int size) {
    // EVP_EncodeBlock also writes a terminating NUL, hence one byte more: 16 bytes need 24
    // characters and 25 of room, and the resize then drops the NUL.
    std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, size);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// False for anything that is not base64 of exactly size bytes.
bool FromBase64(const std::string& text, int size, unsigned char* out) {
    // Checked before decoding, so the text has whole groups of four: 24 characters for the salt,
    // 44 for the hash.
    if (text.size() != static_cast<std::size_t>(4 * ((size + 2) / 3))) {
        return false;
    }
    std::string decoded(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. The salt's 24 characters give 18, and
    // the two '=' at the end bring that to 16.
    const int padding = static_cast<int>(text.size() - text.find_last_not_of('=') - 1);
    if (length < 0 || length - padding != size) {
        return false;
    }
    std::copy(decoded.begin(), decoded.begin() + size, out);
    return true;
}

bool Derive(const std::string& password, const unsigned char* salt, int iterations,
            unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, kSaltBytes,
                             iterations, EVP_sha256(), kHashBytes, out) == 1;
}

struct CParsedHash {
    int iterations = 0;
    unsigned char salt[kSaltBytes] = {};
    unsigned char hash[kHashBytes] = {};
};

// On false, out may be partly filled, so callers use it only after true.
bool ParseHash(const std::string& text, CParsedHash* out) {
    // Once a '$' is not found, the later searches are skipped and stay npos, so testing c alone
    // covers all three.
    const std::size_t a = text.find('$');
    const std::size_t b = a == std::string::npos ? a : text.find('$', a + 1);
    const std::size_t c = b == std::string::npos ? b : text.find('$', b + 1);
    if (c == std::string::npos || text.compare(0, a, kScheme) != 0) {
        return false;
    }
    const char* first = text.data() + a + 1;
    const char* last = text.data() + b;
    // The number must reach exactly to the second '$': "600000x" stops early and is refused, and
    // one too large for an int sets error.
    const auto [end, error] = std::from_chars(first, last, out->iterations);
    // At least the count asked of a new hash: a file edited to weaken it is refused.
    return error == std::errc() && end == last && out->iterations >= CWebUsers::kIterations &&
           out->iterations <= 100000000 &&
           FromBase64(text.substr(b + 1, c - b - 1), kSaltBytes, out->salt) &&
           FromBase64(text.substr(c + 1), kHashBytes, out->hash);
}

}  // namespace

bool CWebUsers::ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

const char* CWebUsers::Word(ERole role) {
    return role == ERole::Admin ? "admin" : "viewer";
}

bool CWebUsers::ReadRole(const std::string& word, ERole* role) {
    if (word == "admin") {
        *role = ERole::Admin;
    } else if (word == "viewer") {
        *role = ERole::Viewer;
    } else {
        return false;
    }
    return true;
}

// Builds into a local object and moves it to out at the end, so a failure leaves out as it was.
CFailure CWebUsers::Parse(const std::string& text, const std::string& file, CWebUsers* out) {
    CWebUsers parsed;
    std::size_t from = 0;
    int number = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        // For a last line without a newline this passes the end of the text and stops the loop. A
        // final newline adds no empty line.
        from = end + 1;
        ++number;
        // Takes CRLF files too; Text writes plain newlines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A '#' counts only in the first column; after a space the line is read as a user.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') {
            parsed.lines.push_back({line, -1});
            continue;
        }
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        CUser user;
        const std::string where = file + " line " + std::to_string(number);
        if (b == std::string::npos) {
            return {CFailure::EKind::Invalid, where + " is not name:role:hash"};
        }
        user.name = line.substr(0, a);
        user.hash = line.substr(b + 1);
        CParsedHash hash;
        if (!ValidName(user.name)) {
            return {CFailure::EKind::Invalid,
                    where + ": a name is 1 to 64 letters, digits, '.', '_' or '-'"};
        }
        if (!ReadRole(line.substr(a + 1, b - a - 1), &user.role)) {
            return {CFailure::EKind::Invalid, where + ": the role is admin or viewer"};
        }
        if (!ParseHash(user.hash, &hash)) {
            return {CFailure::EKind::Invalid,
                    where + ": the hash is not one nimla-cli web-user add makes"};
        }
        if (parsed.Find(user.name) != nullptr) {
            return {CFailure::EKind::Invalid, where + ": " + user.name + " is there twice"};
        }
        // The index is taken before the user is added, so it is the place the user gets.
        parsed.lines.push_back({"", static_cast<int>(parsed.users.size())});
        parsed.users.push_back(std::move(user));
    }
    *out = std::move(parsed);
    return {};
}

std::string CWebUsers::Text() const {
    std::string text;
    for (const CLine& line : lines) {
        if (line.user < 0) {
            text += line.text;
        } else {
            const CUser& user = users[static_cast<std::size_t>(line.user)];
            text += user.name + ":" + Word(user.role) + ":" + user.hash;
        }
        text += "\n";
    }
    return text;
}

// The pointer is into the users vector: a later Set or Remove can leave it dangling or on another
// user.
const CWebUsers::CUser* CWebUsers::Find(const std::string& name) const {
    for (const CUser& user : users) {
        if (user.name == name) {
            return &user;
        }
    }
    return nullptr;
}

void CWebUsers::Set(const std::string& name, ERole role, const std::string& password) {
    // A known name is changed in place, so its line stays where it was in the file.
    for (CUser& user : users) {
        if (user.name == name) {
            user.role = role;
            user.hash = Hash(password);
            return;
        }
    }
    lines.push_back({"", static_cast<int>(users.size())});
    users.push_back({name, role, Hash(password)});
}

bool CWebUsers::Remove(const std::string& name) {
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (users[i].name != name) {
            continue;
        }
        // Later users move down by one, so their lines must follow. With users 0, 1 and 2,
        // removing 1 drops its line and turns index 2 into 1; kept text has -1 and is untouched.
        users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
        std::vector<CLine> kept;
        for (CLine line : lines) {
            if (line.user == static_cast<int>(i)) {
                continue;
            }
            if (line.user > static_cast<int>(i)) {
                --line.user;
            }
            kept.push_back(line);
        }
        lines = std::move(kept);
        return true;
    }
    return false;
}

std::string CWebUsers::Hash(const std::string& password, int iterations) {
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt, kSaltBytes) != 1 || !Derive(password, salt, iterations, hash)) {
        return {};  // never matches: ParseHash refuses it
    }
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           Base64(salt, kSaltBytes) + "$" + Base64(hash, kHashBytes);
}

bool CWebUsers::Matches(const std::string& password, const std::string& stored) {
    CParsedHash hash;
    if (!ParseHash(stored, &hash)) {
        return false;
    }
    unsigned char derived[kHashBytes];
    // Derives with the salt and count stored in the hash, not with kIterations, so hashes made
    // with a higher count still match.
    return Derive(password, hash.salt, hash.iterations, derived) &&
           CRYPTO_memcmp(derived, hash.hash, kHashBytes) == 0;
}

const CWebUsers::CUser* CWebUsers::Check(const std::string& name,
                                         const std::string& password) const {
    const CUser* user = Find(name);
    if (user == nullptr) {
        // The same work as for a user, on a hash of nobody's.
        static const std::string nobody = Hash("", kIterations);
        // The result is dropped on purpose: an empty password would match this hash, yet an
        // unknown name must still give null.
        Matches(password, nobody);
        return nullptr;
    }
    return Matches(password, user->hash) ? user : nullptr;
}
