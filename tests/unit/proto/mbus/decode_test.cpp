#include "proto/mbus/decode.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "frames.hpp"

namespace korvane::mbus {
namespace {

using test::answerWith;
using test::compactJSON;
using test::corpusFrame;
using test::ExactBytes;
using test::longFrame;

DecodedFrame decodeOK(const std::vector<uint8_t>& bytes) {
  const ExactBytes frame(bytes);
  auto decoded = DecodeFrame(frame);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  if (!decoded || !*decoded) {
    ADD_FAILURE() << "no decoded frame";
    return {};
  }
  return std::move(**decoded);
}

// The JSON of record `index` of a corpus frame.
std::string corpusRecord(const std::string& file, size_t index) {
  const DecodedFrame f = decodeOK(corpusFrame(file));
  if (index >= f.Records.size()) return "no record " + std::to_string(index);
  return compactJSON(f.Records[index]);
}

TEST(DecodeFrame, RejectsMalformedFrames) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{0x68, 0x03, 0x03, 0x68, 0x16}, "frame too short (5 bytes)"},
      {{0x68, 0x05, 0x06, 0x68, 0x08, 0x05, 0x72, 0x00, 0x00, 0x00, 0x16},
       "frame length bytes mismatch"},
      {{0x68, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x17}, "invalid long-frame markers"},
      {{0x10, 0x03, 0x03, 0x68, 0x08, 0x05, 0x72, 0x7F, 0x16}, "invalid long-frame markers"},
      {{0x68, 0x03, 0x03, 0x10, 0x08, 0x05, 0x72, 0x7F, 0x16}, "invalid long-frame markers"},
      {{0x68, 0x05, 0x05, 0x68, 0x08, 0x05, 0x72, 0x16},
       "frame length field inconsistent (L=5, total=8)"},
      {test::parseHex("68 00 00 68 08 16"),  // unsupported/invalid_length.hex
       "payload too short (0 bytes, need at least 3 for C+A+CI)"},
      {corpusFrame("errors/too_short_header.hex"),
       "variable frame header too short (5 bytes, need 12)"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    const ExactBytes frame(bytes);
    auto decoded = DecodeFrame(frame);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), message);
  }
}

