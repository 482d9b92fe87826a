/*
 * Feeds argument lists to ParseCliRequest and checks either the failure it returns or the fields
 * it sets in a CCliRequest. Refused lines sit in one table of BadLine rows that share a single
 * test body, while accepted lines are checked field by field in plain tests. Several of those
 * reuse one request for parse after parse, so they also depend on each parse putting back what an
 * earlier one set. The second argument to the parser says whether device paths count as ports, and
 * tests pass true or false to suit their lines. The last test holds the usage text against the
 * command table.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/cli_platform.h"
#include "cli/cli_request.h"

namespace {

using Args = std::vector<std::string>;

// Rows may share a name, since it is only printed by PrintTo to tell a reader which row failed.
// GoogleTest numbers the tests by their position in the table, so adding a row in the middle
// shifts the numbers of those after it.
struct BadLine {
    const char* name;
    // The words after the program's name, one element for each argument. An empty list is a bare
    // call, while an empty string is an argument that was given but is blank, as in relay_empty.
    Args arguments;
    // Matched as a substring, so a row gives just the part that matters, such as the option's
    // name. An empty string here would match whatever the message said.
    const char* reason;  // what the message must say
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BadLine. The angle brackets keep blank arguments visible: relay_empty prints as "relay_empty:
// <relay> <> <on>".
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name << ":";
    for (const auto& a : c.arguments) {
        *os << " <" << a << ">";
    }
}

// Holds no state of its own; it ties the test body to the BadLine parameter and gives the table
// below a suite to fill.
class CliUsageErrors : public testing::TestWithParam<BadLine> {};

// Each is refused with one line saying what was wrong, before anything is opened.
TEST_P(CliUsageErrors, AreRefusedWithOneLineAndTheReason) {
    // A new request for each row, so that no row can pass or fail on what another one left behind.
    CCliRequest request;
    // Device paths are let in as ports here. Rows such as device_twice and rtu_is_a_module_path
    // need that to get as far as the reason they name, instead of stopping at a bad port.
    const CFailure failure = ParseCliRequest(GetParam().arguments, true, &request);
    EXPECT_EQ(failure.kind, CFailure::EKind::Invalid);
    // The three checks are expectations and not assertions, so a row with the wrong kind still has
    // its message checked and printed.
    EXPECT_NE(failure.detail.find(GetParam().reason), std::string::npos) << failure.detail;
    // No line break is allowed even at the end of the text.
    EXPECT_EQ(failure.detail.find('\n'), std::string::npos) << failure.detail;
}

// Numeric limits are tried just outside each end: relay 0 and 5 for 1 to 4, unit 0 and 248 for 1
// to 247, listen port 0 and 65536. Whether a second --port is wrong depends on the command: info
// refuses ports 1 and 2 together, while mqtt refuses only the same port again, and COM11 and 11
// count as the same. Errors in a line after "service install --" carry the prefix "the service's
// command line: " ahead of the usual reason.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    testing::Values(
        BadLine{"nothing", {}, "no command given"},
        BadLine{"unknown_command", {"blink"}, "unknown command 'blink'"},
        // A word after --port is the command, not a second port.
        BadLine{"slip_after_port",
                {"--port", "COM5", "mqt"},
                "unknown command 'mqt'; did you mean mqtt?"},
        BadLine{"slip", {"inf"}, "unknown command 'inf'; did you mean info?"},
        BadLine{"two_ports_in_one", {"--port", "5", "6", "info"}, "unknown command '6'"},
        BadLine{"port_twice", {"--port", "COM11", "--port", "11", "mqtt"}, "COM11 is given twice"},
        BadLine{
            "port_twice_after", {"modbus", "--port", "5", "--port", "COM5"}, "COM5 is given twice"},
        BadLine{"device_twice",
                {"--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB0", "mqtt"},
                "/dev/ttyUSB0 is given twice"},
        BadLine{"relay_zero", {"relay", "0", "on"}, "'0' is not a relay 1 to 4"},
        BadLine{"relay_five", {"relay", "5", "on"}, "'5' is not a relay 1 to 4"},
        BadLine{"relay_text", {"relay", "x", "on"}, "'x' is not a relay 1 to 4"},
        BadLine{"relay_negative", {"relay", "-1", "on"}, "'-1' is not a relay 1 to 4"},
        BadLine{"relay_empty", {"relay", "", "on"}, "'' is not a relay 1 to 4"},
        BadLine{"relay_fraction", {"relay", "1.5", "on"}, "'1.5' is not a relay 1 to 4"},
        BadLine{"relay_state", {"relay", "1", "yes"}, "'yes' is not a relay state"},
        BadLine{"relay_state_two", {"relay", "1", "2"}, "'2' is not a relay state"},
        BadLine{"relay_missing_state", {"relay", "1"}, "relay takes N on|off"},
        BadLine{"pwm_101", {"pwm", "101"}, "'101' is not a duty"},
        BadLine{"pwm_negative", {"pwm", "-1"}, "'-1' is not a duty"},
        BadLine{"pwm_fraction", {"pwm", "5.5"}, "'5.5' is not a duty"},
        BadLine{"pwm_text", {"pwm", "x"}, "'x' is not a duty"},
        BadLine{"pwm_empty", {"pwm", ""}, "'' is not a duty"},
        BadLine{"pwm_missing", {"pwm"}, "pwm takes P"},
        BadLine{"pwm_extra", {"pwm", "5", "6"}, "pwm takes P, not '6'"},
        BadLine{"port_zero", {"--port", "0", "info"}, "bad port '0'"},
        BadLine{"port_101", {"--port", "101", "info"}, "bad port '101'"},
        BadLine{"port_text", {"--port", "COMX", "info"}, "bad port 'COMX'"},
        BadLine{"port_missing_value", {"info", "--port"}, "--port"},
        BadLine{"port_twice", {"--port", "1", "--port", "2", "info"}, "--port given twice"},
        BadLine{
            "port_before_and_after", {"--port", "1", "info", "--port", "2"}, "--port given twice"},
        BadLine{"log_without_file", {"log"}, "log takes FILE"},
        BadLine{"log_empty_file", {"log", ""}, "or - for standard output"},
        BadLine{"frames_zero", {"watch", "--frames", "0"}, "'0' is not a whole number of frames"},
        BadLine{
            "frames_text", {"watch", "--frames", "many"}, "'many' is not a whole number of frames"},
        BadLine{"seconds_zero", {"watch", "--seconds", "0"}, "'0' is not a number of seconds"},
        BadLine{
            "seconds_negative", {"watch", "--seconds", "-3"}, "'-3' is not a number of seconds"},
        BadLine{"option_of_another_command",
                {"info", "--frames", "3"},
                "info takes no option --frames"},
        BadLine{"append_on_watch", {"watch", "--append"}, "watch takes no option --append"},
        BadLine{"option_before_command",
                {"--frames", "3", "watch"},
                "unknown option --frames before the command"},
        BadLine{"extra_operand", {"ports", "now"}, "ports takes no operands, not 'now'"},
        BadLine{"mqtt_ids_and_ports",
                {"--port", "1", "--port", "2", "mqtt", "--id", "a"},
                "mqtt takes one --id for each --port"},
        BadLine{"mqtt_user_alone", {"mqtt", "--user", "bench"}, "--password-file"},
        BadLine{"mqtt_password_alone", {"mqtt", "--password-file", "f"}, "--user"},
        BadLine{"mqtt_discovery_both",
                {"mqtt", "--no-discovery", "--discovery-prefix", "x"},
                "--discovery-prefix"},
        BadLine{"mqtt_discovery_style_and_none",
                {"mqtt", "--no-discovery", "--discovery", "device"},
                "--discovery"},
        BadLine{"mqtt_discovery_style_unknown",
                {"mqtt", "--discovery", "entity"},
                "'entity' is not a discovery style: give device or per-entity"},
        BadLine{"mqtt_broker_port", {"mqtt", "--broker", "host:99999"}, "is not a broker"},
        BadLine{"mqtt_broker_empty", {"mqtt", "--broker", ":1883"}, "is not a broker"},
        BadLine{"mqtt_id_with_slash", {"mqtt", "--id", "a/b"}, "'a/b' is not an id"},
        BadLine{"mqtt_id_with_wildcard", {"mqtt", "--id", "#"}, "'#' is not an id"},
        BadLine{"mqtt_prefix_empty_level", {"mqtt", "--prefix", "a//b"}, "is not a topic prefix"},
        BadLine{"mqtt_prefix_leading_slash", {"mqtt", "--prefix", "/a"}, "is not a topic prefix"},
        BadLine{"mqtt_prefix_trailing_slash", {"mqtt", "--prefix", "a/"}, "is not a topic prefix"},
        BadLine{"mqtt_prefix_plus_level", {"mqtt", "--prefix", "a/+"}, "is not a topic prefix"},
        BadLine{"mqtt_prefix_hash", {"mqtt", "--prefix", "site/#"}, "is not a topic prefix"},
        BadLine{"mqtt_discovery_prefix_empty_level",
                {"mqtt", "--discovery-prefix", "ha//x"},
                "is not a discovery prefix"},
        BadLine{"mqtt_password_on_the_line",
                {"mqtt", "--password", "x"},
                "mqtt takes no option --password"},
        BadLine{"plot_without_log", {"plot"}, "plot takes LOG.csv"},
        BadLine{"plot_empty_log", {"plot", ""}, "'' is not a file name"},
        BadLine{"plot_empty_output", {"plot", "a.csv", "-o", ""}, "'' is not a file name"},
        BadLine{"plot_two_logs", {"plot", "a.csv", "b.csv"}, "plot takes LOG.csv"},
        BadLine{"plot_port", {"plot", "a.csv", "--frames", "3"}, "plot takes no option --frames"},
        // service install checks the command line it would register as a run of it.
        BadLine{"service_action", {"service", "restart"}, "'restart' is not an action"},
        BadLine{"service_install_without_line",
                {"service", "install"},
                "service install takes -- and the command line the service runs"},
        BadLine{"service_install_line_without_port",
                {"service", "install", "--", "mqtt", "--broker", "mqtt.lan"},
                "the service's command line: give its --port"},
        BadLine{"service_install_bad_line",
                {"service", "install", "--", "--port", "5", "mqtt", "--prefix", "a+b"},
                "the service's command line: --prefix: 'a+b' is not a topic prefix"},
        BadLine{"service_install_another_command",
                {"service", "install", "--", "--port", "5", "log", "x.csv"},
                "the service's command line: a service runs mqtt, modbus or web"},
        BadLine{"service_line_for_another_action",
                {"service", "stop", "--", "--port", "5", "mqtt"},
                "service stop takes no command line"},
        BadLine{
            "service_name", {"service", "status", "--name", "my service"}, "is not a service name"},
        BadLine{"line_without_service", {"--port", "5", "mqtt", "--", "x"}, "unknown command"},
        // The Modbus side, alone and after mqtt's --modbus.
        BadLine{"listen_without_port", {"modbus", "--listen", "1.2.3.4"}, "is not an address"},
        BadLine{"listen_port_0", {"modbus", "--listen", "h:0"}, "is not an address"},
        BadLine{"listen_port_65536", {"modbus", "--listen", "h:65536"}, "is not an address"},
        BadLine{"listen_blank", {"modbus", "--listen", "a b:502"}, "is not an address"},
        BadLine{"listen_path", {"modbus", "--listen", "a/b:502"}, "is not an address"},
        BadLine{"listen_v6_unclosed", {"modbus", "--listen", "[::1:502"}, "is not an address"},
        BadLine{"unit_0", {"modbus", "--unit", "0"}, "'0' is not a unit id 1 to 247"},
        BadLine{"unit_248", {"modbus", "--unit", "248"}, "'248' is not a unit id 1 to 247"},
        BadLine{"units_for_ports",
                {"--port", "5", "modbus", "--unit", "1", "--unit", "2"},
                "modbus takes one --unit for each --port, in the same order (2 --unit for 1"},
        BadLine{"unit_twice",
                {"--port", "5", "--port", "6", "modbus", "--unit", "3", "--unit", "3"},
                "--unit 3 given twice"},
        BadLine{"max_clients_0", {"modbus", "--max-clients", "0"}, "is not a number of clients"},
        BadLine{"mqtt_unit_without_modbus", {"mqtt", "--unit", "1"}, "--unit requires --modbus"},
        BadLine{"mqtt_read_only_without_modbus",
                {"mqtt", "--read-only"},
                "--read-only requires --modbus"},
        BadLine{"mqtt_modbus_bad", {"mqtt", "--modbus", "502"}, "is not an address"},
        BadLine{"mqtt_rtu_without_modbus",
                {"mqtt", "--rtu", "COM5"},
                "--rtu requires --modbus or --modbus-rtu"},
        BadLine{"rtu_parity", {"modbus", "--rtu", "COM5:9600:X"}, "bad --rtu 'COM5:9600:X'"},
        BadLine{"rtu_stop_3", {"modbus", "--rtu", "COM5:9600:N:3"}, "bad --rtu 'COM5:9600:N:3'"},
        BadLine{"rtu_baud", {"modbus", "--rtu", "COM5:9601"}, "the baud rate is 1200, 2400"},
        BadLine{"rtu_no_device", {"modbus", "--rtu", ":9600"}, "bad --rtu ':9600'"},
        BadLine{"rtu_is_a_module",
                {"--port", "7", "modbus", "--rtu", "COM7:9600"},
                "--rtu COM7 is a module's --port"},
        BadLine{"rtu_is_a_module_path",
                {"--port", "/dev/ttyUSB1", "modbus", "--rtu", "/dev/ttyUSB1"},
                "--rtu /dev/ttyUSB1 is a module's --port"},
        BadLine{"rtu_over_tcp_bad", {"modbus", "--rtu-over-tcp", "5020"}, "is not an address"},
        BadLine{"service_rtu_is_a_module",
                {"service", "install", "--", "--port", "5", "modbus", "--rtu", "COM5"},
                "the service's command line: --rtu COM5 is a module's --port"}));

// Comparing detail with an empty string, rather than asking Failed(), makes a broken parse print
// its own message. The assertion then ends the test before fields of a failed request are read.
TEST(CliRequest, ReadsEachCommand) {
    CCliRequest r;
    // The port name is accepted in lower case, and com7 comes out as number 7.
    ASSERT_EQ(ParseCliRequest({"--port", "com7", "relay", "3", "on"}, true, &r).detail, "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Relay);
    // Asserted, because the next line indexes the list and would read past its end if it were
    // empty.
    ASSERT_EQ(r.ports.size(), 1u);
    EXPECT_EQ(r.ports[0].Number(), 7);
    EXPECT_EQ(r.outputs.relay, 3);
    EXPECT_TRUE(r.outputs.on);
    // A state can be given as 0 as well as by word. The request still holds on from the parse
    // before, so reading false below shows that this one wrote it.
    ASSERT_EQ(ParseCliRequest({"relay", "4", "0"}, true, &r).detail, "");
    EXPECT_FALSE(r.outputs.on);
    // Port 7 from the first line must be gone: a request used again may not keep an earlier line's
    // ports.
    EXPECT_FALSE(r.PortGiven());
    // Options may also follow the operands. Both values are the highest allowed, the table above
    // refusing 101 for the duty and for the port.
    ASSERT_EQ(ParseCliRequest({"pwm", "100", "--port", "100"}, true, &r).detail, "");
    EXPECT_EQ(r.outputs.pwm, 100);
    ASSERT_EQ(r.ports.size(), 1u);
    EXPECT_EQ(r.ports[0].Number(), 100);
    // The lone dash is taken as the log's file operand, meaning standard output, and not as the
    // start of an option.
    ASSERT_EQ(ParseCliRequest({"--port", "/dev/ttyUSB0", "log", "-", "--append", "--frames", "5",
                               "--seconds", "2.5", "--reconnect"},
                              true, &r)
                  .detail,
              "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Log);
    ASSERT_EQ(r.ports.size(), 1u);
    EXPECT_EQ(r.ports[0].DevicePath(), "/dev/ttyUSB0");
    EXPECT_EQ(r.monitor.file, "-");
    EXPECT_TRUE(r.monitor.append && r.monitor.reconnect);
    EXPECT_EQ(r.monitor.frames, 5);
    // Seconds may have a fraction, unlike frames, which must be a whole number.
    EXPECT_DOUBLE_EQ(r.seconds, 2.5);
    // Asking for help wins over the command before it, so the request becomes Help and not Watch.
    ASSERT_EQ(ParseCliRequest({"watch", "--help"}, true, &r).detail, "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Help);
    // This option stands alone, although an empty line is refused for having no command.
    ASSERT_EQ(ParseCliRequest({"--version"}, true, &r).detail, "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Version);
    // Without device files, a path is no port.
    EXPECT_TRUE(ParseCliRequest({"--port", "/dev/ttyS0", "info"}, false, &r).Failed());
}

// The double dash ends the service's own options. What follows is kept as words for the later run,
// and is also checked as a request of its own, which is why the table has rows for bad lines
// behind it.
TEST(CliRequest, ReadsTheServiceAndTheCommandLineItRuns) {
    CCliRequest r;
    ASSERT_EQ(ParseCliRequest({"service", "install", "--name", "line-2", "--", "--port", "5",
                               "mqtt", "--broker", "mqtt.lan"},
                              false, &r)
                  .detail,
              "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Service);
    EXPECT_EQ(r.service.action, "install");
    EXPECT_EQ(r.service.name, "line-2");
    // The words are kept in their order and without the double dash, so the list can itself be
    // parsed as a command line.
    EXPECT_EQ(r.service.serverArguments, (Args{"--port", "5", "mqtt", "--broker", "mqtt.lan"}));
    // The same request is parsed into again, so the name and the words stored by the install line
    // must give way to the default name and an empty list.
    ASSERT_EQ(ParseCliRequest({"service", "status"}, false, &r).detail, "");
    EXPECT_EQ(r.service.action, "status");
    EXPECT_EQ(r.service.name, "nimla-mqtt");
    EXPECT_TRUE(r.service.serverArguments.empty());
}

TEST(CliRequest, ReadsPlot) {
    CCliRequest r;
    ASSERT_EQ(ParseCliRequest({"plot", "run.csv"}, true, &r).detail, "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Plot);
    EXPECT_EQ(r.plot.log, "run.csv");
    // An empty output can only mean that -o was not given, because an explicit empty name is
    // refused by the row plot_empty_output.
    EXPECT_EQ(r.plot.output, "");
    EXPECT_FALSE(r.plot.force);
    ASSERT_EQ(ParseCliRequest({"plot", "run.csv", "-o", "page.html", "--force"}, true, &r).detail,
              "");
    EXPECT_EQ(r.plot.output, "page.html");
    EXPECT_TRUE(r.plot.force);
}

// The ports stand on both sides of the command and still form one list in the order given. Ids
// pair with ports by that order, so port 5 goes with a and /dev/ttyUSB0 with b-2, and the counts
// have to agree.
TEST(CliRequest, ReadsTheBridgesOptions) {
    CCliRequest r;
    ASSERT_EQ(ParseCliRequest({"--port",
                               "5",
                               "mqtt",
                               "--port",
                               "/dev/ttyUSB0",
                               "--broker",
                               "[::1]:8883",
                               "--id",
                               "a",
                               "--id",
                               "b-2",
                               "--prefix",
                               "site/hall-2/line_1",
                               "--no-discovery",
                               "--user",
                               "bench",
                               "--password-file",
                               "pw",
                               "--seconds",
                               "5"},
                              true, &r)
                  .detail,
              "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Mqtt);
    ASSERT_EQ(r.ports.size(), 2u);
    EXPECT_EQ(r.ports[0].Number(), 5);
    EXPECT_EQ(r.ports[1].DevicePath(), "/dev/ttyUSB0");
    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // [::1]:8883 gives host ::1 and port 8883, with the brackets dropped.
    EXPECT_EQ(r.mqtt.bridge.host, "::1");
    EXPECT_EQ(r.mqtt.bridge.port, 8883);
    EXPECT_EQ(r.mqtt.ids, (std::vector<std::string>{"a", "b-2"}));
    EXPECT_EQ(r.mqtt.bridge.prefix, "site/hall-2/line_1");
    EXPECT_FALSE(r.mqtt.bridge.discovery);
    EXPECT_EQ(r.mqtt.bridge.user, "bench");
    EXPECT_EQ(r.mqtt.passwordFile, "pw");
    EXPECT_DOUBLE_EQ(r.seconds, 5.0);
    // A bare command after the full one checks the defaults and, at the same time, that nothing of
    // the earlier broker, prefix or --no-discovery stays in the request.
    ASSERT_EQ(ParseCliRequest({"mqtt"}, true, &r).detail, "");
    EXPECT_EQ(r.mqtt.bridge.host, "localhost");
    EXPECT_EQ(r.mqtt.bridge.port, 1883);
    EXPECT_EQ(r.mqtt.bridge.prefix, "nimla");
    EXPECT_EQ(r.mqtt.bridge.discoveryPrefix, "homeassistant");
    EXPECT_TRUE(r.mqtt.bridge.discovery);
    // The style has an unset state besides its two values, and discovery being on does not set it.
    EXPECT_FALSE(r.mqtt.bridge.discoveryStyle) << "the style found on the broker unless asked";
    ASSERT_EQ(ParseCliRequest({"mqtt", "--discovery", "per-entity"}, true, &r).detail, "");
    EXPECT_EQ(r.mqtt.bridge.discoveryStyle, CBridgeMessages::EDiscovery::PerEntity);
    ASSERT_EQ(ParseCliRequest({"mqtt", "--discovery", "device"}, true, &r).detail, "");
    EXPECT_EQ(r.mqtt.bridge.discoveryStyle, CBridgeMessages::EDiscovery::Device);
    // TLS where the build has it; elsewhere a usage error that says so.
    const CFailure tls = ParseCliRequest({"mqtt", "--cafile", "ca.pem"}, true, &r);
    // Holds in both kinds of build: the parse must succeed exactly when the platform reports TLS.
    // With TLS the block below is skipped, as there is no message to look at.
    EXPECT_EQ(!tls.Failed(), cli_platform::HasTls()) << tls.detail;
    if (tls.Failed()) {
        EXPECT_NE(tls.detail.find("has no TLS"), std::string::npos) << tls.detail;
    }
}

// Units pair with ports by order, as ids do for mqtt, so port 5 answers as unit 10 and port 6 as
// unit 11.
TEST(CliRequest, ReadsTheGatewaysOptions) {
    CCliRequest r;
    ASSERT_EQ(ParseCliRequest(
                  {"--port", "5", "--port", "6", "modbus", "--listen", "[::]:502", "--unit", "10",
                   "--unit", "11", "--read-only", "--max-clients", "4", "--seconds", "9"},
                  true, &r)
                  .detail,
              "");
    EXPECT_EQ(r.command, CCliRequest::ECommand::Modbus);
    EXPECT_EQ(r.modbus.gateway.host, "::");
    EXPECT_EQ(r.modbus.gateway.port, 502);
    EXPECT_EQ(r.modbus.units, (std::vector<int>{10, 11}));
    EXPECT_TRUE(r.modbus.gateway.readOnly);
    EXPECT_EQ(r.modbus.gateway.maxClients, 4);
    // Parsed over the request filled above, so read-only, the four clients and the open address
    // must all return to their defaults.
    ASSERT_EQ(ParseCliRequest({"modbus"}, true, &r).detail, "");
    EXPECT_EQ(r.modbus.gateway.host, "127.0.0.1") << "this machine only, unless asked";
    EXPECT_EQ(r.modbus.gateway.port, 1502);
    EXPECT_FALSE(r.modbus.gateway.readOnly);
    EXPECT_EQ(r.modbus.gateway.maxClients, 16);
    // Under mqtt, the address after --modbus and the units land in the same modbus settings that
    // the modbus command fills; modbusToo is what marks them as asked for.
    ASSERT_EQ(ParseCliRequest({"--port", "5", "mqtt", "--modbus", "plc-gw.lan:1502", "--unit", "3"},
                              true, &r)
                  .detail,
              "");
    EXPECT_TRUE(r.mqtt.modbusToo);
    EXPECT_EQ(r.modbus.gateway.host, "plc-gw.lan");
    EXPECT_EQ(r.modbus.units, std::vector<int>{3});
    ASSERT_EQ(ParseCliRequest({"mqtt"}, true, &r).detail, "");
    EXPECT_FALSE(r.mqtt.modbusToo);
    // The TCP flag is true even though modbusToo is false, so it does not by itself show that mqtt
    // was asked to serve Modbus as well.
    EXPECT_TRUE(r.modbus.gateway.tcp);
    EXPECT_FALSE(r.modbus.gateway.RtuLine());
    ASSERT_EQ(ParseCliRequest(
                  {"service", "install", "--", "--port", "5", "modbus", "--listen", "0.0.0.0:502"},
                  false, &r)
                  .detail,
              "");
}

// --rtu's settings are the colon fields at its end that read as them; the TCP listener
// is there when asked for, or when nothing else is.
TEST(CliRequest, ReadsTheRtuLine) {
    // Each row spells out all the expected settings, defaults included: 19200 baud, even parity
    // and one stop bit where the argument names none.
    struct Row {
        Args arguments;
        // Empty when the row asks for no serial line, as with --rtu-over-tcp alone.
        std::string device;  // the line's label
        int baud;
        char parity;
        int stop;
        bool tcp;
        // Zero when RTU over TCP was not asked for.
        int rtuOverTcpPort;
    };
    // In 6:9600 the last field reads as a baud rate and the rest as port 6, labelled COM6. The
    // by-path name ends in 1.0-port0, which is no setting, so the whole path stays the device and
    // its inner colons are left alone, even around the lone 1. A lower-case n is stored as N. The
    // TCP flag is true only in the rows that give --listen or --modbus.
    const Row rows[] = {
        {{"modbus", "--rtu", "COM5"}, "COM5", 19200, 'E', 1, false, 0},
        {{"modbus", "--rtu", "6:9600"}, "COM6", 9600, 'E', 1, false, 0},
        {{"modbus", "--rtu", "COM5:9600:n:2", "--listen", "127.0.0.1:1502"},
         "COM5",
         9600,
         'N',
         2,
         true,
         0},
        {{"modbus", "--rtu", "/dev/ttyUSB0:38400:O"}, "/dev/ttyUSB0", 38400, 'O', 1, false, 0},
        {{"modbus", "--rtu", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"},
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
         19200,
         'E',
         1,
         false,
         0},
        {{"modbus", "--rtu-over-tcp", "127.0.0.1:5020"}, "", 19200, 'E', 1, false, 5020},
        {{"mqtt", "--modbus-rtu", "COM5:115200", "--unit", "4"}, "COM5", 115200, 'E', 1, false, 0},
        {{"mqtt", "--modbus", "127.0.0.1:1502", "--rtu", "COM5"}, "COM5", 19200, 'E', 1, true, 0},
    };
    for (const Row& row : rows) {
        // Made anew in the loop, so a setting that one row gives cannot stand in for a default
        // expected by the next.
        CCliRequest r;
        // The module's port must differ from the serial devices in the rows, since --rtu on a
        // module's own port is refused. Port 3 is used by none of them.
        Args arguments = {"--port", "3"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        // All rows run inside one test, so each check carries the arguments to show which row it
        // was.
        const std::string shown = testing::PrintToString(row.arguments);
        // An assertion leaves the whole test and not just this turn of the loop, so rows after a
        // refused one are not tried.
        ASSERT_EQ(ParseCliRequest(arguments, true, &r).detail, "") << shown;
        const CModbusGateway::CSettings& g = r.modbus.gateway;
        // The label is read only when a serial line was asked for; otherwise an empty string
        // stands for it.
        EXPECT_EQ(g.RtuLine() ? g.rtuDevice.Label() : "", row.device) << shown;
        EXPECT_EQ(g.rtuLine.baudRate, row.baud) << shown;
        EXPECT_EQ(g.rtuLine.parity, row.parity) << shown;
        EXPECT_EQ(g.rtuLine.stopBits, row.stop) << shown;
        EXPECT_EQ(g.tcp, row.tcp) << shown;
        EXPECT_EQ(g.rtuPort, row.rtuOverTcpPort) << shown;
    }
}

// The usage text is made from the command table: every command is in it, once.
TEST(CliRequest, UsageListsEveryCommand) {
    const std::string usage = CliUsage();
    for (const CCliCommand& command : CCliCommand::All()) {
        // For info this looks for a line that starts with two spaces, the name and one more space.
        // The line start keeps out mentions in other rows' text, and the space after it keeps out
        // longer names that begin the same way.
        const std::string row = "\n  " + std::string(command.name) + " ";
        EXPECT_NE(usage.find(row), std::string::npos) << command.name << "\n" << usage;
        // The first and last match being the same means there is just one. Two failed searches
        // would also be equal, so this proves something only together with the check before it.
        EXPECT_EQ(usage.find(row), usage.rfind(row)) << command.name;
        // Compares addresses, so Find has to return the table's own entry and the loop variable
        // must stay a reference. Two entries with the same id would fail here, as Find can return
        // only one of them.
        EXPECT_EQ(CCliCommand::Find(command.id), &command);
    }
}

}  // namespace
