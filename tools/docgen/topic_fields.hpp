#pragma once

// The fields a poll topic template may name, with what each holds and an
// example, for korvane-poll(5).

#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvane::docgen {

struct TopicField {
  std::string name;     // as in {{.Name}}
  std::string meaning;  // what it holds and in which messages
  std::string example;  // an address or URI and what the field gives for it
};

// Every field, each checked against the topic renderer, so that the page
// names no field a topic cannot use.
Result<std::vector<TopicField>> TopicFields();

}  // namespace korvane::docgen
