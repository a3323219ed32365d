/*
 * Checks how a device URI becomes a protocol client: the text is parsed first, then its scheme is
 * looked up in a table of client makers. Most tests pass a table with a single fake client, so a
 * failure can be pinned to the parser or to the lookup. The real table is checked against the
 * schemes the protocol layer declares.
 */
#include "cmd/factory.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "proto/uri_schemes.hpp"

namespace korvane::cmd {
namespace {

// Each call succeeds without doing anything; the tests only need a type they can recognise.
struct FakeClient : proto::Client {
  Result<> Close() override { return {}; }
  Result<> Open(const Context&, const proto::DeviceURI&) override { return {}; }
  Result<std::vector<proto::Value>> Read(const Context&,
                                         std::span<const proto::ReadSpec>) override {
    return std::vector<proto::Value>{};
  }
  Result<> Write(const Context&, const proto::ReadSpec&, std::string_view) override { return {}; }
};

// The client of `text`, parsed as the commands do.
Result<std::unique_ptr<proto::Client>> clientOf(std::string_view text,
                                                std::span<const ClientScheme> schemes) {
  // TRY returns a parser error before the scheme table is consulted.
  return newClient(TRY(parseDeviceURI(text)), schemes);
}

const ClientScheme fakeSchemes[] = {
    {"modbus+tcp", [] { return std::make_unique<FakeClient>(); }},
};

TEST(Factory, SchemeMatchingIgnoresCase) {
  for (std::string uri : {"modbus+tcp://10.0.0.1:502", "MODBUS+TCP://10.0.0.1:502"}) {
    auto client = clientOf(uri, fakeSchemes);
    ASSERT_TRUE(client) << uri << ": " << client.error().message();
    // The cast proves that the client came from the table passed in, not from the real one.
    EXPECT_NE(dynamic_cast<FakeClient*>(client->get()), nullptr);
  }
}

TEST(Factory, URIsThatDoNotParseAreUsageErrors) {
  // Three ways to fail in the parser: no scheme, a scheme that is not declared, and a misspelt
  // parameter.
  for (const std::string uri : {"/dev/ttyUSB0", "modbus://10.0.0.1", "modbus+tcp://h?unti=1"}) {
    auto client = clientOf(uri, clientSchemes());
    ASSERT_FALSE(client) << uri;
    EXPECT_EQ(client.error().message(), proto::DeviceURI::ParseGiven(uri).error().message());
    EXPECT_TRUE(isUsageError(client.error()));
  }
}

TEST(Factory, ASchemeWithoutAClientIsAUsageError) {
  // This URI parses, so the error must come from the lookup: the fake table holds modbus+tcp only.
  auto client = clientOf("mbus+tcp://gw:10001", fakeSchemes);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "unsupported scheme: mbus+tcp");
  EXPECT_TRUE(isUsageError(client.error()));
}

TEST(Factory, EveryDeclaredSchemeHasAClient) {
  // Equal sizes catch an extra client entry, which the loop over the declared schemes would not
  // notice.
  ASSERT_EQ(clientSchemes().size(), proto::uriSchemes().size());
  for (const proto::URIScheme& declared : proto::uriSchemes()) {
    const proto::DeviceURI uri = proto::DeviceURI::Parse(declared.example).value();
    auto client = newClient(uri);
    EXPECT_TRUE(client) << declared.name;
  }
}

TEST(Factory, UnparsableURIIsAUsageErrorWithTheParserReason) {
  const std::string uri = "modbus+tcp://[::1";
  // Parsed separately to get the reason, so the test does not fix the URL parser's wording.
  auto parsed = parseUrl(uri);
  ASSERT_FALSE(parsed);
  auto client = clientOf(uri, fakeSchemes);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "invalid URI \"modbus+tcp://[::1\": " + parsed.error().message());
  EXPECT_TRUE(isUsageError(client.error()));
}

}  // namespace
}  // namespace korvane::cmd
