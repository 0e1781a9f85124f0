// Reading and writing a two-camera 752 × 480 FisheyeImages record, against a memcpy of the same
// pixels (the copy every reader makes).
#include <wq/record.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// One byte per pixel gives 752 × 480 = 360,960 bytes per image and 721,920 per set, the amount
// every benchmark here reports per iteration, so their byte rates compare directly.
constexpr std::size_t kWidth = 752;
constexpr std::size_t kHeight = 480;

wq::FisheyeImages imageSet() {
    wq::FisheyeImages set;
    set.id = 7;
    set.hostTimestamp = 12.5;
    set.edgeTimestampUs = 12'500'000;
    for (int c = 0; c < 2; ++c) {
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[kWidth * kHeight]);
        // The pattern wraps at 256 (k = 9 gives 279, stored as 23 for camera 0), and adding c
        // makes the two images differ.
        for (std::size_t k = 0; k < kWidth * kHeight; ++k) pixels[k] = static_cast<std::uint8_t>(k * 31 + c);
        // The aliasing constructor shares ownership with the array pointer, so the pixels are
        // still released with delete[] once the last image lets go.
        set.images.push_back({kWidth, kHeight, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())});
    }
    return set;
}

// Returns the finished buffer as a copy, because the builder frees its own memory when this
// function returns.
std::vector<std::uint8_t> record(const wq::FisheyeImages& set) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(wq::fbs::Serialize<wq::FisheyeImages>{}(fbb, set));
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

void MemcpyPixels(benchmark::State& state) {
    const wq::FisheyeImages set = imageSet();
    for (auto _ : state) {
        for (const auto& image : set.images) {
            // A new buffer per image and iteration puts the allocation into the baseline next to
            // the copy.
            std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[kWidth * kHeight]);
            std::memcpy(copy.get(), image.data.get(), kWidth * kHeight);
            benchmark::DoNotOptimize(copy.get());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * 2 * kWidth * kHeight));
}
BENCHMARK(MemcpyPixels);

void DeserializeFisheyeImages(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = record(imageSet());
    // GetRoot only computes a pointer into bytes, so the vector must stay alive and unchanged
    // while the table is read.
    const auto* table = flatbuffers::GetRoot<wq::fbs::FisheyeImages>(bytes.data());
    for (auto _ : state) {
        wq::FisheyeImages back = wq::fbs::deserialize(*table);
        benchmark::DoNotOptimize(back.images.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * 2 * kWidth * kHeight));
}
BENCHMARK(DeserializeFisheyeImages);

void VerifyAndDeserializeFisheyeImages(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = record(imageSet());
    for (auto _ : state) {
        // Checking runs in every iteration, so the gap to DeserializeFisheyeImages is the price of
        // verification.
        if (!wq::fbs::verifyRecord<wq::fbs::FisheyeImages>(bytes.data(), bytes.size())) state.SkipWithError("refused");
        wq::FisheyeImages back = wq::fbs::deserialize(*flatbuffers::GetRoot<wq::fbs::FisheyeImages>(bytes.data()));
        benchmark::DoNotOptimize(back.images.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * 2 * kWidth * kHeight));
}
BENCHMARK(VerifyAndDeserializeFisheyeImages);

void SerializeFisheyeImages(benchmark::State& state) {
    const wq::FisheyeImages set = imageSet();
    // Room for both images plus 1,024 bytes for everything else, 722,944 in all, so the builder
    // need not grow while the pixels go in.
    flatbuffers::FlatBufferBuilder fbb(2 * kWidth * kHeight + 1024);
    for (auto _ : state) {
        // Clear makes the finished builder usable again and keeps its memory, so iterations after
        // the first measure writing, not allocating.
        fbb.Clear();
        fbb.Finish(wq::fbs::Serialize<wq::FisheyeImages>{}(fbb, set));
        benchmark::DoNotOptimize(fbb.GetBufferPointer());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * 2 * kWidth * kHeight));
}
BENCHMARK(SerializeFisheyeImages);

}  // namespace
