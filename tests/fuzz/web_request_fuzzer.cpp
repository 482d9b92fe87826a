// The web page's handling of a request, without the network: the method, the path,
// the headers that matter and the body, as a browser or anybody else may send them,
// to the API with no users and with one (whose login the fuzzer would have to guess).
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/module_session.h"
#include "web/web_api.h"
#include "web/web_module.h"

namespace {

struct CWorld {
    CModuleSession session{CPortTarget::Com(77), module};
    CWebModule module{session};
    CWebUsers users;
    CWebApi open{{}, {&module}, nullptr};
    CWebApi guarded{{false, false, true}, {&module}, &users};
    CWorld() { CWebUsers::Parse("ada:admin:" + CWebUsers::Hash("x") + "\n", "users", &users); }
};

// The input's fields, one a line: method, path, cookie, origin, host, body (the rest).
std::string Field(const std::string& text, std::size_t* from) {
    const std::size_t end = text.find('\n', *from);
    std::string field =
        text.substr(*from, end == std::string::npos ? std::string::npos : end - *from);
    *from = end == std::string::npos ? text.size() : end + 1;
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CWorld world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    CWebApi::CRequest request;
    request.method = Field(text, &from);
    request.path = Field(text, &from);
    request.cookie = Field(text, &from);
    request.origin = Field(text, &from);
    request.host = Field(text, &from);
    request.body = text.substr(from);
    request.address = "127.0.0.1";
    const auto now = std::chrono::steady_clock::now();
    for (CWebApi* api : {&world.open, &world.guarded}) {
        const CWebApi::CResponse response = api->Handle(request, now);
        if (response.status < 200 || response.status > 599) {
            __builtin_trap();
        }
        CWebApi::CResponse refusal;
        api->MayStream(request, now, &refusal);
    }
    return 0;
}
