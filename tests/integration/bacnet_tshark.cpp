// Our BACnet/IP datagrams as Wireshark's independent dissector reads them:
// the requests we encode must say what we meant, and the answers we decode
// must mean to tshark what they mean to us. Nothing may be malformed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "integration/support/tshark.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/cov.hpp"
#include "proto/bacnet/npdu.hpp"
#include "proto/bacnet/rpm.hpp"
#include "proto/bacnet/write_value.hpp"
#include "proto/objectref.hpp"
#include "unit/proto/bacnet/hex.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// One frame of the capture with what tshark must show for it. The test compares the entries in
// `fields` as exact text and ignores columns that a packet does not list. An entry with an empty
// value is still a check: tshark must print nothing for that field. `detail` may hold several
// lines separated by "\n", and `name` only labels failures.
struct Packet {
  std::string name;
  std::vector<uint8_t> datagram;
  // tshark field → the value we encoded or decoded.
  std::map<std::string, std::string> fields;
  // Lines of tshark's detailed view that must appear for this frame.
  std::string detail;
  bool apdu = true;  // false for the link layer's own messages
};

// Wraps an APDU in an NPDU and then in an Original-Unicast BVLC header, the order in which tshark
// peels them off. Passing true for `expectingReply` is what makes the requests below expect a
// bacnet.control of 0x04, while the unicast Who-Is, which passes false, expects 0x00.
std::vector<uint8_t> unicast(bool expectingReply, const std::vector<uint8_t>& apdu) {
  return encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(expectingReply, apdu));
}

// Undoes the framing so that our decoders see the bare APDU. It returns a value, so it cannot use
// ASSERT, which needs a void function. A frame that fails to decode records a failure and yields
// an empty vector, and the caller carries on with that.
std::vector<uint8_t> apduOf(const std::vector<uint8_t>& datagram) {
  auto apdu = decodeFrame(datagram);
  EXPECT_TRUE(apdu) << apdu.error().message();
  // The bytes are copied into a vector of their own, so callers may move the datagram into a
  // Packet afterwards.
  return apdu ? std::vector<uint8_t>(apdu->begin(), apdu->end()) : std::vector<uint8_t>{};
}

// Widens the argument to uint64_t, so a uint8_t such as invoke ID 7 becomes "7", the decimal text
// that tshark's columns are compared with. A negative number would wrap to a huge one, so array
// indexes, where a negative means none, are formatted separately.
std::string str(uint64_t v) {
  return std::to_string(v);
}

// Encodes the request and lists the same arguments as the expected fields, so a number lost or cut
// short in the encoder shows up as a mismatch. A negative `arrayIndex` asks for the property
// without an index.
Packet readPropertyRequest(uint8_t invokeID, uint16_t type, uint32_t instance, uint32_t property,
                           int64_t arrayIndex) {
  Packet p{fmt::format("ReadProperty {}", invokeID),
           unicast(true, encodeReadProperty(invokeID, type, instance, property, arrayIndex)),
           {{"bacnet.control", "0x04"},
            {"bacapp.type", "0"},
            {"bacapp.invoke_id", str(invokeID)},
            {"bacapp.confirmed_service", "12"},
            {"bacapp.objectType", str(type)},
            {"bacapp.instance_number", str(instance)},
            {"bacapp.property_identifier", str(property)}},
           ""};
  // Index 0 is a real index, so the test is >= 0 and not > 0. With -1 the detail stays empty and
  // no index line is looked for; with 300 the frame must show "property Array Index (Unsigned)
  // 300".
  if (arrayIndex >= 0) p.detail = fmt::format("property Array Index (Unsigned) {}", arrayIndex);
  return p;
}

