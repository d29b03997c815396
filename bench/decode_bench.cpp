// Decoding throughput in bytes of output per second, side by side in one
// run: this program's packed streams (`packed`: from the project's encoder;
// `packed_short`: the same payloads from bench/short_token_encoder.h, more
// and shorter tokens, no literal runs), zlib's inflate and libdeflate of the
// same zlib streams (level 6), LZ4 (high compression, level 9) and zstd
// (level 3) of the same payloads, and memcpy as the ceiling.
//
// The packed columns also report their streams' token mix: output bytes per
// token (`bytes_per_token`) and the share of ring copies (`ring_share`).
//
// Each benchmark iteration decodes every input of one kind in turn
// (kPayloadVariants different inputs), so the branch predictor cannot learn
// one input's token pattern. Each codec's coded size is reported as the
// counter `ratio`: coded bytes over output bytes, over all the inputs.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "bench/payloads.h"
#include "bench/short_token_encoder.h"
#include "core/work_buffers.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace {

using vorkel::bench::PayloadSet;
using Bytes = std::vector<std::uint8_t>;

// Built on the first call and kept until the program ends. The benchmarks hold pointers to its
// elements, so it must stay const and be returned by reference; a copy or a later change of size
// would leave those pointers dangling.
const std::vector<PayloadSet>& payload_sets() {
    static const std::vector<PayloadSet> p = vorkel::bench::all_payload_sets();
    return p;
}

// Sizes the single output buffer that a benchmark reuses for every input of the set.
std::size_t largest_input(const PayloadSet& set) {
    std::size_t n = 0;
    for (const Bytes& in : set.inputs) n = std::max(n, in.size());
    return n;
}

std::int64_t total_bytes(const PayloadSet& set) {
    std::int64_t n = 0;
    for (const Bytes& in : set.inputs) n += static_cast<std::int64_t>(in.size());
    return n;
}

// Call it after the timing loop, when iterations() has its final value. With inputs of 1000 and
// 3000 bytes, 100 iterations count as 400000 bytes processed, and 1000 coded bytes give a ratio of
// 0.25. The set must hold at least one byte, since the ratio divides by the total.
void finish(benchmark::State& st, const PayloadSet& set, std::size_t coded) {
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * total_bytes(set));
    st.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(total_bytes(set));
}

// A codec: the coded form of every input, and a decoder into `out`
// returning the number of bytes it wrote.
template <class Decode>
void run(benchmark::State& st, const PayloadSet& set, const std::vector<Bytes>& coded, const std::uint8_t* out,
         Decode decode) {
    // An untimed pass first proves that the decoder restores every payload byte for byte and adds
    // up the coded size. `out` must be the start of the buffer that `decode` writes to, because it
    // is only read here. The size is compared before memcmp, so the comparison never reads past
    // the payload.
    std::size_t coded_size = 0;
    for (std::size_t k = 0; k < set.inputs.size(); ++k) {
        coded_size += coded[k].size();
        const std::size_t n = decode(k, coded[k]);
        if (n != set.inputs[k].size() || std::memcmp(out, set.inputs[k].data(), n) != 0) {
            st.SkipWithError("decoded bytes differ from the payload");
            return;
        }
    }
    for (auto _ : st) {
        for (std::size_t k = 0; k < set.inputs.size(); ++k) {
            const std::size_t n = decode(k, coded[k]);
            // Only the size is checked while the clock runs, as comparing contents would add its
            // own cost to the decoder's. DoNotOptimize and ClobberMemory make the compiler treat
            // the result and the written bytes as used, so the decoding cannot be dropped.
            benchmark::DoNotOptimize(n);
            if (n != set.inputs[k].size()) throw std::runtime_error("decoded size");
        }
        benchmark::ClobberMemory();
    }
    finish(st, set, coded_size);
}

// The token mix of a packed stream's coded bytes (length word first): how
// many tokens, and how many of them ring copies.
struct TokenMix {
    std::int64_t tokens = 0;
    std::int64_t ring_copies = 0;
};

