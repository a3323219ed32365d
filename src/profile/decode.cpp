/*
 * Turns the text of a profile into a Profile by listing, for each record, its field names and the
 * readers that write straight into the target struct. decodeProfile parses the first JSON value,
 * then readRecord walks its keys and hands each member to the matching reader, down to single
 * points and derived values. The first error ends the walk and the half-filled Profile is dropped
 * with it.
 */
#include "profile/decode.hpp"

#include "profile/strict_json.hpp"

namespace korvane::profile {
namespace {

// Has the shape mapInto expects of its callback and gets a fresh Point per entry, so a scale that
// is missing or null stays 0, meaning unscaled.
Result<> readPoint(const JsonValue& value, const std::string& path, Point& p) {
  return readRecord(value, path,
                    {{"addr", textInto(p.Addr)},
                     {"unit", textInto(p.Unit)},
                     {"scale", numberInto(p.Scale)},
                     {"dimensions", textInto(p.Dimensions)},
                     {"description", textInto(p.Description)},
                     {"name", textInto(p.Name)}});
}

Result<> readDerived(const JsonValue& value, const std::string& path, Derived& d) {
  return readRecord(value, path,
                    {{"function", textInto(d.Function)},
                     {"inputs", textListInto(d.Inputs)},
                     {"unit", textInto(d.Unit)},
                     {"dimensions", textInto(d.Dimensions)},
                     {"description", textInto(d.Description)}});
}

// The reader keeps a reference to d, so it must not outlive it; decodeProfile uses it within one
// call.
JsonReader deviceInto(Device& d) {
  return [&d](const JsonValue& value, const std::string& path) {
    return readRecord(value, path,
                      {{"manufacturer", textInto(d.Manufacturer)},
                       {"model", textInto(d.Model)},
                       {"protocol", textInto(d.Protocol)}});
  };
}

// A null meta stays absent, as if the key were missing.
JsonReader metaInto(std::optional<Meta>& m) {
  return [&m](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    // Reads into a copy, so a bad field leaves m untouched. Starting from the present value means
    // that keys "meta" and "Meta" in one file add up instead of the second resetting the first.
    Meta meta = m.value_or(Meta{});
    TRY(readRecord(value, path,
                   {{"version", textInto(meta.Version)},
                    {"author", textInto(meta.Author)},
                    {"references", textListInto(meta.References)},
                    {"generated", textInto(meta.Generated)},
                    {"partial", boolInto(meta.Partial)}}));
    m = std::move(meta);
    return {};
  };
}

}  // namespace

Result<Profile> decodeProfile(std::string_view data) {
  JsonValue root = TRY(parseFirstValue(data));
  Profile p;
  // The empty path marks the top level, so messages say "device.model" without a leading dot.
  TRY(readRecord(root, "",
                 {{"schema", textInto(p.Schema)},
                  {"device", deviceInto(p.Device)},
                  {"meta", metaInto(p.Meta)},
                  {"points", mapInto(p.Points, readPoint)},
                  {"derived", mapInto(p.Derived, readDerived)}}));
  return p;
}

}  // namespace korvane::profile
