// Encode and decode of the messages that flow per input event.
#include "core/message.h"

#include <benchmark/benchmark.h>

namespace {

tw::Message keyMessage() {
    return tw::msg::Key{0, true, 256, false};
}

tw::Message mouseMoveMessage() {
    return tw::msg::MouseMove{3.25, -0.5};
}

tw::Message scrollMessage() {
    return tw::msg::Scroll{tw::ScrollData{-1, 0, -1.0, 0.0, -3, 0, 1, 2, 0, 256}};
}

// The message is built once, outside the loop, so only the encoding is timed. DoNotOptimize keeps
// the compiler from dropping the unused result.
void encode(benchmark::State& state, tw::Message (*make)()) {
    const tw::Message message = make();
    for (auto _ : state) {
        auto text = tw::MessageCodec::encode(message);
        benchmark::DoNotOptimize(text);
    }
}

// The text is encoded once beforehand and dereferenced unchecked, so make must return a message
// that can be encoded.
void decode(benchmark::State& state, tw::Message (*make)()) {
    const QByteArray text = *tw::MessageCodec::encode(make());
    for (auto _ : state) {
        auto message = tw::MessageCodec::decode(text);
        benchmark::DoNotOptimize(message);
    }
    // Iterations times text size lets the library report bytes per second next to the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

} // namespace

BENCHMARK_CAPTURE(encode, key, keyMessage);
BENCHMARK_CAPTURE(encode, mouseMove, mouseMoveMessage);
BENCHMARK_CAPTURE(encode, scroll, scrollMessage);
BENCHMARK_CAPTURE(decode, key, keyMessage);
BENCHMARK_CAPTURE(decode, mouseMove, mouseMoveMessage);
BENCHMARK_CAPTURE(decode, scroll, scrollMessage);

BENCHMARK_MAIN();