TokenMix token_mix(const Bytes& stream, std::int32_t length) {
    TokenMix mix;
    std::uint32_t flags = 0;
    for (std::int64_t i = 4; i < 4 + length;) {
        if ((flags & 0xFF00) == 0) flags = stream[static_cast<std::size_t>(i++)] | 0xFF00u;
        const std::uint8_t c = stream[static_cast<std::size_t>(i++)];
        ++mix.tokens;
        if (flags & 1) {
            if (c < 0x80) ++mix.ring_copies, ++i;
            if (c >= 0xC0) i += (c & 0x3F) + 8;
        }
        flags >>= 1;
    }
    return mix;
}

template <class Encode>
void packed_streams(benchmark::State& st, const PayloadSet* set, Encode encode) {
    // One WorkBuffer for all inputs, as in a run; each input keeps its coded
    // bytes in a PackedBuffer of its own, swapped in before it is decoded.
    vorkel::WorkBuffers state = vorkel::WorkBuffers::allocated();
    std::vector<Bytes> coded;
    std::vector<vorkel::Buffer> packed(set->inputs.size());
    std::vector<std::int32_t> lengths;
    for (std::size_t k = 0; k < set->inputs.size(); ++k) {
        const Bytes stream = encode(set->inputs[k]);
        lengths.push_back(static_cast<std::int32_t>(stream[0] | stream[1] << 8 | stream[2] << 16));
        packed[k].allocate(vorkel::kPackedBytes);
        std::memcpy(packed[k].data(), stream.data() + 4, stream.size() - 4);
        coded.push_back(stream);
    }
    TokenMix mix;
    for (std::size_t k = 0; k < coded.size(); ++k) {
        const TokenMix m = token_mix(coded[k], lengths[k]);
        mix.tokens += m.tokens;
        mix.ring_copies += m.ring_copies;
    }
    st.counters["bytes_per_token"] =
        static_cast<double>(total_bytes(*set)) / static_cast<double>(std::max<std::int64_t>(1, mix.tokens));
    st.counters["ring_share"] =
        static_cast<double>(mix.ring_copies) / static_cast<double>(std::max<std::int64_t>(1, mix.tokens));
    run(st, *set, coded, state.work.data(), [&](std::size_t k, const Bytes&) -> std::size_t {
        std::swap(state.packed, packed[k]);
        const std::int64_t n = vorkel::decode_packed_buffer(state, lengths[k]);
        std::swap(state.packed, packed[k]);
        return static_cast<std::size_t>(n);
    });
}

void BM_Packed(benchmark::State& st, const PayloadSet* set) {
    packed_streams(st, set, [](const Bytes& in) { return vorkel::encode_packed_stream(in); });
}

void BM_PackedShortTokens(benchmark::State& st, const PayloadSet* set) {
    packed_streams(st, set, [](const Bytes& in) { return vorkel::bench::encode_short_tokens(in); });
}

// Serves both inflate and libdeflate, so the two decode identical streams.
std::vector<Bytes> zlib_streams(const PayloadSet& set) {
    std::vector<Bytes> coded;
    for (const Bytes& in : set.inputs) {
        // Goes in as the capacity of `z` and comes back from compress2 as the size written, which
        // the resize below relies on.
        uLongf bound = compressBound(static_cast<uLong>(in.size()));
        Bytes z(bound);
        if (compress2(z.data(), &bound, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) {
            throw std::runtime_error("compress2");
        }
        z.resize(bound);
        coded.push_back(std::move(z));
    }
    return coded;
}

void BM_ZlibInflate(benchmark::State& st, const PayloadSet* set) {
    const std::vector<Bytes> coded = zlib_streams(*set);
    Bytes out(largest_input(*set));
    z_stream zs{};
    inflateInit(&zs);
    run(st, *set, coded, out.data(), [&](std::size_t, const Bytes& z) -> std::size_t {
        // Resetting reuses the state set up by inflateInit, which keeps its allocation and release
        // out of each decode.
        inflateReset(&zs);
        zs.next_in = const_cast<Bytef*>(z.data());
        zs.avail_in = static_cast<uInt>(z.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        // The whole stream and enough output space are given at once, so a single call must reach
        // the end; any other result is an error.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
        // avail_out is the space left over: a 4096-byte buffer with 1096 left means 3000 bytes
        // written.
        return out.size() - zs.avail_out;
    });
    inflateEnd(&zs);
}

void BM_Libdeflate(benchmark::State& st, const PayloadSet* set) {
    const std::vector<Bytes> coded = zlib_streams(*set);
    Bytes out(largest_input(*set));
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    run(st, *set, coded, out.data(), [&](std::size_t, const Bytes& z) -> std::size_t {
        std::size_t n = 0;
        // Passing &n lets an input fill less than the whole buffer, which is sized for the largest
        // one; with a null pointer libdeflate would demand an exact fit.
        if (libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), &n) != LIBDEFLATE_SUCCESS) {
            throw std::runtime_error("libdeflate");
        }
        return n;
    });
    libdeflate_free_decompressor(d);
}

