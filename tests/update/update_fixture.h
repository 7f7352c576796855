// The application package of the update tests: body "HELLO\n", version "1.2.3", model
// "vr_app_x", as stored on the card.
#pragma once

#include <string>

#include "support/test_hex.h"

constexpr const char *kUpdateFixtureHex = "42e3c2c2a20a6d8e0d8e2d4b8505a0674545a0444b4b4b4b5c90";