// A WriteProperty of `text` to `object` as `set` encodes it.
Packet writePropertyRequest(uint8_t invokeID, const char* object, const char* text,
                            std::optional<uint8_t> priority, std::string detail) {
  // The expected type, instance and property are taken from this parsed reference, so those fields
  // check the encoding and not the parsing of `object`. The value is checked through `detail`,
  // which the caller writes out by hand.
  const ObjectRef ref = ParseObjectRef(object).value();
  std::vector<uint8_t> value;
  // The reference takes part in choosing the value's type: "active" on bo2 must reach tshark as an
  // enum index of 1, while "4" on msv3.pv must arrive as an unsigned number.
  appendAppValue(value, writeValueFor(ref, text).value());
  Packet p{fmt::format("WriteProperty {}={}", object, text),
           unicast(true, encodeWriteProperty(invokeID, {ref.type, ref.instance}, ref.property,
                                             ref.arrayIndex, value, priority)),
           {{"bacnet.control", "0x04"},
            {"bacapp.type", "0"},
            {"bacapp.invoke_id", str(invokeID)},
            {"bacapp.confirmed_service", "15"},
            {"bacapp.objectType", str(ref.type)},
            {"bacapp.instance_number", str(ref.instance)},
            {"bacapp.property_identifier", str(ref.property)}},
           std::move(detail)};
  // The leading newline makes the priority a separate line to look for. "Present Value (real):
  // 21.5" with priority 8 becomes two lines, which need not be neighbours in tshark's output.
  // Without a priority nothing is added, and its absence is not checked.
  if (priority) p.detail += fmt::format("\nPriority: (Unsigned) {}", *priority);
  return p;
}

// Takes the expected fields from our own decoder, so a frame passes when both decoders agree on
// it. `snet` is the source network number tshark should report, and it is empty for a device that
// is not behind a router.
Packet iAm(std::string name, std::vector<uint8_t> datagram, std::string snet) {
  auto info = decodeIAm(apduOf(datagram));
  // The result has two layers: the outer one fails when decoding fails, and the inner one may be
  // empty even though decoding succeeded. Both must be filled before `**info` may be read.
  EXPECT_TRUE(info && info->has_value()) << name;
  // EXPECT does not stop the function, so a default IAmInfo stands in after a failure and the
  // packet keeps its place in the table.
  IAmInfo i = info && info->has_value() ? **info : IAmInfo{};
  // `name` and `datagram` are moved from here on, so the decoding and the failure message above
  // must come first. The spelling "ADPU" is matched literally against tshark's output and must
  // stay as it is.
  Packet p{std::move(name),
           std::move(datagram),
           {{"bacapp.type", "1"},
            {"bacapp.unconfirmed_service", "0"},
            {"bacapp.objectType", str(i.device.Type)},
            {"bacapp.instance_number", str(i.device.Instance)},
            {"bacapp.vendor_identifier", str(i.vendorID)},
            {"bacnet.snet", std::move(snet)}},
           fmt::format("Maximum ADPU Length Accepted: (Unsigned) {}", i.maxAPDU)};
  return p;
}

// The ReadProperty-ACK fields as our decoder reads them; `value` is the
// tshark field that should show the decoded value.
Packet complexAck(std::string name, const char* apduHex, const std::string& valueField) {
  // The APDU is given as bytes rather than built by our encoder, so the answer is independent of
  // our own encoding. Only the NPDU and BVLC headers around it are ours.
  auto datagram = unicast(false, hex(apduHex));
  auto ack = decodeReadPropertyACK(apduOf(datagram));
  EXPECT_TRUE(ack) << name << ": " << ack.error().message();
  ReadPropertyAck a = ack ? *ack : ReadPropertyAck{};
  EXPECT_EQ(a.values.size(), 1u) << name;
  // tshark prints a field that occurs twice in one frame as a comma-separated list. When the value
  // is itself an object identifier, its type and instance therefore follow those of the object
  // that was read: element 2,53 of device 8,1234 gives "8,2" and "1234,53".
  std::string objectTypes = str(a.object.Type), instances = str(a.object.Instance), value;
  if (!a.values.empty()) {
    if (auto* id = std::get_if<ObjectID>(&a.values[0])) {
      objectTypes += "," + str(id->Type);
      instances += "," + str(id->Instance);
    } else if (auto* real = std::get_if<float>(&a.values[0])) {
      // A real has to be written the way tshark writes it, since the columns are compared as text.
      // For other value types `value` stays empty, so a `valueField` should be named only when a
      // real is expected.
      value = formatG(*real);
    }
  }
  Packet p{
      std::move(name),
      std::move(datagram),
      {{"bacapp.type", "3"},
       {"bacapp.confirmed_service", "12"},
       {"bacapp.objectType", objectTypes},
       {"bacapp.instance_number", instances},
       {"bacapp.property_identifier", str(a.property)}},
      a.arrayIndex >= 0 ? fmt::format("property Array Index (Unsigned) {}", a.arrayIndex) : ""};
  // Without this check an empty `valueField` would add an entry with an empty name, and that name
  // would be passed to tshark as a field.
  if (!valueField.empty()) p.fields[valueField] = value;
  return p;
}