void BM_Lz4(benchmark::State& st, const PayloadSet* set) {
    std::vector<Bytes> coded;
    for (const Bytes& in : set->inputs) {
        Bytes c(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
        const int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(c.data()),
                                      static_cast<int>(in.size()), static_cast<int>(c.size()), LZ4HC_CLEVEL_DEFAULT);
        if (n <= 0) throw std::runtime_error("LZ4_compress_HC");
        // The decoder must be given the exact size of the block, so the spare capacity is cut off
        // here.
        c.resize(static_cast<std::size_t>(n));
        coded.push_back(std::move(c));
    }
    Bytes out(largest_input(*set));
    run(st, *set, coded, out.data(), [&](std::size_t, const Bytes& c) -> std::size_t {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(c.data()), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(c.size()), static_cast<int>(out.size()));
        if (n < 0) throw std::runtime_error("LZ4_decompress_safe");
        return static_cast<std::size_t>(n);
    });
}

void BM_Zstd(benchmark::State& st, const PayloadSet* set) {
    std::vector<Bytes> coded;
    for (const Bytes& in : set->inputs) {
        Bytes c(ZSTD_compressBound(in.size()));
        const std::size_t n = ZSTD_compress(c.data(), c.size(), in.data(), in.size(), 3);
        // zstd returns errors as very large size_t values, so this test must come before the
        // resize.
        if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
        c.resize(n);
        coded.push_back(std::move(c));
    }
    Bytes out(largest_input(*set));
    // One context serves all inputs, so its creation is not part of the measured time.
    ZSTD_DCtx* d = ZSTD_createDCtx();
    run(st, *set, coded, out.data(), [&](std::size_t, const Bytes& c) -> std::size_t {
        const std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), c.data(), c.size());
        if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_decompressDCtx");
        return n;
    });
    ZSTD_freeDCtx(d);
}

void BM_Memcpy(benchmark::State& st, const PayloadSet* set) {
    Bytes out(largest_input(*set));
    // The payloads stand in as their own coded form, which makes the ratio 1.
    run(st, *set, set->inputs, out.data(), [&](std::size_t, const Bytes& in) -> std::size_t {
        std::memcpy(out.data(), in.data(), in.size());
        return in.size();
    });
}

// Initialising this constant registers the benchmarks before main starts, and its value is not
// used. Names have the form decode/codec/payload, so a filter can select one codec or one payload
// set.
const int registered = [] {
    for (const PayloadSet& p : payload_sets()) {
        benchmark::RegisterBenchmark(("decode/packed/" + p.name).c_str(), BM_Packed, &p);
        benchmark::RegisterBenchmark(("decode/packed_short/" + p.name).c_str(), BM_PackedShortTokens, &p);
        benchmark::RegisterBenchmark(("decode/zlib_inflate/" + p.name).c_str(), BM_ZlibInflate, &p);
        benchmark::RegisterBenchmark(("decode/libdeflate/" + p.name).c_str(), BM_Libdeflate, &p);
        benchmark::RegisterBenchmark(("decode/lz4/" + p.name).c_str(), BM_Lz4, &p);
        benchmark::RegisterBenchmark(("decode/zstd/" + p.name).c_str(), BM_Zstd, &p);
        benchmark::RegisterBenchmark(("decode/memcpy/" + p.name).c_str(), BM_Memcpy, &p);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
