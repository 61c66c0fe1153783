// Sums the guest instructions a user-mode qemu run executed, from its log of
// `-d in_asm,exec,nochain`: each translated block is logged once with its instructions
// ("IN: SYMBOL", then one "0xADDR:  ..." line each), and every execution of a block as a
// "Trace" line with its guest address and symbol. Unchained, every execution is logged,
// so the executed instructions are the sum over those lines of their block's length.
//
// Usage: arm_trace_count EXCLUDED_SYMBOLS [TOP [OWN_SYMBOLS]] < LOG
//   EXCLUDED_SYMBOLS: a file of symbol names (one a line, as the log spells them): their
//   blocks are counted apart (the simulator's own functions). OWN_SYMBOLS, when given:
//   the functions the project's objects define (the tool's and the simulator's); a block
//   of any other function (the C library, the compiler's helpers, libsodium) counts for
//   the side of the last own function that ran, its caller: a memset the simulator asks
//   for is the simulator's, a SHA-256 the tool asks for the tool's. Prints
//   "total N", "excluded M", "unknown U" (executions of a block whose translation was
//   not in the log) and the TOP symbols by instructions (default 0).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct Tally {
    uint64_t instructions = 0;
    bool excluded = false;
};

bool read_symbols(const char* path, std::unordered_set<std::string>* out) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        std::perror(path);
        return false;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (line[0] != '\0') {
            out->insert(line);
        }
    }
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: arm_trace_count EXCLUDED_SYMBOLS [TOP] < LOG\n");
        return 2;
    }
    std::unordered_set<std::string> excluded;
    std::unordered_set<std::string> own;
    if (!read_symbols(argv[1], &excluded) || (argc > 3 && !read_symbols(argv[3], &own))) {
        return 2;
    }
    const size_t top = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    // Whether the last own function that ran was the simulator's.
    bool caller_excluded = false;

    std::unordered_map<uint32_t, uint32_t> block_length;  // guest address -> instructions
    std::unordered_map<std::string, Tally> by_symbol;
    uint64_t total = 0, excluded_total = 0, unknown = 0;
    bool in_block = false;
    uint32_t block_start = 0, block_count = 0;

    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, stdin)) > 0) {
        if (line[len - 1] == '\n') {
            line[--len] = '\0';
        }
        if (std::strncmp(line, "Trace ", 6) == 0) {
            // Trace 0: 0xHOST [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL
            const char* open = std::strchr(line, '[');
            const char* slash = open != nullptr ? std::strchr(open, '/') : nullptr;
            if (slash == nullptr) {
                continue;
            }
            const uint32_t pc = uint32_t(std::strtoul(slash + 1, nullptr, 16));
            const char* close = std::strchr(slash, ']');
            std::string symbol = close != nullptr && close[1] == ' ' ? close + 2 : "";
            const auto it = block_length.find(pc);
            if (it == block_length.end()) {
                ++unknown;
                continue;
            }
            total += it->second;
            bool is_excluded = excluded.count(symbol) != 0;
            if (own.empty() || own.count(symbol) != 0) {
                caller_excluded = is_excluded;
            } else {
                is_excluded = caller_excluded;
            }
            Tally& t = by_symbol[is_excluded ? symbol + " (simulator)" : symbol];
            t.instructions += it->second;
            t.excluded = is_excluded;
            if (is_excluded) {
                excluded_total += it->second;
            }
            continue;
        }
        if (std::strncmp(line, "IN:", 3) == 0) {
            in_block = true;
            block_count = 0;
            continue;
        }
        if (in_block) {
            if (line[0] == '0' && line[1] == 'x') {
                const uint32_t at = uint32_t(std::strtoul(line, nullptr, 16));
                if (block_count == 0) {
                    block_start = at;
                }
                ++block_count;
            } else if (line[0] == '\0') {
                // A block at an address translated again replaces the old one.
                if (block_count > 0) {
                    block_length[block_start] = block_count;
                }
                in_block = false;
            }
        }
    }
    if (in_block && block_count > 0) {
        block_length[block_start] = block_count;
    }
    std::free(line);

    std::printf("total %llu\nexcluded %llu\nunknown %llu\n", (unsigned long long)total,
                (unsigned long long)excluded_total, (unsigned long long)unknown);
    if (top > 0) {
        std::vector<std::pair<std::string, Tally>> rows(by_symbol.begin(), by_symbol.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second.instructions > b.second.instructions;
        });
        for (size_t i = 0; i < rows.size() && i < top; ++i) {
            std::printf("symbol %llu %s\n", (unsigned long long)rows[i].second.instructions,
                        rows[i].first.empty() ? "?" : rows[i].first.c_str());
        }
    }
    return 0;
}