TEST(DecodeFrame, OtherCIFieldsAreNotInterpreted) {
  for (const auto& bytes :
       {longFrame(test::kHeader, 0x78), corpusFrame("errors/application_busy.hex"),
        corpusFrame("meters/manual_frame2.hex")}) {
    const ExactBytes frame(bytes);
    auto decoded = DecodeFrame(frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_FALSE(decoded->has_value());
  }
}

TEST(DecodeFrame, HeaderAndRecordsAsJSON) {
  const DecodedFrame f = decodeOK(answerWith({0x04, 0x13, 0x39, 0x30, 0x00, 0x00}));
  EXPECT_EQ(compactJSON(f),
            R"({"primary_addr":5,"id":"12345678","manufacturer":"ABC","version":1,)"
            R"("medium":"water","access_no":5,"status":0,"records":[)"
            R"({"data_function":"instantaneous","quantity":"volume","unit":"m3","value":12.345,)"
            R"("storage_no":0,"tariff":0,"dif":"04","vif":"13"}]})");
  EXPECT_EQ(f.text(),
            "{5 12345678 ABC 1 water 5 0 [{instantaneous volume m3 12.345   0 0 04 [] 13 []}]}");

  // Without records "records" is null; unknown media print as their code;
  // manufacturer letters outside A-Z are kept as they come.
  std::vector<uint8_t> header = test::kHeader;
  header[0] = 0x7A;  // not BCD
  header[4] = 0x00;
  header[5] = 0x00;
  header[7] = 0x20;
  EXPECT_EQ(compactJSON(decodeOK(longFrame(header))),
            R"({"primary_addr":5,"id":"1234567A","manufacturer":"@@@","version":1,)"
            R"("medium":"0x20","access_no":5,"status":0,"records":null})");
}

TEST(DecodeFrame, RecordForms) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      // Integer value scaled by the VIF; 1000 x 0.001 prints as 1.
      {{0x03, 0x13, 0xE8, 0x03, 0x00},
       R"([{"data_function":"instantaneous","quantity":"volume","unit":"m3","value":1,)"
       R"("storage_no":0,"tariff":0,"dif":"03","vif":"13"}])"},
      // Decimal scaling gives the meter's reading, not 123.49000000000001.
      {{0x04, 0x01, 0x3D, 0x30, 0x00, 0x00},
       R"([{"data_function":"instantaneous","quantity":"energy","unit":"Wh","value":123.49,)"
       R"("storage_no":0,"tariff":0,"dif":"04","vif":"01"}])"},
      // Multiplier exactly 1 keeps an integer; a 0xFD extension is listed in "vife".
      {{0x01, 0xFD, 0x08, 0x05},
       R"([{"data_function":"instantaneous","quantity":"access_number","value":5,)"
       R"("storage_no":0,"tariff":0,"dif":"01","vif":"FD","vife":["08"]}])"},
      // Bad BCD: error text and null value; the next record is still decoded.
      {{0x0B, 0x3B, 0xA0, 0x00, 0x00, 0x09, 0x3B, 0x12},
       R"([{"data_function":"instantaneous","quantity":"volume_flow","unit":"m3/h","value":null,)"
       R"("error":"0xA00000: non-decimal BCD nibble in byte 0xA0","storage_no":0,"tariff":0,)"
       R"("dif":"0B","vif":"3B"},{"data_function":"instantaneous","quantity":"volume_flow",)"
       R"("unit":"m3/h","value":0.012,"storage_no":0,"tariff":0,"dif":"09","vif":"3B"}])"},
      // A real is a double even with multiplier 1; a non-finite one is an error.
      {{0x05, 0x5B, 0x00, 0x00, 0xA4, 0x41, 0x05, 0x5B, 0xFF, 0xFF, 0xFF, 0x7F},
       R"([{"data_function":"instantaneous","quantity":"flow_temperature","unit":"°C",)"
       R"("value":20.5,"storage_no":0,"tariff":0,"dif":"05","vif":"5B"},)"
       R"({"data_function":"instantaneous","quantity":"flow_temperature","unit":"°C",)"
       R"("value":null,"error":"0xFFFFFF7F: non-finite float32: 7FFFFFFF","storage_no":0,)"
       R"("tariff":0,"dif":"05","vif":"5B"}])"},
      // Storage bit, DIFE storage and tariff, functions, further VIFEs kept as hex.
      {{0x44, 0x13, 0x01, 0x00, 0x00, 0x00, 0x94, 0x10, 0x93, 0x3C, 0x02,
        0x00, 0x00, 0x00, 0xA4, 0x01, 0x13, 0x03, 0x00, 0x00, 0x00},
       R"([{"data_function":"instantaneous","quantity":"volume","unit":"m3","value":0.001,)"
       R"("storage_no":1,"tariff":0,"dif":"44","vif":"13"},)"
       R"({"data_function":"maximum","quantity":"volume","unit":"m3","value":0.002,)"
       R"("storage_no":0,"tariff":1,"dif":"94","dife":["10"],"vif":"93","vife":["3C"]},)"
       R"({"data_function":"minimum","quantity":"volume","unit":"m3","value":0.003,)"
       R"("storage_no":2,"tariff":0,"dif":"A4","dife":["01"],"vif":"13"}])"},
      // Unknown codes name themselves in "vif_raw"; no data gives null without error.
      {{0x01, 0x7B, 0x05, 0x30, 0xFD, 0xAA, 0x01, 0x00, 0xFB, 0x02},
       R"([{"data_function":"instantaneous","quantity":"unknown","value":5,"vif_raw":"0x7B",)"
       R"("storage_no":0,"tariff":0,"dif":"01","vif":"7B"},)"
       R"({"data_function":"error_value","quantity":"unknown","value":null,)"
       R"("vif_raw":"0xFD/0x2A","storage_no":0,"tariff":0,"dif":"30","vif":"FD","vife":["AA","01"]},)"
       R"({"data_function":"instantaneous","quantity":"unknown","value":null,)"
       R"("vif_raw":"0xFB/0x02","storage_no":0,"tariff":0,"dif":"00","vif":"FB","vife":["02"]}])"},
      // 0xFF is manufacturer specific, not unknown.
      {{0x01, 0xFF, 0x81, 0x02, 0x07},
       R"([{"data_function":"instantaneous","quantity":"manufacturer_specific","value":7,)"
       R"("storage_no":0,"tariff":0,"dif":"01","vif":"FF","vife":["81","02"]}])"},
      // Dates by the VIF's kind.
      {{0x02, 0x6C, 0x3F, 0x2C, 0x04, 0x6D, 0x1E, 0x0B, 0x7F, 0x2C},
       R"([{"data_function":"instantaneous","quantity":"time_point","unit":"date",)"
       R"("value":"2017-12-31","storage_no":0,"tariff":0,"dif":"02","vif":"6C"},)"
       R"({"data_function":"instantaneous","quantity":"time_point","unit":"datetime",)"
       R"("value":"2019-12-31T11:30","storage_no":0,"tariff":0,"dif":"04","vif":"6D"}])"},
      // Multiplicative correction VIFEs: x10^(n-6) and x1000, on top of the VIF's scale.
      {{0x02, 0x93, 0x74, 0x10, 0x27, 0x01, 0x93, 0x7D, 0x05, 0x02, 0x93, 0x77, 0x10, 0x27},
       R"([{"data_function":"instantaneous","quantity":"volume","unit":"m3","value":0.1,)"
       R"("storage_no":0,"tariff":0,"dif":"02","vif":"93","vife":["74"]},)"
       R"({"data_function":"instantaneous","quantity":"volume","unit":"m3","value":5,)"
       R"("storage_no":0,"tariff":0,"dif":"01","vif":"93","vife":["7D"]},)"
       R"({"data_function":"instantaneous","quantity":"volume","unit":"m3","value":100,)"
       R"("storage_no":0,"tariff":0,"dif":"02","vif":"93","vife":["77"]}])"},
      // BCD with F in its most significant nibble is negative, fixed or LVAR.
      {{0x0C, 0x13, 0x78, 0x56, 0x34, 0xF2, 0x0D, 0x13, 0xC2, 0x34, 0xF2},
       R"([{"data_function":"instantaneous","quantity":"volume","unit":"m3","value":-2345.678,)"
       R"("storage_no":0,"tariff":0,"dif":"0C","vif":"13"},)"
       R"({"data_function":"instantaneous","quantity":"volume","unit":"m3","value":-0.234,)"
       R"("storage_no":0,"tariff":0,"dif":"0D","vif":"13"}])"},
      // The DIFE subunit tells the parts of one meter apart; 0 is not shown.
      {{0x84, 0x40, 0x2B, 0x10, 0x00, 0x00, 0x00, 0x84, 0x80, 0x40, 0x2B, 0x20, 0x00, 0x00, 0x00},
       R"([{"data_function":"instantaneous","quantity":"power","unit":"W","value":16,)"
       R"("storage_no":0,"tariff":0,"subunit":1,"dif":"84","dife":["40"],"vif":"2B"},)"
       R"({"data_function":"instantaneous","quantity":"power","unit":"W","value":32,)"
       R"("storage_no":0,"tariff":0,"subunit":2,"dif":"84","dife":["80","40"],"vif":"2B"}])"},
      // Text under a text kind with variable length.
      {{0x0D, 0xFD, 0x0C, 0x05, 0x00, 0x00, 0x43, 0x42, 0x41},
       R"([{"data_function":"instantaneous","quantity":"model_version","value":"ABC",)"
       R"("storage_no":0,"tariff":0,"dif":"0D","vif":"FD","vife":["0C"]}])"},
  };
  for (const auto& [records, json] : cases) {
    SCOPED_TRACE(json);
    const DecodedFrame f = decodeOK(answerWith(records));
    EXPECT_EQ(compactJSON([&f](json::Writer& w) {
                w.beginArray();
                for (const Record& r : f.Records) w.value(r);
                w.endArray();
              }),
              json);
  }
}

