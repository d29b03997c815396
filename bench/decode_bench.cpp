// Decoding throughput in bytes of output per second: this program's packed
// streams, zlib's inflate of the same payload (level 6) and a plain memcpy
// of it as the ceiling, side by side in one run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "bench/payloads.h"
#include "core/work_buffers.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace {

using vorkel::bench::Payload;

const std::vector<Payload>& payloads() {
    static const std::vector<Payload> p = vorkel::bench::all_payloads();
    return p;
}

void BM_Packed(benchmark::State& st, const Payload* payload) {
    vorkel::WorkBuffers state = vorkel::WorkBuffers::allocated();
    const std::vector<std::uint8_t> stream = vorkel::encode_packed_stream(payload->bytes);
    const auto length = static_cast<std::int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16);
    std::memcpy(state.packed.data(), stream.data() + 4, stream.size() - 4);
    for (auto _ : st) {
        const std::int64_t n = vorkel::decode_packed_buffer(state, length);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        if (n != static_cast<std::int64_t>(payload->bytes.size())) throw std::runtime_error("decode size");
    }
    if (std::memcmp(state.work.data(), payload->bytes.data(), payload->bytes.size()) != 0) {
        st.SkipWithError("decoded bytes differ from the payload");
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(payload->bytes.size()));
    st.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(payload->bytes.size());
}

void BM_ZlibInflate(benchmark::State& st, const Payload* payload) {
    uLongf bound = compressBound(static_cast<uLong>(payload->bytes.size()));
    std::vector<Bytef> packed(bound);
    if (compress2(packed.data(), &bound, payload->bytes.data(), static_cast<uLong>(payload->bytes.size()), 6) != Z_OK) {
        st.SkipWithError("compress2 failed");
        return;
    }
    std::vector<Bytef> out(payload->bytes.size());
    z_stream zs{};
    inflateInit(&zs);
    for (auto _ : st) {
        inflateReset(&zs);
        zs.next_in = packed.data();
        zs.avail_in = static_cast<uInt>(bound);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
        benchmark::ClobberMemory();
    }
    inflateEnd(&zs);
    if (out != payload->bytes) st.SkipWithError("inflated bytes differ");
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(payload->bytes.size()));
    st.counters["ratio"] = static_cast<double>(bound) / static_cast<double>(payload->bytes.size());
}

void BM_Memcpy(benchmark::State& st, const Payload* payload) {
    std::vector<std::uint8_t> out(payload->bytes.size());
    for (auto _ : st) {
        std::memcpy(out.data(), payload->bytes.data(), out.size());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(payload->bytes.size()));
}

const int registered = [] {
    for (const Payload& p : payloads()) {
        benchmark::RegisterBenchmark(("decode/packed/" + p.name).c_str(), BM_Packed, &p);
        benchmark::RegisterBenchmark(("decode/zlib_inflate/" + p.name).c_str(), BM_ZlibInflate, &p);
        benchmark::RegisterBenchmark(("decode/memcpy/" + p.name).c_str(), BM_Memcpy, &p);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
