#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets one environment variable for as long as the object lives, then puts back what
// was there before, an absent variable staying absent.
class CScopedEnv {
public:
    CScopedEnv(const char* variable, const std::string& value) : name(variable) {
        if (const char* old = std::getenv(variable)) {
            saved = old;
        }
        setenv(variable, value.c_str(), 1);
    }
    ~CScopedEnv() {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};
