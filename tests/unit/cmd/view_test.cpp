// The views for people: aligned tables that fit the terminal, CSV that a
// spreadsheet reads, and the rows each protocol's readings make.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/view/readings.hpp"
#include "cmd/view/table.hpp"
#include "proto/mbus_app/frame.hpp"

namespace korvane::cmd::view {
namespace {

// The longest cell sets the width of its column: 15 characters for "holding/0@f32be", 41 for the
// error text, 11 for the raw bytes. The last row leaves its raw cell empty to show whether a line
// gets blanks at its end.
const Table sample{.headers = {"address", "value", "raw"},
                   .rows = {{"holding/0@f32be", "20.5", "41 a4 00 00"},
                            {"coil/1", "true", "01"},
                            {"holding/9", "error: no answer from unit 1 within 800ms", ""}}};

// At width 50 the outer columns and the two gaps take 15 + 2 + 2 + 11 = 30, which leaves 20 for
// the middle one: 19 characters of the error text and the "…".
TEST(Table, ColumnsAlignAndFitTheWidth) {
  // Width 0 sets no limit, so the table keeps its natural 15 + 2 + 41 + 2 + 11 = 71 columns.
  EXPECT_EQ(renderTable(sample, 0),
            "address          value                                      raw\n"
            "holding/0@f32be  20.5                                       41 a4 00 00\n"
            "coil/1           true                                       01\n"
            "holding/9        error: no answer from unit 1 within 800ms\n");
  // Narrower: the widest column gives way first, its cells cut with "…".
  EXPECT_EQ(renderTable(sample, 50),
            "address          value                 raw\n"
            "holding/0@f32be  20.5                  41 a4 00 00\n"
            "coil/1           true                  01\n"
            "holding/9        error: no answer fr…\n");
  for (size_t width : {50u, 30u, 12u}) {
    const std::string text = renderTable(sample, width);
    // The last line ends in a newline as well, so end + 1 finally equals the text's size and the
    // walk stops.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      // Measured in columns, not bytes: "…" takes three bytes in UTF-8 but one column on the
      // screen.
      const size_t columns = displayWidth(std::string_view(text).substr(start, end - start));
      // Every column keeps a few characters, so a very narrow terminal wraps.
      if (width >= 30) {
        EXPECT_LE(columns, width) << text;
      }
    }
  }
}

TEST(Table, CellsNeverBreakALine) {
  // The newline and the tab each become one space, so a row stays one line. "x y" makes the first
  // column 3 wide, hence the four blanks after the header "a".
  const Table t{.headers = {"a", "b"}, .rows = {{"x\ny", "°C\t1"}}};
  EXPECT_EQ(renderTable(t, 0), "a    b\nx y  °C 1\n");
}

TEST(Table, CSVQuotesWhatNeedsIt) {
  // The cells cover a plain value, one with both quotes and a comma, and one with a line break.
  const Table t{.headers = {"object", "value"},
                .rows = {{"av1", "21.5"}, {"av2.name", "Boiler \"A\", east"}, {"av3", "a\nb"}}};
  // Only a field with a comma, a quote or a line break is quoted, and a quote inside it is
  // doubled. Records end in CRLF, while the break inside the "av3" field stays a bare newline.
  EXPECT_EQ(renderCSV(t),
            "object,value\r\nav1,21.5\r\nav2.name,\"Boiler \"\"A\"\", east\"\r\nav3,\"a\nb\"\r\n");
  // With false the header row is left out, so the first ten characters are already the "av1"
  // record with its CRLF.
  EXPECT_EQ(renderCSV(t, false).substr(0, 10), "av1,21.5\r\n");
}

// The arguments are taken by value and moved on, so a caller can pass specs[0] and still use its
// list afterwards.
proto::Reading reading(proto::ReadSpec spec, std::vector<uint8_t> bytes, proto::Decoded d) {
  return {.Got = proto::Value{
              .Spec = std::move(spec), .Bytes = std::move(bytes), .Decoded = std::move(d)}};
}

// Got holds either a value or an error; this fills in the error side.
proto::Reading failed(std::string message) {
  return {.Got = fail(Error(std::move(message)))};
}

TEST(Readings, ARowPerModbusValueAndPerFailure) {
  // The coil sets neither Count nor Format, so its label is the bare "coil/3" and its format cell
  // is empty.
  const std::vector<proto::ReadSpec> specs = {
      {.Kind = "holding", .Addr = 0, .Count = 2, .Format = "f32be"},
      {.Kind = "coil", .Addr = 3},
  };
  // 0x41A40000 is 20.5 as a float: exponent 131 - 127 = 4 and fraction 1.28125, so 1.28125 x 16.
  const std::vector<proto::Reading> readings = {reading(specs[0], {0x41, 0xA4, 0, 0}, 20.5f),
                                                failed("read timed out")};
  // Specs and readings are matched by position. The third argument says how many of them, from the
  // front, become rows; here it is all of them.
  const Table t = readingsTable(specs, readings, specs.size());
  EXPECT_EQ(t.headers, (std::vector<std::string>{"address", "format", "value", "raw"}));
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{
                        {"holding/0:2@f32be", "f32be", "20.5", "41 a4 00 00"},
                        {"coil/3", "", "error: read timed out", ""}}));
  // Counted from zero: address, format, value.
  EXPECT_EQ(valueColumn(t), 2u);
}

