#pragma once

#include <string>
#include <vector>

#include "protocol/failure.h"

// The page's users, as the users file holds them: one a line, "name:role:hash", role
// admin (may switch) or viewer (may look), the hash a salted, slow hash of the
// password and never the password:
//   pbkdf2-sha256$600000$<salt, base64>$<hash, base64>
// (PBKDF2-HMAC-SHA256 from OpenSSL, 16 bytes of salt, 32 of hash). Blank lines and
// lines starting with '#' are kept as they are. Reading and writing the file is the
// caller's (users_file.h); this is its text.
class CWebUsers {
public:
    enum class ERole { Viewer, Admin };
    static constexpr int kIterations = 600000;

    struct CUser {
        std::string name;
        ERole role = ERole::Viewer;
        std::string hash;
    };

    // The users of a file's text. An Invalid failure naming the line (name of the
    // file, as given) when a line is none of the above, or a name comes twice.
    static CFailure Parse(const std::string& text, const std::string& file, CWebUsers* out);
    // The file's text again, with the lines that are not users as they were.
    std::string Text() const;

    // A name a user may have: 1 to 64 of [A-Za-z0-9._-].
    static bool ValidName(const std::string& name);
    static const char* Word(ERole role);
    static bool ReadRole(const std::string& word, ERole* role);

    // The user of that name; null when there is none.
    const CUser* Find(const std::string& name) const;
    // Adds the user, or replaces the hash and role of the one of that name.
    void Set(const std::string& name, ERole role, const std::string& password);
    // False when there is no user of that name.
    bool Remove(const std::string& name);
    bool Empty() const { return users.empty(); }

    // The stored hash of password, with a fresh salt.
    static std::string Hash(const std::string& password, int iterations = kIterations);
    // Whether password is the one hashed. Takes as long as the hash's iterations; a
    // hash that is not of the form above never matches. Compared in constant time.
    static bool Matches(const std::string& password, const std::string& hash);
    // The user, when name and password are those of a user; null otherwise. A name
    // that is no user costs the same time as a wrong password, so that a name cannot
    // be told from the time.
    const CUser* Check(const std::string& name, const std::string& password) const;

private:
    struct CLine {
        std::string text;  // a line that is not a user, kept; empty for a user's line
        int user = -1;     // the index of its user
    };
    std::vector<CUser> users;
    std::vector<CLine> lines;
};
