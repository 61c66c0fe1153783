// The simulator's configuration files: ROOT/dev/mtdN.conf and ROOT/sim/camera.conf.
//
// Grammar: one `key=value` a line; `#` starts a comment; blanks around keys and values
// are ignored. Lists are comma-separated; an entry `NAME@N` applies from the N-th request
// on, a plain `NAME` from the first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::detail {

using Conf = std::map<std::string, std::string>;

// Reads a configuration file of the host. false when it cannot be read. errno is kept.
bool read_conf(const std::string& host_path, Conf& out);

std::vector<std::string> split_list(const std::string& value);

struct CountedEntry {
    std::string name;
    uint64_t from = 1;  // the first request (counting from 1) that the entry applies to
};
std::vector<CountedEntry> parse_counted(const std::string& value);

// True when one of entries named `name` applies to request number n.
bool applies(const std::vector<CountedEntry>& entries, const std::string& name, uint64_t n);

// camera.conf, read each time it is needed so that a test may change it at any moment.
Conf camera_conf();

}  // namespace sim::detail