TEST(DecodeFrame, FillersSkippedAndTheListEndsQuietly) {
  const std::pair<std::vector<uint8_t>, size_t> cases[] = {
      {{0x2F, 0x2F, 0x01, 0x13, 0x01, 0x2F, 0x01, 0x13, 0x02}, 2},
      {{0x01, 0x13, 0x01, 0x0F, 0x01, 0x13, 0x02}, 1},  // manufacturer data follows
      {{0x01, 0x13, 0x01, 0x1F, 0x01, 0x13, 0x02}, 1},
      {{0x01, 0x13, 0x01, 0x04, 0x13, 0x39, 0x30}, 1},              // 4 bytes announced, 2 left
      {{0x01, 0x13, 0x01, 0x84}, 1},                                // DIFE missing
      {{0x01, 0x13, 0x01, 0x84, 0x01}, 1},                          // VIF missing
      {{0x01, 0x13, 0x01, 0x01, 0xFD}, 1},                          // VIFE after 0xFD missing
      {{0x01, 0x13, 0x01, 0x0D, 0x13}, 1},                          // LVAR missing
      {{0x01, 0x13, 0x01, 0x0D, 0x13, 0x05, 0x41}, 1},              // text shorter than LVAR
      {{0x01, 0x13, 0x01, 0x0D, 0x13, 0xCA, 0x01, 0x13, 0x02}, 1},  // reserved LVAR
      {{0x01, 0x13, 0x01, 0x0D, 0x13, 0xF7, 0x01, 0x13, 0x02}, 1},
      {{0x01, 0x7C, 0x80, 0x41, 0x01}, 0},  // plain-text unit longer than the data
  };
  for (const auto& [records, count] : cases) {
    SCOPED_TRACE(hexSpaced(records));
    EXPECT_EQ(decodeOK(answerWith(records)).Records.size(), count);
  }
}