TEST(Readings, ARowPerMBusRecord) {
  auto frame = std::make_shared<mbus::DecodedFrame>();
  mbus::Record energy;
  energy.DataFunction = "instantaneous";
  energy.Quantity = "energy";
  energy.Unit = "Wh";
  energy.Value = 12345.5;
  energy.StorageNo = 1;
  energy.Tariff = 2;
  energy.Subunit = 1;
  // This record has neither quantity nor unit, so its VIFRaw text stands in the quantity column.
  mbus::Record unknown;
  unknown.DataFunction = "maximum";
  unknown.Value = int64_t{7};
  unknown.VIFRaw = "0xFD/0x7F";
  mbus::Record broken;
  // A record with an error still gets its row: the error takes the value cell, and the quantity
  // and function stay readable.
  broken.DataFunction = "instantaneous";
  broken.Quantity = "volume";
  broken.Error = "bad BCD digit";
  frame->Records = {energy, unknown, broken};
  const std::vector<proto::ReadSpec> specs = {{.Kind = "mbus", .Addr = 5},
                                              {.Kind = "mbus", .Addr = 6}};
  // Two readings make four rows, since the frame gives one for each of its three records. The
  // failed address gets a single row whose storage, tariff and subunit are empty rather than "0".
  const Table t = readingsTable(
      specs,
      std::vector{reading(specs[0], {0x68}, std::shared_ptr<const proto::DecodedObject>(frame)),
                  failed("no answer from M-Bus address 6")},
      specs.size());
  EXPECT_EQ(t.headers, (std::vector<std::string>{"address", "quantity", "value", "unit", "storage",
                                                 "tariff", "subunit", "function"}));
  EXPECT_EQ(t.rows,
            (std::vector<std::vector<std::string>>{
                {"mbus/5", "energy", "12345.5", "Wh", "1", "2", "1", "instantaneous"},
                {"mbus/5", "0xFD/0x7F", "7", "", "0", "0", "0", "maximum"},
                {"mbus/5", "volume", "error: bad BCD digit", "", "0", "0", "0", "instantaneous"},
                {"mbus/6", "", "error: no answer from M-Bus address 6", "", "", "", "", ""}}));
}

// An analog value's units are read besides, into its row's units column.
TEST(Readings, ARowPerBACnetPropertyWithTheUnitsOfAnalogValues) {
  const std::vector<proto::ReadSpec> asked = {{.Kind = "bacnet", .Object = "av53"},
                                              {.Kind = "bacnet", .Object = "av53.name"},
                                              {.Kind = "bacnet", .Object = "bi1"},
                                              {.Kind = "bacnet", .Object = "ai2.pv"}};
  // The reads asked for keep their places and the added ones follow: 4 + 2 = 6. "av53" and
  // "ai2.pv" ask for the value of an analog object and bring a units read; "av53.name" and "bi1"
  // do not.
  const auto reads = withColumnReads(asked);
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[4].Object, "av53.units");
  EXPECT_EQ(reads[5].Object, "ai2.units");
  // Passing asked.size(), 4, keeps the two added reads from becoming rows of their own. The failed
  // units read of ai2 only leaves its units cell empty.
  const Table t = readingsTable(
      reads,
      std::vector{reading(reads[0], {}, 21.5), reading(reads[1], {}, std::string("Flow")),
                  reading(reads[2], {}, std::string("active")), failed("read ai2: no answer"),
                  reading(reads[4], {}, std::string("degrees-celsius")),
                  failed("read ai2.units: no answer")},
      asked.size());
  EXPECT_EQ(t.headers, (std::vector<std::string>{"object", "property", "value", "units"}));
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{
                        {"av53", "pv", "21.5", "degrees-celsius"},
                        {"av53", "name", "Flow", ""},
                        {"bi1", "pv", "active", ""},
                        {"ai2", "pv", "error: read ai2: no answer", ""}}));
  // A read of its own units needs no second one; other protocols need none.
  EXPECT_EQ(withColumnReads(std::vector<proto::ReadSpec>{{.Kind = "bacnet", .Object = "av1"},
                                                         {.Kind = "bacnet", .Object = "av1.units"}})
                .size(),
            2u);
  EXPECT_EQ(withColumnReads(std::vector<proto::ReadSpec>{{.Kind = "holding", .Addr = 1}}).size(),
            1u);
}

}  // namespace
}  // namespace korvane::cmd::view
