// Reading the simulator's key=value configuration files.
#include "sim/conf.h"

#include <cstdlib>
#include <fstream>

#include "sim/state.h"

namespace sim::detail {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool read_conf(const std::string& host_path, Conf& out) {
    ErrnoGuard keep;
    std::ifstream in(host_path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = trim(line.substr(0, eq));
        if (!key.empty()) {
            out[key] = trim(line.substr(eq + 1));
        }
    }
    return true;
}

std::vector<std::string> split_list(const std::string& value) {
    std::vector<std::string> items;
    size_t i = 0;
    while (i <= value.size()) {
        size_t j = value.find(',', i);
        if (j == std::string::npos) {
            j = value.size();
        }
        std::string item = trim(value.substr(i, j - i));
        if (!item.empty()) {
            items.push_back(item);
        }
        i = j + 1;
    }
    return items;
}

std::vector<CountedEntry> parse_counted(const std::string& value) {
    std::vector<CountedEntry> entries;
    for (const auto& item : split_list(value)) {
        CountedEntry e;
        size_t at = item.rfind('@');
        if (at == std::string::npos) {
            e.name = item;
        } else {
            e.name = trim(item.substr(0, at));
            e.from = std::strtoull(item.c_str() + at + 1, nullptr, 10);
            if (e.from == 0) {
                e.from = 1;
            }
        }
        entries.push_back(e);
    }
    return entries;
}

bool applies(const std::vector<CountedEntry>& entries, const std::string& name, uint64_t n) {
    for (const auto& e : entries) {
        if (e.name == name && n >= e.from) {
            return true;
        }
    }
    return false;
}

Conf camera_conf() {
    Conf conf;
    if (!state().root.empty()) {
        read_conf(state().root + "/sim/camera.conf", conf);
    }
    return conf;
}

}  // namespace sim::detail
