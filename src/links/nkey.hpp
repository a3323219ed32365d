#pragma once

// NKey seeds: the text form NATS uses for an Ed25519 private key ("SU..."),
// read from a seed file, and the public key ("U...") the server knows the
// user by, which the connection must present beside its signature.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::links {

// The seed in `text`: the first line (trimmed) that starts with "SU", "SA" or
// "SO", so a plain seed file and the decorated form both work.
Result<std::string> findSeed(std::string_view text);

// The public key that belongs to an encoded seed; the seed's checksum and
// prefix are checked.
Result<std::string> publicKeyFromSeed(std::string_view seed);

// Reads a seed file and yields the public key of its seed.
Result<std::string> publicKeyFromSeedFile(const std::string& path);

}  // namespace korvane::links
