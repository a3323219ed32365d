// set-address as users run it, against korvane-sim's meters over a
// pseudo-terminal and through its gateway; every change is checked by
// reading the meters back with korvane cat.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/mbus_sim_process.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;

// A free address and a meter gone from its old one take the URI's timeout
// in full: a short one keeps the runs short.
ProcessResult setAddress(const std::string& uri, std::vector<std::string> options) {
  options.insert(options.begin(), {"set-address", uri + "?timeout=500ms"});
  return korvane(std::move(options));
}

// The id of the meter that answers at `addr` (mbus/5, mbus/sec:...), or
// "" when the read fails.
std::string idAt(const std::string& uri, const std::string& addr) {
  // A meter that is not there is waited for a short moment only.
  const ProcessResult r = korvane({"cat", uri + "?timeout=500ms", addr});
  if (r.status != 0) return "";
  const size_t at = r.out.find(R"("id":")");
  return at == std::string::npos ? "?" : r.out.substr(at + 6, 8);
}

TEST(SetAddress, BySecondaryAddressAmongMetersThatShareAPrimaryOne) {
  MBusSim sim({"--meter", "primary=0,id=11111111", "--meter",
               "primary=0,id=22222222,man=SEC,ver=10,med=02"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  const ProcessResult r =
      setAddress(uri, {"--secondary", "22222222.SEC.10.02", "--new-primary", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Checking that primary address 5 is free...\n"
            "Selecting device by secondary address: 22222222.SEC.10.02\n"
            "Device selected (E5 ack received)\n"
            "Setting new primary address to 5...\n"
            "Verifying at new address 5...\n"
            "Success: device now responds at primary address 5\n");
  EXPECT_EQ(idAt(uri, "mbus/5"), "22222222");
  EXPECT_EQ(idAt(uri, "mbus/0"), "11111111");

  // The ID alone selects it whatever its manufacturer, version and medium.
  const ProcessResult byID = setAddress(uri, {"--secondary", "11111111", "--new-primary", "6"});
  ASSERT_EQ(byID.status, 0) << byID.err;
  EXPECT_THAT(byID.err, HasSubstr("Selecting device by secondary address: 11111111.FFFF.FF.FF\n"));
  EXPECT_EQ(idAt(uri, "mbus/6"), "11111111");
  EXPECT_EQ(idAt(uri, "mbus/0"), "");
}

// Another meter is selected (a read by secondary address leaves it so): the
// change by primary address must still reach only the meter at that address.
TEST(SetAddress, ByPrimaryAddressLeavesTheSelectedMeterAlone) {
  MBusSim sim({"--rtu", "--tcp", "0", "--meter", "primary=1,id=11111111", "--meter",
               "primary=2,id=22222222"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  ASSERT_EQ(idAt(uri, "mbus/sec:22222222.FFFF.FF.FF"), "22222222");

  const ProcessResult r = setAddress(uri, {"--primary", "1", "--new-primary", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Checking that primary address 9 is free...\n"
            "Verifying device at primary address 1\n"
            "Device responded (E5 ack)\n"
            "Setting new primary address to 9...\n"
            "Verifying at new address 9...\n"
            "Success: device now responds at primary address 9\n");
  EXPECT_EQ(idAt(uri, "mbus/9"), "11111111");
  EXPECT_EQ(idAt(uri, "mbus/2"), "22222222");
  EXPECT_EQ(idAt(uri, "mbus/1"), "");

  // Through the gateway as well.
  const ProcessResult gateway =
      setAddress("mbus+tcp://" + sim.tcp, {"--primary", "9", "--new-primary", "10"});
  ASSERT_EQ(gateway.status, 0) << gateway.err;
  EXPECT_EQ(idAt(uri, "mbus/10"), "11111111");
  EXPECT_EQ(idAt(uri, "mbus/2"), "22222222");
}

// Two meters at one primary address, or matching one secondary address,
// answer together: no change is made, and the meters keep their addresses.
TEST(SetAddress, RefusesWhenSeveralMetersAnswer) {
  MBusSim sim({"--meter", "primary=0,id=11111111", "--meter", "primary=0,id=11112222"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--primary", "0", "--new-primary", "5"},
       "korvane: set-address: no E5 ack from primary address 0\n"},
      {{"--secondary", "1111FFFF", "--new-primary", "5"},
       "korvane: set-address: no device responded to secondary address 1111FFFF.FFFF.FF.FF\n"},
  };
  for (const auto& [options, message] : cases) {
    const ProcessResult r = setAddress(uri, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(idAt(uri, "mbus/5"), "");
  }
  EXPECT_EQ(idAt(uri, "mbus/sec:11111111.FFFF.FF.FF"), "11111111");
  EXPECT_EQ(idAt(uri, "mbus/sec:11112222.FFFF.FF.FF"), "11112222");
}

// A meter at the new address already: nothing changes unless --force.
TEST(SetAddress, RefusesAnAddressWhereAMeterAnswers) {
  MBusSim sim({"--meter", "primary=1,id=11111111", "--meter", "primary=2,id=22222222"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  const ProcessResult r = setAddress(uri, {"--primary", "1", "--new-primary", "2"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "Checking that primary address 2 is free...\n"
            "korvane: set-address: address 2 is taken: a meter answered there; choose a free "
            "address (korvane scan lists them) or pass --force\n");
  EXPECT_EQ(idAt(uri, "mbus/1"), "11111111");
  EXPECT_EQ(idAt(uri, "mbus/2"), "22222222");

  // Forced, the two now answer over each other, and set-address says so.
  const ProcessResult forced = setAddress(uri, {"--primary", "1", "--new-primary", "2", "--force"});
  EXPECT_EQ(forced.status, 1) << forced.err;
  EXPECT_THAT(forced.err, HasSubstr("more than one device now answers at primary address 2"));
}

// A meter that acknowledges the change and keeps its address is no success.
TEST(SetAddress, AMeterThatKeepsItsAddressIsAnError) {
  MBusSim sim({"--meter", "primary=1,id=11111111,readdress=ignore"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  const ProcessResult r = setAddress(uri, {"--primary", "1", "--new-primary", "7"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvane: set-address: the meter did not take address 7: it still "
                               "answers at 1; it may not allow re-addressing over the bus (see "
                               "its manual)\n"));
  EXPECT_EQ(idAt(uri, "mbus/1"), "11111111");
}

TEST(SetAddress, WrongCallsExitWithStatus2) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--primary", "3", "--new-primary", "5"}, "URI required"},
      {{"mbus+rtu:///dev/null", "--primary", "3"}, "--new-primary must be 1-250"},
      {{"mbus+rtu:///dev/null", "--new-primary", "5"},
       "either --secondary or --primary is required to select the device"},
      {{"mbus+rtu:///dev/null", "--primary", "251", "--new-primary", "5"},
       "--primary must be 0-250"},
      {{"mbus+rtu:///dev/null", "--secondary", "1.2", "--new-primary", "5"},
       "invalid secondary address: expected ID or ID.MFR.VER.MED (got \"1.2\")"},
      {{"mbus+rtu:///dev/null", "--secondary", "1234567A", "--new-primary", "5"},
       "parse secondary: invalid BCD digit in \"1234567A\""},
  };
  for (auto [args, message] : cases) {
    args.insert(args.begin(), "set-address");
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_THAT(r.err, HasSubstr("korvane: set-address: " + message +
                                 "\nRun 'korvane help set-address' for usage.\n"));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace korvane::test
