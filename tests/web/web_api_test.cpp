/*
 * Drives the web API without a socket: a request is filled in by hand, given to CWebApi::Handle
 * together with a time, and the status, body and headers that come back are checked. The module
 * behind it is a real session talking to a simulator process, so a test can also look at which
 * commands arrived on the device's side. Refused writes are tried first and the simulator's
 * received text is searched for them before an accepted write is sent, since afterwards the same
 * search would find the accepted one. The last test needs no module and checks how the users file
 * is parsed, kept and edited.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/module_session.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"
#include "web/web_api.h"
#include "web/web_module.h"
#include "web/web_users.h"

namespace {

using Clock = std::chrono::steady_clock;
using CRequest = CWebApi::CRequest;

// Host and origin as the page itself would send them; a row that names neither counts as coming
// from the page.
const std::string kHost = "127.0.0.1:8480";
const std::string kOrigin = "http://127.0.0.1:8480";

// One request and the answer it should get. Origin and host stand last because they have defaults,
// so a row gives them only when they are what it tests.
struct CCase {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* says;  // a part of the body
    std::string origin = kOrigin;
    std::string host = kHost;
};

// The status and text of the case are not used here, so a caller that only wants a request may
// pass 0 and "".
CRequest Make(const CCase& c, const std::string& cookie = "") {
    CRequest request;
    request.method = c.method;
    request.path = c.path;
    request.body = c.body;
    request.origin = c.origin;
    request.host = c.host;
    request.cookie = cookie;
    request.address = "127.0.0.1";
    return request;
}

// Names are compared exactly, case included. The first match wins, and a missing header gives an
// empty string.
std::string Header(const CWebApi::CResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// A module on the simulator, online, and one on a port with no device.
class WebApi : public testing::Test {
protected:
    // The simulator must be up before the session opens its port. Only the online session is
    // opened; the other one never is.
    void SetUp() override {
        ASSERT_TRUE(simulator.Start(kSimulatorPort, {"--period-ms", "100"}));
        ASSERT_FALSE(online.Open().Failed());
        online.Connect();
        ASSERT_TRUE(WorkUntil([&] { return online.Online(); }));
    }
    // Runs the online session until the condition holds, or gives up after ten seconds. The
    // condition is tested before the clock, so one that already holds returns true without any
    // work.
    template <typename Done>
    bool WorkUntil(Done done) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            online.Work(false);
            test_platform::SleepMs(20);
        }
        return true;
    }
    // A row that fails does not stop the ones after it. An empty expected text matches any body.
    void ExpectTable(CWebApi& api, const std::vector<CCase>& cases,
                     const std::string& cookie = "") {
        for (const CCase& c : cases) {
            const CWebApi::CResponse response = api.Handle(Make(c, cookie), Clock::now());
            EXPECT_EQ(response.status, c.status)
                << c.method << " " << c.path << " " << c.body << ": " << response.body;
            EXPECT_NE(response.body.find(c.says), std::string::npos)
                << c.method << " " << c.path << ": " << response.body;
        }
    }

    // Declared first, so it is destroyed last, after the sessions that talk to it.
    CSimulatorProcess simulator;
    // Session and module refer to each other. Members are built in the order they are declared, so
    // the session is handed a module whose constructor has not run yet.
    CModuleSession online{CPortTarget::Com(kSimulatorPort), onlineModule};
    CWebModule onlineModule{online};
    CModuleSession missing{CPortTarget::Com(kMissingPort), missingModule};
    CWebModule missingModule{missing};
};

TEST_F(WebApi, RefusedRequestsGetTheirStatusAndReachNoModule) {
    // With no users given, no login is asked for: reads and the page's own writes pass without a
    // cookie, and the login path answers 404.
    CWebApi api({}, {&onlineModule, &missingModule}, nullptr);
    const std::string a = "/api/modules/com" + std::to_string(kSimulatorPort);
    const std::string b = "/api/modules/com" + std::to_string(kMissingPort);
    // The paths are bare pointers into temporary strings, which live only until this call ends;
    // the same rows kept in a named vector would dangle. The long PWM body is 1025 bytes, one over
    // 1 KiB, and gets 413 rather than the 400 of a bad value, so size is judged first.
    ExpectTable(
        api,
        {
            {"GET", "/api/modules", "", 200, "\"availability\":\"online\""},
            {"GET", a.c_str(), "", 200, "\"serial\":\"SIM00001\""},
            {"GET", b.c_str(), "", 200, "\"availability\":\"lost\""},
            {"GET", (a + "/history").c_str(), "", 200, "\"fields\":[\"temp1\""},
            {"GET", "/api/modules/com99", "", 404, "no module"},
            {"GET", "/api/modules/\xff\xfe", "", 404, "no module"},
            {"GET", "/api/nothing", "", 404, "error"},
            {"GET", "/etc/passwd", "", 404, "error"},
            {"GET", "/assets/../page.js", "", 404, "error"},
            {"DELETE", a.c_str(), "", 405, "use GET"},
            {"GET", (a + "/relay/1").c_str(), "", 405, "use PUT"},
            {"PUT", (a + "/relay/0").c_str(), "ON", 404, "relays are 1 to 4"},
            {"PUT", (a + "/relay/5").c_str(), "ON", 404, "relays are 1 to 4"},
            {"PUT", (a + "/relay/1").c_str(), "maybe", 400, "ON or OFF"},
            {"PUT", (a + "/relay/1").c_str(), "", 400, "ON or OFF"},
            {"PUT", (a + "/pwm").c_str(), "101", 400, "0 to 100"},
            {"PUT", (a + "/pwm").c_str(), "-1", 400, "0 to 100"},
            {"PUT", (a + "/pwm").c_str(), "5.5", 400, "0 to 100"},
            {"PUT", (a + "/pwm").c_str(), std::string(1025, '1'), 413, "1 KiB"},
            {"PUT", (b + "/relay/1").c_str(), "ON", 409, "lost"},
            // Another site's page in the user's browser, or a name that points here.
            {"PUT", (a + "/relay/1").c_str(), "ON", 403, "from this page", "http://evil.example"},
            {"GET", "/api/modules", "", 403, "this machine alone", kOrigin, "evil.example"},
            {"POST", "/api/login", "{}", 404, "no users"},
            {"GET", "/metrics", "", 200, "nimla_module_frames_total{module=\"com"},
        });
    // The first option makes the API read-only: this write, from the page itself, is refused here
    // and accepted below by the API with default options.
    CWebApi readOnly({true, false, false}, {&onlineModule}, nullptr);
    ExpectTable(readOnly, {{"PUT", (a + "/relay/1").c_str(), "ON", 403, "read-only"}});
    // Ten passes, about 200 ms, give a command that slipped through time to arrive; without them
    // its absence would prove little.
    for (int i = 0; i < 10; ++i) {
        online.Work(false);
        test_platform::SleepMs(20);
    }
    EXPECT_EQ(simulator.Received().find("$LU,REL"), std::string::npos);
    EXPECT_EQ(simulator.Received().find("$LU,PWM"), std::string::npos);
    // The same write, from the page itself, goes out.
    ExpectTable(api, {{"PUT", (a + "/relay/1").c_str(), "ON\n", 202, "\"value\":\"ON\""},
                      {"PUT", (a + "/pwm").c_str(), "40", 202, "\"value\":40"}});
    // 202 only says that the write was accepted, so the session is run until it reports 40 as
    // written. The relay was switched first, so its command should be in the received text by the
    // time the PWM one is.
    EXPECT_TRUE(WorkUntil([&] { return online.Written(CModuleOutput::Pwm()) == 40; }));
    EXPECT_NE(simulator.WaitReceived("$LU,PWM,40").find("$LU,REL,1,1"), std::string::npos);
}

TEST_F(WebApi, UsersLogInAndOnlyAnAdminSwitchesFromThePage) {
    const std::string text = "# the site's users\nada:admin:" + CWebUsers::Hash("right horse") +
                             "\nvic:viewer:" + CWebUsers::Hash("look only") + "\n";
    CWebUsers users;
    // The API is given a pointer to these users, so they are declared before it and outlive it.
    ASSERT_FALSE(CWebUsers::Parse(text, "users", &users).Failed());
    CWebApi api({}, {&onlineModule}, &users);
    const std::string a = "/api/modules/com" + std::to_string(kSimulatorPort);
    // One fixed instant for the logins, so that failures are counted in a window that does not
    // depend on how long hashing takes.
    const auto now = Clock::now();
    const auto login = [&](const std::string& body, const std::string& address = "10.0.0.2") {
        CRequest request = Make({"POST", "/api/login", body, 0, ""});
        request.address = address;
        return api.Handle(request, now);
    };
    ExpectTable(api, {{"GET", "/api/modules", "", 401, "log in"},
                      {"GET", "/metrics", "", 401, "error"},
                      {"PUT", (a + "/relay/1").c_str(), "ON", 401, "log in"}});
    // A wrong password and an unknown name get the same status. With the malformed body that makes
    // three bad tries at most from this address, below the five that would bar the login that
    // follows.
    EXPECT_EQ(login(R"({"user":"ada","password":"wrong"})").status, 401);
    EXPECT_EQ(login(R"({"user":"nobody","password":"right horse"})").status, 401);
    EXPECT_EQ(login("not json").status, 400);

    const CWebApi::CResponse admin = login(R"({"user":"ada","password":"right horse"})");
    ASSERT_EQ(admin.status, 200) << admin.body;
    const std::string cookie = Header(admin, "Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // A browser sends back only the pair before the first semicolon: "id=abc; HttpOnly" becomes
    // "id=abc".
    const std::string adminCookie = cookie.substr(0, cookie.find(';'));
    const std::string viewerSet =
        Header(login(R"({"user":"vic","password":"look only"})"), "Set-Cookie");
    const std::string viewerCookie = viewerSet.substr(0, viewerSet.find(';'));

    ExpectTable(api,
                {{"GET", "/api/session", "", 200, "\"may_write\":false"},
                 {"PUT", (a + "/relay/2").c_str(), "ON", 403, "viewer"}},
                viewerCookie);
    ExpectTable(
        api,
        {{"GET", "/api/session", "", 200, "\"may_write\":true"},
         // The cookie comes along from any page: only the page's own may write.
         {"PUT", (a + "/relay/2").c_str(), "ON", 403, "from this page", ""},
         {"PUT", (a + "/relay/2").c_str(), "ON", 403, "from this page", "http://evil.example"}},
        adminCookie);
    for (int i = 0; i < 10; ++i) {
        online.Work(false);
        test_platform::SleepMs(20);
    }
    EXPECT_EQ(simulator.Received().find("$LU,REL"), std::string::npos);
    // No pass of online.Work follows, so the wait below succeeds only if the command leaves
    // without one.
    ExpectTable(api, {{"PUT", (a + "/relay/2").c_str(), "ON", 202, "relay2"}}, adminCookie);
    EXPECT_NE(simulator.WaitReceived("$LU,REL,2,1").find("$LU,REL,2,1"), std::string::npos);

    ExpectTable(api, {{"POST", "/api/logout", "", 200, "\"user\":null"}}, adminCookie);
    // The same cookie is sent again, which shows that logout ends the session on the server and
    // not just in the browser.
    ExpectTable(api, {{"GET", "/api/modules", "", 401, "log in"}}, adminCookie);

    // Five failures from one address in a minute: it waits a minute; others do not.
    for (int i = 0; i < CWebSessions::kFailures; ++i) {
        EXPECT_EQ(login(R"({"user":"ada","password":"guess"})", "10.0.0.9").status, 401);
    }
    // Even the right password is turned away while the address is barred. The same user gets in
    // from another address below, so failures count against the address and not the account.
    const CWebApi::CResponse barred =
        login(R"({"user":"ada","password":"right horse"})", "10.0.0.9");
    EXPECT_EQ(barred.status, 429) << barred.body;
    EXPECT_FALSE(Header(barred, "Retry-After").empty());
    EXPECT_EQ(login(R"({"user":"ada","password":"right horse"})", "10.0.0.3").status, 200);
    // Built by hand because the helper always uses the fixed instant. The wait is made by passing
    // a later time, one second past the window, not by sleeping.
    CRequest later =
        Make({"POST", "/api/login", R"({"user":"ada","password":"right horse"})", 0, ""});
    later.address = "10.0.0.9";
    EXPECT_EQ(
        api.Handle(later, now + CWebSessions::kFailureWindow + std::chrono::seconds(1)).status,
        200);
}

TEST(WebUsers, FileLinesAreCheckedAndKept) {
    const std::string hash = CWebUsers::Hash("pw");
    // The row with 1000 is a real hash with its count swapped. The name before the first $ has 13
    // characters, so a search from index 15 passes that $ and finds the one after the count; what
    // follows it is kept.
    struct {
        std::string text;
        const char* says;  // "" for a file that reads
    } cases[] = {
        {"ada:admin:" + hash + "\n", ""},
        {"# comment\n\nada:viewer:" + hash + "\r\n", ""},
        {"ada:admin\n", "line 1 is not name:role:hash"},
        {"ada:root:" + hash + "\n", "the role is admin or viewer"},
        {"ada:admin:secret\n", "not one nimla-cli web-user add makes"},
        {"ada:admin:pbkdf2-sha256$1000$" + hash.substr(hash.find('$', 15) + 1) + "\n",
         "not one nimla-cli web-user add makes"},
        {"a b:admin:" + hash + "\n", "a name is"},
        {"ada:admin:" + hash + "\nada:viewer:" + hash + "\n", "line 2: ada is there twice"},
    };
    for (const auto& c : cases) {
        CWebUsers users;
        const CFailure failure = CWebUsers::Parse(c.text, "users", &users);
        if (*c.says == '\0') {
            EXPECT_FALSE(failure.Failed()) << c.text << ": " << failure.detail;
            // The text comes back as it was read, comments and blank lines included, except that
            // CRLF line ends become LF.
            EXPECT_EQ(users.Text(), c.text.find('\r') == std::string::npos
                                        ? c.text
                                        : "# comment\n\nada:viewer:" + hash + "\n");
        } else {
            EXPECT_EQ(failure.kind, CFailure::EKind::Invalid) << c.text;
            EXPECT_NE(failure.detail.find(c.says), std::string::npos) << failure.detail;
        }
    }
    CWebUsers users;
    ASSERT_FALSE(CWebUsers::Parse("# kept\nada:admin:" + hash + "\n", "users", &users).Failed());
    EXPECT_EQ(users.Text().find("pw"), std::string::npos);
    EXPECT_TRUE(CWebUsers::Matches("pw", users.Find("ada")->hash));
    EXPECT_FALSE(CWebUsers::Matches("pW", users.Find("ada")->hash));
    // Removing a name that is no longer there returns false and changes nothing; the comment line
    // stays. The hash checks come before this, as they need the entry Find returns.
    EXPECT_TRUE(users.Remove("ada"));
    EXPECT_FALSE(users.Remove("ada"));
    EXPECT_EQ(users.Text(), "# kept\n");
}

}  // namespace