// Variable-length data: LVAR selects text, BCD, negative BCD or binary.
TEST(DecodeFrame, VariableLengthData) {
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{0x0D, 0x13, 0xC3, 0x45, 0x23, 0x01}, "12.345"},
      {{0x0D, 0x13, 0xD2, 0x45, 0x23}, "-2.345"},
      {{0x0D, 0xFD, 0x08, 0xD1, 0x07}, "-7"},
      {{0x0D, 0x13, 0xE2, 0x39, 0x30}, "12.345"},
      {{0x0D, 0xFD, 0x08, 0xE1, 0xFF}, "-1"},
      {{0x0D, 0x13, 0xE0}, "null"},
      {{0x0D, 0x13, 0x00}, "null"},
      {{0x0D, 0x78, 0x02, 0x32, 0x31}, R"("12")"},
  };
  for (const auto& [records, value] : cases) {
    SCOPED_TRACE(value);
    const DecodedFrame f = decodeOK(answerWith(records));
    ASSERT_EQ(f.Records.size(), 1u);
    EXPECT_EQ(compactJSON([&f](json::Writer& w) { writeRecordValue(w, f.Records[0].Value); }),
              value);
    EXPECT_EQ(f.Records[0].Error, "");
  }

  // Binary lengths the integer reader cannot take are the record's error; the list goes on.
  std::vector<uint8_t> records = {0x0D, 0x13, 0xF1};
  records.insert(records.end(), 20, 0x11);
  records.insert(records.end(), {0x0D, 0x13, 0xE5, 1, 2, 3, 4, 5, 0x01, 0x13, 0x07});
  const DecodedFrame f = decodeOK(answerWith(records));
  ASSERT_EQ(f.Records.size(), 3u);
  EXPECT_EQ(f.Records[0].Error, "0x" + std::string(40, '1') + ": unsupported integer length 20");
  EXPECT_EQ(f.Records[1].Error, "0x0102030405: unsupported integer length 5");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.Records[1].Value));
  EXPECT_EQ(f.Records[2].Value, RecordValue(0.007));
}

