#pragma once

#include <cstdint>

// Opaque system handles as the portable code sees them. The adapters translate them to and
// from the system's own types; the portable code only compares them with the two sentinels.
using SystemHandle = std::uintptr_t;

// The system's "no handle" value.
inline constexpr SystemHandle kNullHandle = 0;
// The system's invalid-handle value (all bits set, like INVALID_HANDLE_VALUE).
inline constexpr SystemHandle kInvalidHandle = ~static_cast<SystemHandle>(0);
