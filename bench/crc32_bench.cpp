// CRC-32 throughput on 1 MiB buffers: the interleaved-lane routine, the one-table reference
// loop and zlib's crc32, side by side in one run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "common/crc32.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kBufferSize);
        uint32_t x = 2463534242u;
        for (auto& b : d) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
        return d;
    }();
    return data;
}

template <typename Crc>
void run(benchmark::State& state, Crc crc) {
    const auto& data = buffer();
    uint32_t result = 0;
    for (auto _ : state) {
        result = crc(data.data(), data.size());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["crc"] = double(result);
}

void BM_crc32_update(benchmark::State& state) {
    run(state, [](const uint8_t* p, size_t n) { return crc32_update(0, p, n); });
}
void BM_crc32_bytewise(benchmark::State& state) {
    run(state, [](const uint8_t* p, size_t n) { return crc32_bytewise(0, p, n); });
}
void BM_zlib_crc32(benchmark::State& state) {
    run(state,
        [](const uint8_t* p, size_t n) { return uint32_t(::crc32(0, p, static_cast<uInt>(n))); });
}

}  // namespace

BENCHMARK(BM_crc32_update);
BENCHMARK(BM_crc32_bytewise);
BENCHMARK(BM_zlib_crc32);

BENCHMARK_MAIN();