// The decoder's answers to real meters where a naive reading goes wrong.
TEST(DecodeFrame, CorpusMeters) {
  const std::tuple<std::string, size_t, std::string> cases[] = {
      // Plain-text VIF: the unit comes before the VIFEs, the value from the data
      // field, corrected by the VIFE (x10^-2).
      {"meters/ELV-Elvaco-CMa10.hex", 1,
       R"({"data_function":"instantaneous","quantity":"text","unit":"%RH","value":54.1,)"
       R"("storage_no":0,"tariff":0,"dif":"02","vif":"FC","vife":["74"]})"},
      {"meters/ELV-Elvaco-CMa10.hex", 11,  // the records after it are intact
       R"({"data_function":"instantaneous","quantity":"software_version","value":262144,)"
       R"("storage_no":0,"tariff":0,"dif":"03","vif":"FD","vife":["0F"]})"},
      {"meters/ACW_Itron-CYBLE-M-Bus-14.hex", 1,
       R"({"data_function":"instantaneous","quantity":"text","unit":"cust. ID",)"
       R"("value":"09LA076755","storage_no":0,"tariff":0,"dif":"0D","vif":"7C"})"},
      {"meters/ACW_Itron-CYBLE-M-Bus-14.hex", 3,
       R"({"data_function":"instantaneous","quantity":"text","unit":"bat. time","value":2516,)"
       R"("storage_no":0,"tariff":0,"dif":"02","vif":"7C"})"},
      // A text kind with a fixed data field is a number.
      {"meters/ACW_Itron-BM-plus-m.hex", 6,
       R"({"data_function":"instantaneous","quantity":"firmware_version","value":2,)"
       R"("storage_no":0,"tariff":0,"dif":"09","vif":"FD","vife":["0E"]})"},
      // LVAR below 0xC0 is text, also under a number kind.
      {"meters/siemens_rvd235.hex", 2,
       R"({"data_function":"instantaneous","quantity":"parameter_set_id","value":"RVD235",)"
       R"("storage_no":0,"tariff":0,"dif":"0D","vif":"FD","vife":["0B"]})"},
      // LVAR 0xF0: 16 binary bytes, more than an integer holds.
      {"meters/example_binary16_lvar.hex", 0,
       R"({"data_function":"instantaneous","quantity":"text","unit":"PW","value":null,)"
       R"("error":"0x96075B2A27A693013DB51AB3DCD13E17: unsupported integer length 16",)"
       R"("storage_no":0,"tariff":0,"dif":"0D","vif":"7C"})"},
      // Six-byte date and time (type I).
      {"meters/LGB_G350.hex", 1,
       R"({"data_function":"instantaneous","quantity":"time_point","unit":"datetime",)"
       R"("value":"2016-07-22T08:00:00","storage_no":1,"tariff":0,"dif":"46","vif":"6D"})"},
  };
  for (const auto& [file, index, json] : cases) {
    SCOPED_TRACE(file + " record " + std::to_string(index));
    EXPECT_EQ(corpusRecord(file, index), json);
  }
  EXPECT_EQ(decodeOK(corpusFrame("meters/ELV-Elvaco-CMa10.hex")).Records.size(), 12u);
}

// Texts and units are valid UTF-8 whatever the meter sends; the JSON writer
// escapes control characters.
TEST(DecodeFrame, TextIsValidUTF8) {
  std::vector<uint8_t> bytes = corpusFrame("meters/siemens_rvd235.hex");
  // Its parameter set "RVD235" is 0D FD 0B 06 35 33 32 44 56 52 on the wire.
  const uint8_t dvr[] = {0x44, 0x56, 0x52};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(dvr), std::end(dvr));
  ASSERT_NE(at, bytes.end());
  at[0] = 0xFF;  // invalid
  at[1] = 0x01;  // control character
  bytes = longFrame(std::vector<uint8_t>(bytes.begin() + 7, bytes.end() - 2));
  const DecodedFrame f = decodeOK(bytes);
  ASSERT_GE(f.Records.size(), 3u);
  EXPECT_EQ(f.Records[2].Value, RecordValue("R\x01\uFFFD"
                                            "235"));
  EXPECT_EQ(compactJSON(f.Records[2]),
            R"({"data_function":"instantaneous","quantity":"parameter_set_id",)"
            R"("value":"R\u0001)"
            "\uFFFD"
            R"(235","storage_no":0,"tariff":0,"dif":"0D",)"
            R"("vif":"FD","vife":["0B"]})");

  // A plain-text unit likewise.
  const DecodedFrame unit = decodeOK(answerWith({0x01, 0x7C, 0x02, 0xB0, 0x43, 0x05}));
  ASSERT_EQ(unit.Records.size(), 1u);
  EXPECT_EQ(unit.Records[0].Unit, "C\uFFFD");
}