// Several properties of several objects, one with array indexes.
Packet readPropertyMultipleRequest() {
  // The first object asks for property 76 twice with different indexes, and 300 does not fit in
  // one byte. The second object's references carry no index.
  const ReadAccessSpec specs[] = {{{8, 1234}, {{propObjectList, 1}, {propObjectList, 300}}},
                                  {{2, 53}, {{propObjectName}, {propPresentValue}, {propUnits}}}};
  // The lists follow the order in the request. Property 76 appears once per reference, not once
  // per object, so five references give five numbers against two object types.
  return Packet{"ReadPropertyMultiple",
                unicast(true, encodeReadPropertyMultiple(3, specs)),
                {{"bacnet.control", "0x04"},
                 {"bacapp.type", "0"},
                 {"bacapp.invoke_id", "3"},
                 {"bacapp.confirmed_service", "14"},
                 {"bacapp.objectType", "8,2"},
                 {"bacapp.instance_number", "1234,53"},
                 {"bacapp.property_identifier", "76,76,77,85,117"}},
                "property Array Index (Unsigned) 300"};
}

// The ReadPropertyMultiple-ACK fields as our decoder reads them.
Packet readPropertyMultipleAck(const char* apduHex) {
  auto datagram = unicast(false, hex(apduHex));
  auto results = decodeReadPropertyMultipleACK(apduOf(datagram));
  EXPECT_TRUE(results) << results.error().message();
  // These collect one entry per occurrence, in frame order, to match tshark's comma-separated
  // columns.
  std::vector<std::string> types, instances, properties, classes, codes;
  // A failed decode loops over an empty vector, so the fields come out empty and the function
  // still returns a packet.
  for (const ReadAccessResult& r : results ? *results : std::vector<ReadAccessResult>{}) {
    types.push_back(str(r.object.Type));
    instances.push_back(str(r.object.Instance));
    for (const PropertyResult& p : r.properties) {
      properties.push_back(str(p.ref.property));
      // Only a property that failed adds a class and a code, so those lists can be shorter than
      // `properties`. In the answer below the instances read "33,50,35", but the class is a single
      // "1" and the code a single "31", both from object 50.
      if (p.error) {
        classes.push_back(str(p.error->Class));
        codes.push_back(str(p.error->Code));
      }
    }
  }
  const auto joined = [](const std::vector<std::string>& v) {
    return fmt::format("{}", fmt::join(v, ","));
  };
  return Packet{"ReadPropertyMultiple-ACK",
                std::move(datagram),
                {{"bacapp.type", "3"},
                 {"bacapp.confirmed_service", "14"},
                 {"bacapp.objectType", joined(types)},
                 {"bacapp.instance_number", joined(instances)},
                 {"bacapp.property_identifier", joined(properties)},
                 {"bacapp.error_class", joined(classes)},
                 {"bacapp.error_code", joined(codes)}},
                ""};
}

// The service is taken from the decoded error too, so tshark must agree on which request failed as
// well as on class and code. The frame below gives service 12, class 2 and code 32.
Packet errorPdu(const char* apduHex) {
  auto datagram = unicast(false, hex(apduHex));
  auto err = decodeError(apduOf(datagram));
  EXPECT_TRUE(err) << err.error().message();
  BACnetError e = err ? *err : BACnetError{};
  return Packet{"Error",
                std::move(datagram),
                {{"bacapp.type", "5"},
                 {"bacapp.confirmed_service", str(e.Service)},
                 {"bacapp.error_class", str(e.Class)},
                 {"bacapp.error_code", str(e.Code)}},
                ""};
}

