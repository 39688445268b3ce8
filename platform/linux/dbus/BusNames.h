#pragma once

#include <QString>

#include "app/Variant.h"

// The Linux program's face on the session bus, beside the block and the companion messages:
// each product's bus name and object path, and the interfaces' names. The members of
// example.sup.SwitchBox1 are in example.sup.SwitchBox1.xml, installed with the program, from
// which the adaptor is generated; org.freedesktop.Application's Activate shows the status
// window. The names derive from the project's own reserved domain (sup.example).
inline constexpr const char* kSwitchBoxInterface = "example.sup.SwitchBox1";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// Each product's own bus name and object path, from its product word.
QString BusNameOf(ProductVariant variant);
QString ObjectPathOf(ProductVariant variant);