// Meters whose records end with DIF 0x1F send more in their next telegram.
// Four Itron meters end with a 1F byte too, but inside the manufacturer data
// that their DIF 0x0F starts: they announce nothing.
TEST(DecodeFrame, CapturedMetersThatAnnounceMoreRecords) {
  std::vector<std::string> announcing;
  for (const auto& path : test::corpusFiles("meters")) {
    auto decoded = DecodeFrame(test::readFrame(path));
    if (decoded && *decoded && (*decoded)->MoreRecordsFollow) announcing.push_back(path.filename());
  }
  EXPECT_EQ(announcing.size(), 13u) << ::testing::PrintToString(announcing);
}

TEST(DecodeFrame, EveryMeterOfTheCorpusDecodes) {
  for (const auto& path : test::corpusFiles("meters")) {
    SCOPED_TRACE(path.filename().string());
    const auto bytes = test::readFrame(path);
    const ExactBytes frame(bytes);
    auto decoded = DecodeFrame(frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    if (bytes[6] != 0x72) {
      EXPECT_FALSE(decoded->has_value());
      continue;
    }
    ASSERT_TRUE(decoded->has_value());
    // frame1 carries manufacturer data only (its first DIF is 0x0F).
    if (path.filename() != "frame1.hex") {
      EXPECT_FALSE((*decoded)->Records.empty());
    }
    EXPECT_TRUE(json::write(**decoded).has_value());
  }
}

// Every correction extension multiplies by 10^3: a record with hundreds of
// them would scale its value to infinity, which JSON cannot carry.
TEST(DecodeFrame, AValueScaledPastTheRangeOfADoubleIsAnError) {
  for (const uint8_t dif : {0x01, 0x05}) {  // an integer, a real
    std::vector<uint8_t> data = {dif, 0x93};
    data.insert(data.end(), 104, 0xFD);
    data.push_back(0x7D);
    data.insert(data.end(), dif == 0x01 ? 1 : 4, 0x40);
    const auto records = parseRecords(data);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(records[0].Value));
    EXPECT_NE(records[0].Error.find(" scaled by inf is out of range"), std::string::npos)
        << records[0].Error;
    EXPECT_TRUE(json::write(records[0]).has_value());
  }
}

// Whatever the input, the decoder neither crashes nor reads past it, and a
// cut record ends the list: cutting a frame's data keeps the records before the cut.
TEST(DecodeFrame, CutAndBrokenFramesAreSafe) {
  for (const char* folder : {"meters", "errors", "unsupported"}) {
    for (const auto& path : test::corpusFiles(folder)) {
      SCOPED_TRACE(path.filename().string());
      const auto bytes = test::readFrame(path);
      const ExactBytes frame(bytes);
      if (auto decoded = DecodeFrame(frame); decoded && *decoded) {
        EXPECT_TRUE(json::write(**decoded).has_value());
      }
      if (bytes.size() < 21 || bytes[6] != 0x72) continue;
      const std::vector<uint8_t> data(bytes.begin() + 19, bytes.end() - 2);
      const auto full = parseRecords(data);
      for (size_t cut = 0; cut < data.size(); ++cut) {
        const ExactBytes part(std::span<const uint8_t>(data).first(cut));
        const auto records = parseRecords(part);
        ASSERT_LE(records.size(), full.size());
        // The last record may have lost VIFEs to the cut.
        if (!records.empty()) {
          ASSERT_TRUE(std::equal(records.begin(), records.end() - 1, full.begin()))
              << "cut at " << cut;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane::mbus
