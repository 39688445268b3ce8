#pragma once

#include <QString>

#include "app/Variant.h"

// The Linux program's face on the session bus, beside the block and the companion messages:
//
//   bus name     example.sup.Dravmino / example.sup.Korvelanix (one per product)
//   object       /example/sup/Dravmino / /example/sup/Korvelanix
//   interface    example.sup.SwitchBox1: read-only properties Connected (b), Switches (y),
//                Keys (s) and KeyDebounce (u), PropertiesChanged when one changes, signal
//                SwitchChanged(y index, b pressed) for each switch input that changes, method
//                ShowStatusWindow()
//   interface    org.freedesktop.Application: Activate = ShowStatusWindow
//
// The names derive from the project's own reserved domain (sup.example). The interface is
// described in example.sup.SwitchBox1.xml, installed with the program.
inline constexpr const char* kSwitchBoxInterface = "example.sup.SwitchBox1";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// Each product's own bus name and object path, from its product word.
QString BusNameOf(ProductVariant variant);
QString ObjectPathOf(ProductVariant variant);
