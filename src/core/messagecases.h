#pragma once

#include "message.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// The case table and the enum texts, shared by the writer and both readers.
namespace tw::wire {

// In the order of the Message alternatives: the fifteen cases every peer knows, then ours.
inline constexpr std::array<std::string_view, 23> caseKeys = {
    "pairRequest",
    "pairAccept",
    "hello",
    "activate",
    "requestRelease",
    "requestControl",
    "unpair",
    "ping",
    "key",
    "flags",
    "mouseMove",
    "mouseButton",
    "scroll",
    "systemDefined",
    "releaseAll",
    "extensions",
    "clipboardOffer",
    "clipboardFetch",
    "clipboardChunk",
    "clipboardRefuse",
    "edgeSide",
    "edgeEnter",
    "edgeReturn",
};
inline constexpr std::size_t baseCaseCount = 15;
// The first case of the edge-switching extension; the clipboard's come before it.
inline constexpr std::size_t firstEdgeCase = 20;
static_assert(std::is_same_v<std::variant_alternative_t<firstEdgeCase, Message>, msg::EdgeSide>);
static_assert(std::variant_size_v<Message> == caseKeys.size());
static_assert(std::is_same_v<std::variant_alternative_t<baseCaseCount, Message>, msg::Extensions>);

// Bounds of the name-to-number maps (extension list, clipboard types): a peer has a handful.
inline constexpr std::size_t maxMapEntries = 32;
inline constexpr std::size_t maxMapNameBytes = 255;

inline constexpr std::array<std::string_view, 2> selectionNames = {"clipboard", "primary"};
inline constexpr std::array<std::string_view, 2> refusalNames = {"tooLarge", "unknownType"};
inline constexpr std::array<std::string_view, 4> sideNames = {"left", "right", "above", "below"};

template <typename E, std::size_t N>
std::string_view enumName(E value, const std::array<std::string_view, N>& names) {
    return names[static_cast<std::size_t>(value)];
}

template <std::size_t... I> Message defaultOf(std::size_t index, std::index_sequence<I...>) {
    Message m;
    static_cast<void>(((index == I ? (m.template emplace<I>(), true) : false) || ...));
    return m;
}

} // namespace tw::wire
