#pragma once

#include <memory>

namespace tw {

// Owner of a C library's handle, freed with that library's own function:
// CHandle<xkb_state, xkb_state_unref>.
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* handle) const { Free(handle); }
};

template <typename T, auto Free> using CHandle = std::unique_ptr<T, FreeWith<Free>>;

} // namespace tw