// One decoder, `rejectReason`, serves both PDU types, so the caller supplies what differs: the
// type number and the tshark field that holds the reason. The Reject below expects 9 and the Abort
// 4.
Packet rejectOrAbort(std::string name, const char* apduHex, const std::string& type,
                     const std::string& reasonField) {
  auto datagram = unicast(false, hex(apduHex));
  uint8_t reason = rejectReason(apduOf(datagram));
  return Packet{std::move(name),
                std::move(datagram),
                {{"bacapp.type", type}, {reasonField, str(reason)}},
                ""};
}

// An empty `lifetime` encodes a cancellation. `detail` is appended directly to the process ID
// line, so it must be empty or begin with "\n". A lifetime of 300 seconds is expected as
// "0.05.00", tshark's hh.mm.ss form.
Packet subscribeCOV(uint8_t invokeID, std::optional<uint32_t> lifetime, const std::string& detail) {
  return Packet{fmt::format("SubscribeCOV {}", lifetime ? "for a lifetime" : "cancelled"),
                unicast(true, encodeSubscribeCOV(invokeID, 18, {0, 10}, lifetime)),
                {{"bacnet.control", "0x04"},
                 {"bacapp.type", "0"},
                 {"bacapp.invoke_id", str(invokeID)},
                 {"bacapp.confirmed_service", "5"},
                 {"bacapp.objectType", "0"},
                 {"bacapp.instance_number", "10"}},
                "subscriber Process Id: (Unsigned) 18" + detail};
}

// The notification's fields as our decoder reads them.
Packet covNotification(const char* apduHex) {
  auto datagram = unicast(false, hex(apduHex));
  auto n = decodeCOVNotification(apduOf(datagram));
  // The message tells the two failures apart: bytes that could not be decoded carry the decoder's
  // error, while a well-formed APDU of another kind is "not a notification".
  EXPECT_TRUE(n && n->has_value()) << (n ? "not a notification" : n.error().message());
  const COVNotification got = n && n->has_value() ? **n : COVNotification{};
  std::vector<std::string> properties;
  for (const COVValue& v : got.values) properties.push_back(str(v.ref.property));
  // Points into `got`, which outlives its use below. It is null when there are no properties or
  // when the first value is not a real, and tshark is then expected to show no real present value.
  const float* real = got.values.empty() ? nullptr : std::get_if<float>(&got.values[0].values[0]);
  // The notification names the device before the monitored object, and tshark's lists keep that
  // order: device 8,4 and object 0,10 give types "8,0" and instances "4,10".
  return Packet{
      "UnconfirmedCOVNotification",
      std::move(datagram),
      {{"bacapp.type", "1"},
       {"bacapp.unconfirmed_service", "2"},
       {"bacapp.processId", str(got.processID)},
       {"bacapp.objectType", fmt::format("{},{}", got.device.Type, got.object.Type)},
       {"bacapp.instance_number", fmt::format("{},{}", got.device.Instance, got.object.Instance)},
       {"bacapp.property_identifier", fmt::format("{}", fmt::join(properties, ","))},
       {"bacapp.present_value.real", real ? formatG(*real) : ""}},
      "status-flags: (Bit String)"};
}

