#pragma once

// COM numbers the tests use: one a simulator stands behind, one with no device.
// Under Wine the test prefix maps COM41 to COM49 to links the simulator makes.
constexpr int kSimulatorPort = 41;
constexpr int kMissingPort = 77;