// Puts all the packets into one capture and reads it back in two ways: as columns of fields and as
// the detailed text. Both results are matched to the packets by position, so the table's order is
// the frame order.
TEST(BacnetTshark, DissectorReadsWhatWeEncodeAndDecode) {
  if (!::korvane::test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
  // The numbers sit near the limits of their encodings: invoke ID 255 is the largest a byte holds,
  // instance 4194302 is one below the 22-bit maximum, and 70000 and 300 need more than two bytes
  // and one byte. In bacnet.control, 0x20 marks a destination network and 0x04 an expected reply,
  // so a routed request shows 0x24.
  std::vector<Packet> packets{
      {"Who-Is 1234",
       unicast(false, encodeWhoIs(1234)),
       {{"bvlc.function", "0x0a"},
        {"bacnet.control", "0x00"},
        {"bacapp.type", "1"},
        {"bacapp.unconfirmed_service", "8"},
        {"bacapp.who_is.low_limit", "1234"},
        {"bacapp.who_is.high_limit", "1234"}},
       ""},
      readPropertyRequest(1, 2, 53, 85, -1),
      readPropertyRequest(255, 8, 4194302, 76, 0),
      readPropertyRequest(7, 0, 70000, 117, 300),
      iAm("I-Am", unicast(false, hex("10 00 c4 02 00 04 d2 22 05 c4 91 03 21 0f")), ""),
      iAm("forwarded I-Am from behind a router",
          encodeBVLC(bvlcForwardedNPDU,
                     hex("c0 a8 01 02 ba c0 01 08 00 05 01 07 10 00 c4 02 3f ff fe 21 80 91 00 "
                         "22 01 04")),
          "5"),
      {"ReadProperty to a device behind a router",
       encodeBVLC(bvlcOriginalUnicastNPDU,
                  encodeNPDU(true, encodeReadProperty(9, 2, 1, 85, -1), NetAddress{5, {3}})),
       {{"bacnet.control", "0x24"},
        {"bacnet.dnet", "5"},
        {"bacnet.dlen", "1"},
        {"bacnet.dadr_mstp", "3"},
        {"bacnet.hopc", "255"},
        {"bacapp.confirmed_service", "12"}},
       ""},
      {"Who-Is to every network",
       encodeBVLC(bvlcOriginalUnicastNPDU,
                  encodeNPDU(false, encodeWhoIs(1236), NetAddress{globalNetwork, {}})),
       {{"bacnet.control", "0x20"},
        {"bacnet.dnet", "65535"},
        {"bacnet.dlen", "0"},
        {"bacapp.who_is.low_limit", "1236"}},
       ""},
      {"Register-Foreign-Device",
       encodeRegisterForeignDevice(60),
       {{"bvlc.function", "0x05"}, {"bvlc.reg_ttl", "60"}},
       "",
       false},
      {"BVLC-Result NAK",
       hex("81 00 00 06 00 30"),
       {{"bvlc.function", "0x00"}, {"bvlc.result", "0x0030"}},
       "",
       false},
      {"Distribute-Broadcast-To-Network of a Who-Is",
       encodeBVLC(bvlcDistributeBroadcastToNetwork,
                  encodeNPDU(false, encodeWhoIsAll(), NetAddress{globalNetwork, {}})),
       {{"bvlc.function", "0x09"}, {"bacnet.dnet", "65535"}, {"bacapp.unconfirmed_service", "8"}},
       ""},
      complexAck("Complex-ACK real", "30 01 0c 0c 00 80 00 35 19 55 3e 44 41 a4 00 00 3f",
                 "bacapp.present_value.real"),
      complexAck("Complex-ACK object-list element",
                 "30 02 0c 0c 02 00 04 d2 19 4c 29 03 3e c4 00 80 00 35 3f", ""),
      readPropertyMultipleRequest(),
      writePropertyRequest(3, "ao1", "21.5", 8, "Present Value (real): 21.5"),
      writePropertyRequest(4, "ao1", "null", 8, "Present Value (null)"),
      writePropertyRequest(5, "bo2", "active", std::nullopt, "Present Value (enum index): 1"),
      writePropertyRequest(6, "msv3.pv", "4", 16, "Present Value (uint): 4"),
      writePropertyRequest(7, "av1.name", "Zone 1", std::nullopt, "Zone 1"),
      writePropertyRequest(8, "ao1.priority-array[8]", "null", std::nullopt,
                           "property Array Index (Unsigned) 8"),
      {"Simple-ACK of WriteProperty",
       unicast(false, hex("20 03 0f")),
       {{"bacapp.type", "2"}, {"bacapp.invoke_id", "3"}, {"bacapp.confirmed_service", "15"}},
       ""},
      // The standard's worked example: analog input 50 does not exist.
      readPropertyMultipleAck("30 02 0e 0c 00 00 00 21 1e 29 55 4e 44 42 29 33 33 4f 1f"
                              " 0c 00 00 00 32 1e 29 55 5e 91 01 91 1f 5f 1f"
                              " 0c 00 00 00 23 1e 29 55 4e 44 43 d9 d9 9a 4f 1f"),
      errorPdu("50 03 0c 91 02 91 20"),
      rejectOrAbort("Reject", "60 04 09", "6", "bacapp.reject_reason"),
      rejectOrAbort("Abort", "70 05 04", "7", "bacapp.abort_reason"),
      subscribeCOV(10, 300,
                   "\nissue Confirmed Notifications: FALSE\nlife time (hh.mm.ss): 0.05.00"),
      subscribeCOV(11, std::nullopt, ""),
      {"Simple-ACK of SubscribeCOV",
       unicast(false, hex("20 0a 05")),
       {{"bacapp.type", "2"}, {"bacapp.invoke_id", "10"}, {"bacapp.confirmed_service", "5"}},
       ""},
      covNotification("10 02 09 12 1c 02000004 2c 0000000a 39 00"
                      " 4e 09 55 2e 44 42820000 2f 09 6f 2e 82 0400 2f 4f"),
  };
  std::vector<std::vector<uint8_t>> datagrams;
  for (const Packet& p : packets) datagrams.push_back(p.datagram);
  const ::korvane::test::Capture capture(datagrams);

  // The union of the fields named by the packets, in order of first appearance. That order becomes
  // the column order, so column f of a row belongs to fieldNames[f].
  std::vector<std::string> fieldNames;
  for (const Packet& p : packets) {
    for (const auto& [name, value] : p.fields) {
      if (std::find(fieldNames.begin(), fieldNames.end(), name) == fieldNames.end()) {
        fieldNames.push_back(name);
      }
    }
  }
  const auto rows = capture.fields(fieldNames);
  // ASSERT and not EXPECT: the loop indexes `rows` by packet number, so a missing or extra frame
  // must end the test here.
  ASSERT_EQ(rows.size(), packets.size());
  for (size_t i = 0; i < packets.size(); i++) {
    const std::vector<std::string>& cols = rows[i];
    ASSERT_EQ(cols.size(), fieldNames.size()) << packets[i].name;
    for (size_t f = 0; f < fieldNames.size(); f++) {
      // A column exists for every packet once any packet names it. A Who-Is, for example, also
      // gets an invoke ID column, which is skipped because its entry does not list one.
      auto want = packets[i].fields.find(fieldNames[f]);
      if (want != packets[i].fields.end()) {
        EXPECT_EQ(cols[f], want->second) << packets[i].name << ": " << fieldNames[f];
      }
    }
  }

  const std::vector<std::string> frames = capture.details();
  ASSERT_EQ(frames.size(), packets.size());
  for (size_t i = 0; i < packets.size(); i++) {
    // Checked for every frame, including those whose listed fields all match, because tshark can
    // read the leading fields and still find the rest malformed.
    EXPECT_EQ(frames[i].find("Malformed"), std::string::npos)
        << packets[i].name << ": " << frames[i];
    // Shows that the dissector got as far as the application layer. Register-Foreign-Device and
    // BVLC-Result end at the link layer, so they are exempt.
    if (packets[i].apdu) {
      EXPECT_NE(frames[i].find("Building Automation and Control Network APDU"), std::string::npos)
          << packets[i].name;
    }
    // Each line of the detail must appear.
    for (const std::string& line : ::korvane::test::split(packets[i].detail, "\n")) {
      // A plain substring search, so neither indentation nor the order of the lines matters. An
      // empty detail passes, since an empty string is found in any text.
      EXPECT_NE(frames[i].find(line), std::string::npos) << packets[i].name << ": " << frames[i];
    }
  }
}

}  // namespace
}  // namespace korvane::bacnet
